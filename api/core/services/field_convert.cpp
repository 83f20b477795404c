/*
 * Converts column values between their raw bytes and the text shown or typed through a picture.
 * s_getraw and s_setraw first expand the picture, then branch by column type: characters are
 * handled here, dates and times go to the dates service, and numbers pass through printed text in
 * both directions, by print_value and show_number out, gather_number and store_number in.
 * KelGetSimple and KelSetSimple do the same without a picture. The raw readers and writers check
 * no sizes themselves, so raw_holds or an equal test must come before them. The last functions
 * give alignment, mode codes, an emptiness test and rounding.
 */
#include "api/core/services/field_convert.h"

#include "api/core/services/c_number_text.h"
#include "api/core/services/dates.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t picture_limit = 80;
constexpr std::size_t character_field_limit = 1023;
// Lies outside the seven-bit range, so a marked character equals no picture letter until
// fc_seven_bit clears the mark.
constexpr char escaped_bit = static_cast<char>(0x80);
constexpr std::string_view pick_prefix = "_Pick";
constexpr std::string_view pick_decimals_prefix = "_PickMD";
// Dividing any double by ten this often leaves zero, so more divisions change nothing.
constexpr int decimal_shift_limit = 1100;

bool is_character_position(char c)
{
    return c == '!' || c == 'A' || c == 'L' || c == 'X';
}

// The letters differ where the number has no digit left: '#' turns blank, 'Z' and '^' turn to
// zero, and '$' stays as it is.
bool is_digit_position(char c)
{
    return c == '#' || c == 'Z' || c == '^' || c == '$';
}

bool is_position_letter(char c)
{
    return is_character_position(c) || is_digit_position(c);
}

bool fc_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char fc_seven_bit(char c)
{
    return static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
}

bool is_numeric_type(int type)
{
    switch (type) {
    case COLUMN_INT:
    case COLUMN_SHORT:
    case COLUMN_LONG:
    case COLUMN_UNSIGNED_KEY_INT:
    case COLUMN_FLOAT:
    case COLUMN_DOUBLE:
    case COLUMN_SERVER_SHORT:
    case COLUMN_SERVER_LONG:
    case COLUMN_INT64:
        return true;
    default:
        return false;
    }
}

bool is_known_type(int type)
{
    return type == COLUMN_CHARS || type == COLUMN_DATE || type == COLUMN_TIME
        || is_numeric_type(type);
}

bool has_decimals(int type)
{
    return type == COLUMN_FLOAT || type == COLUMN_DOUBLE;
}

template <typename T>
T read_raw(std::span<const std::byte> raw)
{
    T value {};
    // Copying bytes lets a value start at any address in the record. The caller must have checked
    // that raw is long enough.
    std::memcpy(&value, raw.data(), sizeof value);
    return value;
}

template <typename T>
void write_raw(std::span<std::byte> raw, T value)
{
    std::memcpy(raw.data(), &value, sizeof value);
}

// The picture with counts multiplied out and escaped characters marked by their eighth bit
// (so that they never count as positions, and show as themselves once the bit is cleared).
std::string expand_picture(std::string_view picture)
{
    std::string out;
    std::size_t at = 0;
    while (at < picture.size() && out.size() < picture_limit) {
        char c = picture[at++];
        const bool escaped = c == '\\';
        if (escaped) {
            if (at == picture.size())
                break;
            // The escaped character is consumed here, so an escaped digit is a literal and not a
            // count, though a count may still follow it.
            c = static_cast<char>(picture[at++] | escaped_bit);
        }
        if (at < picture.size() && fc_is_digit(picture[at])) {
            std::size_t count = 0;
            while (at < picture.size() && fc_is_digit(picture[at])) {
                // Clamping at each digit keeps a long count from overflowing.
                count = std::min<std::size_t>(count * 10 + (picture[at] - '0'), picture_limit);
                ++at;
            }
            out.append(std::min(count, picture_limit - out.size()), c);
        } else {
            out += c;
        }
        // An 'L' run ends the picture and whatever follows is ignored. An escaped L carries the
        // mark and does not match.
        if (c == 'L')
            break;
    }
    return out;
}

std::string print_double(double value)
{
    // The largest double takes 309 digits before the point, so with sign, point and six decimals
    // it still fits.
    std::array<char, 400> text {};
    std::snprintf(text.data(), text.size(), "%f", value);
    return text.data();
}

std::string print_int64(std::int64_t value)
{
    std::array<char, 32> text {};
    std::snprintf(text.data(), text.size(), "%" PRId64, value);
    return text.data();
}

