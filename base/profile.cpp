/*
 * Reads and writes settings by finding which copy of a settings file to use and leaving the file's
 * contents to the ini functions. Every read by level goes through search, which walks the list
 * from searched_files and stops at the first file whose callback accepts. Writes by level take one
 * path from KelGetDestConfigFile, which also creates a missing file. The migrate, update and tool
 * functions are built from these reads and writes, except that KelProfileSettingMigrate works on
 * two given paths and ignores levels. Absent keys are recognised by marker values passed down as
 * defaults.
 */
#include "base/profile.h"

#include "base/files.h"
#include "base/ini_file.h"
#include "base/paths.h"
#include "base/profile_folders.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr const char* tools_section = "Tools";
// Reads that want a whole value or list give this size.
constexpr int whole = INT_MAX;

constexpr std::array<std::string_view, 7> per_user_programs
    = {"TRELM", "DUVERODAD", "DUVERODADERQK", "KELVIEW", "VELDOR", "KELVIEWERQK", "DIREVUD"};

bool has_separator(std::string_view name)
{
    return name.find_first_of("\\/") != std::string_view::npos;
}

bool profile_equal_ignoring_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
        return lower(x) == lower(y);
    });
}

// One file a read may try. With skip_when_missing a file that does not exist is passed over;
// without it the callback is still asked, with a null document.
struct SearchedFile {
    std::string path;
    bool skip_when_missing = false;
};

// The files a read looks at, in order.
std::vector<SearchedFile> searched_files(const char* file, int level)
{
    std::vector<SearchedFile> files;
    if (!file || !*file)
        return files;
    if (has_separator(file)) {
        files.push_back({file, false});
        return files;
    }
    // The user's copy comes first, so its value hides the one in the common copy.
    const std::vector<int> levels = level == ini_level::search
        ? std::vector<int> {ini_level::user, ini_level::common}
        : std::vector<int> {level};
    for (const int each : levels) {
        // A level without a folder yields no path, and the bare name then refers to the current
        // folder.
        files.push_back({KelGetINIPathAppend(each, file).value_or(file),
            each == ini_level::user || each == ini_level::common});
    }
    return files;
}

// Offers each searched file (null: one that does not exist) to answer until one does.
template <class Answer> bool search(const char* file, int level, Answer&& answer)
{
    for (const auto& searched : searched_files(file, level)) {
        const auto doc = load_ini_file(searched.path);
        if (!doc && searched.skip_when_missing)
            continue;
        if (answer(doc.get()))
            return true;
    }
    return false;
}

bool is_missing(const std::string& value)
{
    return value == profile_missing_value;
}

// A key as atoi reads it, held within the int range.
int key_number(std::string_view key)
{
    // strtoll needs a terminated string, which a view does not promise. "12abc" reads as 12, "abc"
    // as 0, and 99999999999 is held at INT_MAX.
    const std::string text(key);
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

// The keys come from the first file that answers, not from the user's and common copies merged.
std::vector<std::string> tool_keys(const char* file, int level)
{
    std::string list;
    if (!KelGetPrivateProfileString(tools_section, nullptr, "", list, whole, file, level))
        return {};
    return split_ini_list(list);
}

} // namespace

bool is_per_user_settings_file(std::string_view name)
{
    // "trelm.ini" and "TRELM" both match, while "TRELM.INI.INI" does not, as one suffix is
    // removed.
    if (name.size() >= 4 && profile_equal_ignoring_case(name.substr(name.size() - 4), ".INI"))
        name.remove_suffix(4);
    return std::any_of(per_user_programs.begin(), per_user_programs.end(),
        [&](std::string_view program) { return profile_equal_ignoring_case(name, program); });
}

int KelGetPrivateProfileString(const char* section, const char* key, const char* def,
    std::string& out, int size, const char* file, int level)
{
    std::string found;
    const bool present = search(file, level, [&](const IniDocument* doc) {
        // Read at full size, whatever the caller's size: a marker cut short would no longer equal
        // profile_missing_value, and an absent key would pass for a present one.
        ini_get_string(doc, section, key, profile_missing_value, found, whole);
        return !is_missing(found);
    });
    // Leaves room for a terminating NUL as in a C buffer: size 64 keeps 63 characters, and a size
    // of 0 or less keeps none.
    const std::size_t limit = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
    if (!present) {
        // When def points at out's own text the caller's value already is the default, so it stays
        // as it is, not even cut to size.
        if (def && def == out.c_str())
            return 0;
        out.assign(def ? std::string_view(def).substr(0, limit) : std::string_view());
        return 0;
    }
    // A plain value can be cut anywhere. A list cannot, since its NUL separators and end must stay
    // intact, so it is split and packed anew below.
    if (section && key) {
        found.resize(std::min(found.size(), limit));
        out = std::move(found);
        return 1;
    }
    // A list: packed again within the caller's size.
    pack_ini_list(split_ini_list(found), size, out);
    return 1;
}

int KelGetPrivateProfileInt(
    const char* section, const char* key, int def, const char* file, int level)
{
    int result = def;
    search(file, level, [&](const IniDocument* doc) {
        const int value = ini_get_int(doc, section, key, profile_missing_int);
        // Refusing the marker sends the search on to the next file; result keeps def unless some
        // file accepts.
        if (value == profile_missing_int)
            return false;
        result = value;
        return true;
    });
    return result;
}

