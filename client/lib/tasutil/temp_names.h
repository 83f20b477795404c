// Temporary files that live until logoff: the names handed out are written to a log, and
// logoff deletes every file the log names, then the log. Logon also clears stale temporary
// files ("~" names without an extension) more than 5 days old from the temporary folder.
//
//   IuInitTempName();                                  // at logon
//   const std::optional<std::string> name = IuMakeTempName("rpt");
//   IuClearTempName();                                 // at logoff
#pragma once

#include <ctime>
#include <optional>
#include <string>

// 1 when the log was created, else 0.
int IuInitTempName();
// A new temporary file name made from the base and a running number, recorded in the log;
// nullopt when none can be made.
std::optional<std::string> IuMakeTempName(const char* base);
void IuRecordTempName(const char* name);
// Deletes the regular files the log names (never a folder, never through a link), then the
// log; later names are not recorded. 1.
int IuClearTempName();

// The time a file was made: its birth time where the file system keeps one, else its last
// change; nullopt when it cannot be read.
std::optional<std::time_t> file_creation_time(const std::string& path);
// Where the stale-file rule takes a file's time (for tests; null restores the file's own).
using FileTimeSource = std::optional<std::time_t> (*)(const std::string& path);
void temp_names_set_time_source(FileTimeSource source);
// Forgets the log and the running number (for tests).
void temp_names_reset();
