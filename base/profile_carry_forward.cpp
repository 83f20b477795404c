/*
 * Finds the settings file an earlier version left behind and copies it into the folders of the
 * running version. KelInitializeProfile drives the work: it takes the version from the profile
 * folders, looks for an earlier common copy and, once that is found, for a user copy, and falls
 * back to the system location when there is no common one. The searches list the version folders
 * afresh on each call and keep nothing between calls. Copies go through copy_unless_present, which
 * leaves a file already at the target as it is, so a second run does not overwrite settings.
 */
#include "base/profile_carry_forward.h"

#include "base/files.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/profile_folders.h"
#include "platform/sys/atomic_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int highest_counted_part = 999;
// Taken out of the user's file after the copy; the common copy keeps them.
constexpr std::array<const char*, 3> keys_not_carried = {"KELTMP", "LOGFILE", "ROZIRERU"};

struct VersionFolder {
    std::string name;
    int major = 0;
    int minor = 0;
    int build = 0;
};

// A version part as atoi reads it (text that is no number reads 0), held within the int
// range.
int part_number(std::string_view part)
{
    // strtoll needs a NUL at the end, which a view into the middle of a folder name does not have.
    const std::string text(part);
    // "93" gives 93, "beta" and an empty part give 0, and "99999999999" is held at INT_MAX instead
    // of wrapping.
    return static_cast<int>(
        std::clamp<long long>(std::strtoll(text.c_str(), nullptr, 10), INT_MIN, INT_MAX));
}

// The sub-folders of the versions folder whose names split at '.' into three parts, in
// name order.
std::vector<VersionFolder> version_folders(const std::string& versions)
{
    std::vector<VersionFolder> folders;
    // A versions folder that cannot be opened gives an empty list, and a listing that breaks off
    // keeps the folders read so far.
    std::error_code error;
    for (fs::directory_iterator it(versions, error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from the loop's own error, so an entry whose type cannot be read is skipped
        // without ending the listing.
        std::error_code kind_error;
        if (!it->is_directory(kind_error))
            continue;
        std::string name = it->path().filename().string();
        const auto first = name.find('.');
        const auto second = first == std::string::npos ? first : name.find('.', first + 1);
        if (second == std::string::npos || name.find('.', second + 1) != std::string::npos)
            continue;
        const std::string_view text = name;
        const int major = part_number(text.substr(0, first));
        const int minor = part_number(text.substr(first + 1, second - first - 1));
        const int build = part_number(text.substr(second + 1));
        // The three parts are read before this line because text is a view into name, which is
        // moved from here.
        folders.push_back({std::move(name), major, minor, build});
    }
    // This is text order, not number order: "10.0.0" and "4.100.0" both come before "4.93.0".
    // KelFindPreviousProfile takes its pick from this order, while KelFindPreviousProfile2 sorts
    // again by number.
    std::sort(folders.begin(), folders.end(),
        [](const VersionFolder& a, const VersionFolder& b) { return a.name < b.name; });
    return folders;
}

// The named file in the folder (name found ignoring case), when it is a regular file.
std::optional<std::string> file_in(const std::string& folder, std::string_view name)
{
    auto found = find_in_folder_ignoring_case(folder, name);
    if (!found || getfiletype(*found) != file_kind::regular)
        return std::nullopt;
    return found;
}

// True for the name the count-down would build for the number: decimal digits without
// a leading zero.
bool is_plain_number(std::string_view part)
{
    // Nine digits at most keep the value inside the int range, so part_number did not have to
    // clamp it. "0" passes, "093" and "" do not.
    return !part.empty() && part.size() <= 9
        && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })
        && (part.size() == 1 || part.front() != '0');
}

bool is_plain_version_name(const VersionFolder& folder)
{
    // Relies on the name having exactly two dots, which version_folders has checked.
    const std::string_view name = folder.name;
    const auto first = name.find('.');
    const auto second = name.find('.', first + 1);
    return is_plain_number(name.substr(0, first))
        && is_plain_number(name.substr(first + 1, second - first - 1))
        && is_plain_number(name.substr(second + 1));
}

std::optional<std::string> read_whole_file(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
        std::fopen(path.c_str(), "rb"), std::fclose);
    if (!stream)
        return std::nullopt;
    std::string bytes;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, stream.get())) > 0)
        bytes.append(block, got);
    // fread returns 0 both at the end of the file and on an error; without this test a file read
    // halfway would be copied as if it were whole. An empty file is no error and gives an empty
    // string.
    if (std::ferror(stream.get()))
        return std::nullopt;
    return bytes;
}

// Copies source to target unless something is already at target.
void copy_unless_present(const std::string& source, const std::string& target)
{
    const auto bytes = read_whole_file(source);
    if (!bytes) {
        zun_logerrno("cannot read settings file %s", source.c_str());
        return;
    }
    // EEXIST means the target is already there, which is an expected outcome and not worth a log
    // line. errno has to be tested before any other call can change it.
    if (!sys::write_file_atomically(target, *bytes, sys::ExistingFile::keep) && errno != EEXIST)
        zun_logerrno("cannot copy settings file %s to %s", source.c_str(), target.c_str());
}

