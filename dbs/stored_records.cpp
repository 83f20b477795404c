/*
 * Converts records between the caller's layout and the packed stored one, and builds index keys
 * from stored records. Both conversions walk the columns in the same order and add up their
 * lengths to find each stored position, so a change to one has to be made in the other. Overloads
 * that take a number look up the descriptor, and those without a stored buffer work on the table's
 * record buffer, which is shared by the data file's number and its index numbers.
 */
#include "dbs/stored_records.h"

#include "dbs/descriptor_state.h"
#include "dbs/engine_binding.h"

#include <algorithm>
#include <cstring>

namespace {

// The part of a buffer from offset on, at most length bytes, empty when offset lies
// outside.
std::span<char> field(std::span<char> buffer, int offset, int length)
{
    // The offset is compared with the size before the subtraction below, which would otherwise
    // wrap around. Offset 8 and length 4 in a 10-byte buffer give the last 2 bytes.
    if (offset < 0 || length <= 0 || static_cast<std::size_t>(offset) >= buffer.size())
        return {};
    return buffer.subspan(static_cast<std::size_t>(offset),
        std::min(
            static_cast<std::size_t>(length), buffer.size() - static_cast<std::size_t>(offset)));
}

std::span<const char> field(std::span<const char> buffer, int offset, int length)
{
    if (offset < 0 || length <= 0 || static_cast<std::size_t>(offset) >= buffer.size())
        return {};
    return buffer.subspan(static_cast<std::size_t>(offset),
        std::min(
            static_cast<std::size_t>(length), buffer.size() - static_cast<std::size_t>(offset)));
}

// Copies count bytes of source into target and zeroes the rest of target's count bytes;
// both are cut to what their buffers hold.
void copy_field(std::span<char> target, std::span<const char> source, std::size_t count)
{
    // The test for 0 keeps the null pointers of empty spans away from memcpy.
    const std::size_t copied = std::min({count, source.size(), target.size()});
    if (copied > 0)
        std::memcpy(target.data(), source.data(), copied);
    // Zeroing runs to the end of target, even beyond count, so no bytes of an earlier record
    // survive behind a shorter value. A count of 4, a 3-byte source and a 6-byte target give 3
    // copied bytes and 3 zeros.
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(copied), target.end(), '\0');
}

const DT_COLUMN* column_named(const DT_TABLE& layout, const DT_COLUMN& column)
{
    for (const DT_COLUMN& candidate : layout.columns) {
        if (candidate.name == column.name.view())
            return &candidate;
    }
    return nullptr;
}

std::string key_of(int number, std::span<const char> stored, engine_binding::Position suffix)
{
    return engine_binding::build_key(
        number, std::string_view(stored.data(), stored.size()), suffix);
}

} // namespace

int stored_length(int number)
{
    const DT_TABLE* table = KelGetTable(number);
    return table ? std::max(table->total_length, 0) : 0;
}

std::span<char> record_buffer(const DT_TABLE& table)
{
    // The buffer is made on first use and then kept in the descriptor's state, where record_buffer
    // is a view of own_buffer. Later calls return the same memory, so a caller that needs the old
    // contents after another read has to copy them.
    DescriptorState& state = descriptor_state(table);
    if (state.record_buffer.empty()) {
        state.own_buffer = engine_binding::zeroed_block(
            1, static_cast<std::size_t>(std::max(table.total_length, 0)));
        state.record_buffer = state.own_buffer;
    }
    return state.record_buffer;
}

std::span<char> record_buffer(int number)
{
    const DT_TABLE* table = KelGetTable(number);
    return table ? record_buffer(*table) : std::span<char>();
}

