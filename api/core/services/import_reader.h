// The reader of delimited import files for user tables. Fields are separated by '|' and a
// line ends at a line feed. The file opens with one header line per table (the table's name,
// then the names of the columns its data lines carry, in order); data lines follow (the
// table's name, then the values). Tables are those open in the registry, found by name
// without regard to case.
//
//   ImportReadHeaders(stream);
//   while (const DT_TABLE* table = ImportReadOne(record, stream)) ...   // one record each
#pragma once

#include "api/core/wire/user_tables.h"

#include <cstddef>
#include <cstdio>
#include <span>

// Lines longer than this keep their first characters; the rest of such a line is dropped.
inline constexpr std::size_t import_line_limit = 1023;

// Rewinds the stream and reads the header block: for each header line of an open table,
// every column's import position is cleared and then set from the line (1 for the first
// field after the table name). A table named a second time ends the block: the stream is
// put back to the start of that line. Lines of no open table are skipped. Returns 1.
int ImportReadHeaders(std::FILE* stream);

// Reads the next data line of an open table into record: the record is cleared, then each
// field goes to the column whose import position is the field's, its backslash-and-three-
// octal-digit escapes replaced by their bytes and its text converted by the column's type.
// Returns the table, or null at the end of the file.
DT_TABLE* ImportReadOne(std::span<std::byte> record, std::FILE* stream);