// The value as the C library prints it by its type; empty when raw is too small.
std::string print_value(std::span<const std::byte> raw, int type)
{
    if (raw.size() < static_cast<std::size_t>(column_element_size(type)))
        return {};
    switch (type) {
    case COLUMN_SHORT:
    case COLUMN_SERVER_SHORT:
        return print_int64(read_raw<std::int16_t>(raw));
    case COLUMN_INT:
    case COLUMN_LONG:
    case COLUMN_UNSIGNED_KEY_INT:
    case COLUMN_DATE:
    case COLUMN_TIME:
    case COLUMN_SERVER_LONG:
        return print_int64(read_raw<std::int32_t>(raw));
    case COLUMN_FLOAT:
        return print_double(read_raw<float>(raw));
    case COLUMN_DOUBLE:
        return print_double(read_raw<double>(raw));
    case COLUMN_INT64:
        return print_int64(read_raw<std::int64_t>(raw));
    default:
        return {};
    }
}

// Lays the printed number into the digit positions of the (expanded) picture and places the
// sign. The caller has copied the picture into out.
void show_number(std::string& out, std::string_view picture, std::string printed, bool decimals)
{
    bool negative = !printed.empty() && printed[0] == '-';
    if (negative)
        printed.erase(0, 1);
    bool nonzero = false;
    const auto place = [&](std::size_t at, char c) {
        out[at] = c;
        // Only digits that are really shown count, which later decides whether a sign is shown.
        if (c >= '1' && c <= '9')
            nonzero = true;
    };
    const std::size_t picture_point = picture.find('.');
    const std::size_t printed_point = printed.find('.');

    if (decimals && picture_point != std::string_view::npos) {
        std::size_t from = printed_point == std::string::npos ? printed.size() : printed_point + 1;
        for (std::size_t at = picture_point + 1; at < picture.size(); ++at) {
            // Decimals beyond the picture are cut, not rounded: 2.679 in "#.##" shows 2.67.
            // Positions beyond the printed digits get zeros.
            if (is_digit_position(picture[at]))
                place(at, from < printed.size() ? printed[from++] : '0');
        }
    }
    std::size_t at = picture_point == std::string_view::npos ? picture.size() : picture_point;
    std::size_t from = printed_point == std::string::npos ? printed.size() : printed_point;
    // Filling from the right aligns the units with the last position. Digits that find no position
    // are left out: 1234 in "###" shows "234".
    while (at > 0) {
        --at;
        const char position = picture[at];
        if (!is_digit_position(position))
            continue;
        if (from > 0)
            place(at, printed[--from]);
        else if (position == '#')
            out[at] = ' ';
        else if (position == 'Z' || position == '^')
            out[at] = '0';
    }

    // Zero has no sign: "-0.001" shown with two decimals is no negative value.
    bool sign_pending = negative && nonzero;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A thousands comma with no digit before it goes as well: 12 in "###,###" shows five
        // blanks and "12". After 'Z' the comma stays, giving "000,012".
        if (out[i] == ' ' && i + 1 < out.size() && out[i + 1] == ',' && picture[i] == '#')
            out[i + 1] = ' ';
        const std::string_view rest = picture.substr(i);
        // The first sign mark in the picture takes the sign. Marks after it, and all marks of a
        // value without a sign, are blanked.
        if (rest.starts_with("DB") || rest.starts_with("CR")) {
            if (sign_pending)
                sign_pending = false;
            else
                out[i] = out[i + 1] = ' ';
            // Steps over the second letter of the pair.
            ++i;
            continue;
        }
        if (picture[i] == '-') {
            if (sign_pending)
                sign_pending = false;
            else
                out[i] = ' ';
        } else if (out[i] == '<') {
            // Brackets count only as a pair: -12 in "<###>" shows "< 12>", and 12 shows the same
            // without brackets. A '<' that is never closed stays a literal.
            const std::size_t close = out.find('>', i + 1);
            if (close == std::string::npos)
                continue;
            if (sign_pending) {
                sign_pending = false;
            } else {
                out[i] = ' ';
                out[close] = ' ';
            }
        }
    }
    // The picture had no mark for the sign, so it goes right before the first digit: -12 in "####"
    // shows " -12". Where no position or comma precedes that digit, the sign takes its place: -12
    // in "ZZZZ" shows "-012".
    if (sign_pending) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!is_digit_position(picture[i]) || !fc_is_digit(out[i]))
                continue;
            if (i > 0 && (picture[i - 1] == ',' || is_position_letter(picture[i - 1])))
                out[i - 1] = '-';
            else
                out[i] = '-';
            break;
        }
    }
    // The marks are cleared last, since the passes above rely on them to tell literals from
    // positions.
    for (char& c : out)
        c = fc_seven_bit(c);
}

