// Environment overlay: NAME=value settings private to this program, consulted before the
// process environment; the reverse mapping of a path to a "$NAME<rest>" reference so that it
// can be stored portably; the expansion of such references; per-instance base folders.
//
//   zun_putenv("KELTMP=/var/tmp/kel");
//   std::string path = fill_env_vars("$KELTMP/x.tif", 260);   // "/var/tmp/kel/x.tif"
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Value of the first overlay entry "NAME=..." (names compare case-sensitively), else of the
// process environment; nullopt when neither has the name. An empty value is "" (not nullopt).
std::optional<std::string> zun_getenv(std::string_view name);

// Adds or replaces the overlay entry with the same "NAME="; the process environment is not
// touched. -1 when the entry has no '='.
int zun_putenv(std::string_view entry);

// Empties the overlay. Returns 0.
int zun_clearenv();

// Rewrites path as "$NAME<rest>" when an environment value is a prefix of it. mode 0: a
// directory path (the value must end at a separator); non-zero: a file name (the value must
// be followed by '.').
void str2env(std::string& path, int mode);

// Word n (0-based) of a blank-separated list, the last word when the list is shorter;
// nullopt for a negative n or an empty list.
std::optional<std::string> instance2path(int n, std::string_view list);

// Replaces the first occurrence of pattern in every overlay and process-environment value
// by instance2path(n, list).
void instance2env(int n, std::string_view list, std::string_view pattern);

// Expands every "$NAME" reference of text; the result holds at most size - 1 characters,
// as the caller's buffer of that size would.
std::string fill_env_vars(std::string_view text, int size);

// Sets the instance number fill_env_vars uses for "$KELINSTANCE_BASE"; returns n.
int fill_env_vars_set_instance(int n);

// One line as fgets(size) reads it, without the CR and LF characters at its end; nullopt at
// end of file or on a read error.
std::optional<std::string> zun_fgets(int size, std::FILE* stream);

// Empties the overlay and forgets the instance number (program start state).
void env_overlay_reset();
