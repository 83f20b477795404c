/*
 * Turns the Environment section of a program's settings file into overlay entries, and maps paths
 * between server and client through the DriveMap section of the same file. KelSetupWinEnv has to
 * run first: it chooses the settings-file name, which one shared static state keeps, and clears it
 * again when CT_HOST is unset. Both path functions read that name and hand a path back unchanged
 * while it is empty. Each direction also remembers the last path it mapped, so asking for the same
 * path again reads no settings.
 */
#include "api/core/services/setup_env.h"

#include "base/env_overlay.h"
#include "base/files.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/profile_folders.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace {

constexpr const char* environment_section = "Environment";
constexpr const char* drive_map_section = "DriveMap";
constexpr int key_list_size = 1024;
constexpr int value_size = 256;
constexpr std::size_t max_entry = 255;
constexpr int drive_map_keys_size = 32;
constexpr int drive_map_value_size = 64;

constexpr std::array<std::string_view, 8> desktop_programs = {
    "TRELM", "DUVERODAD", "DUVERODADERQK", "KELVIEW", "KELVIEWERQK", "VELDOR", "ZUNMENU", "DIREVUD"};

// last_input is filled only when a DriveMap entry applied; last_result also receives paths that
// are handed back unchanged.
struct PathMapping {
    std::string last_input;
    std::string last_result;
};

struct SetupState {
    std::string settings_file;
    PathMapping to_client;
    PathMapping to_server;
};

SetupState& setup_env_state()
{
    static SetupState setup;
    return setup;
}

bool setup_equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes must agree first, since strncasecmp is given only one length; otherwise a prefix
    // such as TREL would equal TRELM.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ends_with_ini(std::string_view name)
{
    return name.size() >= 4 && setup_equal_ignoring_case(name.substr(name.size() - 4), ".INI");
}

// Hands one NAME=value entry to the overlay; a refusal is shown and ends set-up.
ErrorWord put_entry(std::string entry)
{
    // The limit counts the name and the equals sign: "KELTMP=" takes 7 characters and leaves 248
    // for the value. The rest is cut without a message.
    if (entry.size() > max_entry)
        entry.resize(max_entry);
    if (zun_putenv(entry) == 0)
        return 0;
    show_message_box("Could not set environment", "");
    return kel_fail(ERR_ENVIRONMENT, entry.substr(0, entry.find('=')));
}

// Sets the value for this run, then writes it to the user's settings file, so that the next start
// finds it there as an ordinary entry.
ErrorWord put_default(const std::string& file, const char* name, const std::string& value)
{
    if (ErrorWord error = put_entry(std::string(name) + "=" + value))
        return error;
    KelWritePrivateProfileString(environment_section, name, value.c_str(), file.c_str(), ini_level::user);
    return 0;
}

std::string read_value(const char* section, const std::string& key, const std::string& file, int level, int size)
{
    std::string value;
    KelGetPrivateProfileString(section, key.c_str(), "", value, size, file.c_str(), level);
    return value;
}

} // namespace

