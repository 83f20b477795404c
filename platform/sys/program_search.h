// Finding an installed program the way starting it by name would: on PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The path of the first executable regular file called name in a folder of the process's
// PATH (an unset PATH searches /bin and /usr/bin, as starting a program by name does; an
// empty entry is the current folder). A name holding '/' is checked as it stands. nullopt
// when there is none.
std::optional<std::string> find_program(std::string_view name);

} // namespace sys
