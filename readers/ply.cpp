// PLY files, ASCII and binary of either byte order: a header of elements and their properties up
// to end_header, then each element's records in the header's order. The vertex element's x y z
// (z may be absent: 0) are the nodes, numbered from 1; the face element's vertex_indices (or
// vertex_index) list makes elements of type "face"; every other property and element is passed
// over by its type's size. ASCII records are one a line; binary data must end where the records
// the header announces end.
#include <cmath>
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

constexpr LineRule kLines{'\0', false};

constexpr NamedType kTypes[] = {
    {"char", {1, false, true}},   {"int8", {1, false, true}},    {"uchar", {1, false, false}},
    {"uint8", {1, false, false}}, {"short", {2, false, true}},   {"int16", {2, false, true}},
    {"ushort", {2, false, false}}, {"uint16", {2, false, false}}, {"int", {4, false, true}},
    {"int32", {4, false, true}},  {"uint", {4, false, false}},   {"uint32", {4, false, false}},
    {"float", {4, true, true}},   {"float32", {4, true, true}},  {"double", {8, true, true}},
    {"float64", {8, true, true}},
};

struct Property {
    std::string name;
    std::string type_name;  // as written, for messages
    ScalarType type;        // of the value, or of a list's items
    bool list = false;
    ScalarType count_type;  // of a list's length
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
    const char* at = nullptr;  // its header line

    // The size of each record where it has no lists; 0 where it has.
    std::size_t fixed_size() const {
        std::size_t size = 0;
        for (const Property& property : properties) {
            if (property.list) return 0;
            size += property.type.size;
        }
        return size;
    }
    std::optional<std::size_t> property(std::string_view wanted) const {
        for (std::size_t k = 0; k < properties.size(); ++k)
            if (properties[k].name == wanted) return k;
        return std::nullopt;
    }
};

enum class Encoding { ascii, little_endian, big_endian };

// What a record gives: each scalar property's value, and each list's items, by property number.
struct Visitor {
    virtual ~Visitor() = default;
    virtual void scalar(std::size_t, double) {}
    virtual void item(std::size_t, double) {}
};

// x y z into a point.
class PointVisitor : public Visitor {
public:
    PointVisitor(std::size_t x, std::size_t y, std::optional<std::size_t> z) : x_(x), y_(y), z_(z) {}
    void scalar(std::size_t k, double value) override {
        if (k == x_) xyz_[0] = value;
        if (k == y_) xyz_[1] = value;
        if (z_ && k == *z_) xyz_[2] = value;
    }
    void put(std::vector<double>& out) const { out.insert(out.end(), xyz_, xyz_ + 3); }

private:
    std::size_t x_, y_;
    std::optional<std::size_t> z_;
    double xyz_[3] = {0, 0, 0};
};

class PlyReader {
public:
    PlyReader(const std::string& path, const ReadOptions& options)
        : options_(options), source_(sources_.open(path)), end_(source_.end()) {}

    Mesh read() {
        const char* p = read_header();
        const std::size_t vertex = vertex_element();
        if (encoding_ == Encoding::ascii) {
            p = read_text(p, vertex);
            const char* more = first_data_line(p, end_, kLines);
            if (more != end_) fail(more, "more lines than the elements the header announces");
        } else {
            p = read_binary(p, vertex);
            if (p != end_)
                fail(p, text(static_cast<std::uint64_t>(end_ - p)) + " bytes after the elements the header announces");
        }
        number_nodes_by_position(mesh_);
        return std::move(mesh_);
    }

private:
    [[noreturn]] void fail(const char* p, const std::string& reason) const { sources_.fail(p, reason); }

    // ---- The header