// The characters of a character field: up to a NUL, at most width - 1 of them (the one
// character of a field of width 1), never more than 1023 nor more than raw holds.
std::string_view field_characters(std::span<const std::byte> raw, int width)
{
    // From width 2 up the last byte is reserved for the NUL, so a field of 10 shows 9 characters;
    // width 1 has no room for one.
    std::size_t limit = width == 1 ? 1 : width > 1 ? static_cast<std::size_t>(width) - 1 : 0;
    limit = std::min({limit, character_field_limit, raw.size()});
    const char* data = reinterpret_cast<const char*>(raw.data());
    const std::size_t length = std::find(data, data + limit, '\0') - data;
    return {data, length};
}

// Stores text into a character field of the given width: the text up to a NUL, at most
// width - 1 characters (one for width 1), the rest of the field filled with NULs.
void store_characters(std::span<std::byte> raw, int width, std::string_view text,
                      std::size_t limit)
{
    if (width < 1)
        return;
    const std::size_t field = std::min(static_cast<std::size_t>(width), raw.size());
    text = text.substr(0, std::min(text.find('\0'), limit));
    // Subtracting only from a non-empty field avoids wrapping below zero when raw is empty.
    const std::size_t count = std::min(text.size(), width == 1 ? field : field - (field > 0));
    std::memcpy(raw.data(), text.data(), count);
    std::memset(raw.data() + count, 0, field - count);
}

// The characters of a text typed into a character picture: character positions as typed, each
// run of digit positions as the number it holds shown through its own picture, literals left
// out.
std::string gather_characters(std::string_view text, std::string_view picture)
{
    std::string result;
    const std::size_t length = std::min(text.size(), picture.size());
    std::size_t run_start = std::string_view::npos;
    const auto end_run = [&](std::size_t end) {
        if (run_start == std::string_view::npos)
            return;
        const std::string_view run = text.substr(run_start, end - run_start);
        const std::string_view run_picture = picture.substr(run_start, end - run_start);
        run_start = std::string_view::npos;
        // A run holding anything but digits and blanks is no number and is kept as typed.
        if (run.find_first_not_of("0123456789 ") != std::string_view::npos) {
            result += run;
            return;
        }
        const std::int32_t value = leading_int(run);
        // Keeps a blank entry blank for these pictures. With "ZZZ" a blank run becomes "000"
        // instead.
        if (value == 0
            && (run_picture.find('^') != std::string_view::npos || run_picture.back() == '#')) {
            result += run;
            return;
        }
        std::string shown(run_picture);
        show_number(shown, run_picture, print_int64(value), false);
        result += shown;
    };
    for (std::size_t i = 0; i < length; ++i) {
        if (is_digit_position(picture[i])) {
            if (run_start == std::string_view::npos)
                run_start = i;
            continue;
        }
        end_run(i);
        if (is_character_position(picture[i]))
            result += text[i];
    }
    // Closes a run that reaches the end of the text, which the loop leaves open.
    end_run(length);
    return result;
}

// The number typed into a numeric picture: a sign when one is shown at a digit or sign
// position, then the digits at digit positions and, with decimals, the points.
std::string gather_number(std::string_view text, std::string_view picture, bool decimals)
{
    const std::size_t length = std::min(text.size(), picture.size());
    bool negative = false;
    for (std::size_t i = 0; i < length && !negative; ++i) {
        if (!is_digit_position(picture[i]) && picture[i] != '-')
            continue;
        const std::string_view rest = text.substr(i);
        negative = rest[0] == '-' || rest.starts_with("DB") || rest.starts_with("CR")
            || (rest[0] == '<' && rest.find('>', 1) != std::string_view::npos);
    }
    std::string number = negative ? "-" : "";
    for (std::size_t i = 0; i < length; ++i) {
        if (is_digit_position(picture[i]) && fc_is_digit(text[i]))
            number += text[i];
        else if (decimals && text[i] == '.')
            number += '.';
    }
    return number;
}

