// Record requests: add (with automatic sequence numbers), bump, count, delete, find,
// position by percentage, next and previous, update with the before-image merge, and
// variable-length records.
#include "api/core/services/field_convert.h"
#include "dbs/engine_binding.h"
#include "dbs/replica_guard.h"
#include "dbs/request_bodies.h"
#include "dbs/request_support.h"
#include "dbs/spi_error.h"
#include "dbs/stored_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace eb = engine_binding;

namespace {

constexpr int column_sequence_short = 10;
constexpr int column_sequence_long = 11;
constexpr int variable_length_flag = 0x4;

std::span<char> field_of(std::span<char> record, int offset, int length)
{
    if (offset < 0 || length <= 0
        || static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > record.size())
        return {};
    return record.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

std::int32_t read_number(std::span<const char> field)
{
    std::uint32_t value = 0;
    for (std::size_t i = field.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(field[i]);
    if (field.size() == 2)
        return static_cast<std::int16_t>(value);
    return static_cast<std::int32_t>(value);
}

void write_number(std::span<char> field, std::int32_t value)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (char& byte : field) {
        byte = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
}

bool all_zero(std::span<const char> field)
{
    return std::all_of(field.begin(), field.end(), [](char c) { return c == 0; });
}

std::string_view view(std::span<const char> bytes)
{
    return {bytes.data(), bytes.size()};
}

// Numbers every sequence column of the record that is still 0: one more than the highest
// value among the records that share the key members before it, or 1. The notices for the
// client ("column|value") are kept for after the add: the client may take its time to
// answer them, and no other add may meanwhile take the same number.
std::vector<std::string> number_sequence_columns(int table, std::span<char> record)
{
    std::vector<std::string> notices;
    const DT_TABLE& descriptor = *KelGetTable(table);
    int stored_offset = 0;
    for (std::size_t position = 0; position < descriptor.columns.size(); ++position) {
        const DT_COLUMN& column = descriptor.columns[position];
        const int offset_here = stored_offset;
        stored_offset += column.length;
        if (column.type != column_sequence_short && column.type != column_sequence_long)
            continue;
        const DT_COLUMN* shown = caller_column(descriptor, column);
        if (!shown)
            continue;
        const std::span<char> value = field_of(record, shown->offset,
            std::min<int>(shown->length, column.type == column_sequence_short ? 2 : 4));
        if (value.empty() || !all_zero(value))
            continue;
        for (std::size_t index = 0; index < descriptor.indexes.size(); ++index) {
            int prefix = 0;
            const DT_MEMBER* member = nullptr;
            for (const DT_MEMBER& candidate : descriptor.indexes[index].members) {
                if (candidate.offset == offset_here) {
                    member = &candidate;
                    break;
                }
                prefix += candidate.length;
            }
            if (!member)
                continue;
            std::vector<char> copy(record.begin(), record.end());
            std::int32_t next = 1;
            const int number = descriptor.datno + static_cast<int>(index) + 1;
            if (DbsSetLast(number, copy.data(), std::min(prefix, 255)) == 0)
                next = read_number(field_of(copy, shown->offset, static_cast<int>(value.size())))
                    + 1;
            if (column.type == column_sequence_short)
                next = static_cast<std::int16_t>(next);
            write_number(value, next);
            char notice[64];
            if (column.type == column_sequence_short)
                std::snprintf(notice, sizeof notice, "%d|%d", static_cast<int>(position), next);
            else
                std::snprintf(notice, sizeof notice, "%d|%ld", static_cast<int>(position),
                    static_cast<long>(next));
            notices.emplace_back(notice);
            break;
        }
    }
    return notices;
}

ErrorWord read_into_caller(int table, std::span<char> caller, int rc, int error)
{
    if (rc != 0)
        return engine_error(error, table_description(table));
    to_caller(table, caller);
    return 0;
}

} // namespace

extern "C" ErrorWord DbsRecAdd(int table, void* record)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), record))
        return error;
    const std::span<char> caller = caller_record(table, record);
    const std::vector<std::string> notices = number_sequence_columns(table, caller);
    RequestWriteLock lock;
    if (ErrorWord error = lock.take())
        return error;
    to_stored(table, caller);
    const DT_TABLE& descriptor = *KelGetTable(table);
    if (eb::add_record(descriptor.datno, view(record_buffer(table))) != 0)
        return engine_error(101, table_description(table));
    lock.release();
    // The numbers are the record's now; the client hears of them with no write open.
    for (const std::string& notice : notices)
        DbsAutoSeqNotify(notice.c_str());
    replica_check(table, true);
    return 0;
}