    // The start of the data.
    const char* read_header() {
        const char* p = source_.begin();
        if (p == end_) fail_file(source_.path(), "not a PLY file: it is empty");
        if (trimmed(line_at(p, end_)) != "ply") fail(p, "not a PLY file: it does not start with ply");
        bool format_read = false;
        for (p = next_line(p, end_); p < end_; p = next_line(p, end_)) {
            Words words(line_at(p, end_));
            const std::string_view keyword = words.next();
            if (keyword == "end_header") {
                if (!format_read) fail(p, "end_header before the format line");
                return next_line(p, end_);
            }
            if (keyword == "format") {
                read_format(words, p);
                format_read = true;
            } else if (keyword == "element") {
                read_element(words, p);
            } else if (keyword == "property") {
                if (elements_.empty()) fail(p, "a property before any element");
                elements_.back().properties.push_back(read_property(words, p));
            } else if (keyword != "comment" && keyword != "obj_info" && !keyword.empty()) {
                fail(p, "unknown header line " + quoted(keyword));
            }
        }
        fail(end_, "the header has no end_header");
    }

    void read_format(Words& words, const char* at) {
        const std::string_view encoding = words.next(), version = words.next();
        if (encoding == "ascii") {
            encoding_ = Encoding::ascii;
        } else if (encoding == "binary_little_endian") {
            encoding_ = Encoding::little_endian;
        } else if (encoding == "binary_big_endian") {
            encoding_ = Encoding::big_endian;
        } else {
            fail(at, "format " + quoted(encoding) + " is none of ascii, binary_little_endian, binary_big_endian");
        }
        if (version != "1.0" || !words.at_end()) fail(at, "expected format " + std::string(encoding) + " 1.0");
        mesh_.format_label = "PLY " + std::string(encoding);
    }

    void read_element(Words& words, const char* at) {
        const std::string_view name = words.next(), count = words.next();
        const std::optional<std::uint64_t> n = parse_unsigned(count);
        if (name.empty() || !n || !words.at_end()) fail(at, "expected element NAME COUNT");
        for (const Element& e : elements_)
            if (e.name == name) fail(at, "a second element " + std::string(name));
        elements_.push_back({std::string(name), *n, {}, at});
    }

    ScalarType scalar_type(std::string_view name, const char* at) const {
        const std::optional<ScalarType> type = type_named(kTypes, name);
        if (!type) fail(at, "unknown property type " + quoted(name));
        return *type;
    }

    Property read_property(Words& words, const char* at) const {
        std::string_view type = words.next();
        Property property;
        if (type == "list") {
            property.list = true;
            const std::string_view count_type = words.next();
            property.count_type = scalar_type(count_type, at);
            if (property.count_type.real) fail(at, "a list counted by " + quoted(count_type) + ", not an integer type");
            type = words.next();
        }
        property.type = scalar_type(type, at);
        property.type_name = std::string(type);
        property.name = std::string(words.next());
        if (property.name.empty() || !words.at_end()) fail(at, "expected property TYPE NAME or property list COUNT-TYPE TYPE NAME");
        return property;
    }

    std::size_t vertex_element() const {
        for (std::size_t k = 0; k < elements_.size(); ++k) {
            if (elements_[k].name != "vertex") continue;
            for (const char* axis : {"x", "y", "z"}) {
                const std::optional<std::size_t> found = elements_[k].property(axis);
                if (found && elements_[k].properties[*found].list) fail(elements_[k].at, std::string("vertex ") + axis + " is a list");
                if (!found && axis[0] != 'z') fail(elements_[k].at, std::string("the vertex element has no property ") + axis);
            }
            if (elements_[k].count > UINT32_MAX)
                fail(elements_[k].at, text(elements_[k].count) + " vertices: more than 4294967295 are not read");
            return k;
        }
        fail_file(source_.path(), "the header announces no vertex element");
    }

    PointVisitor point_visitor(const Element& vertex) const {
        return {*vertex.property("x"), *vertex.property("y"), vertex.property("z")};
    }

