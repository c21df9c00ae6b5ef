// meshdup beside meshdup-reference (the all-pairs loop) on generated mesh files, which load,
// and a few corrupted ones: standard output, standard error and exit status must agree on
// every file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "point_sets.h"
#include "run_program.h"

namespace {

std::string format_real(double v, std::mt19937_64& rng) {
    if (std::isinf(v) || rng() % 5 == 0) return exact_text(v);
    char text[64];
    switch (rng() % 4) {
        case 1: std::snprintf(text, sizeof text, "%.17E", v); break;
        case 2: std::snprintf(text, sizeof text, "%.16e", v); break;
        case 3: {  // D exponent, or a bare signed exponent
            std::snprintf(text, sizeof text, "%.17e", v);
            std::string s = text;
            const auto e = s.find('e');
            s.erase(e, rng() % 2);
            if (s.find('e') != std::string::npos) s[e] = 'D';
            return s;
        }
        default: std::snprintf(text, sizeof text, "%.6f", v); break;
    }
    return text;
}

std::string separator(std::mt19937_64& rng) {
    static const char* const kSeparators[] = {" ", "  ", "\t", ",", ", ", " ,\t"};
    return kSeparators[rng() % 6];
}

std::string mesh_file(Kind kind, int n, std::mt19937_64& rng) {
    const auto set = make_points(kind, n, static_cast<std::uint32_t>(rng()));
    std::string text = "generated mesh\n\nnodes\n";
    text += std::to_string(rng() % 9) + separator(rng) + std::to_string(n) + separator(rng) + "3\n";
    const std::string eol = rng() % 4 == 0 ? "\r\n" : "\n";
    for (int k = 0; k < n; ++k) {
        const auto& p = set[static_cast<std::size_t>(k)];
        // An empty line between records. Where lines end in CR LF it would hold a lone carriage
        // return, which the reader takes for a value and refuses.
        if (rng() % 40 == 0 && eol == "\n") text += eol;
        text += std::to_string(static_cast<int>(rng() % 2000) - 1000);
        if (rng() % 30 == 0 && p[1] == p[2]) {
            text += separator(rng) + format_real(p[0], rng) + separator(rng) + "2*" + format_real(p[1], rng);
        } else if (rng() % 50 == 0 && p[1] == 0.0 && p[2] == 0.0) {
            text += separator(rng) + format_real(p[0], rng) + " /";
        } else {
            for (double v : p) text += separator(rng) + format_real(v, rng);
        }
        text += eol;
    }
    return text;
}

// A random position in a text; size_t is 32 bits on some machines.
std::size_t position_in(const std::string& text, std::mt19937_64& rng) {
    return static_cast<std::size_t>(rng() % text.size());
}

void corrupt(std::string& text, std::mt19937_64& rng) {
    if (text.empty()) return;
    switch (rng() % 4) {
        case 0: text.resize(position_in(text, rng)); break;  // truncated at a random byte
        case 1:
            for (int k = 0; k < 3; ++k) text.insert(position_in(text, rng), 1, static_cast<char>(rng() % 256));
            break;
        case 2: text[position_in(text, rng)] = "/,*.eD+-'x"[rng() % 10]; break;
        default: text.insert(position_in(text, rng), "\n"); break;
    }
}

// Every tenth file is corrupted: most of those no longer load, and must fail alike, before any
// pair is reported; the others load with values the generator never wrote.
bool corrupted(int f) { return f % 10 == 9; }

TEST(Differential, SameOutputAsTheAllPairsLoop) {
    const int files = long_sweep() ? 3000 : 300;
    std::mt19937_64 rng(20261214);
    TempDir dir;
    for (int f = 0; f < files; ++f) {
        const Kind kind = kKinds[static_cast<std::size_t>(f) % kKinds.size()].first;
        std::string text = mesh_file(kind, 1 + static_cast<int>(rng() % 120), rng);
        if (corrupted(f)) corrupt(text, rng);
        dir.write("mesh.dat", text);
        const Outcome fast = run({MESHDUP_BINARY, "'mesh.dat'\n", dir.path()});
        const Outcome plain = run({MESHDUP_REFERENCE_BINARY, "'mesh.dat'\n", dir.path()});
        ASSERT_EQ(fast.out, plain.out) << "file " << f << ":\n" << text;
        ASSERT_EQ(fast.err, plain.err) << "file " << f << ":\n" << text;
        ASSERT_EQ(fast.status, plain.status) << "file " << f << ":\n" << text;
        if (!corrupted(f)) {
            ASSERT_EQ(plain.status, "exit 0") << "file " << f << " does not load:\n" << plain.err << text;
        }
    }
}

}  // namespace
