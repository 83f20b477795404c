// schemewiden: brings the saved search schemes of the earlier release up to the current
// layout, in which the folder and document ids are 256 bytes wide instead of 15. The host
// setup program runs it after every installation with the client settings file:
//
//   schemewiden -f trelm.ini
//
// Every data file of the search dialog's schemes ("srch" and four digits in $OMRA/schemes)
// that still has the earlier 870-byte layout is rewritten in the 1352-byte one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sizes of a search scheme data file, with its 16-bit version word, in each layout.
constexpr std::size_t earlier_search_scheme_size = 870;
constexpr std::size_t current_search_scheme_size = 1352;

// The current layout of one earlier data file (its whole 870 bytes); nullopt when the
// image is not 870 bytes long or its version word is not 2.
std::optional<std::string> widen_search_scheme(std::string_view earlier);

// The program: arguments (the program's name first), messages on the standard streams, and
// the exit code.
int schemewiden_main(const std::vector<std::string>& arguments);
