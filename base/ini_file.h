// Settings files on disk, read and written the way the system's programs have always used
// them: the private-profile calls, on a file given by its path. Section and key names
// compare ignoring case, values come back trimmed with one pair of enclosing quotes
// removed, lists come back NUL-separated within the caller's size, and a structure is
// stored as hexadecimal text with a checksum.
//
// Settings files are shared between processes. A parsed file is kept, but every read first
// checks with one stat that the file is still the one that was parsed. Every write replaces
// the whole file at once (a new file renamed over the old one), so a reader or a crash never
// sees half of it. The last part of a path is found ignoring case ("TRELM.INI" finds
// trelm.ini), as are the names within the file.
//
//   std::string host;
//   ini_get_string("Environment", "KELBASE_HOST", "", host, 64, "/etc/kelora/trelm.ini");
//   ini_write_string("Environment", "KELBASE_HOST", "north", "/etc/kelora/trelm.ini");
#pragma once

#include "base/ini_document.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The parsed file at path, kept for later reads while the file stays unchanged; null when
// the path names no readable regular file.
std::shared_ptr<const IniDocument> load_ini_file(std::string_view path);

// The path as it is read and written: native separators, and the last part spelled as the
// file on disk when one matches ignoring case.
std::string ini_file_path(std::string_view path);

// The items as a list reader puts them into a buffer of size bytes: each item followed by
// NUL. out receives the buffer's text up to (not including) its final NUL, so that
// out.c_str() is the buffer. When the items do not fit, the text is cut to size - 2
// characters and followed by one NUL, and the count is size - 2. Returns the count of
// characters (the final NUL not counted); 0 with an empty out for a size below 3 that the
// items do not fit.
int pack_ini_list(const std::vector<std::string>& items, int size, std::string& out);

// The items of a NUL-separated list (as pack_ini_list gives it), up to its first empty one.
std::vector<std::string> split_ini_list(std::string_view list);

// The readers. Each has a form for a parsed file (null: a file that does not exist), which
// the settings layer uses to read each file with one stat, and a form for a path.

// The value of the key into out, cut to size - 1 characters: trimmed, with one pair of
// enclosing quotes (' or ") removed. An absent key gives def (null: "") with its trailing
// blanks removed. A null key gives the NUL-separated list of the section's keys (def when
// there are none); a null section the list of section names (def is not used). Returns the
// count of characters put into out; 0 and an empty out for a size below 1.
int ini_get_string(const IniDocument* doc, const char* section, const char* key, const char* def,
    std::string& out, int size);
int ini_get_string(const char* section, const char* key, const char* def, std::string& out,
    int size, std::string_view path);

// The value read as a number: blanks, an optional sign, then decimal digits, or after "0x",
// "0o" or "0b" hexadecimal, octal or binary ones, up to the first other character, in
// 32-bit arithmetic that wraps. def when the key is absent or its value empty.
int ini_get_int(const IniDocument* doc, const char* section, const char* key, int def);
int ini_get_int(const char* section, const char* key, int def, std::string_view path);

// The section's keys as NUL-separated "key=value" lines (values trimmed, quotes kept),
// packed as by pack_ini_list. Returns the count.
int ini_get_section(const IniDocument* doc, const char* section, std::string& out, int size);
int ini_get_section(const char* section, std::string& out, int size, std::string_view path);

// The names of the sections, packed as by pack_ini_list. Returns the count.
int ini_get_section_names(const IniDocument* doc, std::string& out, int size);
int ini_get_section_names(std::string& out, int size, std::string_view path);

// Fills out from a value written by ini_write_struct of the same size: two hexadecimal
// digits per byte, then two for the checksum (the low 8 bits of the bytes' sum). false,
// with out untouched, when the key is absent, the length is not 2 * size + 2, a digit is
// not hexadecimal or the checksum differs.
bool ini_get_struct(
    const IniDocument* doc, const char* section, const char* key, std::span<std::byte> out);
bool ini_get_struct(
    const char* section, const char* key, std::span<std::byte> out, std::string_view path);

// The writers. Each one rereads the file, changes what it must and replaces the file; a
// change that leaves the text as it was writes nothing. A missing file is created (its
// folder must exist). Returns 1 ok, else 0.
//
// All three null: forget the parsed copy of the file (returns 0, as no value is written).
// Null section (otherwise): 0. Null key: remove the section. Null value: remove the key.
// Otherwise "key=value" as given replaces the key's value or is added at the end of the
// section, which is added at the end of the file when it is missing. A name or value that
// holds a line break is refused (0), as it would turn into lines of its own.
int ini_write_string(
    const char* section, const char* key, const char* value, std::string_view path);

// Replaces the lines of the section by the "key=value" items of text, a list of NUL-
// terminated items ending with an empty one; items without '=' are left out. Null text
// removes the section; null section and text: as ini_write_string with all three null.
int ini_write_section(const char* section, const char* text, std::string_view path);

// Writes data as the key's value in the form ini_get_struct reads (upper-case digits).
// Null data (data.data() == nullptr) and the other null arguments: as ini_write_string.
int ini_write_struct(
    const char* section, const char* key, std::span<const std::byte> data, std::string_view path);

// How long after its last change (of contents or status) a file's parse starts being kept;
// 2 seconds unless tests or benchmarks set it.
void ini_file_set_settling_time(std::int64_t nanoseconds);

// Forgets every parsed file and the settling time (program start state).
void ini_file_reset();
