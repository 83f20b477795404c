// Read-only cache of one INI-style file for quick value lookups, apart from the settings
// layer: the file named by the last lookup is read once and kept until a lookup names
// another file. Section and key names compare case-sensitively; keys and values are kept
// exactly as written (not trimmed); the first definition of a key wins. A line inside a
// section that is neither a section head nor "key=value" makes the whole file unusable.
//
//   std::string name = get_cfsvalue_def("/etc/kelora/site.cfg", nullptr, "Name", "none")
//       .value_or("");   // [Site] Name
#pragma once

#include <optional>
#include <string>

// The value of key in section of file; def (nullopt for a null def) when the file cannot be
// read, the section or key is missing, or file or key is null or empty. A null or empty
// section means "Site".
std::optional<std::string> get_cfsvalue_def(
    const char* file, const char* section, const char* key, const char* def);

// get_cfsvalue_def with a null default.
std::optional<std::string> get_cfsvalue(const char* file, const char* section, const char* key);

// The value read with atoi; def when there is none.
int get_cfsvalue_int(const char* file, const char* section, const char* key, int def);

// Frees the cached file and forgets its name (also the program start state for tests).
void cfs_free();
