// The files of one print or fax job: its sheaf, made in KELTMP and signed at both ends, and
// deleted with the temporary files its page records name when the job fails; and the
// command line of a program the job starts, as the step log shows it.
//
//   std::string path;
//   std::FILE* stream = nullptr;
//   if (ErrorWord error = open_sheaf("fps", path, stream)) return error;
//   ... header and page records ...
//   if (ErrorWord error = finish_sheaf(stream, path)) return error;   // deleted when it failed
#pragma once

#include "api/core/services/errors.h"

#include <cstdio>
#include <string>
#include <vector>

// A new sheaf: a KelTemp name with the prefix, created ("w+b") and its first verification
// line written. KelTemp's error, or error 1 when the file cannot be created.
ErrorWord open_sheaf(const char* prefix, std::string& path, std::FILE*& stream);
// The second verification line and the close; a failure deletes the sheaf (error 3).
ErrorWord finish_sheaf(std::FILE*& stream, const std::string& path);
// Deletes the sheaf and the temporary files its page records name (copies marked T and
// overlays), with the temp_<thread>_<n> folders they leave empty.
void discard_sheaf(const std::string& path);
// Deletes the file when a path is given.
void remove_file(const std::string& path);

// The argument vector as a shell would show it: empty arguments and those with a blank, tab
// or double quote between double quotes.
std::string command_text(const std::vector<std::string>& argv);
