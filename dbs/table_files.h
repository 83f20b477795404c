// Where a table's files lie and how the engine is told about them: the dollar-sign
// references of a descriptor's directory and file name expanded, the engine's descriptor of
// the table's file set, and the checks made before any file is touched (the descriptor's
// columns and keys inside its records, its files inside a data root). Every table request
// goes through these, so each refuses a table the same way.
//
//   IFIL set;
//   if (ErrorWord refused = file_set_of(table, table.datno, set)) return refused;
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/user_tables.h"
#include "dbs/engine_binding.h"

#include <string>

// Expands the references in the descriptor's directory (255) and file name (20) in place;
// a directory that ends in a separator loses it.
void expand_table_location(DT_TABLE& table);

// The table's file-set path: expanded directory, "/", expanded file name
// without its last 4 characters (the engine adds its own extension).
std::string file_set_path(const DT_TABLE& table);
// The path of a table without indexes: its one data file, extension included.
std::string data_file_path(const DT_TABLE& table);
// The data file the engine opens for the table: its one data file without indexes, else
// the file-set path with the engine's extension.
std::string engine_file_path(const DT_TABLE& table);

// 0 when the descriptor and the path may be used; else error 1 with the reason.
ErrorWord check_table(
    const DT_TABLE& table, const std::string& path, SourcePlace where = SourcePlace::current());

// Fills the engine's descriptor of the table's file set for the file number (-1: the engine
// chooses) and sets the table's datno to it. 0, or the refusal of check_table.
ErrorWord file_set_of(
    DT_TABLE& table, int number, IFIL& set, SourcePlace where = SourcePlace::current());

// Compares the engine's record length of the open data file with the table's stored one;
// 0, or error 278 "record length %d vs %d" (also written to standard error).
ErrorWord check_record_length(const DT_TABLE& table);

// With DEBUG on: the dumps of the descriptor and of the engine's descriptor.
void dump_table_failure(const DT_TABLE& table, const IFIL& set, int line);

// Names compare equal ignoring case, with '/' and '\' the same character.
bool same_location_name(std::string_view a, std::string_view b);
