// OFF files (Geomview's Object File Format), ASCII: a keyword line (OFF, or COFF, NOFF, STOFF...
// for vertices with colours, normals or texture coordinates after x y z), the counts
// NVERTICES NFACES NEDGES on that line or the next, the vertex lines x y z [more...], and the face
// lines N V1 ... VN [colour...] with vertices numbered from 0. '#' starts a comment; blank lines
// are passed over. Vertices are nodes 1 to NVERTICES; faces are elements of type "face".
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

constexpr LineRule kLines{'#', false};

struct Counts {
    std::uint64_t vertices, faces;
};

class OffReader {
public:
    OffReader(const std::string& path, const ReadOptions& options)
        : options_(options), source_(sources_.open(path)), end_(source_.end()) {}

    Mesh read() {
        const char* p = first_data_line(source_.begin(), end_, kLines);
        if (p == end_) fail_file(source_.path(), "not an OFF file: it holds no keyword line");
        Words words(kLines.data_of(line_at(p, end_)));
        read_keyword(words, p);
        if (words.at_end()) {
            p = first_data_line(next_line(p, end_), end_, kLines);
            if (p == end_) fail(end_, "the file ends before the counts NVERTICES NFACES NEDGES");
            words = Words(kLines.data_of(line_at(p, end_)));
        }
        const Counts counts = read_counts(words, p);
        p = read_vertices(next_line(p, end_), counts.vertices);
        p = options_.elements ? read_faces(p, counts) : skip_faces(p, counts.faces);
        const char* more = first_data_line(p, end_, kLines);
        if (more != end_)
            fail(more, "more lines than the " + text(counts.vertices) + " vertices and " + text(counts.faces) +
                           " faces announced");
        number_nodes_by_position(mesh_);
        return std::move(mesh_);
    }

private:
    [[noreturn]] void fail(const char* p, const std::string& reason) const { sources_.fail(p, reason); }

    // OFF with the prefixes that add values after x y z: ST, C, N. Those that change what the
    // coordinates are (4: homogeneous, n: another dimension) and binary files are refused.
    void read_keyword(Words& words, const char* at) {
        const std::string_view keyword = words.next();
        std::string_view rest = keyword;
        for (const std::string_view prefix : {"ST", "C", "N"})
            if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
        if (rest == "4OFF") fail(at, std::string(keyword) + " (homogeneous coordinates) is not read");
        if (rest == "nOFF") fail(at, std::string(keyword) + " (vertices of any dimension) is not read");
        if (rest != "OFF") fail(at, "not an OFF file: it starts with " + quoted(keyword) + ", not OFF");
        Words after = words;
        if (after.next() == "BINARY") fail(at, "binary OFF files are not read");
        mesh_.format_label = std::string(keyword);
    }

    Counts read_counts(Words& words, const char* at) const {
        std::uint64_t n[3] = {};
        for (std::uint64_t& count : n) {
            const std::string_view word = words.next();
            const std::optional<std::uint64_t> value = parse_unsigned(word);
            if (!value) fail(at, "expected the counts NVERTICES NFACES NEDGES, found " + quoted(word));
            count = *value;
        }
        if (!words.at_end()) fail(at, "expected the counts NVERTICES NFACES NEDGES alone on their line");
        return {n[0], n[1]};
    }

    // The vertex lines, parsed in pieces: x y z and any values after them, as many on each line
    // as on the first.
    const char* read_vertices(const char* p, std::uint64_t count) {
        const DataLines lines = data_lines(p, end_, count, kLines);
        if (lines.lines < count)
            fail(lines.end, "the file ends after " + text(lines.lines) + " of the " + text(count) + " vertices announced");
        if (count > UINT32_MAX) fail(p, text(count) + " vertices: more than 4294967295 are not read");
        const char* first = first_data_line(p, end_, kLines);
        const std::size_t width = count == 0 ? 0 : Words(kLines.data_of(line_at(first, end_))).count();
        if (count > 0 && width < 3) fail(first, "expected a vertex: X Y Z");
        mesh_.coordinates = parse_data_lines<double>(p, lines.end, kLines, [&](std::string_view line, const char* at,
                                                                               std::vector<double>& out) {
            Words words(line);
            std::size_t k = 0;
            for (std::string_view word = words.next(); !word.empty(); word = words.next(), ++k) {
                const std::optional<double> value = parse_real(word);
                if (!value) fail(at, quoted(word) + " is not a number");
                if (k < 3) out.push_back(*value);
            }
            if (k != width) fail(at, "a vertex line of " + text(k) + " numbers, the first holds " + text(width));
        });
        return lines.end;
    }

    const char* skip_faces(const char* p, std::uint64_t count) const {
        const DataLines lines = data_lines(p, end_, count, kLines);
        if (lines.lines < count) fail(lines.end, faces_cut(lines.lines, count));
        return lines.end;
    }

    static std::string faces_cut(std::uint64_t given, std::uint64_t count) {
        return "the file ends after " + text(given) + " of the " + text(count) + " faces announced";
    }

    // N V1 ... VN, then a colour of up to four numbers.
    const char* read_faces(const char* p, const Counts& counts) {
        const std::uint32_t type = mesh_.type_names.number_of("face");
        const std::uint32_t group = mesh_.group_names.number_of("");
        std::vector<std::uint32_t> rows;
        std::uint64_t given = 0;
        for (; given < counts.faces; ++given) {
            p = first_data_line(p, end_, kLines);
            if (p == end_) fail(end_, faces_cut(given, counts.faces));
            Words words(kLines.data_of(line_at(p, end_)));
            const std::string_view size = words.next();
            const std::optional<std::uint64_t> n = parse_unsigned(size);
            if (!n || *n == 0) fail(p, "face " + text(given + 1) + ": " + quoted(size) + " is not a number of vertices");
            if (*n > words.count()) fail(p, "face " + text(given + 1) + ": " + text(*n) + " vertices announced, the line gives " + text(words.count()));
            rows.clear();
            for (std::uint64_t k = 0; k < *n; ++k) rows.push_back(vertex_row(words.next(), counts.vertices, given, p));
            read_colour(words, given, p);
            add_element(mesh_, type, group, rows.data(), rows.size());
            p = next_line(p, end_);
        }
        return p;
    }

    std::uint32_t vertex_row(std::string_view word, std::uint64_t vertices, std::uint64_t face, const char* at) const {
        const std::optional<std::uint64_t> vertex = parse_unsigned(word);
        if (!vertex || *vertex >= vertices)
            fail(at, "face " + text(face + 1) + ": vertex " + quoted(word) + " is not a number from 0 to " +
                         (vertices == 0 ? std::string("-1: there are no vertices") : text(vertices - 1)));
        return static_cast<std::uint32_t>(*vertex);
    }

    void read_colour(Words& words, std::uint64_t face, const char* at) const {
        if (words.count() > 4) fail(at, "face " + text(face + 1) + ": more numbers than its vertices and a colour");
        for (std::string_view word = words.next(); !word.empty(); word = words.next())
            if (!parse_real(word)) fail(at, "face " + text(face + 1) + ": colour " + quoted(word) + " is not a number");
    }

    const ReadOptions options_;
    Sources sources_;
    const Source& source_;
    const char* end_;
    Mesh mesh_;
};

}  // namespace

Mesh read_off(const std::string& path, const ReadOptions& options) {
    return OffReader(path, options).read();
}

}  // namespace meshfile
