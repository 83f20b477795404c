/*
 * Turns the definition of a file set into a compact byte string and back, so that a stored layout
 * can be compared with the one a caller asks for. Encoding writes fixed-width fields in a fixed
 * order, a header and then each index followed by its segments; decoding consumes them in that
 * same order, so the two sides must change together. Decoding answers nothing for a foreign mark,
 * another format version, surplus bytes or a definition that fails its check.
 */
#include "platform/isam/layout.h"

#include "platform/isam/codes.h"

#include <cstdint>

namespace isam {

namespace {

constexpr std::string_view magic = "KISL";
constexpr unsigned format_version = 1;
// The flags share one byte, a bit each, so all three together give 7. decode_layout refuses larger
// values, and that bound must grow with a new flag.
constexpr unsigned flag_variable = 1;
constexpr unsigned flag_index_file = 2;
constexpr unsigned flag_indexes_complete = 4;

// Writes the low bytes of value, least significant first: 300 in two bytes becomes 2C 01. Higher
// bytes are dropped, so a value must fit its width.
void put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Walks the encoded bytes from the front, dropping what it has read. A take that finds too few
// bytes answers nothing and leaves the rest in place.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : bytes_(bytes)
    {
    }
    std::optional<std::uint32_t> take(int count)
    {
        if (bytes_.size() < static_cast<std::size_t>(count))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(bytes_[i])) << (8 * i);
        bytes_.remove_prefix(static_cast<std::size_t>(count));
        return value;
    }
    bool take_text(std::string_view expected)
    {
        if (bytes_.substr(0, expected.size()) != expected)
            return false;
        bytes_.remove_prefix(expected.size());
        return true;
    }
    bool done() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

std::optional<IndexDef> read_index(Reader& in)
{
    IndexDef index;
    const auto key_length = in.take(2);
    const auto key_type = in.take(4);
    const auto duplicates = in.take(1);
    const auto null_key = in.take(4);
    const auto empty_char = in.take(4);
    const auto segments = in.take(2);
    if (!segments || *duplicates > 1)
        return std::nullopt;
    index.key_length = static_cast<int>(*key_length);
    index.key_type = static_cast<std::int32_t>(*key_type);
    index.duplicates = static_cast<int>(*duplicates);
    index.null_key = static_cast<std::int32_t>(*null_key);
    index.empty_char = static_cast<std::int32_t>(*empty_char);
    if (*segments > static_cast<std::uint32_t>(max_segments))
        return std::nullopt;
    for (std::uint32_t i = 0; i < *segments; ++i) {
        const auto offset = in.take(4);
        const auto length = in.take(4);
        const auto mode = in.take(4);
        // The three fields have equal widths, so when an earlier one runs short mode does too, and
        // testing mode covers them all. The bounds are checked while the values are unsigned, so
        // 0xffffffff is refused instead of becoming -1.
        if (!mode || *offset > std::uint32_t(max_record_length)
            || *length > std::uint32_t(max_record_length))
            return std::nullopt;
        index.segments.push_back({static_cast<int>(*offset), static_cast<int>(*length),
            static_cast<std::int32_t>(*mode)});
    }
    return index;
}

} // namespace

Layout layout_of(const FileSetDef& set)
{
    Layout layout;
    layout.record_length = set.record_length;
    layout.variable = (set.data_mode & variable_length_mode) != 0;
    layout.index_file = !set.indexes.empty();
    layout.indexes = set.indexes;
    // Brings the indexes to the form decoding gives: names are not stored, and a duplicates value
    // such as 2 is written as 1.
    for (IndexDef& index : layout.indexes) {
        index.name.clear();
        index.duplicates = index.duplicates ? 1 : 0;
    }
    return layout;
}

bool same_keys(const Layout& a, const Layout& b)
{
    if (a.variable != b.variable || a.indexes.size() != b.indexes.size())
        return false;
    // Indexes are compared pairwise by place, so the same ones in another order count as
    // different.
    for (std::size_t i = 0; i < a.indexes.size(); ++i) {
        const IndexDef& x = a.indexes[i];
        const IndexDef& y = b.indexes[i];
        if (x.key_length != y.key_length || (x.duplicates != 0) != (y.duplicates != 0)
            || x.segments.size() != y.segments.size())
            return false;
        for (std::size_t s = 0; s < x.segments.size(); ++s) {
            if (x.segments[s].offset != y.segments[s].offset
                || x.segments[s].length != y.segments[s].length)
                return false;
        }
    }
    return true;
}

// The header takes 13 bytes, each index 17 and each segment 12, so one index with two segments
// gives 13 + 17 + 24 = 54 bytes. Negative numbers go through uint32 and come back unchanged from
// the four-byte fields.
std::string encode_layout(const Layout& layout)
{
    std::string out(magic);
    put(out, format_version, 2);
    put(out, static_cast<std::uint32_t>(layout.record_length), 4);
    put(out,
        (layout.variable ? flag_variable : 0) | (layout.index_file ? flag_index_file : 0)
            | (layout.indexes_complete ? flag_indexes_complete : 0),
        1);
    put(out, static_cast<std::uint32_t>(layout.indexes.size()), 2);
    for (const IndexDef& index : layout.indexes) {
        put(out, static_cast<std::uint32_t>(index.key_length), 2);
        put(out, static_cast<std::uint32_t>(index.key_type), 4);
        put(out, index.duplicates ? 1 : 0, 1);
        put(out, static_cast<std::uint32_t>(index.null_key), 4);
        put(out, static_cast<std::uint32_t>(index.empty_char), 4);
        put(out, static_cast<std::uint32_t>(index.segments.size()), 2);
        for (const KeySegment& segment : index.segments) {
            put(out, static_cast<std::uint32_t>(segment.offset), 4);
            put(out, static_cast<std::uint32_t>(segment.length), 4);
            put(out, static_cast<std::uint32_t>(segment.mode), 4);
        }
    }
    return out;
}

std::optional<Layout> decode_layout(std::string_view bytes)
{
    Reader in(bytes);
    // An empty optional also compares unequal to format_version, so input that ends after the mark
    // is refused here.
    if (!in.take_text(magic) || in.take(2) != format_version)
        return std::nullopt;
    const auto record_length = in.take(4);
    const auto flags = in.take(1);
    const auto count = in.take(2);
    if (!count || *flags > 7 || *record_length > std::uint32_t(max_record_length)
        || *count > std::uint32_t(max_indexes))
        return std::nullopt;
    Layout layout;
    layout.record_length = static_cast<int>(*record_length);
    layout.variable = (*flags & flag_variable) != 0;
    layout.index_file = (*flags & flag_index_file) != 0;
    layout.indexes_complete = (*flags & flag_indexes_complete) != 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto index = read_index(in);
        if (!index)
            return std::nullopt;
        layout.indexes.push_back(std::move(*index));
    }
    if (!in.done())
        return std::nullopt;
    // The checks above look at single fields; the definition as a whole must pass check_definition
    // too. A layout keeps no path, so "-" fills that field.
    FileSetDef check;
    check.path = "-";
    check.record_length = layout.record_length;
    check.indexes = layout.indexes;
    if (check_definition(check) != code::ok)
        return std::nullopt;
    return layout;
}

} // namespace isam
