// What meshdup writes, built the way the tests expect it byte for byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline const std::string kPrompt = " Enter the name of the mesh file in quotes\n";

inline std::string pair_line(int i, int j) {
    return " Point # " + std::to_string(i) + " and point # " + std::to_string(j) + " are the same\n";
}

// The empty line and the summary line that end the report.
inline std::string report_end(long long ndup) {
    return "\n There is  " + std::to_string(ndup) + " sets of duplicate points\n";
}

// Prompt, pair lines, empty line, summary.
inline std::string report(const std::vector<std::pair<int, int>>& pairs) {
    std::string text = kPrompt;
    for (auto [i, j] : pairs) text += pair_line(i, j);
    return text + report_end(static_cast<long long>(pairs.size()));
}

// The run-time library's fatal I/O report; lately is "reading" or "writing".
inline std::string fatal(const std::string& first_line, const std::string& state,
                         const std::string& lately = "reading") {
    return first_line + "\napparent state: " + state + "\nlast format: list io\nlately " + lately +
           " direct formatted external IO\n";
}
// A failed write to standard output, reported as the library reports a failed flush.
inline std::string stdout_fatal(const std::string& reason) {
    return fatal("write end: " + reason, "unit 6 (unnamed)", "writing");
}
inline std::string mesh_fatal(const std::string& first_line, const std::string& name = "m.dat") {
    return fatal(first_line, "unit 4 named " + name);
}
