// What meshdup writes, built the way the tests expect it byte for byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline const std::string kPrompt = " Enter the name of the mesh file in quotes\n";

inline std::string pair_line(int i, int j) {
    return " Point # " + std::to_string(i) + " and point # " + std::to_string(j) + " are the same\n";
}

// Prompt, pair lines, empty line, summary.
inline std::string report(const std::vector<std::pair<int, int>>& pairs) {
    std::string text = kPrompt;
    for (auto [i, j] : pairs) text += pair_line(i, j);
    return text + "\n There is  " + std::to_string(pairs.size()) + " sets of duplicate points\n";
}

// The run-time library's fatal I/O report.
inline std::string fatal(const std::string& first_line, const std::string& state) {
    return first_line + "\napparent state: " + state +
           "\nlast format: list io\nlately reading direct formatted external IO\n";
}
inline std::string mesh_fatal(const std::string& first_line, const std::string& name = "m.dat") {
    return fatal(first_line, "unit 4 named " + name);
}
