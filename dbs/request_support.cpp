/*
 * Turns a request's table number and raw record pointer into checked, bounded values, and engine
 * failures into error words. A request passes its number through check_table or check_prefix
 * first; once that returns 0, a descriptor is registered at the number and the span helpers can
 * size the caller's memory from it. RequestWriteLock ties the engine's write lock to a scope.
 * table_description reads key values from the table's shared record buffer, so its text reflects
 * whichever record was put there last.
 */
#include "dbs/request_support.h"

#include "api/core/requests/debug_level.h"
#include "api/core/services/field_convert.h"
#include "api/core/requests/server_handle.h"
#include "dbs/engine_binding.h"
#include "dbs/spi_error.h"
#include "dbs/stored_records.h"
#include "dbs/table_numbers.h"

#include <algorithm>

namespace eb = engine_binding;

namespace {

constexpr std::size_t description_limit = 255;

// The text of one key member's value in the table's current stored record.
std::string member_text(
    const DT_TABLE& table, const DT_MEMBER& member, std::span<const char> stored)
{
    // The descriptor's offset and length are tested before the pointer is formed, and a member
    // reaching past the record gives an empty text. In a 10-byte record, offset 8 with length 4
    // fails because 12 > 10.
    if (member.offset < 0 || member.length <= 0
        || static_cast<std::size_t>(member.offset) + static_cast<std::size_t>(member.length)
            > stored.size())
        return {};
    // Type 0 stays in force when the member's column index lies outside the table's columns.
    int type = 0;
    if (member.column >= 0 && static_cast<std::size_t>(member.column) < table.columns.size())
        type = table.columns[static_cast<std::size_t>(member.column)].type;
    const auto* bytes = reinterpret_cast<const std::byte*>(stored.data() + member.offset);
    return KelGetSimple(
        std::span(bytes, static_cast<std::size_t>(member.length)), type, member.length);
}

} // namespace

std::span<char> caller_record(int number, void* record)
{
    if (!record)
        return {};
    // A negative size becomes 0 here; cast directly to size_t it would turn into an enormous span.
    return {
        static_cast<char*>(record), static_cast<std::size_t>(std::max(KelTABLE_SIZE(number), 0))};
}

std::span<const char> caller_record(int number, const void* record)
{
    if (!record)
        return {};
    return {static_cast<const char*>(record),
        static_cast<std::size_t>(std::max(KelTABLE_SIZE(number), 0))};
}

const DT_COLUMN* caller_column(const DT_TABLE& table, const DT_COLUMN& column)
{
    if (!table.layout_base)
        return &column;
    for (const DT_COLUMN& candidate : table.layout_base->columns)
        if (candidate.name == column.name.view())
            return &candidate;
    return nullptr;
}

std::string table_description(int number)
{
    const DT_TABLE* table = KelGetTable(number);
    if (!table)
        return "()";
    std::string text;
    if (KelDebugLevel() == 0) {
        text = "(" + std::string(table->name.view()) + ")";
        return text.substr(0, description_limit);
    }
    text = "Table " + std::string(table->name.view()) + " in "
        + std::string(table->directory.view()) + " on ";
    if (!table->host.view().empty())
        text += table->host.view();
    else
        text += KelGetThisHost().value_or("");
    // Index i has the number datno + 1 + i, so with datno 20 the number 22 selects index 1. The
    // data file's own number borrows the first index.
    const int index = number == table->datno ? 0 : number - table->datno - 1;
    if (index >= 0 && static_cast<std::size_t>(index) < table->indexes.size()) {
        const std::span<const char> stored = record_buffer(number);
        bool first = true;
        for (const DT_MEMBER& member : table->indexes[static_cast<std::size_t>(index)].members) {
            text += first ? " key " : " ";
            first = false;
            text += member_text(*table, member, stored);
        }
    }
    return text.substr(0, description_limit);
}

ErrorWord check_table(int number, SourcePlace where)
{
    if (!valid_table_number(number) || !KelGetTable(number))
        return spi_fail(ERR_MISSING_ARGUMENT, nullptr, 0, 0, where);
    return 0;
}

ErrorWord check_prefix(int number, int prefix, SourcePlace where)
{
    if (ErrorWord error = check_table(number, where))
        return error;
    if (prefix < 0 || prefix > max_key_prefix)
        return spi_fail(ERR_MISSING_ARGUMENT, nullptr, 0, 0, where);
    return 0;
}

ErrorWord engine_error(int number, const std::string& text, SourcePlace where)
{
    // Without a state block both details are 0.
    const eb::ErrorState* state = eb::state_block();
    return spi_fail_text(
        number, text, state ? state->isam_fil : 0, state ? state->isam_err : 0, where);
}

RequestWriteLock::~RequestWriteLock()
{
    release();
}

ErrorWord RequestWriteLock::take(SourcePlace where)
{
    const int rc = eb::write_lock(eb::lock_take);
    if (rc != 0 && rc != eb::code::lock_held)
        return engine_error(107, {}, where);
    // Also reached when the engine answers lock_held, so this holder gives the lock up in that
    // case too.
    held_ = true;
    return 0;
}

void RequestWriteLock::release()
{
    // The flag lets an early release be followed by the destructor without unlocking twice.
    if (held_)
        eb::write_lock(eb::lock_release);
    held_ = false;
}

std::vector<char> stored_copy(int number, std::span<const char> caller)
{
    // The copy has memory of its own, so building a key from it leaves the table's record buffer
    // as it was.
    std::vector<char> stored(static_cast<std::size_t>(std::max(stored_length(number), 0)));
    to_stored(number, caller, stored);
    return stored;
}
