// Reading a file that holds a secret (a password): only a regular file that belongs to this
// process's user and that no other user can read or write is read; anything else is
// refused with the reason. Symbolic links are not followed.
//
//   sys::PrivateFileText read = sys::read_private_file(path);
//   if (!read.refusal.empty()) ... report read.refusal, never read.text
#pragma once

#include <string>

namespace sys {

struct PrivateFileText {
    std::string text;
    // Empty when the file was read.
    std::string refusal;
};

PrivateFileText read_private_file(const std::string& path);

} // namespace sys
