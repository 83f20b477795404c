// Result files of the recognition as the runs read them back: the whole file, within a bound,
// cut into its entries at each "@&@!", and the description and content-search texts that a
// page's entries give.
//
//   std::string text;
//   if (ErrorWord error = read_result_file(path, text)) return error;
//   const ResultDescriptions found = result_descriptions(text);
#pragma once

#include "api/core/services/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A result file is read whole, but never one larger than this.
inline constexpr std::uintmax_t result_file_limit = 16u << 20;
// The most characters a document or page description gathers from one page.
inline constexpr std::size_t result_description_limit = 2047;

// The file's bytes into text. 0; 3 when it cannot be opened, 82 when it is larger than the
// limit or reads short, 59 when there is no memory for it.
ErrorWord read_result_file(const std::string& path, std::string& text);

// The entries of a result file: the pieces between the terminators, each without its leading
// white space (the piece after the last terminator too).
std::vector<std::string_view> result_file_entries(std::string_view text);

struct ResultDescriptions {
    std::string document; // the DD entries, each followed by a blank while there is room
    std::string page; // the PD entries, the same way
    std::string content; // the CS entries, each followed by a line feed
};

// What the DD, PD and CS entries of a result file give; other entries are passed over.
ResultDescriptions result_descriptions(std::string_view text);