float to_float(double value)
{
    // Converting a double beyond float's range is undefined in C++, so such values become infinity
    // first.
    if (value > FLT_MAX)
        return HUGE_VALF;
    if (value < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(value);
}

// Stores the number text by the type, as the C library's conversions read it.
void store_number(std::span<std::byte> raw, int type, std::string_view number)
{
    switch (type) {
    case COLUMN_INT:
    case COLUMN_LONG:
    case COLUMN_UNSIGNED_KEY_INT:
    case COLUMN_DATE:
    case COLUMN_TIME:
    case COLUMN_SERVER_LONG:
        write_raw<std::int32_t>(raw, leading_int(number));
        break;
    case COLUMN_SHORT:
    case COLUMN_SERVER_SHORT:
        // Only the low 16 bits are kept: 70000 is stored as 4464.
        write_raw<std::int16_t>(raw, static_cast<std::int16_t>(leading_int(number)));
        break;
    case COLUMN_FLOAT:
        write_raw<float>(raw, to_float(leading_double(number)));
        break;
    case COLUMN_DOUBLE:
        write_raw<double>(raw, leading_double(number));
        break;
    case COLUMN_INT64:
        write_raw<std::int64_t>(raw, leading_int64(number));
        break;
    default:
        break;
    }
}

bool raw_holds(std::span<const std::byte> raw, int type)
{
    return raw.size() >= static_cast<std::size_t>(column_element_size(type));
}

} // namespace

// Returns 1 when a value was shown and 0 when there was none to show. Width 0 leaves out
// untouched; an unknown type or too few bytes leave the expanded picture in it.
int s_getraw(std::string& out, std::string_view picture, std::span<const std::byte> raw,
             int width, int type)
{
    if (width == 0)
        return 0;
    const std::string expanded = expand_picture(picture);
    out = expanded;
    if (!is_known_type(type) || !raw_holds(raw, type))
        return 0;

    if (type == COLUMN_CHARS) {
        const std::string_view characters = field_characters(raw, width);
        std::size_t next = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Literals use up no characters of the value: "ABCD" in "XXX-XXX" shows "ABC-D" and
            // two blanks.
            if (is_character_position(expanded[i]))
                out[i] = next < characters.size() ? characters[next++] : ' ';
            else
                out[i] = fc_seven_bit(expanded[i]);
        }
        return 1;
    }
    if (type == COLUMN_DATE) {
        const KelDate date = read_raw<std::int32_t>(raw);
        // A zero date is an empty field: its pattern letters turn blank, the separators stay, and
        // the result is 0.
        if (date == 0) {
            for (char& c : out)
                c = (c == 'D' || c == 'M' || c == 'Y' || c == 'J') ? ' ' : fc_seven_bit(c);
            return 0;
        }
        out = KelDateToStr(date, expanded);
        return 1;
    }
    if (type == COLUMN_TIME) {
        out = KelTimeToStr(read_raw<std::int32_t>(raw), expanded);
        return 1;
    }
    show_number(out, expanded, print_value(raw, type), has_decimals(type));
    return 1;
}

int s_setraw(std::string_view text, std::string_view picture, std::span<std::byte> raw,
             int width, int type)
{
    if (width == 0 || !is_known_type(type) || !raw_holds(raw, type))
        return 0;
    const bool pick = picture.starts_with(pick_prefix);
    // Expansion would take the digit of a pick picture for a count and turn "_PickMD2" into
    // "_PickMDD", so these are kept as they are.
    const std::string expanded = pick ? std::string(picture) : expand_picture(picture);

    if (type == COLUMN_CHARS) {
        std::string value = pick ? std::string(text) : gather_characters(text, expanded);
        while (!value.empty()) {
            const unsigned char last = static_cast<unsigned char>(value.back());
            // Strips from the end blanks, control characters and bytes from 0x7F up; the same
            // characters inside the text stay.
            if (last > ' ' && last < 0x7F)
                break;
            value.pop_back();
        }
        store_characters(raw, width, value, character_field_limit);
        return 1;
    }
    if (type == COLUMN_DATE) {
        const KelDate date = KelStrToDate(text, expanded);
        // Written even when the text names no date, so the column is then cleared to 0 and the
        // result is 0. A bad time, below, returns before the write and leaves the old value.
        write_raw<std::int32_t>(raw, date);
        return date != 0 ? 1 : 0;
    }
    if (type == COLUMN_TIME) {
        const KelTime time = KelStrToTime(text, expanded);
        if (time == -1)
            return 0;
        write_raw<std::int32_t>(raw, time);
        return 1;
    }
    if (pick) {
        store_number(raw, type, text);
        // The number after the prefix says how many decimals the typed digits hold: "12345" with
        // "_PickMD2" is stored as 123.45. A count of zero or below changes nothing.
        if (type == COLUMN_DOUBLE && picture.starts_with(pick_decimals_prefix)) {
            const int shifts = std::min(leading_int(picture.substr(pick_decimals_prefix.size())),
                                        decimal_shift_limit);
            double value = read_raw<double>(raw);
            for (int i = 0; i < shifts; ++i)
                value /= 10;
            write_raw<double>(raw, value);
        }
        return 1;
    }
    store_number(raw, type, gather_number(text, expanded, has_decimals(type)));
    return 1;
}