int KelGetPrivateProfileSection(
    const char* section, std::string& out, int size, const char* file, int level)
{
    // Covers the case where no file is searched at all, in which the callback never touches out.
    out.clear();
    return search(file, level,
               [&](const IniDocument* doc) { return ini_get_section(doc, section, out, size) > 0; })
        ? 1
        : 0;
}

int KelGetPrivateProfileSectionNames(std::string& out, int size, const char* file, int level)
{
    out.clear();
    return search(file, level,
               [&](const IniDocument* doc) { return ini_get_section_names(doc, out, size) > 0; })
        ? 1
        : 0;
}

int KelGetPrivateProfileStruct(
    const char* section, const char* key, std::span<std::byte> out, const char* file, int level)
{
    return search(file, level,
               [&](const IniDocument* doc) { return ini_get_struct(doc, section, key, out); })
        ? 1
        : 0;
}

std::optional<std::string> KelGetDestConfigFile(const char* file, int level)
{
    if (!file || !*file)
        return std::nullopt;
    std::string path;
    if (has_separator(file)) {
        path = make_fullpath(file);
    } else {
        // The program's name outranks the level: "TRELM.INI" written at the common level still
        // goes to the user's folder.
        const bool user = level == ini_level::user || is_per_user_settings_file(file);
        // No separator is added between the two, so the folder functions have to return their path
        // with one at the end.
        path = (user ? KelGetUsersAppDataPath() : KelGetCommonAppDataPath()) + file;
    }
    path = ini_file_path(path);
    if (getfiletype(path) == file_kind::missing) {
        // The folders must exist before fopen can create the file. A failure at either step is not
        // reported here; the path is returned all the same.
        mkdir_fullpath(zun_dirname(path));
        // "x": never empties a file that another process created meanwhile.
        if (std::FILE* created = std::fopen(path.c_str(), "wx"))
            std::fclose(created);
    }
    return path;
}

int KelWritePrivateProfileString(
    const char* section, const char* key, const char* value, const char* file, int level)
{
    // The path is resolved before the arguments are looked at, so even deleting a key creates a
    // file that was missing.
    const auto path = KelGetDestConfigFile(file, level);
    return path ? ini_write_string(section, key, value, *path) : 0;
}

int KelWritePrivateProfileSection(
    const char* section, const char* text, const char* file, int level)
{
    const auto path = KelGetDestConfigFile(file, level);
    return path ? ini_write_section(section, text, *path) : 0;
}

int KelWritePrivateProfileStruct(const char* section, const char* key,
    std::span<const std::byte> data, const char* file, int level)
{
    const auto path = KelGetDestConfigFile(file, level);
    return path ? ini_write_struct(section, key, data, *path) : 0;
}

int KelProfileSettingMigrate(const char* section, const char* key, const char* def,
    const char* from, const char* to, int mode)
{
    auto empty = [](const char* text) { return !text || !*text; };
    if (empty(section) || empty(key) || empty(from) || empty(to))
        return 0;
    std::string source;
    std::string target;
    ini_get_string(section, key, profile_missing_value, source, whole, from);
    ini_get_string(section, key, profile_missing_value, target, whole, to);
    const bool target_has = !is_missing(target);
    // An empty value in the target counts as present: mode 1 then leaves it alone and mode 2
    // overwrites it.
    if ((mode == 1 && target_has) || (mode == 2 && !target_has) || mode < 0 || mode > 2)
        return 0;
    // def stands in only for an absent source key; a source key with an empty value is copied as
    // empty.
    const std::string value = !is_missing(source) ? source : def ? def : "";
    return ini_write_string(section, key, value.c_str(), to);
}

int KelProfileSettingUpdate(
    const char* section, const char* key, const char* value, const char* file, int mode, int level)
{
    auto empty = [](const char* text) { return !text || !*text; };
    if (empty(section) || empty(key) || empty(file))
        return 0;
    std::string ignored;
    // The check covers all files the level searches, while the write goes to one. In mode 1 a key
    // found only in the common copy therefore stops a write to the user's copy.
    const bool exists
        = KelGetPrivateProfileString(section, key, nullptr, ignored, whole, file, level);
    if ((mode == 1 && exists) || (mode == 2 && !exists) || mode < 0 || mode > 2)
        return 0;
    return KelWritePrivateProfileString(section, key, value, file, level);
}

std::optional<std::string> KelFindToolKey(const char* text, const char* file, int level)
{
    // An empty text has to be refused, since find would match it in the first value.
    if (!text || !*text || !file || !*file)
        return std::nullopt;
    for (const auto& key : tool_keys(file, level)) {
        std::string value;
        // Each value is searched for afresh, so the user's copy answers first here as well.
        KelGetPrivateProfileString(tools_section, key.c_str(), "", value, whole, file, level);
        if (value.find(text) != std::string::npos)
            return key;
    }
    return std::nullopt;
}

int KelGetNextToolKey(const char* file, int level)
{
    if (!file || !*file)
        return -1;
    int highest = 0;
    // Gaps are not filled: keys 1, 2 and 7 give 8. Keys that are not numbers read as 0 and do not
    // raise the result.
    for (const auto& key : tool_keys(file, level))
        highest = std::max(highest, key_number(key));
    if (highest <= 0)
        return 1;
    // INT_MAX is returned as it is, because adding 1 would overflow.
    return highest == INT_MAX ? INT_MAX : highest + 1;
}