std::string version_name(int major, int minor, int build)
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

} // namespace

std::optional<std::string> KelFindPreviousProfile(
    const char* file, int major, int minor, int build, int common)
{
    if (!file || !*file)
        return std::nullopt;
    const std::string versions = profile_versions_folder(common != 0);
    if (versions.empty())
        return std::nullopt;
    for (const auto& folder : version_folders(versions)) {
        // An equal version counts as not lower, so the running version's own folder is passed
        // over.
        const bool not_lower = folder.major > major
            || (folder.major == major && folder.minor > minor)
            || (folder.major == major && folder.minor == minor && folder.build >= build);
        if (not_lower)
            continue;
        // Returns even when this folder lacks the file; later folders are not tried. For 4.93.0
        // with folders 4.10.0 and 4.9.0, the choice is 4.10.0, which is first in name order.
        return file_in(join_path(versions, folder.name), file);
    }
    return std::nullopt;
}

std::optional<std::string> KelFindPreviousProfile2(
    const char* file, int major, int minor, int build)
{
    if (!file || !*file)
        return std::nullopt;
    const std::string versions = profile_versions_folder(true);
    if (versions.empty())
        return std::nullopt;
    // The folders the count-down from the given version would reach, newest first. Only
    // names it builds count: plain numbers, minor and build at most 999 below the given
    // minor and build.
    std::vector<VersionFolder> reached;
    for (auto& folder : version_folders(versions)) {
        if (!is_plain_version_name(folder) || folder.major > major)
            continue;
        const bool same_major = folder.major == major;
        const bool same_minor = same_major && folder.minor == minor;
        // The limit depends on the parts before it: under the given major the minor may not pass
        // the given one, under a lower major it may go up to 999. For 4.93.0 this lets in 4.92.999
        // and 3.999.5 but not 4.94.0 or 4.92.1000.
        if (same_major ? folder.minor > minor : folder.minor > highest_counted_part)
            continue;
        if (same_minor ? folder.build > build : folder.build > highest_counted_part)
            continue;
        reached.push_back(std::move(folder));
    }
    // The operands are compared with '>' to put the newest version first, by number, so 4.100.0
    // comes before 4.93.0.
    std::sort(reached.begin(), reached.end(), [](const VersionFolder& a, const VersionFolder& b) {
        return std::tie(a.major, a.minor, a.build) > std::tie(b.major, b.minor, b.build);
    });
    // Unlike KelFindPreviousProfile, a folder without the file is passed over and the next older
    // one is tried. The given version itself can be the first.
    for (const auto& folder : reached) {
        if (auto found = file_in(join_path(versions, folder.name), file))
            return found;
    }
    return std::nullopt;
}

int KelCheckProfileExists(const char* file, int major, int minor, int build, int common)
{
    if (!file || !*file)
        return 0;
    const std::string versions = profile_versions_folder(common != 0);
    if (versions.empty())
        return 0;
    // The folder name is built from the numbers, so a folder written "4.093.0" is not found for 4,
    // 93, 0.
    return file_in(join_path(versions, version_name(major, minor, build)), file) ? 1 : 0;
}

int KelInitializeProfile(const char* file)
{
    if (!file || !*file)
        return 0;
    const std::string_view given = file;
    // The searches join this name to a folder, so any path in front of it has to go first.
    const std::string name = given.find_first_of("\\/") == std::string_view::npos
        ? std::string(given)
        : zun_basename(make_fullpath(given));
    if (name.empty())
        return 0;
    const int major = part_number(KelGetVerMajor());
    const int minor = part_number(KelGetVerMinor());
    const int build = part_number(KelGetVerBuild());

    std::optional<std::string> source
        = KelFindPreviousProfile(name.c_str(), major, minor, build, 1);
    std::optional<std::string> user_source;
    // A user copy is looked for only when an earlier common copy exists; with the system file as
    // the source, no user file is made.
    if (source)
        user_source = KelFindPreviousProfile(name.c_str(), major, minor, build, 0);
    else
        source = file_in(KelGetSystemStroagePath(), name);
    if (!source)
        return 0;

    copy_unless_present(*source, file_path_ignoring_case(KelGetCommonAppDataPath() + name));
    if (user_source) {
        const std::string user_folder = KelGetUsersAppDataPath();
        // The folder has to exist before the file is written into it.
        mkdir_fullpath(user_folder);
        const std::string target = file_path_ignoring_case(user_folder + name);
        copy_unless_present(*user_source, target);
        // Runs whether or not the copy was made, so the keys also go from a user file that was
        // already at the target.
        for (const char* key : keys_not_carried)
            ini_write_string("Environment", key, nullptr, target);
    }
    // Says that a source was found; a failed copy is logged but still gives 1.
    return 1;
}
