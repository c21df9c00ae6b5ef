// What the readers of the formats without node IDs share (OFF, PLY, medit, VTK legacy): their
// nodes are numbered by position from 1, their text is blank-separated words on data lines, and
// their binary numbers come in a byte order that the file names.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>  // chunks.h catches std::system_error without including it
#include <thread>
#include <vector>

#include "chunks.h"
#include "huge_pages.h"
#include "mesh.h"
#include "numbers.h"

namespace meshfile {
namespace point_files {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
inline std::string text(std::uint64_t n) { return std::to_string(n); }

// The blank-separated words of a line, one at a time; an empty word once they are used up.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line) {}

    std::string_view next() {
        std::size_t start = 0;
        while (start < rest_.size() && is_blank(rest_[start])) ++start;
        std::size_t stop = start;
        while (stop < rest_.size() && !is_blank(rest_[stop])) ++stop;
        const std::string_view word = rest_.substr(start, stop - start);
        rest_.remove_prefix(stop);
        return word;
    }
    bool at_end() const { return trimmed(rest_).empty(); }
    std::size_t count() const {
        Words copy(rest_);
        std::size_t n = 0;
        while (!copy.next().empty()) ++n;
        return n;
    }

private:
    std::string_view rest_;
};

// How a format marks the lines that hold no data: blank ones always, and those of its comments.
struct LineRule {
    char comment = '\0';  // the rest of a line from this character is a comment; '\0': none
    // A line that starts with a letter is a keyword, which ends the data before it.
    bool letters_end_data = false;

