/*
 * Handles paths as text and, for the lookups that ignore case, against the disk. native_path turns
 * both separators into '/', while the functions that split or classify a path accept either one.
 * make_fullpath gives compare_path the common form it needs. find_in_folder_ignoring_case and
 * file_path_ignoring_case both rest on entry_ignoring_case, which resolves one name in one folder:
 * the first repeats it level by level, the second applies it to the last part only.
 */
#include "base/paths.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view illegal_filename_chars = "<>:\"/\\|\n";

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes must be compared first: this form of std::equal reads as many characters of b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return lower_ascii(x) == lower_ascii(y);
    });
}

std::size_t last_separator(std::string_view path)
{
    return path.find_last_of("\\/");
}

// The entry of folder equal to name ignoring case, exact name first.
std::optional<std::string> entry_ignoring_case(const std::string& folder, std::string_view name)
{
    const std::string exact = join_path(folder, name);
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // entry. Parts such as ".." are settled here too, since a directory iterator skips them.
    if (fs::exists(fs::symlink_status(exact, error)))
        return exact;
    std::vector<std::string> found;
    // A folder that cannot be opened sets error and so counts as one without a match. An empty
    // folder is scanned as ".", yet the result stays the bare entry name.
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string entry = it->path().filename().string();
        if (equal_ignoring_case(entry, name))
            found.push_back(std::move(entry));
    }
    if (found.empty())
        return std::nullopt;
    // Directory order is unspecified; the smallest name makes the choice repeatable. Of
    // "Trelm.ini" and "TRELM.Ini" the second wins, as 'R' sorts before 'r'.
    return join_path(folder, *std::min_element(found.begin(), found.end()));
}

} // namespace

std::string native_path(std::string_view path)
{
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string joined = native_path(folder);
    if (joined.empty())
        return native_path(name);
    if (joined.back() != '/')
        joined += '/';
    while (!name.empty() && is_path_separator(name.front()))
        name.remove_prefix(1);
    joined += native_path(name);
    return joined;
}

std::string zun_basename(std::string_view path)
{
    const auto at = last_separator(path);
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string zun_dirname(std::string_view path)
{
    const auto at = last_separator(path);
    if (at == std::string_view::npos || at == 0)
        return ".";
    return std::string(path.substr(0, at));
}

int is_fullpath(std::string_view path)
{
    if (!path.empty() && is_path_separator(path.front()))
        return 1;
    return path.size() >= 2 && path[1] == ':' ? 1 : 0;
}

int fix_dir_slash(std::string& path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return 1;
}

std::string make_fullpath(std::string_view path)
{
    std::string full;
    if (!is_fullpath(path)) {
        std::error_code error;
        full = fs::current_path(error).string();
        full += '/';
    }
    // Parts such as ".." stay as text, so compare_path finds "a/../b" and "b" different.
    full += native_path(path);
    if (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

int compare_path(std::string_view a, std::string_view b)
{
    const std::string full_a = make_fullpath(a);
    const std::string full_b = make_fullpath(b);
    const std::size_t common = std::min(full_a.size(), full_b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Unsigned bytes put non-ASCII characters after ASCII ones whether or not char is signed.
        const auto x = static_cast<unsigned char>(lower_ascii(full_a[i]));
        const auto y = static_cast<unsigned char>(lower_ascii(full_b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (full_a.size() == full_b.size())
        return 0;
    return full_a.size() < full_b.size() ? -1 : 1;
}

std::string_view get_illegal_filename_chars()
{
    return illegal_filename_chars;
}

std::string strip_illegal_filename_chars(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        if (illegal_filename_chars.find(c) == std::string_view::npos)
            kept += c;
    }
    return kept;
}

std::optional<std::string> find_in_folder_ignoring_case(
    std::string_view folder, std::string_view name)
{
    std::string found = native_path(folder);
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto at = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, at);
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
        // Leading and doubled separators give empty parts; skipping them keeps "/SUB" a lookup
        // inside folder.
        if (part.empty())
            continue;
        // The choice made for a level is final: if "SUB" exists but lacks the file, a sibling
        // "Sub" is not tried.
        auto entry = entry_ignoring_case(found, part);
        if (!entry)
            return std::nullopt;
        found = std::move(*entry);
    }
    return found;
}

std::string file_path_ignoring_case(std::string_view path)
{
    const std::string native = native_path(path);
    const auto at = native.rfind('/');
    // The folder keeps its '/', so "/X.INI" is looked up in the root and not in the current
    // folder.
    const std::string folder = at == std::string::npos ? std::string() : native.substr(0, at + 1);
    const std::string_view name
        = std::string_view(native).substr(at == std::string::npos ? 0 : at + 1);
    if (name.empty())
        return native;
    auto found = entry_ignoring_case(folder, name);
    return found ? *found : native;
}