ErrorWord KelSetupWinEnv(std::string_view program)
{
    auto& setup = setup_env_state();
    // The size test asks for at least one character before the ending. TRELM and TRELM.INI both
    // give the file TRELM.INI and the base TRELM.
    const bool has_ini = program.size() >= 5 && ends_with_ini(program);
    setup.settings_file = has_ini ? std::string(program) : std::string(program) + ".INI";
    const std::string base(ends_with_ini(program) ? program.substr(0, program.size() - 4) : program);
    const bool desktop = std::any_of(desktop_programs.begin(), desktop_programs.end(),
                                     [&](std::string_view name) { return setup_equal_ignoring_case(name, base); });
    const std::string& file = setup.settings_file;

    bool user_has[3] = {false, false, false};
    static constexpr const char* defaulted[3] = {"KELTMP", "LOGFILE", "ROZIRERU"};
    const int last_level = desktop ? ini_level::user : ini_level::common;
    // The loop relies on common being numbered below user: common entries are put first, so a
    // user's entry of the same name comes after them. Programs outside the desktop list stop at
    // the common level.
    for (int level = ini_level::common; level <= last_level; ++level) {
        KelWritePrivateProfileString(nullptr, nullptr, nullptr, file.c_str(), level);
        std::string keys;
        KelGetPrivateProfileString(environment_section, nullptr, "", keys, key_list_size, file.c_str(), level);
        for (const auto& key : split_ini_list(keys)) {
            const std::string value = read_value(environment_section, key, file, level, value_size);
            if (level == ini_level::user) {
                // Only the user's own entries count. A KELTMP found just at the common level still
                // gets a per-user default below, put after it.
                for (int i = 0; i < 3; ++i)
                    user_has[i] = user_has[i] || setup_equal_ignoring_case(key, defaulted[i]);
            }
            if (ErrorWord error = put_entry(key + "=" + value))
                return error;
        }
    }

    if (desktop) {
        if (const auto folder = KelGetINIPath(ini_level::user)) {
            if (!user_has[0]) {
                if (ErrorWord error = put_default(file, "KELTMP", *folder + "rpt"))
                    return error;
                mkdir_fullpath(*folder + "rpt");
            }
            if (!user_has[1]) {
                if (ErrorWord error = put_default(file, "LOGFILE", *folder + "rpt/" + base + ".log"))
                    return error;
            }
            if (!user_has[2]) {
                std::string root = *folder;
                // ROZIRERU names the folder itself, so one trailing separator is dropped. The
                // other two defaults are appended directly to the folder and need that separator.
                if (!root.empty() && (root.back() == '/' || root.back() == '\\'))
                    root.pop_back();
                if (ErrorWord error = put_default(file, "ROZIRERU", root))
                    return error;
            }
        } else {
            // A missing profile folder is not fatal: the defaults are left out and set-up still
            // returns 0.
            zun_logerr("KelSetupWinEnv: no profile folder for the user's defaults of %s", base.c_str());
        }
    }

    // Tested only now because CT_HOST may itself come from the Environment section just loaded.
    if (!zun_getenv("CT_HOST"))
        setup.settings_file.clear();
    return 0;
}

bool settings_file_found(std::string_view file)
{
    if (file.empty())
        return false;
    if (file.find_first_of("/\\") != std::string_view::npos)
        return load_ini_file(file) != nullptr;
    const std::string name(file);
    for (const int level : {ini_level::user, ini_level::common}) {
        if (const auto path = KelGetINIPathAppend(level, name.c_str()); path && load_ini_file(*path))
            return true;
    }
    return false;
}

std::string KelServer2ClientPath(std::string_view path)
{
    auto& setup = setup_env_state();
    auto& mapping = setup.to_client;
    if (!path.empty() && path == mapping.last_input)
        return mapping.last_result;
    if (path.empty() || setup.settings_file.empty())
        return mapping.last_result = std::string(path);
    std::string keys;
    KelGetPrivateProfileString(drive_map_section, nullptr, "", keys, drive_map_keys_size,
                               setup.settings_file.c_str(), ini_level::search);
    // The first entry whose value begins the path wins, ignoring case, so the order within the
    // section matters. With key K:/ and value /srv/kel/, the path /srv/kel/a.txt becomes K:/a.txt.
    for (const auto& key : split_ini_list(keys)) {
        const std::string value = read_value(drive_map_section, key, setup.settings_file, ini_level::search,
                                             drive_map_value_size);
        if (value.empty())
            continue;
        const std::size_t length = std::min(value.size(), path.size());
        if (strncasecmp(path.data(), value.data(), length) != 0)
            continue;
        mapping.last_input = std::string(path);
        mapping.last_result = key + std::string(path.substr(length));
        return mapping.last_result;
    }
    // With no input remembered, an unmatched path is looked up afresh on the next call.
    mapping.last_input.clear();
    return mapping.last_result = std::string(path);
}

std::string KelClient2ServerPath(std::string_view path)
{
    auto& setup = setup_env_state();
    auto& mapping = setup.to_server;
    if (!path.empty() && path == mapping.last_input)
        return mapping.last_result;
    if (path.empty() || setup.settings_file.empty())
        return mapping.last_result = std::string(path);
    // The key is the path's first three characters, so a longer DriveMap key is not found in this
    // direction. K:/a.txt looks up K:/ and, with the value /srv/kel/, gives /srv/kel/a.txt.
    const std::string key(path.substr(0, 3));
    const std::string value = read_value(drive_map_section, key, setup.settings_file, ini_level::search,
                                         drive_map_value_size);
    if (value.empty()) {
        mapping.last_input.clear();
        return mapping.last_result = std::string(path);
    }
    mapping.last_input = std::string(path);
    mapping.last_result = value + std::string(path.substr(key.size()));
    return mapping.last_result;
}

std::string setup_settings_file()
{
    return setup_env_state().settings_file;
}

// Drops the remembered mappings too, which another call of KelSetupWinEnv leaves in place.
void setup_env_reset()
{
    setup_env_state() = SetupState{};
}
