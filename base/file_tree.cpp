/*
 * Walks, deletes, copies and re-cases folder contents, all built on one sorted snapshot of a
 * single folder's entries with each entry's own type. The snapshot is complete before the first
 * entry is handled, so deleting or renaming entries does not disturb the loop. traverse_tree
 * covers one level only: depth comes from a visitor calling it again, as in copy_dir, while
 * recursive_unlink calls itself. Failures travel up as return values that stop the work, and what
 * was already deleted, copied or renamed stays so.
 */
#include "base/file_tree.h"

#include "platform/sys/file_system.h"
#include "base/files.h"
#include "base/paths.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct ListedEntry {
    std::string name;
    fs::file_type type; // of the entry itself; a link is fs::file_type::symlink
};

// The entries of folder but "." and "..", in byte order of their names.
std::vector<ListedEntry> list_folder(const std::string& folder)
{
    std::vector<ListedEntry> entries;
    std::error_code error;
    // An unreadable folder gives an empty list, and an error midway ends the loop with the entries
    // read so far; neither is reported to the caller.
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code type_error;
        entries.push_back({it->path().filename().string(), it->symlink_status(type_error).type()});
    }
    std::sort(entries.begin(), entries.end(),
        [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return entries;
}

fs::file_type followed_type(const std::string& path)
{
    std::error_code error;
    return fs::status(path, error).type();
}

bool is_link_to_folder(const std::string& path, fs::file_type own_type)
{
    return own_type == fs::file_type::symlink && followed_type(path) == fs::file_type::directory;
}

// Path b lies inside folder a (or is a): both resolved through their links as far as they
// exist, compared part by part.
bool is_inside(const std::string& a, const std::string& b)
{
    // weakly_canonical accepts a path whose last parts do not exist yet, as a copy target's may
    // not. Comparing parts instead of characters keeps "/a/bc" from counting as inside "/a/b".
    std::error_code error;
    const fs::path outer = fs::weakly_canonical(a, error);
    if (error)
        return false;
    const fs::path inner = fs::weakly_canonical(b, error);
    if (error)
        return false;
    auto outer_part = outer.begin();
    auto inner_part = inner.begin();
    for (; outer_part != outer.end(); ++outer_part, ++inner_part) {
        if (outer_part->empty())
            continue; // the empty last part of a path with a trailing separator
        if (inner_part == inner.end() || *outer_part != *inner_part)
            return false;
    }
    return true;
}

} // namespace

bool matches_file_pattern(std::string_view name, std::string_view pattern)
{
    if (pattern == "*.*")
        return true;
    // Greedy match with a single back-up point: linear in name times pattern at worst.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    // On a mismatch the last '*' takes one more character and matching resumes behind it. Name
    // "aab" with pattern "*ab": 'b' fails on the second 'a', so star_name becomes 1, and "ab" then
    // matches from there.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size()
            && (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int traverse_tree(std::string_view folder, std::string_view pattern, const TreeVisitor& visitor)
{
    const std::string native = native_path(folder);
    const std::string_view wanted = pattern.empty() ? std::string_view("*") : pattern;
    for (const auto& entry : list_folder(native)) {
        // The pattern filters folders as well: with "*.frm" a folder "sub" never reaches the
        // visitor, so nothing below it is walked.
        if (!matches_file_pattern(entry.name, wanted))
            continue;
        if (is_link_to_folder(join_path(native, entry.name), entry.type))
            continue;
        const bool is_directory = entry.type == fs::file_type::directory;
        if (const int result = visitor(folder, pattern, entry.name, is_directory))
            return result;
    }
    return 0;
}

int recursive_unlink(std::string_view path)
{
    std::string native = native_path(path);
    // "link/" would name the folder a link points to; the link itself is what goes.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    std::error_code error;
    const auto type = fs::symlink_status(native, error).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink)
        return fs::remove(native, error) ? 1 : 0;
    if (type != fs::file_type::directory)
        return 1;
    for (const auto& entry : list_folder(native)) {
        // Skipping is not yet a failure: the other entries here still go, and the final remove
        // then gives 0 because the folder is not empty. That 0 stops the loop in the folder above,
        // leaving its later entries in place.
        if (entry.name.front() == '.')
            continue;
        if (!recursive_unlink(join_path(native, entry.name)))
            return 0;
    }
    return fs::remove(native, error) ? 1 : 0;
}

int copy_dir(std::string_view source, std::string_view target)
{
    const std::string from = native_path(source);
    const std::string to = native_path(target);
    std::error_code error;
    if (compare_path(from, to) == 0 || fs::equivalent(from, to, error) || is_inside(from, to))
        return 1;
    // The function captures itself by reference to descend, so it must be a named std::function
    // that outlives the walk.
    TreeVisitor copy_entry = [&](std::string_view folder, std::string_view pattern,
                                 std::string_view name, bool is_directory) -> int {
        const std::string path = join_path(folder, name);
        if (is_directory)
            return traverse_tree(path, pattern, copy_entry);
        if (getfiletype(path) != file_kind::regular)
            return 0; // devices, pipes and sockets are not copied
        // Each visited path starts with from, since the walk begins there and only appends names;
        // cutting from.size() characters leaves the place inside the tree. With from "a",
        // "a/b/x.frm" leaves "/b/x.frm".
        const std::string copy = join_path(to, std::string_view(path).substr(from.size()));
        return parent_dir(copy) != 0 || copy_file(path, copy) != 0 ? 1 : 0;
    };
    return traverse_tree(from, "*", copy_entry);
}

int fix_filename_case(std::string_view wanted, std::string_view folder)
{
    const std::string wanted_path = native_path(wanted);
    const std::string native = native_path(folder);
    for (const auto& entry : list_folder(native)) {
        const std::string path = join_path(native, entry.name);
        // Whole paths are compared, so folder must be spelled as in wanted, apart from letter
        // case. The size test also keeps std::equal within wanted_path.
        if (path == wanted_path || path.size() != wanted_path.size())
            continue;
        if (!std::equal(path.begin(), path.end(), wanted_path.begin(),
                [](char a, char b) { return lower_ascii(a) == lower_ascii(b); }))
            continue;
        if (!sys::rename_no_replace(path, wanted_path))
            return 1;
    }
    return 0;
}
