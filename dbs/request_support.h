// What the record, set, token and permission requests share: the caller's record as a
// byte span of its table's record size, the engine's write lock held for one request, the
// description of a table that record errors carry, and the checks of table numbers and key
// prefix lengths that every request makes before it touches a buffer.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/user_tables.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// The caller's record of the table (its record size); empty for a null record.
std::span<char> caller_record(int number, void* record);
std::span<const char> caller_record(int number, const void* record);

// The column of the caller's layout that carries a stored column: the one of the same name
// in the layout base, or the column itself; null when the layout base has none.
const DT_COLUMN* caller_column(const DT_TABLE& table, const DT_COLUMN& column);

// "(name)", or with tracing on the name, directory, host and the key of the current record.
std::string table_description(int number);

// 0, or error 1 when no table is registered at the number or the prefix is not 0 .. 255.
ErrorWord check_table(int number, SourcePlace where = SourcePlace::current());
ErrorWord check_prefix(int number, int prefix, SourcePlace where = SourcePlace::current());

// An engine failure: the number with the engine's file number and error code, and a text.
ErrorWord engine_error(
    int number, const std::string& text = {}, SourcePlace where = SourcePlace::current());

// The engine's write lock for one write request: taken (a second take counts as taken),
// released when the holder goes out of scope, on every path.
class RequestWriteLock {
public:
    RequestWriteLock() = default;
    ~RequestWriteLock();
    RequestWriteLock(const RequestWriteLock&) = delete;
    RequestWriteLock& operator=(const RequestWriteLock&) = delete;
    // 0, or error 107 with the engine's details.
    ErrorWord take(SourcePlace where = SourcePlace::current());
    void release();

private:
    bool held_ = false;
};

// A stored-layout copy of a caller record.
std::vector<char> stored_copy(int number, std::span<const char> caller);
