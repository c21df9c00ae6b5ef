// medit .mesh files (ASCII; the binary .meshb is refused): keywords, each followed by its data.
// MeshVersionFormatted comes first, Dimension (2 or 3) before Vertices: a count, then a line of
// X Y [Z] REF for each vertex (nodes 1 to the count; 2-D ones at z = 0). Element sections
// (Triangles, Tetrahedra, Edges, ...) give a count and lines of vertex numbers from 1 and a REF;
// their type is the keyword, their group "ref REF". Any other section is passed over by its count
// of lines. End ends the file; '#' starts a comment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "point_files.h"
#include "readers.h"
#include "source.h"

namespace meshfile {
namespace {

using namespace point_files;

constexpr LineRule kLines{'#', true};

struct ElementSection {
    const char* keyword;
    std::size_t vertices;
};

constexpr ElementSection kElementSections[] = {
    {"Edges", 2},           {"Triangles", 3},    {"Quadrilaterals", 4},   {"Tetrahedra", 4},
    {"Pyramids", 5},        {"Prisms", 6},       {"Hexahedra", 8},        {"Hexaedra", 8},
    {"EdgesP2", 3},         {"TrianglesP2", 6},  {"QuadrilateralsQ2", 9}, {"TetrahedraP2", 10},
    {"HexahedraQ2", 27},
};

// A keyword's value or count: after it on its line, or alone on the next data line.
struct Value {
    std::string_view word;
    const char* line;  // its line
};

class MeditReader {
public:
    MeditReader(const std::string& path, const ReadOptions& options)
        : options_(options), source_(sources_.open(path)), end_(source_.end()) {}

    Mesh read() {
        refuse_binary();
        const char* p = first_data_line(source_.begin(), end_, kLines);
        if (p == end_) fail_file(source_.path(), "not a medit file: it holds no keyword");
        bool ended = false;
        while (p < end_) {
            Words words(kLines.data_of(line_at(p, end_)));
            const std::string_view keyword = words.next();
            if (version_ == 0 && keyword != "MeshVersionFormatted")
                fail(p, "not a medit file: it does not start with MeshVersionFormatted");
            if (!is_letter(keyword.front())) fail(p, "a line beyond " + last_announced_ + ": expected a keyword");
            ended = keyword == "End";
            if (ended) break;
            p = first_data_line(read_section(keyword, words, p), end_, kLines);
        }
        if (vertices_at_ == nullptr) fail_file(source_.path(), "the file has no Vertices");
        if (!ended) {
            const char* last = end_[-1] == '\n' ? end_ - 1 : end_;
            mesh_.warnings.push_back(sources_.warning(last, "the file has no End: truncated?"));
        }
        number_nodes_by_position(mesh_);
        return std::move(mesh_);
    }

private:
    [[noreturn]] void fail(const char* p, const std::string& reason) const { sources_.fail(p, reason); }

    void refuse_binary() const {
        const std::string_view start = source_.text().substr(0, 4);
        if (start == std::string_view("\1\0\0\0", 4) || start == std::string_view("\0\0\0\1", 4))
            fail_file(source_.path(), "a binary medit file (.meshb): only the ASCII .mesh is read");
    }

    // The line after the section at p.
    const char* read_section(std::string_view keyword, Words& words, const char* p) {
        if (keyword == "MeshVersionFormatted") return read_version(value(words, p, keyword));
        if (keyword == "Dimension") return read_dimension(value(words, p, keyword));
        if (keyword == "Identifier" || keyword == "Geometry") return after_name(words, p);
        const Value count_value = value(words, p, keyword);
        const std::optional<std::uint64_t> count = parse_unsigned(count_value.word);
        if (!count) fail(count_value.line, "expected the number of " + std::string(keyword) + ", found " + quoted(count_value.word));
        const char* data = next_line(count_value.line, end_);
        const DataLines lines = data_lines(data, end_, *count, kLines);
        if (lines.lines < *count) {
            const std::string given = text(lines.lines) + " of the " + text(*count) + " " + std::string(keyword) + " announced";
            if (lines.end == end_) fail(end_, "the file ends after " + given);
            fail(lines.end, std::string(Words(line_at(lines.end, end_)).next()) + " after " + given);
        }
        last_announced_ = "the " + text(*count) + " " + std::string(keyword) + " announced";
        if (keyword == "Vertices") {
            read_vertices(data, lines.end, *count, p);
        } else if (const ElementSection* section = element_section(keyword); section && options_.elements) {
            read_elements(data, lines.end, *section, p);
        }
        return lines.end;
    }

    // A name, of any words: after the keyword or on the next data line.
    const char* after_name(const Words& words, const char* p) const {
        if (!words.at_end()) return next_line(p, end_);
        return next_line(first_data_line(next_line(p, end_), end_, kLines), end_);
    }

