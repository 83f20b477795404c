// Checks of what a client's table descriptor asks for, made before the database interface
// uses it: that its columns and key segments lie inside the records they describe, and that
// the files it names lie inside one of the server's data roots. The roots are the
// ';'-separated folders of the setting DBSVR_DATA_ROOTS; without any, no table file may be
// used at all.
//
//   if (auto fault = descriptor_fault(table)) return spi_fail_text(1, *fault);
//   if (ErrorWord refused = check_table_path(path + ".dat")) return refused;
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/user_tables.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Why the descriptor (with its base descriptors and caller-layout descriptor) cannot be used
// safely; nullopt when it can.
std::optional<std::string> descriptor_fault(const DT_TABLE& table);

// The data roots, as the setting lists them.
std::vector<std::string> data_roots();
// The data root (as the setting names it) that holds the file path, made absolute and free
// of "..", links and repeated separators, strictly inside it; nullopt when none does.
std::optional<std::string> data_root_holding(std::string_view path);
// 0 when data_root_holding finds a root for the path; else error 1 naming the path. The
// engine then opens the file beneath that root, so that no link swapped in later leads out.
ErrorWord check_table_path(std::string_view path, SourcePlace where = SourcePlace::current());
