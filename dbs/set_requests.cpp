// Set requests: the records whose keys share their first n bytes with a record's key,
// walked from either end.
#include "dbs/engine_binding.h"
#include "dbs/request_bodies.h"
#include "dbs/request_support.h"
#include "dbs/spi_error.h"
#include "dbs/stored_records.h"

#include <algorithm>
#include <vector>

namespace eb = engine_binding;

namespace {

enum class SetStep { first, last, next, previous };

// Reads one record into the table's record buffer and accepts it only if its key starts with the
// same prefix bytes as the bound. First and last take the bound from the caller's record; next and
// previous take it from the current key and use the caller's record for output only. That record
// is written only on success.
ErrorWord set_request(int table, void* record, int prefix, SetStep step)
{
    if (ErrorWord error = check_prefix(table, prefix))
        return error;
    if (!record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::span<char> caller = caller_record(table, record);
    const std::span<char> buffer = record_buffer(table);
    const int datno = KelGetTable(table)->datno;
    // The read below replaces the buffer's contents and moves the current record, so both are
    // saved first for the way back out of a neighbouring set.
    const std::vector<char> kept(buffer.begin(), buffer.end());
    const isam::Position kept_position = eb::current_position(datno);
    std::string bound;
    int rc = 0;
    switch (step) {
    case SetStep::first:
        // Zero fill makes the bound the lowest key with this prefix: for key ABCD and prefix 2 it
        // is AB followed by zero bytes, and the read goes forward from there.
        bound = key_prefix_bound(low_key(table, stored_copy(table, caller)), prefix, '\0');
        rc = eb::read_at_or_after(table, bound, buffer);
        break;
    case SetStep::last:
        // Filling with 0xFF puts the bound at the top of the set, so the backward read starts at
        // its last key.
        bound = key_prefix_bound(high_key(table, stored_copy(table, caller)), prefix, '\xff');
        rc = eb::read_at_or_before(table, bound, buffer);
        break;
    case SetStep::next:
    case SetStep::previous:
        // The key is fetched before the read, because afterwards the current key is that of the
        // new record.
        bound = eb::current_key(table).key;
        rc = step == SetStep::next ? eb::read_next(table, buffer)
                                   : eb::read_previous(table, buffer);
        break;
    }
    if (rc != 0)
        return spi_fail(ERR_END);
    const std::string found = low_key(table, buffer);
    const auto n = static_cast<std::size_t>(prefix);
    // With prefix 0 nothing is compared, so the set is the whole index.
    if (found.size() < n || bound.size() < n || found.compare(0, n, bound, 0, n) != 0) {
        // The record read lies beyond the set: the last record of the set stays current,
        // so that a further step ends here again rather than walking into the next set.
        if (kept_position != 0)
            eb::set_current_record(
                datno, kept_position, std::string_view(kept.data(), kept.size()));
        std::copy(kept.begin(), kept.end(), buffer.begin());
        return spi_fail(ERR_END);
    }
    to_caller(table, caller);
    return 0;
}

} // namespace

extern "C" ErrorWord DbsSetFirst(int table, void* record, int prefix)
{
    return set_request(table, record, prefix, SetStep::first);
}

extern "C" ErrorWord DbsSetLast(int table, void* record, int prefix)
{
    return set_request(table, record, prefix, SetStep::last);
}

extern "C" ErrorWord DbsSetNext(int table, void* record, int prefix)
{
    return set_request(table, record, prefix, SetStep::next);
}

extern "C" ErrorWord DbsSetPrev(int table, void* record, int prefix)
{
    return set_request(table, record, prefix, SetStep::previous);
}
