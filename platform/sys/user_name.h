// The name of the account the program runs as, from the system's account database.
#pragma once

#include <optional>
#include <string>

namespace sys {

// The account name of the effective user; nullopt when the account database has no entry.
std::optional<std::string> logged_on_user_name();

} // namespace sys
