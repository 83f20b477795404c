// File helpers of the core library: the folders above a path, a rename that also crosses
// file systems, and a whole-file copy that reports which file failed.
//
//   if (ErrorWord error = KelParentDir(local_form)) return error;
//   if (ErrorWord error = KelFileCopy(received, local_form)) return error;
#pragma once

#include "api/core/services/errors.h"

#include <string_view>

// Creates the missing folders that lead to the path's last component (which is not
// created). The root is skipped: "\\server\share\" of a network path, "X:" of a drive path,
// then one separator; a first component that holds no separator of its own before it is not
// created either. Returns 0; error 61 when a folder cannot be created; error 206 when a part
// of the path exists and is not a folder. '\' and '/' are both separators.
ErrorWord KelParentDir(std::string_view path);

// Renames a file without replacing one that exists. Between two file systems the file is
// copied with KelFileCopy and the old one removed after a successful copy (a failed copy
// returns its error). Returns 0; error 63 when the rename fails.
ErrorWord KelRename(std::string_view old_path, std::string_view new_path);

// Copies the source over the target. The copy is written under a temporary name beside the
// target and renamed over it, so the old target stays whole until the copy is complete.
// Returns 0; error 3 with the failing path as the recorded text when the source cannot be
// read or the target cannot be written, and with the target's path when both name the same
// file (nothing is copied then).
ErrorWord KelFileCopy(std::string_view source, std::string_view target);

// True when both paths name one existing file.
bool is_same_file(std::string_view first, std::string_view second);
