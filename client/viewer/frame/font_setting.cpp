/*
 * Converts the display frame's font setting between its line of text and a SettingsFont. Reading
 * treats one character as a choice; other text, the empty one included, is read as up to fifteen
 * numbers taken off the front of a shrinking view, and what remains of the line is the face.
 * Writing puts the fields out in that same order, so the two functions have to change together.
 */
#include "client/viewer/frame/font_setting.h"

#include "platform/win/constants.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Reads a decimal number after blanks, as the platform's scanf reads %ld: an optional sign
// and digits. Numbers beyond 32 bits are held at the nearest end.
bool read_number(std::string_view& rest, std::int64_t& out)
{
    std::size_t at = 0;
    while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at])))
        ++at;
    bool negative = false;
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-'))
        negative = rest[at++] == '-';
    const std::size_t digits = at;
    std::int64_t value = 0;
    // One above the 32-bit maximum, so that the minimum can still be reached: "-2147483648" stays
    // whole, while "2147483648" is cut to 2147483647 below. Clamping at each digit also keeps the
    // product within 64 bits however long the number is.
    constexpr std::int64_t ceiling = std::numeric_limits<std::int32_t>::max() + std::int64_t {1};
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) {
        value = std::min(value * 10 + (rest[at] - '0'), ceiling);
        ++at;
    }
    // A word or a lone sign fails before rest or out is changed.
    if (at == digits)
        return false;
    out = negative ? -value : std::min(value, ceiling - 1);
    rest.remove_prefix(at);
    return true;
}

} // namespace

SettingsFont read_font_setting(std::string_view value)
{
    SettingsFont font;
    // A lone character that is no digit counts as choice 0. The logical font and the format keep
    // their defaults on this path.
    if (value.size() == 1) {
        font.choice = std::isdigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 0;
        return font;
    }
    font.choice = 0;
    win::LOGFONT& logfont = font.logfont;
    std::int64_t numbers[15] = {};
    int read = 0;
    std::string_view rest = value;
    while (read < 15 && read_number(rest, numbers[read]))
        ++read;
    auto take = [&](int index, auto& field) {
        if (index < read)
            field = static_cast<std::remove_reference_t<decltype(field)>>(numbers[index]);
    };
    take(0, logfont.lfHeight);
    take(1, logfont.lfWidth);
    take(2, logfont.lfEscapement);
    take(3, logfont.lfOrientation);
    take(4, logfont.lfWeight);
    take(5, logfont.lfItalic);
    take(6, logfont.lfUnderline);
    take(7, logfont.lfStrikeOut);
    take(8, logfont.lfCharSet);
    take(9, logfont.lfOutPrecision);
    take(10, logfont.lfClipPrecision);
    take(11, logfont.lfQuality);
    take(12, logfont.lfPitchAndFamily);
    take(13, font.format.dwEffects);
    take(14, font.format.yHeight);
    // The face needs all fifteen numbers before it; a shorter line keeps the default face.
    if (read == 15) {
        // The face is the rest of the line after blanks, bounded to its field.
        std::size_t start = 0;
        while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start])))
            ++start;
        std::size_t end = rest.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = rest.size();
        logfont.lfFaceName = std::string(rest.substr(start, std::min(end - start, font_face_limit)));
    }
    font.format.cbSize = 60;
    font.format.dwMask = win::CFM_SIZE | win::CFM_COLOR | win::CFM_FACE | win::CFM_CHARSET
        | win::CFM_ITALIC | win::CFM_BOLD;
    font.format.crTextColor = 0;
    // The text view's format repeats these from the logical font, so both describe the same face.
    font.format.bCharSet = logfont.lfCharSet;
    font.format.bPitchAndFamily = logfont.lfPitchAndFamily;
    font.format.szFaceName = logfont.lfFaceName;
    return font;
}

std::string write_font_setting(const SettingsFont& font)
{
    if (font.choice != 0)
        return std::to_string(font.choice);
    const win::LOGFONT& f = font.logfont;
    std::string line;
    // The effects pass through a signed 32-bit value: 0x80000000 is written as -2147483648 and
    // comes back intact, whereas 2147483648 would be clamped when read.
    for (const std::int64_t number : {std::int64_t {f.lfHeight}, std::int64_t {f.lfWidth},
             std::int64_t {f.lfEscapement}, std::int64_t {f.lfOrientation}, std::int64_t {f.lfWeight},
             std::int64_t {f.lfItalic}, std::int64_t {f.lfUnderline}, std::int64_t {f.lfStrikeOut},
             std::int64_t {f.lfCharSet}, std::int64_t {f.lfOutPrecision},
             std::int64_t {f.lfClipPrecision}, std::int64_t {f.lfQuality},
             std::int64_t {f.lfPitchAndFamily}, std::int64_t {static_cast<std::int32_t>(font.format.dwEffects)},
             std::int64_t {font.format.yHeight}})
        line += std::to_string(number) + ' ';
    return line + f.lfFaceName;
}
