// The running program's own file, as the system names a program in its settings.
#pragma once

#include <optional>
#include <string>

namespace sys {

// The full path of the running program's file; nullopt when it cannot be read.
std::optional<std::string> program_path();

// The file name (without folder) of the running program; nullopt when it cannot be read.
std::optional<std::string> program_file_name();

} // namespace sys
