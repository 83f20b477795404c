// File helpers every program shares: file kind and size, folder creation, copying and
// appending files, copying byte ranges between open streams (print data is cut into pieces
// this way), the checksum that tells whether a form file changed, and free disk space.
// Paths may use '\' or '/' as separators (see base/paths.h).
//
//   if (get_check_sum(local_form) != server_sum) fetch_form_again();
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// The kinds getfiletype answers.
namespace file_kind {
constexpr int missing = 0;
constexpr int regular = 1;
constexpr int directory = 2;
constexpr int character_device = 3;
} // namespace file_kind

// Size in bytes of a regular file (a link is followed); 0 for an empty, missing or other name.
std::int64_t getfilesize(std::string_view path);

// The kind of what the path names (a link is followed); file_kind::missing for an empty name,
// a missing path or any other kind.
int getfiletype(std::string_view path);

// Creates every folder of the path in turn. 1 when the path is a folder afterwards (an
// existing folder included), 0 when it could not be made.
int mkdir_fullpath(std::string_view path);

// Creates the missing folders above the file. A path beginning with two separators skips its
// server and share parts; the first part of the path and the file name are never created.
// 0 ok, 1 when a folder could not be made (also when a file stands in its place).
int parent_dir(std::string_view file_path);

// Copies the source over the target. The copy is written under a temporary name in the
// target's folder and renamed over the target, so the old target stays whole until the copy
// is complete. 0 ok; 1 when the source cannot be read, the copy cannot be written, or both
// name the same file.
int copy_file(std::string_view source, std::string_view target);

// Appends the whole source to the target. 0 ok; 1 when a file cannot be opened or written,
// or both name the same file.
int append_file(std::string_view source, std::string_view target);

// Copies bytes [start, end) of from to to (stopping early at from's end) and puts from back
// at the position it had. Returns 0.
int append_file_chunk(std::FILE* from, std::int64_t start, std::int64_t end, std::FILE* to);

// As append_file_chunk, then writes the form-language line "formfeed()\n" to to. Returns 0.
int append_file_chunk_with_formfeed(
    std::FILE* from, std::int64_t start, std::int64_t end, std::FILE* to);

// Creates (or empties) the file and copies bytes [start, end) of from into it. 0 ok; 1 when
// the file cannot be created.
int create_file_from_chunk(
    std::FILE* from, std::int64_t start, std::int64_t end, std::string_view path);

// The file's checksum, which must equal the server's for the same bytes: over blocks of
// 4096 bytes, each block's bytes from last to first, sum = rotl(sum, 1) ^ sign-extended
// byte. A sum of 0 becomes 1, so that 0 means the file cannot be read.
std::uint32_t get_check_sum(std::string_view path);

// Free space, in units of 1048576 bytes, of the file system that holds the path (the
// nearest existing folder above a path that does not exist yet); -1 for an empty path or
// when it cannot be told.
std::int64_t GetDiskFreeSpaceInMB(std::string_view path);
