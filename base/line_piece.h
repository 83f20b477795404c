// Reading text files the way a fixed line buffer does: a line longer than the buffer comes in
// pieces. Kept byte-exact (a NUL byte does not end the piece) so that callers can tell
// whether the piece ended its line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The next piece of at most max_chars characters: up to and including the next LF, or
// max_chars characters, or the rest of the file. nullopt at the end of the file (or on a
// read error) when nothing was read.
std::optional<std::string> read_line_piece(std::FILE* stream, std::size_t max_chars);

// The piece as a C string sees it: up to its first NUL byte.
std::string_view up_to_nul(std::string_view piece);
