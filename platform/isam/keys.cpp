#include "platform/isam/keys.h"

#include <algorithm>

namespace isam {

void append_position_suffix(std::string& key, Position position)
{
    key.push_back(static_cast<char>(position >> 24));
    key.push_back(static_cast<char>(position >> 16));
    key.push_back(static_cast<char>(position >> 8));
    key.push_back(static_cast<char>(position));
}

Position position_from_suffix(std::string_view key)
{
    if (key.size() < position_suffix_length)
        return 0;
    const auto* end = reinterpret_cast<const unsigned char*>(key.data() + key.size());
    return (Position(end[-4]) << 24) | (Position(end[-3]) << 16) | (Position(end[-2]) << 8)
        | Position(end[-1]);
}

int record_bytes_needed(const IndexDef& index)
{
    int needed = 0;
    for (const KeySegment& segment : index.segments)
        needed = std::max(needed, segment.offset + segment.length);
    return needed;
}

namespace {

void read_key_part(const IndexDef& index, std::string_view key, std::string& out)
{
    const auto part = static_cast<std::size_t>(key_part_length(index));
    out.assign(key.substr(0, part));
    out.resize(part, '\0');
}

// Appends a segment's bytes as the key holds them. Number segments lie in the record least
// significant byte first; in the key they stand most significant byte first so that comparing
// keys byte by byte compares the numbers: a signed integer with its sign bit flipped, a
// floating-point number with its sign bit flipped when it is clear (positive numbers above
// every negative one) and all its bits flipped when it is set (larger magnitudes lower).
// Floating-point segments of other lengths than 4 and 8 bytes are taken as they are.
void append_segment(const KeySegment& segment, std::string_view bytes, std::string& out)
{
    const bool floating = segment.mode == segment_float && (bytes.size() == 4 || bytes.size() == 8);
    if (segment.mode != segment_unsigned && segment.mode != segment_signed && !floating) {
        out.append(bytes);
        return;
    }
    const std::size_t start = out.size();
    out.append(bytes.rbegin(), bytes.rend());
    if (out.size() == start)
        return;
    if (segment.mode == segment_signed)
        out[start] = static_cast<char>(out[start] ^ 0x80);
    else if (floating) {
        const bool negative = (static_cast<unsigned char>(out[start]) & 0x80) != 0;
        if (negative)
            for (std::size_t i = start; i < out.size(); ++i)
                out[i] = static_cast<char>(~out[i]);
        else
            out[start] = static_cast<char>(out[start] ^ 0x80);
    }
}

} // namespace

void record_key(const IndexDef& index, std::string_view record, Position position, std::string& out)
{
    out.clear();
    for (const KeySegment& segment : index.segments) {
        const auto offset = static_cast<std::size_t>(segment.offset);
        append_segment(segment,
            offset < record.size() ? record.substr(offset, static_cast<std::size_t>(segment.length))
                                   : std::string_view(),
            out);
    }
    out.resize(static_cast<std::size_t>(key_part_length(index)), '\0');
    if (index.duplicates)
        append_position_suffix(out, position);
}

void search_key(const IndexDef& index, std::string_view key, std::string& out)
{
    const auto length = static_cast<std::size_t>(index.key_length);
    out.assign(key.substr(0, length));
    out.resize(length, '\0');
}

void entry_key(const IndexDef& index, std::string_view key, Position position, std::string& out)
{
    read_key_part(index, key, out);
    if (index.duplicates)
        append_position_suffix(out, position);
}

} // namespace isam