    // The face element's list of vertices, where elements are read.
    std::optional<std::size_t> face_list(const Element& e) const {
        if (!options_.elements || e.name != "face") return std::nullopt;
        for (const char* name : {"vertex_indices", "vertex_index"})
            if (const std::optional<std::size_t> k = e.property(name); k && e.properties[*k].list) return k;
        return std::nullopt;
    }

    // A face's vertices, as rows of the nodes.
    class FaceVisitor : public Visitor {
    public:
        FaceVisitor(std::size_t list, std::uint64_t vertices) : list_(list), vertices_(vertices) {}
        void item(std::size_t k, double value) override {
            if (k != list_) return;
            if (value >= 0 && value < static_cast<double>(vertices_) && value == static_cast<double>(static_cast<std::uint32_t>(value))) {
                rows.push_back(static_cast<std::uint32_t>(value));
            } else if (!outside) {
                outside = value;
            }
        }
        std::vector<std::uint32_t> rows;
        std::optional<double> outside;  // the first item that names no vertex

    private:
        std::size_t list_;
        std::uint64_t vertices_;
    };

    void add_face(FaceVisitor& face, std::uint64_t number, std::uint64_t vertices, const char* at) {
        if (face.outside) {
            const std::string last = vertices == 0 ? "-1: there are no vertices" : text(vertices - 1);
            fail(at, "face " + text(number + 1) + ": vertex " + number_text(*face.outside) + " is not a number from 0 to " + last);
        }
        add_element(mesh_, mesh_.type_names.number_of("face"), mesh_.group_names.number_of(""), face.rows.data(),
                    face.rows.size());
        face.rows.clear();
    }

    // A list item as written: a whole number, or a real of a float list.
    static std::string number_text(double value) {
        const bool whole = std::abs(value) < 0x1p53 && value == static_cast<double>(static_cast<std::int64_t>(value));
        return whole ? std::to_string(static_cast<std::int64_t>(value)) : std::to_string(value);
    }

    // ---- ASCII: one record a line

    // Each value of the record on a line, checked against its type, to the visitor.
    void read_text_record(std::string_view line, const Element& e, const char* at, Visitor& visitor) const {
        Words words(line);
        for (std::size_t k = 0; k < e.properties.size(); ++k) {
            const Property& property = e.properties[k];
            if (!property.list) {
                visitor.scalar(k, text_word(words, e, property, at));
                continue;
            }
            const std::string_view word = next_word(words, e, property, at);
            const std::optional<std::uint64_t> n = text_count(word, property.count_type);
            if (!n) fail(at, e.name + " " + property.name + ": " + quoted(word) + " is not a list length");
            for (std::uint64_t i = 0; i < *n; ++i) visitor.item(k, text_word(words, e, property, at));
        }
        if (!words.at_end()) fail(at, "a " + e.name + " line with more values than its properties");
    }

    double text_word(Words& words, const Element& e, const Property& property, const char* at) const {
        const std::string_view word = next_word(words, e, property, at);
        const std::optional<double> value = text_value(word, property.type);
        if (!value) fail(at, e.name + " " + property.name + ": " + quoted(word) + " is not a number of type " + property.type_name);
        return *value;
    }

    std::string_view next_word(Words& words, const Element& e, const Property& property, const char* at) const {
        const std::string_view word = words.next();
        if (word.empty()) fail(at, "a " + e.name + " line that ends before its " + property.name);
        return word;
    }

    const char* read_text(const char* p, std::size_t vertex) {
        for (std::size_t k = 0; k < elements_.size(); ++k) {
            const Element& e = elements_[k];
            const DataLines lines = data_lines(p, end_, e.count, kLines);
            if (lines.lines < e.count)
                fail(lines.end, "the file ends after " + text(lines.lines) + " of the " + text(e.count) + " " + e.name +
                                    " lines announced");
            if (k == vertex) {
                const PointVisitor origin = point_visitor(e);
                mesh_.coordinates = parse_data_lines<double>(p, lines.end, kLines, [&](std::string_view line, const char* at,
                                                                                       std::vector<double>& out) {
                    PointVisitor point = origin;
                    read_text_record(line, e, at, point);
                    point.put(out);
                });
            } else if (const std::optional<std::size_t> list = face_list(e)) {
                FaceVisitor face(*list, elements_[vertex].count);
                std::uint64_t number = 0;
                for (const char* q = first_data_line(p, lines.end, kLines); q < lines.end;
                     q = first_data_line(next_line(q, lines.end), lines.end, kLines)) {
                    read_text_record(line_at(q, lines.end), e, q, face);
                    add_face(face, number++, elements_[vertex].count, q);
                }
            }
            p = lines.end;
        }
        return p;
    }

