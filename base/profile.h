// The settings layer every program reads and writes its settings through. A settings file
// named with a path ('/' or '\' in the name) is used as it stands. A bare name stands for
// the file of that name in the folder of a location level (base/profile_folders.h):
//   reads at level 5 try the user's copy, then the common one (the first copy that has the
//   item answers), at level 1 or 2 that copy only, at level 0 the system location; any
//   other level reads the bare name in the current folder;
//   writes go to the user's copy at level 2 or for a per-user program's file ("TRELM",
//   "DUVERODAD", "DUVERODADERQK", "KELVIEW", "VELDOR", "KELVIEWERQK", "DIREVUD", with or
//   without ".INI"), else to the common copy; a missing file and its folders are created.
// The last argument of every function is the level. Files and their contents follow the
// rules of base/ini_file.h.
//
//   std::string host;
//   if (!KelGetPrivateProfileString("Environment", "KELBASE_HOST", "", host, 64, "TRELM.INI", 5))
//       ask_for_host();
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The default the readers pass down so that an absent key can be told from an empty one; a
// key holding exactly this text counts as absent.
constexpr const char* profile_missing_value = "98234_GOT_NO_VALUE_8974892";
// The integer readers' mark for an absent key; a key holding this number counts as absent.
constexpr int profile_missing_int = 2147483647;

// 1 when the key was found in a file searched: out holds its value cut to size - 1
// characters. 0 when it was not: out holds def cut to size - 1 characters ("" for a null
// def; left as it is when def is out's own text). A null key reads the NUL-separated list
// of the section's keys, a null section that of the section names, packed into size as
// pack_ini_list (base/ini_file.h) does; use split_ini_list for the names.
int KelGetPrivateProfileString(const char* section, const char* key, const char* def,
    std::string& out, int size, const char* file, int level);

// The value as a number (ini_get_int); def when no file searched has it.
int KelGetPrivateProfileInt(
    const char* section, const char* key, int def, const char* file, int level);

// 1 when a file searched has a non-empty section: out holds its NUL-separated "key=value"
// lines within size. Else 0 and an empty out.
int KelGetPrivateProfileSection(
    const char* section, std::string& out, int size, const char* file, int level);

// 1 when a file searched has at least one section: out holds the NUL-separated names
// within size. Else 0 and an empty out.
int KelGetPrivateProfileSectionNames(std::string& out, int size, const char* file, int level);

// 1 when a file searched holds the structure of out's size with a good checksum: out is
// filled. Else 0 and out is untouched.
int KelGetPrivateProfileStruct(
    const char* section, const char* key, std::span<std::byte> out, const char* file, int level);

// Write into the file KelGetDestConfigFile names: null value deletes the key, null key the
// section, and all three null forget the parsed copy of the file (0). 1 ok, 0 failure or a
// null or empty file name.
int KelWritePrivateProfileString(
    const char* section, const char* key, const char* value, const char* file, int level);
// As above, replacing the section by the NUL-separated "key=value" items of text.
int KelWritePrivateProfileSection(
    const char* section, const char* text, const char* file, int level);
// As above, writing data as a checksummed structure (null data deletes the key).
int KelWritePrivateProfileStruct(const char* section, const char* key,
    std::span<const std::byte> data, const char* file, int level);

// The full path a write goes to. When the file does not exist, its folders and an empty
// file are created (failures show at the write). nullopt for a null or empty file name.
std::optional<std::string> KelGetDestConfigFile(const char* file, int level);

// Copies one setting from the settings file from to the file to (both paths): the value
// from has, else def, else "". Mode 0 writes always, 1 only when to lacks the key, 2 only
// when to has it; other modes write nothing. Returns the write's result; 0 when nothing is
// written or section, key or a file is null or empty.
int KelProfileSettingMigrate(const char* section, const char* key, const char* def,
    const char* from, const char* to, int mode);

// Writes one setting with KelWritePrivateProfileString, by mode as above on whether
// KelGetPrivateProfileString finds the key at the level. Returns the write's result; 0
// when nothing is written or section, key or file is null or empty.
int KelProfileSettingUpdate(
    const char* section, const char* key, const char* value, const char* file, int mode, int level);

// The key of the first [Tools] entry whose value contains text (case-sensitive); nullopt
// when none does or text or file is null or empty.
std::optional<std::string> KelFindToolKey(const char* text, const char* file, int level);

// The next free tool number: the highest [Tools] key read as a number, plus 1; 1 when no
// key is above 0. -1 for a null or empty file name.
int KelGetNextToolKey(const char* file, int level);

// True when the settings file name (with or without ".INI") is a per-user program's.
bool is_per_user_settings_file(std::string_view name);
