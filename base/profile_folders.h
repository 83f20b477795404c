// Where settings files live: the system location, and the versioned profile folders of all
// users (common) and of the user, and the product version that names those folders.
//
// The system location is $OMRA/etc, else /etc/kelora. The profile folders are
// "<config folder>/ZUN/KELORA/<major>.<minor>.<build>/": the user's config folder is
// $XDG_CONFIG_HOME, else $HOME/.config; the common one the first folder of
// $XDG_CONFIG_DIRS, else /etc/xdg. The version comes from the file "version" of the current
// folder (three lines: major, minor, build), else it is 4.93.0; a program asks for a
// settings path or version first while it stands in its installation folder. Folders and
// version are worked out on first use and kept for the life of the process; a profile
// folder that cannot be named is "" and is tried again at the next call.
//
//   std::string ini = KelGetINIPathAppend(2, "TRELM.INI").value_or("");
#pragma once

#include <optional>
#include <string>

// The location levels of a settings file given by a bare name.
namespace ini_level {
constexpr int system = 0;
constexpr int common = 1;
constexpr int user = 2;
constexpr int search = 5; // reads try user, then common; writes follow the write rule
} // namespace ini_level

// The version parts as text (at most 7 characters each) and "<major>.<minor>".
std::string KelGetVerMajor();
std::string KelGetVerMinor();
std::string KelGetVerBuild();
std::string KelGetDisplayVersion();

// The user's and the common profile folder, with a trailing '/'; "" when the config folder
// cannot be named.
std::string KelGetUsersAppDataPath();
std::string KelGetCommonAppDataPath();

// The system location, with a trailing '/'.
std::string KelGetSystemStroagePath();

// The folder of a level: 0 system location, 1 common, 2 user; nullopt for any other level.
std::optional<std::string> KelGetINIPath(int level);

// The folder of the level followed by the name; the name alone for a level without a
// folder. A null name gives the folder, or nullopt when the level has none.
std::optional<std::string> KelGetINIPathAppend(int level, const char* name);

// "<text>/<major>.<minor>.<build>"; nullopt for a null or empty text.
std::optional<std::string> KelFormatProfileID(const char* text);

// The profile id: for mode below 1 "KELORA", else the running program's file name, cut at
// its last '.', through KelFormatProfileID, at most size - 1 characters. nullopt for a size
// below 1 or when the program's name cannot be had.
std::optional<std::string> KelGetAppProfileID(int size, int mode);

// The config folder holding the versioned profile folders of a kind:
// "<config folder>/ZUN/KELORA" (no trailing '/'); "" when it cannot be named.
std::string profile_versions_folder(bool common);

// Forgets the folders and the version (program start state).
void profile_folders_reset();
