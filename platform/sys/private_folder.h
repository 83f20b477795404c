// Folders that only this user can write, and unpredictable names: what temporary files need
// so that no other user can take or replace a name between its choice and its use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// True when path is a folder (not a link to one) owned by this process's user that neither
// its group nor others may write.
bool is_private_folder(const std::string& path);

// A private folder of this user for the named purpose ("tmp" ...), made on first use:
// <runtime or cache folder>/kelora/<name>, mode 0700. nullopt when none can be made.
std::optional<std::string> user_private_folder(std::string_view name);

// digits lower-case hexadecimal digits from the system's random source.
std::string random_hex(int digits);

} // namespace sys
