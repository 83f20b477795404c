// Paths that clients send (host files, cabinet folders) turned into paths inside a host's
// data root. Either separator is taken; a path is read relative to the root unless it
// already names a place inside it; ".." parts, other absolute paths, drive letters and
// links that lead out of the root are refused.
//
//   std::optional<std::filesystem::path> file = confine_to_root(host_root, "forms\\a\\b.frm");
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelsvr {

std::optional<std::filesystem::path> confine_to_root(
    const std::filesystem::path& root, std::string_view client_path);

// A name that is safe as one path part: letters, digits, '-', '_' and '.' stay; every other
// byte becomes '%' and two hex digits. Never empty, never "." or "..".
std::string safe_path_part(std::string_view text);

} // namespace kelsvr
