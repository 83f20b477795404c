/*
 * Packs an error number and its details into one word and remembers where the last error arose.
 * The spi_fail functions hand their caller's source place to SpiErr, which builds the word and
 * records the place unless the number is one that leaves it alone; SpiErrSet records a place for a
 * word that already exists. There is a single static record, overwritten by the next recorded
 * error, so SpiErrLoc or spi_error_place must be called before then.
 */
#include "dbs/spi_error.h"

#include "dbs/dbs_interface.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t file_limit = 14;
constexpr std::size_t text_limit = 255;

struct SpiErrorState {
    ErrorPlace place;
};

SpiErrorState& state()
{
    static SpiErrorState errors;
    return errors;
}

std::string base_name(const char* source_file)
{
    std::string_view path = source_file ? source_file : "";
    // Both kinds of slash end the directory part, and the rest is cut to file_limit:
    // dbs/set_requests.cpp is kept as set_requests.c.
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(path.substr(0, file_limit));
}

bool keeps_place(int number)
{
    switch (number) {
    case 62:
    case 230:
    case 249:
    case 250:
    case 251:
    case 253:
    case 254:
    case 273:
    case 274:
        return true;
    default:
        return false;
    }
}

bool in(int number, int low, int high)
{
    return number >= low && number <= high;
}

// The low half of the word. It is kept to 16 bits so that no detail reaches the number.
std::uint32_t detail_of(int number, int first, int second)
{
    // Numbers outside the ranges below keep a detail of 0. For number 107 with first 5 and second
    // 12 the detail is 5 << 8 | 12 = 0x050C, and SpiErr returns 0x006B050C.
    std::uint32_t detail = 0;
    if (in(number, 101, 123))
        detail = ((static_cast<std::uint32_t>(first) & 0xFF) << 8)
            | static_cast<std::uint32_t>(second);
    else if (in(number, 126, 148) || in(number, 176, 198) || in(number, 216, 223)
        || in(number, 226, 228))
        detail = static_cast<std::uint32_t>(first) & 0xFFFF;
    else if (in(number, 151, 173))
        detail = (static_cast<std::uint32_t>(first) << 8) | static_cast<std::uint32_t>(second);
    return detail & 0xFFFF;
}

void record_place(const char* source_file, int line, const char* text, bool keep_text)
{
    ErrorPlace& place = state().place;
    place.file = base_name(source_file);
    place.line = line;
    // A null text clears the old one when SpiErr records, but SpiErrSet passes keep_text, so an
    // error handed upwards keeps the context text given where it arose.
    if (text)
        place.text = std::string(std::string_view(text).substr(0, text_limit));
    else if (!keep_text)
        place.text.clear();
}

void copy_text(char* target, std::size_t room, const std::string& text)
{
    if (!target || room == 0)
        return;
    // One byte of the room is kept for the terminator, and a longer text is cut.
    const std::size_t length = std::min(text.size(), room - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

} // namespace

extern "C" ErrorWord SpiErr(
    const char* source_file, int line, const char* text, int number, int detail1, int detail2)
{
    const ErrorWord word
        = (static_cast<std::uint32_t>(number) << 16) | detail_of(number, detail1, detail2);
    if (!keeps_place(number))
        record_place(source_file, line, text, false);
    return word;
}

extern "C" ErrorWord SpiErrSet(const char* source_file, int line, const char* text, ErrorWord word)
{
    record_place(source_file, line, text, true);
    return word;
}

// A null argument is skipped, so a host can ask for just one of the three. The buffers must offer
// dbs_error_file_room and dbs_error_text_room bytes.
extern "C" ErrorWord SpiErrLoc(char* file, int* line, char* text)
{
    const ErrorPlace& place = state().place;
    copy_text(file, dbs_error_file_room, place.file);
    if (line)
        *line = place.line;
    copy_text(text, dbs_error_text_room, place.text);
    return 0;
}

ErrorWord spi_fail(int number, const char* text, int detail1, int detail2, SourcePlace where)
{
    return SpiErr(where.file, where.line, text, number, detail1, detail2);
}

ErrorWord spi_fail_text(
    int number, const std::string& text, int detail1, int detail2, SourcePlace where)
{
    // The text is copied into the record, so the string need only live for the call.
    return SpiErr(where.file, where.line, text.c_str(), number, detail1, detail2);
}

ErrorPlace spi_error_place()
{
    return state().place;
}

void spi_error_reset()
{
    state() = SpiErrorState {};
}