    // ---- Binary: records packed, numbers in the header's byte order

    bool big_endian() const { return encoding_ == Encoding::big_endian; }

    // The record at p given to the visitor; the end of it. None of it lies beyond the file.
    const char* read_binary_record(const char* p, const Element& e, std::uint64_t number, Visitor& visitor) const {
        for (std::size_t k = 0; k < e.properties.size(); ++k) {
            const Property& property = e.properties[k];
            std::uint64_t n = 1;
            if (property.list) {
                if (left(p) < property.count_type.size) ends_inside(p, e, number);
                const std::optional<std::uint64_t> length = binary_count(p, property.count_type, big_endian());
                if (!length) fail(p, e.name + " " + text(number + 1) + ": " + property.name + " has a negative length");
                n = *length;
                p += property.count_type.size;
            }
            if (n > left(p) / property.type.size) ends_inside(p, e, number);
            for (std::uint64_t i = 0; i < n; ++i, p += property.type.size) {
                // PLY's integers have 32 bits at most: a double holds each.
                const double value = *binary_value(p, property.type, big_endian());
                if (property.list) {
                    visitor.item(k, value);
                } else {
                    visitor.scalar(k, value);
                }
            }
        }
        return p;
    }

    [[noreturn]] void ends_inside(const char* p, const Element& e, std::uint64_t number) const {
        fail(p, "the file ends inside " + e.name + " " + text(number + 1) + " of the " + text(e.count) + " announced");
    }

    std::size_t left(const char* p) const { return static_cast<std::size_t>(end_ - p); }

    const char* read_binary(const char* p, std::size_t vertex) {
        for (std::size_t k = 0; k < elements_.size(); ++k) {
            const Element& e = elements_[k];
            const std::size_t size = e.fixed_size();
            const std::optional<std::size_t> list = face_list(e);
            if (size > 0 && e.count > left(p) / size) ends_inside(p + left(p) / size * size, e, left(p) / size);
            if (k == vertex) {
                if (size > 0) reserve_on_huge_pages(mesh_.coordinates, 3 * e.count);
                const PointVisitor origin = point_visitor(e);
                for (std::uint64_t i = 0; i < e.count; ++i) {
                    PointVisitor point = origin;
                    p = read_binary_record(p, e, i, point);
                    point.put(mesh_.coordinates);
                }
            } else if (list) {
                FaceVisitor face(*list, elements_[vertex].count);
                for (std::uint64_t i = 0; i < e.count; ++i) {
                    const char* at = p;
                    p = read_binary_record(p, e, i, face);
                    add_face(face, i, elements_[vertex].count, at);
                }
            } else if (size > 0) {
                p += e.count * size;
            } else if (!e.properties.empty()) {  // lists: each record holds a length at least
                Visitor none;
                for (std::uint64_t i = 0; i < e.count; ++i) p = read_binary_record(p, e, i, none);
            }
        }
        return p;
    }

    const ReadOptions options_;
    Sources sources_;
    const Source& source_;
    const char* end_;
    Mesh mesh_;
    Encoding encoding_ = Encoding::ascii;
    std::vector<Element> elements_;
};

}  // namespace

Mesh read_ply(const std::string& path, const ReadOptions& options) {
    return PlyReader(path, options).read();
}

}  // namespace meshfile