extern "C" ErrorWord DbsRecBump(
    int table, void* record, const char* column_name, std::int32_t increment, std::int32_t initial)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!record || !column_name)
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), record))
        return error;
    const DT_TABLE& descriptor = *KelGetTable(table);
    const DT_COLUMN* column = nullptr;
    for (const DT_COLUMN& candidate : descriptor.columns) {
        if (candidate.name == column_name) {
            column = &candidate;
            break;
        }
    }
    const DT_COLUMN* shown = column ? caller_column(descriptor, *column) : nullptr;
    const std::span<char> caller = caller_record(table, record);
    const std::span<char> counter
        = shown ? field_of(caller, shown->offset, shown->length) : std::span<char>();
    if (counter.empty())
        return spi_fail(ERR_MISSING_ARGUMENT, column_name);

    // The lock stays taken for the add or update below, which takes it again and releases it.
    RequestWriteLock lock;
    if (ErrorWord error = lock.take())
        return error;
    to_stored(table, caller);
    const std::span<char> buffer = record_buffer(table);
    const std::string key = low_key(table + 1, buffer);
    int rc = 0;
    do
        rc = eb::read_equal(table + 1, key, buffer);
    while (rc == eb::code::record_locked);
    to_caller(table, caller);
    const bool found = rc == 0;

    auto* raw = reinterpret_cast<std::byte*>(counter.data());
    const std::span<std::byte> bytes(raw, counter.size());
    long value = initial;
    if (found)
        value = std::strtol(KelGetSimple(bytes, shown->type, shown->length).c_str(), nullptr, 10)
            + increment;
    KelSetSimple(
        std::to_string(static_cast<std::int32_t>(value)), bytes, shown->type, shown->length);
    return found ? DbsRecUpdate(table, record, nullptr) : DbsRecAdd(table, record);
}

extern "C" ErrorWord DbsRecCount(int table, void* record, int prefix, std::int32_t* count)
{
    if (ErrorWord error = check_prefix(table, prefix))
        return error;
    if (!count || (prefix > 0 && !record))
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (prefix == 0) {
        *count = static_cast<std::int32_t>(eb::count_entries(table));
        return 0;
    }
    const std::vector<char> stored
        = stored_copy(table, caller_record(table, static_cast<const void*>(record)));
    const std::string low = key_prefix_bound(low_key(table, stored), prefix, '\0');
    const std::string high = key_prefix_bound(high_key(table, stored), prefix, '\xff');
    *count = static_cast<std::int32_t>(std::labs(eb::count_range(table, low, high)));
    return 0;
}

extern "C" ErrorWord DbsRecCountRange(int table, void* low, void* high, std::int32_t* count)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!low || !high || !count)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::vector<char> low_stored
        = stored_copy(table, caller_record(table, static_cast<const void*>(low)));
    const std::vector<char> high_stored
        = stored_copy(table, caller_record(table, static_cast<const void*>(high)));
    *count = static_cast<std::int32_t>(std::labs(
        eb::count_range(table, low_key(table, low_stored), high_key(table, high_stored))));
    return 0;
}

extern "C" ErrorWord DbsRecDelete(int table)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), nullptr))
        return error;
    replica_check(table, false);
    RequestWriteLock lock;
    if (ErrorWord error = lock.take())
        return error;
    const DT_TABLE& descriptor = *KelGetTable(table);
    const int rc = (descriptor.flags & variable_length_flag)
        ? eb::delete_variable_record(descriptor.datno)
        : eb::delete_record(descriptor.datno);
    if (rc != 0)
        return engine_error(104, table_description(table));
    return 0;
}

extern "C" ErrorWord DbsRecFind(int table, void* record, int mode)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::span<char> caller = caller_record(table, record);
    to_stored(table, caller);
    const std::span<char> buffer = record_buffer(table);
    int rc = 0;
    switch (mode) {
    case 0:
        rc = eb::read_equal(table, low_key(table, buffer), buffer);
        break;
    case 1:
        rc = eb::read_at_or_before(table, high_key(table, buffer), buffer);
        break;
    case 2:
        rc = eb::read_at_or_after(table, low_key(table, buffer), buffer);
        break;
    case 4:
        rc = eb::read_first(table, buffer);
        break;
    case 5:
        rc = eb::read_last(table, buffer);
        break;
    default:
        return 0;
    }
    if (ErrorWord error = read_into_caller(table, caller, rc, 105))
        return error;
    replica_check(table, true);
    return 0;
}