    Value value(Words& words, const char* p, std::string_view keyword) const {
        std::string_view word = words.next();
        if (!word.empty()) {
            if (!words.at_end()) fail(p, "expected " + std::string(keyword) + " and one value");
            return {word, p};
        }
        const char* line = first_data_line(next_line(p, end_), end_, kLines);
        Words next(kLines.data_of(line_at(line, end_)));
        word = next.next();
        if (word.empty()) fail(end_, "the file ends after " + std::string(keyword));
        if (!next.at_end()) fail(line, "expected the value of " + std::string(keyword) + " alone on its line");
        return {word, line};
    }

    const char* read_version(const Value& v) {
        const std::optional<std::uint64_t> version = parse_unsigned(v.word);
        if (version_ != 0) fail(v.line, "a second MeshVersionFormatted");
        if (!version || *version < 1 || *version > 4)
            fail(v.line, "MeshVersionFormatted " + quoted(v.word) + " is not 1, 2, 3 or 4");
        version_ = static_cast<int>(*version);
        mesh_.format_label = "medit .mesh version " + text(*version);
        return next_line(v.line, end_);
    }

    const char* read_dimension(const Value& v) {
        if (vertices_at_ != nullptr) fail(v.line, "Dimension after Vertices");
        if (v.word != "2" && v.word != "3") fail(v.line, "Dimension " + quoted(v.word) + " is neither 2 nor 3");
        dimension_ = v.word == "2" ? 2 : 3;
        return next_line(v.line, end_);
    }

    static const ElementSection* element_section(std::string_view keyword) {
        for (const ElementSection& section : kElementSections)
            if (keyword == section.keyword) return &section;
        return nullptr;
    }

    // X Y [Z] REF lines, parsed in pieces.
    void read_vertices(const char* begin, const char* end, std::uint64_t count, const char* at) {
        if (vertices_at_ != nullptr)
            fail(at, "a second Vertices section (the first is at line " + text(source_.line_of(vertices_at_)) + ")");
        if (dimension_ == 0) fail(at, "Vertices before Dimension");
        if (count > UINT32_MAX) fail(at, text(count) + " vertices: more than 4294967295 are not read");
        vertices_at_ = at;
        vertices_ = count;
        const std::size_t dimension = dimension_;
        mesh_.coordinates = parse_data_lines<double>(begin, end, kLines, [&](std::string_view line, const char* p,
                                                                             std::vector<double>& out) {
            Words words(line);
            for (std::size_t k = 0; k < dimension; ++k) {
                const std::string_view word = words.next();
                const std::optional<double> value = parse_real(word);
                if (!value) fail(p, vertex_expected(word));
                out.push_back(*value);
            }
            if (dimension == 2) out.push_back(0.0);
            const std::string_view ref = words.next();
            if (!parse_signed(ref)) fail(p, vertex_expected(ref));
            if (!words.at_end()) fail(p, vertex_expected(words.next()));
        });
    }

    std::string vertex_expected(std::string_view word) const {
        const std::string form = dimension_ == 2 ? "X Y REF" : "X Y Z REF";
        return "expected a vertex, " + form + ", found " + (word.empty() ? "the end of the line" : quoted(word));
    }

    void read_elements(const char* begin, const char* end, const ElementSection& section, const char* at) {
        if (vertices_at_ == nullptr) fail(at, std::string(section.keyword) + " before Vertices");
        const std::uint32_t type = mesh_.type_names.number_of(section.keyword);
        std::vector<std::uint32_t> rows(section.vertices);
        for (const char* p = first_data_line(begin, end, kLines); p < end; p = first_data_line(next_line(p, end), end, kLines)) {
            Words words(kLines.data_of(line_at(p, end)));
            const std::uint64_t number = mesh_.element_count() + 1;
            for (std::uint32_t& row : rows) row = vertex_row(words.next(), number, p);
            const std::optional<std::int64_t> ref = parse_signed(words.next());
            if (!ref || !words.at_end())
                fail(p, "expected " + text(section.vertices) + " vertices and a REF for each of " + section.keyword);
            add_element(mesh_, type, mesh_.group_names.number_of("ref " + std::to_string(*ref)), rows.data(), rows.size());
        }
    }

    std::uint32_t vertex_row(std::string_view word, std::uint64_t element, const char* at) const {
        const std::optional<std::uint64_t> vertex = parse_unsigned(word);
        if (!vertex || *vertex == 0 || *vertex > vertices_)
            fail(at, "element " + text(element) + ": vertex " + quoted(word) + " is not a number from 1 to " + text(vertices_));
        return static_cast<std::uint32_t>(*vertex - 1);
    }

    const ReadOptions options_;
    Sources sources_;
    const Source& source_;
    const char* end_;
    Mesh mesh_;
    int version_ = 0;
    std::size_t dimension_ = 0;
    const char* vertices_at_ = nullptr;
    std::uint64_t vertices_ = 0;
    std::string last_announced_ = "the keywords";
};

}  // namespace

Mesh read_medit(const std::string& path, const ReadOptions& options) {
    return MeditReader(path, options).read();
}

}  // namespace meshfile