    // The line without its comment and the blanks around.
    std::string_view data_of(std::string_view line) const {
        if (comment != '\0') line = line.substr(0, line.find(comment));
        return trimmed(line);
    }
};

// Where a run of data lines ends.
struct DataLines {
    const char* end;      // after the last line's newline (or the end of the file)
    std::uint64_t lines;  // how many data lines it holds: fewer than asked where the text ran out
};

// The `count` data lines from p (a line start), passing over the lines without data; fewer where
// the file, or under letters_end_data a keyword line, comes first.
inline DataLines data_lines(const char* p, const char* end, std::uint64_t count, const LineRule& rule) {
    std::uint64_t lines = 0;
    while (lines < count && p < end) {
        const std::string_view data = rule.data_of(line_at(p, end));
        if (!data.empty() && rule.letters_end_data && is_letter(data.front())) break;
        if (!data.empty()) ++lines;
        p = next_line(p, end);
    }
    return {p, lines};
}

// The first data line at or after p (a line start), or end.
inline const char* first_data_line(const char* p, const char* end, const LineRule& rule) {
    while (p < end && rule.data_of(line_at(p, end)).empty()) p = next_line(p, end);
    return p;
}

// The values that parse(line, at, out) appends for each data line of [begin, end), the lines
// parsed in pieces on threads and their values joined in file order, on huge pages.
template <class T, class Parse>
std::vector<T> parse_data_lines(const char* begin, const char* end, const LineRule& rule, Parse&& parse) {
    std::vector<std::vector<T>> pieces(std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t count = parse_in_pieces(begin, end, [&](const char* from, const char* to, std::size_t k) {
        std::vector<T>& out = pieces[k];
        for (const char* p = from; p < to; p = next_line(p, to)) {
            const std::string_view data = rule.data_of(line_at(p, to));
            if (!data.empty()) parse(data, p, out);
        }
    });
    if (count == 1) return std::move(pieces[0]);
    std::size_t size = 0;
    for (std::size_t k = 0; k < count; ++k) size += pieces[k].size();
    std::vector<T> joined;
    reserve_on_huge_pages(joined, size);
    for (std::size_t k = 0; k < count; ++k) {
        joined.insert(joined.end(), pieces[k].begin(), pieces[k].end());
        pieces[k] = std::vector<T>();
    }
    return joined;
}

// Nodes that the file names by position: IDs 1 to n.
inline void number_nodes_by_position(Mesh& mesh) {
    mesh.node_ids.resize(mesh.coordinates.size() / 3);
    std::iota(mesh.node_ids.begin(), mesh.node_ids.end(), std::uint64_t{1});
}

// An element added with its nodes (rows), its ID its position from 1.
inline void add_element(Mesh& mesh, std::uint32_t type, std::uint32_t group, const std::uint32_t* rows,
                        std::size_t n) {
    mesh.element_ids.push_back(mesh.element_ids.size() + 1);
    mesh.element_types.push_back(type);
    mesh.element_groups.push_back(group);
    mesh.element_nodes.insert(mesh.element_nodes.end(), rows, rows + n);
    mesh.element_starts.push_back(mesh.element_nodes.size());
}

// ---- Numbers of a named type, as text or as bytes ---------------------------------------------

struct ScalarType {
    std::size_t size = 0;  // 0: not a type
    bool real = false;
    bool is_signed = false;
};

// A type by the name a format gives it.
struct NamedType {
    const char* name;
    ScalarType type;
};

// The type named so in a format's table; none for a name it does not hold.
template <std::size_t N>
std::optional<ScalarType> type_named(const NamedType (&table)[N], std::string_view name) {
    for (const NamedType& named : table)
        if (name == named.name) return named.type;
    return std::nullopt;
}

// An integer as a double, where the double holds it exactly (always, up to 32 bits).
template <class Integer>
std::optional<double> exactly(Integer n) {
    const double value = static_cast<double>(n);
    // Beyond the type's range a cast back would be undefined; there n was rounded up.
    if (value >= std::ldexp(1.0, std::numeric_limits<Integer>::digits)) return std::nullopt;
    if (static_cast<Integer>(value) != n) return std::nullopt;
    return value;
}

// A whole number word of an integer type, in the type's range.
inline std::optional<std::int64_t> signed_word(std::string_view word, std::size_t size) {
    const std::optional<std::int64_t> n = parse_signed(word);
    if (!n || size == 8) return n;
    const std::int64_t limit = std::int64_t{1} << (8 * size - 1);
    if (*n < -limit || *n >= limit) return std::nullopt;
    return n;
}

inline std::optional<std::uint64_t> unsigned_word(std::string_view word, std::size_t size) {
    const std::optional<std::uint64_t> n = parse_unsigned(word);
    if (!n || size == 8 || *n < (std::uint64_t{1} << (8 * size))) return n;
    return std::nullopt;
}

// A word of the given type as a double: a real is the decimal written, an integer one the double
// holds exactly (any of up to 32 bits).
inline std::optional<double> text_value(std::string_view word, const ScalarType& type) {
    if (type.real) return parse_real(word);
    if (type.is_signed) {
        const std::optional<std::int64_t> n = signed_word(word, type.size);
        return n ? exactly(*n) : std::nullopt;
    }
    const std::optional<std::uint64_t> n = unsigned_word(word, type.size);
    return n ? exactly(*n) : std::nullopt;
}

// A word of an integer type that counts or indexes: not negative.
inline std::optional<std::uint64_t> text_count(std::string_view word, const ScalarType& type) {
    if (type.real) return std::nullopt;
    if (!type.is_signed) return unsigned_word(word, type.size);
    const std::optional<std::int64_t> n = signed_word(word, type.size);
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

inline bool machine_is_big_endian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// A value of type T from bytes at any alignment, written in the given byte order.
template <class T>
T load(const char* p, bool big_endian) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, p, sizeof bytes);
    if (big_endian != machine_is_big_endian()) std::reverse(bytes, bytes + sizeof bytes);
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A binary integer of the given type, widened.
inline std::int64_t binary_signed(const char* p, std::size_t size, bool big_endian) {
    switch (size) {
        case 1: return load<std::int8_t>(p, big_endian);
        case 2: return load<std::int16_t>(p, big_endian);
        case 4: return load<std::int32_t>(p, big_endian);
        default: return load<std::int64_t>(p, big_endian);
    }
}

inline std::uint64_t binary_unsigned(const char* p, std::size_t size, bool big_endian) {
    switch (size) {
        case 1: return load<std::uint8_t>(p, big_endian);
        case 2: return load<std::uint16_t>(p, big_endian);
        case 4: return load<std::uint32_t>(p, big_endian);
        default: return load<std::uint64_t>(p, big_endian);
    }
}

// A binary value of the given type as a double; none for a 64-bit integer that no double holds.
inline std::optional<double> binary_value(const char* p, const ScalarType& type, bool big_endian) {
    if (type.real) return type.size == 4 ? load<float>(p, big_endian) : load<double>(p, big_endian);
    if (type.is_signed) return exactly(binary_signed(p, type.size, big_endian));
    return exactly(binary_unsigned(p, type.size, big_endian));
}

// A binary integer that counts or indexes; none where it is negative.
inline std::optional<std::uint64_t> binary_count(const char* p, const ScalarType& type, bool big_endian) {
    if (!type.is_signed) return binary_unsigned(p, type.size, big_endian);
    const std::int64_t n = binary_signed(p, type.size, big_endian);
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

}  // namespace point_files
}  // namespace meshfile