void to_stored(const DT_TABLE& table, std::span<const char> caller, std::span<char> stored)
{
    const auto length = static_cast<std::size_t>(std::max(table.total_length, 0));
    // Bytes of the target behind the stored record length are left untouched.
    stored = stored.first(std::min(stored.size(), length));
    // With no columns to go by, the record is copied as it stands.
    if (table.columns.empty()) {
        copy_field(stored, caller, stored.size());
        return;
    }
    // Stored columns have no gaps: lengths 4, 10 and 2 start at 0, 4 and 14, whatever offsets they
    // have in the caller's record.
    int position = 0;
    for (const DT_COLUMN& column : table.columns) {
        const std::span<char> target = field(stored, position, column.length);
        if (!table.layout_base) {
            copy_field(target, field(caller, column.offset, column.length), target.size());
        } else if (const DT_COLUMN* same = column_named(*table.layout_base, column)) {
            // Where the two layouts disagree on a length, the shorter one counts. A 10-byte stored
            // column fed from a 6-byte caller column gets 6 bytes and 4 zeros.
            copy_field(target, field(caller, same->offset, same->length),
                static_cast<std::size_t>(std::min(column.length, same->length)));
        } else {
            // A column the caller's layout lacks is stored as zeros; skipping it would leave the
            // previous record's bytes in a reused buffer.
            copy_field(target, {}, 0);
        }
        // A negative length adds nothing, as it would pull the next column back over this one.
        position += std::max<int>(column.length, 0);
    }
}

void to_caller(const DT_TABLE& table, std::span<char> caller, std::span<const char> stored)
{
    const auto length = static_cast<std::size_t>(std::max(table.total_length, 0));
    stored = stored.first(std::min(stored.size(), length));
    if (table.columns.empty()) {
        // Only the stored length is written, so a longer caller record keeps its tail.
        copy_field(caller.first(std::min(caller.size(), stored.size())), stored, stored.size());
        return;
    }
    int position = 0;
    for (const DT_COLUMN& column : table.columns) {
        const std::span<const char> source = field(stored, position, column.length);
        if (!table.layout_base) {
            const std::span<char> target = field(caller, column.offset, column.length);
            copy_field(target, source, target.size());
        } else if (const DT_COLUMN* same = column_named(*table.layout_base, column)) {
            const std::span<char> target = field(caller, same->offset, same->length);
            copy_field(
                target, source, static_cast<std::size_t>(std::min(column.length, same->length)));
        }
        // The position also moves past a column that the caller's layout lacks, or the columns
        // after it would be read from the wrong place.
        position += std::max<int>(column.length, 0);
    }
}

void to_stored(int number, std::span<const char> caller, std::span<char> stored)
{
    if (const DT_TABLE* table = KelGetTable(number)) {
        to_stored(*table, caller, stored);
        return;
    }
    copy_field(stored, caller, stored.size());
}

void to_stored(int number, std::span<const char> caller)
{
    // An unregistered number gives an empty buffer, and then nothing is written.
    to_stored(number, caller, record_buffer(number));
}

void to_caller(int number, std::span<char> caller, std::span<const char> stored)
{
    if (const DT_TABLE* table = KelGetTable(number)) {
        to_caller(*table, caller, stored);
        return;
    }
    copy_field(caller.first(std::min(caller.size(), stored.size())), stored, stored.size());
}

void to_caller(int number, std::span<char> caller)
{
    to_caller(number, caller, record_buffer(number));
}

std::string low_key(int number, std::span<const char> stored)
{
    return key_of(number, stored, 0);
}

std::string high_key(int number, std::span<const char> stored)
{
    return key_of(number, stored, engine_binding::all_ones_suffix);
}

std::string key_prefix_bound(std::string_view key, int n, char fill)
{
    // The result is max_key_bytes long in each case. Key ABCD with n = 2 gives AB and 253 fill
    // bytes; a key shorter than n is filled from its own end, and a negative n gives fill alone.
    std::string bound(
        key.substr(0, static_cast<std::size_t>(std::clamp<int>(n, 0, max_key_bytes))));
    bound.resize(max_key_bytes, fill);
    return bound;
}