extern "C" ErrorWord DbsRecGetPos(int table, void* record, int prefix, std::int16_t percent)
{
    if (ErrorWord error = check_prefix(table, prefix))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::span<char> caller = caller_record(table, record);
    const std::vector<char> stored = stored_copy(table, caller);
    const std::string low = key_prefix_bound(low_key(table, stored), prefix, '\0');
    const std::string high = key_prefix_bound(high_key(table, stored), prefix, '\xff');
    const long total = eb::count_entries(table);
    int target = percent;
    if (prefix > 0 && total > 0) {
        const std::string zero(255, '\0');
        const double before = static_cast<double>(eb::count_range(table, zero, low));
        const double inside = static_cast<double>(eb::count_range(table, low, high));
        target = static_cast<int>(
            (before + inside * percent / 100.0) / static_cast<double>(total) * 100.0);
    }
    const eb::FoundKey found = eb::key_at_percent(table, target);
    if (found.position == 0)
        return engine_error(105, table_description(table));
    const DT_TABLE& descriptor = *KelGetTable(table);
    const std::span<char> buffer = record_buffer(table);
    if (ErrorWord error = read_into_caller(
            table, caller, eb::read_at_position(descriptor.datno, found.position, buffer), 105))
        return error;
    const auto n = static_cast<std::size_t>(prefix);
    if (prefix == 0 || (found.key.size() >= n && found.key.compare(0, n, low, 0, n) == 0))
        return 0;
    // The position fell outside the prefix: the nearer end of the prefix instead.
    const int rc = percent < 50 ? eb::read_at_or_after(table, low, buffer)
                                : eb::read_at_or_before(table, high, buffer);
    return read_into_caller(table, caller, rc, 105);
}

static ErrorWord read_step(int table, void* record, bool forward)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::span<char> buffer = record_buffer(table);
    const int rc = forward ? eb::read_next(table, buffer) : eb::read_previous(table, buffer);
    if (rc != 0)
        return spi_fail(ERR_END);
    to_caller(table, caller_record(table, record));
    return 0;
}

extern "C" ErrorWord DbsRecNext(int table, void* record)
{
    return read_step(table, record, true);
}

extern "C" ErrorWord DbsRecPrev(int table, void* record)
{
    return read_step(table, record, false);
}

extern "C" ErrorWord DbsRecUpdate(int table, void* record, void* before)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), record))
        return error;
    const std::span<char> updated = caller_record(table, record);
    const std::span<const char> image = caller_record(table, static_cast<const void*>(before));
    const std::vector<char> sent
        = stored_copy(table, before ? image : std::span<const char>(updated));
    std::vector<char> now = sent;

    RequestWriteLock lock;
    if (ErrorWord error = lock.take())
        return error;
    if (eb::read_equal(table + 1, low_key(table + 1, now), now) != 0)
        return engine_error(105, table_description(table + 1));
    const bool changed = before && sent != now;

    std::vector<char> current(updated.size(), '\0');
    to_caller(table, current, now);
    if (changed) {
        const DT_TABLE& descriptor = *KelGetTable(table);
        for (auto column = descriptor.columns.rbegin(); column != descriptor.columns.rend();
             ++column) {
            const DT_COLUMN* shown = caller_column(descriptor, *column);
            if (!shown || shown->offset < 0 || shown->length <= 0
                || static_cast<std::size_t>(shown->offset + shown->length) > updated.size())
                continue;
            const auto at = static_cast<std::size_t>(shown->offset);
            const auto length = static_cast<std::size_t>(shown->length);
            if (std::memcmp(image.data() + at, current.data() + at, length) == 0)
                continue;
            // Another writer changed the column since the caller read it: a conflict when
            // the caller changed it too, else the other writer's value is kept.
            if (std::memcmp(updated.data() + at, image.data() + at, length) != 0)
                return spi_fail_text(110, table_description(table));
            std::memcpy(updated.data() + at, current.data() + at, length);
        }
    }
    to_stored(table, updated);
    const DT_TABLE& descriptor = *KelGetTable(table);
    if (eb::rewrite_record(descriptor.datno, view(record_buffer(table))) != 0)
        return engine_error(110, table_description(table));
    lock.release();
    replica_check(table, true);
    return 0;
}

extern "C" ErrorWord DbsVariableRecAdd(int table, DbsDataBlock* block)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!block || block->length < 0 || (block->length > 0 && !block->data))
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), nullptr))
        return error;
    RequestWriteLock lock;
    if (ErrorWord error = lock.take())
        return error;
    const DT_TABLE& descriptor = *KelGetTable(table);
    const std::string_view data(
        reinterpret_cast<const char*>(block->data), static_cast<std::size_t>(block->length));
    if (eb::add_variable_record(descriptor.datno, data) != 0)
        return engine_error(101, table_description(table));
    return 0;
}

extern "C" ErrorWord DbsVariableRecRead(int table, DbsDataBlock* block)
{
    if (ErrorWord error = check_table(table))
        return error;
    if (!block)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const DT_TABLE& descriptor = *KelGetTable(table);
    block->data = nullptr;
    block->length = std::max(eb::variable_record_length(descriptor.datno), 0);
    auto* data = static_cast<unsigned char*>(
        std::malloc(static_cast<std::size_t>(std::max(block->length, 1))));
    if (!data) {
        block->length = 0;
        return spi_fail(ERR_NO_MEMORY);
    }
    const std::optional<std::string> read = eb::read_variable_record(descriptor.datno);
    if (!read) {
        std::free(data);
        block->length = 0;
        return engine_error(105, table_description(table));
    }
    const std::size_t length = std::min(read->size(), static_cast<std::size_t>(block->length));
    std::memcpy(data, read->data(), length);
    block->data = data;
    block->length = static_cast<int>(length);
    return 0;
}
