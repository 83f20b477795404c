/*
 * Turns UTF-16 into UTF-8 one character at a time, and shortens UTF-8 without splitting a
 * character. utf8_from_utf16 decides which character a unit or pair stands for, and append_utf8
 * writes it as one to four bytes.
 */
#include "fax/faxinbox/utf16_text.h"

namespace {

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

Utf16Text utf8_from_utf16(const char16_t* text, std::size_t limit)
{
    Utf16Text result;
    if (!text)
        return result;
    std::size_t at = 0;
    while (at < limit && text[at] != 0) {
        const char16_t unit = text[at];
        // The limit is checked before the second unit is read, so a pair cut by the limit becomes
        // U+FFFD. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < limit && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            append_utf8(result.utf8, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00));
            at += 2;
            continue;
        }
        append_utf8(result.utf8, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        ++at;
    }
    result.units = at;
    return result;
}

std::string first_characters(const std::string& utf8, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t characters = 0; at < utf8.size() && characters < count; ++characters) {
        ++at;
        // Bytes of the form 10xxxxxx continue a character, so C3 A9 counts once and is kept or
        // dropped whole.
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80)
            ++at;
    }
    return utf8.substr(0, at);
}
