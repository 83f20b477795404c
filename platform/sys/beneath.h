// Reaching files inside a root folder without letting a link lead out of it: the folder of
// a path is opened beneath the root's own descriptor (by openat2 where the kernel has it,
// following only links that stay beneath the root; else one component at a time,
// following no link), so that what a check found is what is opened, whatever another
// process changes meanwhile. Files are then opened in that folder with O_NOFOLLOW.
//
//   std::string name;
//   sys::UniqueFd folder = sys::open_parent_beneath("/srv/data", "/srv/data/a/b.dat", name);
//   int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
#pragma once

#include "platform/sys/unique_fd.h"

#include <string>

namespace sys {

// The folder that holds path, and the file's own name in it (errno set on failure). With
// an empty root the folder is opened as the path names it; otherwise path, made absolute
// with its ".." parts resolved by their words, must lie below root.
UniqueFd open_parent_beneath(const std::string& root, const std::string& path, std::string& name);

} // namespace sys
