// Deleting the temporary copies that a server hands over. Requests that fetch a file tell
// the caller, by a flag, that the local file they named is a temporary copy to delete after
// use; that path comes from the server, so it is deleted only when it is a regular file
// inside a folder known to hold temporary files: the client's KELTMP (or the private folder
// that serves in its place), or the temporary folder of a server on this machine, which the
// setting KELSVR_TMP names. Every caller deletes such copies through this one helper.
//
//   if (temporary_flag && !delete_temporary_copy(local_path)) ...   // not deleted
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when the file was deleted. A path outside the temporary folders, or one that is not a
// regular file (a folder, a link), is left alone and logged.
bool delete_temporary_copy(std::string_view path);

// The folders that may hold temporary copies, as they are set now.
std::vector<std::string> temporary_folders();
