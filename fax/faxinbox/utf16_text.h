// UTF-16 texts of the fax service (received file names, sending stations' ids) as UTF-8:
// surrogate pairs become one character, and a unit that is no character (an unpaired
// surrogate) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>

struct Utf16Text {
    std::string utf8;
    std::size_t units = 0; // UTF-16 units read, the end mark not counted
};

// The text up to its end mark (a 0 unit) or limit units, whichever comes first.
Utf16Text utf8_from_utf16(const char16_t* text, std::size_t limit);

// At most count characters of a UTF-8 text, cut between characters.
std::string first_characters(const std::string& utf8, std::size_t count);
