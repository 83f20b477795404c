// Path parts and the path rules every module follows. Paths arrive with '\' or '/' as
// separators (stored files and Windows peers use '\'); both are separators on input.
// Paths built for local use have '/' only. A drive-letter path ("X:\...") from a peer still
// counts as absolute. Files whose names the system writes in upper case ("TRELM.INI") are
// found in their folder whatever the case of the name on disk.
//
//   std::string ini = file_path_ignoring_case(join_path(settings_folder, "TRELM.INI"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

// '\' or '/'.
constexpr bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

// The path with every '\' turned into '/'.
std::string native_path(std::string_view path);

// folder + '/' + name, without doubling a separator the folder already ends with; the name
// alone when folder is empty. Native separators.
std::string join_path(std::string_view folder, std::string_view name);

// The text after the last separator (the whole path when there is none).
std::string zun_basename(std::string_view path);

// The path up to its last separator; "." when there is none or it is the first character.
std::string zun_dirname(std::string_view path);

// 1 when the path begins with a separator or its second character is ':', else 0.
int is_fullpath(std::string_view path);

// Turns every '\' of the path into the native '/'. Returns 1.
int fix_dir_slash(std::string& path);

// The path made absolute against the current folder, with native separators and without
// one trailing separator (the root stays "/").
std::string make_fullpath(std::string_view path);

// Both paths made full as by make_fullpath, then compared ignoring the case of ASCII
// letters: negative, 0 or positive.
int compare_path(std::string_view a, std::string_view b);

// The characters that may not stand in a file name: "<>:\"/\\|\n".
std::string_view get_illegal_filename_chars();

// The name without any of those characters.
std::string strip_illegal_filename_chars(std::string_view name);

// The path of the entry of folder named name ignoring the case of ASCII letters: the exact
// name when it exists, else the first (in byte order) that differs only in case; nullopt
// when there is none. name may hold several levels ("SUB\\FILE.INI"), each found the same
// way.
std::optional<std::string> find_in_folder_ignoring_case(
    std::string_view folder, std::string_view name);

// The path with its last part found ignoring case within its folder, as above; the native
// path as given when nothing matches (so that a new file gets the name as written).
std::string file_path_ignoring_case(std::string_view path);
