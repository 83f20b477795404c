/*
 * Decides from the descriptor's own numbers and strings whether a file set can be used:
 * check_definition tests record length, index count and path, then has index_fits test each index
 * against the record length.
 */
#include "platform/isam/definition.h"

#include "platform/isam/codes.h"

namespace isam {

int key_part_length(const IndexDef& index)
{
    return index.duplicates ? index.key_length - static_cast<int>(position_suffix_length)
                            : index.key_length;
}

namespace {

bool index_fits(const IndexDef& index, int record_length)
{
    if (index.key_length < 1 || index.key_length > static_cast<int>(max_key_length))
        return false;
    const int part = key_part_length(index);
    // A duplicate index with a key of 14 leaves a part of 10; with a key of 4 it leaves 0 and is
    // refused.
    if (part < 1)
        return false;
    if (index.segments.empty() || index.segments.size() > static_cast<std::size_t>(max_segments))
        return false;
    long total = 0;
    for (const KeySegment& segment : index.segments) {
        // Comparing with what remains after the offset avoids overflow in offset + length: offset
        // 90 and length 20 in a record of 100 fail, 20 against 10.
        if (segment.offset < 0 || segment.length < 1 || segment.offset > record_length
            || segment.length > record_length - segment.offset)
            return false;
        total += segment.length;
    }
    return total <= part;
}

} // namespace

int check_definition(const FileSetDef& set)
{
    if (set.record_length < 1 || set.record_length > max_record_length)
        return code::bad_definition;
    if (set.indexes.size() > static_cast<std::size_t>(max_indexes))
        return code::bad_definition;
    if (set.path.empty() || set.path.find('\0') != std::string::npos)
        return code::bad_definition;
    for (const IndexDef& index : set.indexes) {
        if (!index_fits(index, set.record_length))
            return code::bad_definition;
    }
    return code::ok;
}

} // namespace isam
