// The page type letter of a page drawn with a form ('T' scan, 'J' picture, 'C' report text,
// 'F' form-language data, 'M' form data stream, 'A' plain text, 'E' a stream of data
// records) and the line reader of form-language data in a stream.
//
//   char letter = KelFormGetKelType('F', form);   // 'E', 'M', 'F', 'A' ... from the data
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

struct KelForm;

// The letter refined by the data: "F" and "M" look at the first line of the attached stream
// (whose position is the same afterwards), "C" becomes "A", "D" becomes the data type letter
// of the form's first form type; any other letter comes back unchanged.
char KelFormGetKelType(char letter, KelForm* form);

// One line of form-language data: blanks, line feeds and carriage returns before it are
// passed over; a form feed reads as "formfeed()"; a line ends at a line feed (consumed), at a
// form feed (left for the next call), at the end of the stream or after size - 1 characters.
// nullopt at the end of the stream.
std::optional<std::string> read_form_line(std::FILE* stream, std::size_t size);
