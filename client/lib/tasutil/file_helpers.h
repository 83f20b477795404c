// Small file services of the dialogs: description texts to and from files, whole files
// loaded and saved, and help files found along HELPDIR (folders separated by colons).
//
//   if (ErrorWord error = IuDescToFile(description, path)) return error;
//   const std::optional<std::string> help = IuGetHelpFile("viewer.hlp");
#pragma once

#include "api/core/services/errors.h"

#include <optional>
#include <string>

// Creates the file with the text (nothing written for an empty or null text); error 3 with
// the path when it cannot be created.
ErrorWord IuDescToFile(const char* text, const char* path);
// The file's text (nullopt for an empty file); error 3 with the path when it cannot be
// opened, 82 when it cannot be read.
ErrorWord IuFileToDesc(std::optional<std::string>& text, const char* path);
// The whole file when the path names a regular file, else nullopt.
std::optional<std::string> IuLoadFile(const char* path);
// 1 when the file was created with the text; 0 for a null text or a file not made.
int IuSaveFile(const char* path, const char* text);
// A name starting with "/" as it is, else the first HELPDIR folder holding it as a regular
// file; nullopt when none does.
std::optional<std::string> IuGetHelpFile(const char* name);
