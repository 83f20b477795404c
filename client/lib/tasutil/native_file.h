// A document's original file (an office document or the like) kept inside a page of type N:
// the page's file is a row of entries, each a form-language line followed by the bytes it
// announces. The first "native" entry holds the original: its line names the file and
// describes it, its bytes are the file. The original is written into a folder the user
// chose, under "(cabinet,document id)" and its own base name.
//
//   std::string written;
//   if (IuGetNativeFile(page_list, "/home/ann/originals/x", written)) open(written);
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What IuFindNativeData answers when the page holds no "native" entry (a plain value, not
// an error word).
inline constexpr ErrorWord no_native_entry = 257;

// 1 when the first selected document of the document list has an original file (its flag
// byte's high bit), else 0 (also on any failure).
int IuFindNativeFlag(std::int16_t list);

// Writes the original file of the first selected page of the page list into the folder of
// path, named "(cabinet,document id)" and the original's base name; out receives its path.
// 1 when the file was written, else 0.
int IuGetNativeFile(std::int16_t list, const char* path, std::string& out);

// Fetches the page's file and writes its first "native" entry's bytes to target (a folder
// and a name prefix, to which the original's base name is appended). description receives
// the entry's description (null: not wanted). 0, an error word, or no_native_entry.
ErrorWord IuFindNativeData(image_t page, std::string& target, std::string* description);

// The container's reading, apart from files and the server.
struct NativeEntry {
    std::string name; // as the line gives it, quotes and outer blanks dropped
    std::string description;
    std::size_t data_offset = 0;
    std::size_t data_length = 0;
};

struct NativeSearch {
    // 0 found; no_native_entry none; else the error word of a broken container (271).
    ErrorWord status = no_native_entry;
    NativeEntry entry;
};

// Walks the entries of a container and gives the first "native" one; entries of other
// names are passed over with the bytes they announce. An entry announcing more bytes than
// follow, or a line the form language cannot read, makes the container broken.
NativeSearch find_native_entry(std::string_view container);

// Writes the bytes as the file name of the folder. An old file of that name is replaced only
// when it is a regular file (a link is neither followed nor removed); the new file is
// created exclusively, without execute permission; a failed write leaves no file behind.
bool write_original_file(const std::string& folder, const std::string& name, std::string_view bytes);

// The last component of an original's name as a file name of the chosen folder: folders of
// either separator, a drive letter and the names "." and ".." are dropped; empty when
// nothing is left.
std::string native_base_name(std::string_view name);