std::string KelGetSimple(std::span<const std::byte> raw, int type, int width)
{
    if (type == COLUMN_CHARS) {
        // A negative width reads up to the NUL, as an unbounded "%.*s" would.
        const std::size_t limit = width < 0 ? raw.size()
                                            : std::min(static_cast<std::size_t>(width), raw.size());
        const char* data = reinterpret_cast<const char*>(raw.data());
        return std::string(data, std::find(data, data + limit, '\0'));
    }
    if (type == COLUMN_NONE || !is_known_type(type))
        return {};
    return print_value(raw, type);
}

void KelSetSimple(std::string_view text, std::span<std::byte> raw, int type, int width)
{
    if (!is_known_type(type) || !raw_holds(raw, type))
        return;
    if (type != COLUMN_CHARS) {
        // Dates and times are stored as the plain number in the text, so "2001005" is the stored
        // form of 5 January 2001 and is not parsed as a written date.
        store_number(raw, type, text);
        return;
    }
    if (width < 1)
        return;
    const std::size_t field = std::min(static_cast<std::size_t>(width), raw.size());
    store_characters(raw, width, text, field);
    if (width == 1 || field < 2)
        return;
    // Blanks that the cut left right before the end of the field go; a text that ended before
    // the field did keeps its own.
    for (std::size_t i = field - 2; i > 0 && raw[i] == std::byte {' '}; --i)
        raw[i] = std::byte {0};
}

int get_align(int type)
{
    switch (type) {
    case 100:
    case 101:
    case 102:
        return 4;
    case 103:
        return 2;
    case COLUMN_SHORT:
    case COLUMN_SERVER_SHORT:
        return 2;
    case COLUMN_INT:
    case COLUMN_LONG:
    case COLUMN_UNSIGNED_KEY_INT:
    case COLUMN_FLOAT:
    case COLUMN_DATE:
    case COLUMN_TIME:
    case COLUMN_SERVER_LONG:
        return 4;
    case COLUMN_DOUBLE:
    case COLUMN_INT64:
        return 8;
    default:
        // Types not listed may start at any offset; the result is never 0, so align_it can divide
        // by it.
        return 1;
    }
}

int align_it(int offset, int type)
{
    const std::int64_t alignment = get_align(type);
    // Rounds an offset from 0 up to the next multiple: 5 for a four-byte type gives (5 + 3) / 4 *
    // 4 = 8, and 8 stays 8. The 64-bit sum cannot overflow near the largest int.
    const std::int64_t raised = (static_cast<std::int64_t>(offset) + alignment - 1) / alignment
        * alignment;
    return static_cast<int>(raised);
}

int getmode(int type)
{
    switch (type) {
    case COLUMN_CHARS:
        return 0;
    case COLUMN_UNSIGNED_KEY_INT:
        return 1;
    case COLUMN_FLOAT:
    case COLUMN_DOUBLE:
        return 9;
    case COLUMN_INT:
    case COLUMN_SHORT:
    case COLUMN_LONG:
    case COLUMN_DATE:
    case COLUMN_TIME:
    case COLUMN_SERVER_SHORT:
    case COLUMN_SERVER_LONG:
    case COLUMN_INT64:
        return 8;
    default:
        return -1;
    }
}

// Tests bytes, not meaning: a numeric zero counts as empty, a field of blanks does not, and a
// buffer of no bytes does.
int is_empty(std::span<const std::byte> buffer)
{
    return std::all_of(buffer.begin(), buffer.end(), [](std::byte b) { return b == std::byte {0}; })
        ? 1
        : 0;
}

// Rounds halves away from zero, working on the fraction alone with one digit to spare. 2.678 to
// two decimals: the fraction scales to 678, adding 5 gives 683, dividing by 10 leaves 68, and the
// result is 2.68. Zero or negative decimals round to a whole number.
double KelRound(double value, int decimals)
{
    double whole = 0;
    const double fraction = std::modf(value, &whole);
    const double scale = decimals > 0 ? std::pow(10.0, decimals) : 1.0;
    const double scaled = scale * fraction * 10;
    // Beyond what an integer holds, the value has no digits left to round.
    if (!(std::fabs(scaled) < 9.0e18))
        return value;
    auto k = static_cast<std::int64_t>(scaled);
    // The fraction must be tested as well: for -0.4 the whole part is -0.0, which compares as not
    // below zero.
    if (whole >= 0 && fraction >= 0)
        k += 5;
    else
        k -= 5;
    k /= 10;
    return whole + static_cast<double>(k) / scale;
}
