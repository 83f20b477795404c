/*
 * Formats text into a std::string and scans fields out of a C string, both by walking a
 * printf-like format once from left to right. On output, read_conversion gathers the flags and
 * sizes, taking arguments itself for '*', and the conversion letter then picks the function that
 * writes; one ArgumentList hands the arguments out in order to both. On input, each conversion
 * lets the C library read a single field, and the position then moves on by a search for the
 * format's next character, not by how much was read.
 */
#include "base/formatter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions beyond this are held at it: a width from outside text must not make
// one conversion ask for gigabytes.
constexpr int max_field = 4096;

constexpr std::string_view null_text = "<NULL>";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// One parsed conversion, filled by read_conversion and only read by the put functions.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    // -1 stands for "not given". 'p' tests the width for it to choose its default, and a negative
    // precision means no limit for text and no least number of digits for integers.
    int width = -1;
    int precision = -1;
    // Only put_address looks at this, where 'l' selects the six-byte form.
    char size = 0;
};

// The value arrives in 64 bits and is clamped before it is narrowed, so 5000000000 becomes 4096
// instead of a wrapped int. The range is symmetric, which lets read_conversion negate a negative
// width without overflow.
int held_field(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, -max_field, max_field));
}

// Holding the value after each digit keeps the next step at 4096 * 10 + 9 at most, so a run of
// digits of any length cannot overflow: "99999" goes 9, 99, 999, 4096, 4096. All the digits are
// still consumed, and at ends on the first character that is not one.
int read_field(std::string_view format, std::size_t& at)
{
    int value = 0;
    for (; at < format.size() && is_digit(format[at]); ++at)
        value = std::min(value * 10 + (format[at] - '0'), max_field);
    return value;
}

// A count of zero or less adds nothing, so callers pass width minus length without checking which
// is larger.
void pad(std::string& out, int count, char c = ' ')
{
    if (count > 0)
        out.append(static_cast<std::size_t>(count), c);
}

// Text padded with blanks to the width, on the left unless left-aligned.
void put_padded(std::string& out, std::string_view text, const Conversion& c)
{
    // The length is held before it is narrowed to int. As no width exceeds max_field, a longer
    // text gives a fill of zero or less and is still written whole.
    const int fill = c.width - static_cast<int>(std::min<std::size_t>(text.size(), max_field));
    if (!c.left)
        pad(out, fill);
    out.append(text);
    if (c.left)
        pad(out, fill);
}

// An integer as the format language writes it: the sign or its place, the "0"/"0x" prefix of
// the alternate form, zero padding between prefix and digits, at least precision digits.
void put_number(std::string& out, std::uint64_t magnitude, bool negative, unsigned base, bool upper,
    bool is_signed, const Conversion& c)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Left alignment drops the '0' flag, since zeros behind the digits would change the number.
    const bool zero = c.zero && !c.left;
    // Starts as the width and loses the sign, the prefix and the digits; what remains is padding,
    // spent at one of three places below. For "%+06d" and 42 it is 6 - 1 - 0 - 2 = 3, which gives
    // "+00042". Without a width it is negative and pads nothing.
    int size = c.width;
    char sign = 0;
    if (is_signed) {
        if (negative)
            sign = '-';
        else if (c.plus)
            sign = '+';
        else if (c.space)
            sign = ' ';
    }
    if (sign)
        --size;
    // The prefix depends on the base alone and stays lower-case, so "%#X" of 255 gives "0xFF".
    const char* prefix = "";
    if (c.alternate && base == 16)
        prefix = "0x";
    else if (c.alternate && base == 8)
        prefix = "0";
    size -= static_cast<int>(std::strlen(prefix));

    // The longest case is a 64-bit value in octal, which takes 22 digits.
    char reversed[24];
    int count = 0;
    // The lowest digit comes out first, hence the reversed copy at the end. The body runs at least
    // once, so that 0 yields the digit '0'.
    do {
        reversed[count++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const int precision = std::max(c.precision, count);
    size -= precision;

    // Blanks go before the sign and prefix, zeros after them. Setting size to 0 once it is spent
    // turns the later pads into no-ops.
    if (!zero && !c.left) {
        pad(out, size);
        size = 0;
    }
    if (sign)
        out.push_back(sign);
    out.append(prefix);
    if (!c.left) {
        pad(out, size, '0');
        size = 0;
    }
    // Zeros demanded by the precision, apart from those of the width: "%.5d" of 42 adds 5 - 2 = 3
    // of them and prints "00042".
    pad(out, precision - count, '0');
    while (count > 0)
        out.push_back(reversed[--count]);
    pad(out, size);
}

// Reads four bytes without looking at the length; put_address checks it beforehand.
std::string ipv4_address(FormatArg::Bytes bytes)
{
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i)
            text.push_back('.');
        text += std::to_string(bytes[i]);
    }
    return text;
}

// Needs six bytes, which put_address has checked. Each byte gives two digits, the high half first,
// so 10 is written "0a".
std::string hardware_address(FormatArg::Bytes bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i)
            text.push_back(':');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

// Hands out each argument once, from left to right. A '*' draws from the same sequence as the
// conversions, so "%*d" takes the width first and the number second.
class ArgumentList {
public:
    explicit ArgumentList(FormatArgs args)
        : args_(args)
    {
    }
    // The next argument; a missing one past the last.
    FormatArg take() { return next_ < args_.size() ? args_[next_++] : FormatArg(); }

private:
    FormatArgs args_;
    std::size_t next_ = 0;
};

void put_text(
    std::string& out, const FormatArg& arg, const FormatTextCallback& callback, const Conversion& c)
{
    // A wrong kind of argument returns before any padding, so not even the width is filled.
    if (!arg.is_text())
        return;
    // Declared out here because text may point into it until put_padded has copied the characters.
    std::optional<std::string> translated;
    std::string_view text = null_text;
    // A null text skips the callback, which therefore never has to deal with one.
    if (arg.text_data()) {
        text = arg.text();
        if (callback) {
            translated = callback(text);
            text = translated ? std::string_view(*translated) : null_text;
        }
    }
    // The cut comes after the choice of text and applies to the null text too: "%.3s" of a null
    // text prints "<NU".
    if (c.precision >= 0)
        text = text.substr(0, static_cast<std::size_t>(c.precision));
    put_padded(out, text, c);
}

void put_integer(std::string& out, const FormatArg& arg, char letter, const Conversion& c)
{
    if (!arg.is_numeric())
        return;
    // Every integer argument is one 32-bit word.
    const auto word = static_cast<std::uint32_t>(arg.integer());
    switch (letter) {
    case 'd':
    case 'i': {
        const auto value = static_cast<std::int32_t>(word);
        // Widened to 64 bits before the negation, because -2147483648 has no positive counterpart
        // in 32 bits.
        const auto magnitude
            = static_cast<std::uint64_t>(value < 0 ? -static_cast<std::int64_t>(value) : value);
        put_number(out, magnitude, value < 0, 10, false, true, c);
        return;
    }
    case 'u':
        put_number(out, word, false, 10, false, false, c);
        return;
    case 'o':
        put_number(out, word, false, 8, false, false, c);
        return;
    case 'x':
    case 'X':
        put_number(out, word, false, 16, letter == 'X', false, c);
        return;
    case 'p': {
        // Only an address keeps all its 64 bits; a plain number is cut to its low 32 bits as for
        // the other letters.
        const std::uint64_t value
            = arg.is_address() ? static_cast<std::uint64_t>(arg.integer()) : word;
        Conversion pointer = c;
        // The default applies only when no width was given: 0x1234 prints as "00001234". An
        // address of more than 8 digits is printed in full, as a width never cuts.
        if (pointer.width == -1) {
            pointer.width = 8;
            pointer.zero = true;
        }
        put_number(out, value, false, 16, false, false, pointer);
        return;
    }
    }
}

void put_address(std::string& out, const FormatArg& arg, char letter, const Conversion& c)
{
    const FormatArg::Bytes bytes = arg.bytes();
    // The size letter alone decides between the two kinds of address. Too few bytes print nothing,
    // and bytes beyond those needed are ignored.
    if (c.size == 'l') {
        if (bytes.size() >= 6)
            put_padded(out, hardware_address(bytes, letter == 'A'), c);
        return;
    }
    if (bytes.size() >= 4)
        put_padded(out, ipv4_address(bytes), c);
}

// The flags, width, precision and size letter of a conversion; at is just past the '%' and
// ends on the conversion letter (or the end of the format).
Conversion read_conversion(std::string_view format, std::size_t& at, ArgumentList& args)
{
    Conversion c;
    // Flags may come in any order and may repeat. A leading '0' is always taken here as a flag, so
    // "%08d" sets zero and then reads the width 8.
    for (; at < format.size(); ++at) {
        const char flag = format[at];
        if (flag == '-')
            c.left = true;
        else if (flag == '+')
            c.plus = true;
        else if (flag == ' ')
            c.space = true;
        else if (flag == '#')
            c.alternate = true;
        else if (flag == '0')
            c.zero = true;
        else
            break;
    }
    if (at < format.size() && is_digit(format[at])) {
        c.width = read_field(format, at);
    } else if (at < format.size() && format[at] == '*') {
        ++at;
        // The argument is used up even when it is not a number, so the later conversions keep
        // their own arguments.
        const FormatArg arg = args.take();
        if (arg.is_numeric()) {
            c.width = held_field(arg.integer());
            // A width argument of -6 means left-aligned in 6 characters.
            if (c.width < 0) {
                c.width = -c.width;
                c.left = true;
            }
        }
    }
    if (at < format.size() && format[at] == '.') {
        ++at;
        if (at < format.size() && is_digit(format[at])) {
            c.precision = read_field(format, at);
        } else if (at < format.size() && format[at] == '*') {
            ++at;
            const FormatArg arg = args.take();
            if (arg.is_numeric())
                c.precision = held_field(arg.integer());
        }
        // Once a '.' has been seen the precision counts as given. "%.s", or a '*' with a negative
        // or unusable argument, ends at 0 and prints none of the text.
        c.precision = std::max(c.precision, 0);
    }
    // One size letter at most is taken. In "%lld" the second 'l' becomes the conversion letter, so
    // "%l" is printed and the 'd' follows as plain text.
    if (at < format.size() && (format[at] == 'h' || format[at] == 'l' || format[at] == 'L'))
        c.size = format[at++];
    return c;
}

// One conversion of zun_sscanf handed to the C library. inside is what stood between '%' and
// the letter; the conversion text is built only from its width and size letters, so nothing
// of the caller's format reaches the C library, and text is read into a buffer as long as the
// input, so no width can overrun it.
void scan_field(std::string_view input, char letter, std::string_view inside, char follower,
    const ScanTarget& target)
{
    std::size_t at = 0;
    bool has_width = false;
    std::size_t width = 0;
    for (; at < inside.size() && is_digit(inside[at]); ++at) {
        has_width = true;
        // A width past the input's length reads the same as the length; holding it there keeps
        // the number small.
        width = std::min(width * 10 + static_cast<std::size_t>(inside[at] - '0'), input.size() + 1);
    }
    // half selects the 16-bit reads of 'd' and 'u', wide the double of 'f'. An 'l' on an integer
    // is accepted and still reads an int.
    bool half = false;
    bool wide = false;
    for (; at < inside.size() && (inside[at] == 'h' || inside[at] == 'l'); ++at) {
        half = half || inside[at] == 'h';
        wide = wide || inside[at] == 'l';
    }
    // Anything else (a flag, a second letter) makes the C library refuse the conversion.
    if (at != inside.size())
        return;

    // The C library reads a NUL-terminated text.
    const std::string text(input);
    std::string conversion = "%";
    if (has_width)
        conversion += std::to_string(width);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The C library stores through the pointer by the size named in the conversion, so each
    // variable's type has to match its letters: short for "hd", unsigned short for "hu", double
    // for "lf". A result other than 1 means nothing was read, and the target stays as zun_sscanf
    // cleared it.
    switch (letter) {
    case 'd':
        if (half) {
            short value = 0;
            if (std::sscanf(text.c_str(), (conversion + "hd").c_str(), &value) == 1)
                target.set_integer(value);
        } else {
            int value = 0;
            if (std::sscanf(text.c_str(), (conversion + "d").c_str(), &value) == 1)
                target.set_integer(value);
        }
        return;
    case 'u':
        if (half) {
            unsigned short value = 0;
            if (std::sscanf(text.c_str(), (conversion + "hu").c_str(), &value) == 1)
                target.set_integer(value);
        } else {
            unsigned value = 0;
            if (std::sscanf(text.c_str(), (conversion + "u").c_str(), &value) == 1)
                target.set_integer(value);
        }
        return;
    case 'f':
        if (wide) {
            double value = 0;
            if (std::sscanf(text.c_str(), (conversion + "lf").c_str(), &value) == 1)
                target.set_number(value);
        } else {
            float value = 0;
            if (std::sscanf(text.c_str(), (conversion + "f").c_str(), &value) == 1)
                target.set_number(value);
        }
        return;
    case 'c':
    case 's': {
        // One byte more than the input for the terminator. The zero fill matters for 'c', which
        // stores characters without ending them.
        std::string buffer(text.size() + 1, '\0');
        // With a follower such as ':' the set "[^:]" reads up to that character and, unlike "s",
        // accepts blanks: "%s:" on "a b:c" stores "a b". A follower of ']' works as well, since C
        // takes a ']' right after '^' as a member of the set.
        if (letter == 'c')
            conversion += "c";
        else if (follower != '\0' && follower != ' ' && follower != '%')
            conversion += std::string("[^") + follower + "]";
        else
            conversion += "s";
        if (std::sscanf(text.c_str(), conversion.c_str(), buffer.data()) == 1)
            target.set_text(buffer.c_str());
        return;
    }
    }
#pragma GCC diagnostic pop
}

} // namespace

int zun_vsprintf(
    const FormatTextCallback& callback, std::string& out, const char* format, FormatArgs args)
{
    // Neither format nor a text argument may point into out, whose content is dropped here before
    // they are read.
    out.clear();
    if (!format)
        return 0;
    const std::string_view text = format;
    ArgumentList list(args);
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '%') {
            out.push_back(text[at++]);
            continue;
        }
        ++at;
        const Conversion c = read_conversion(text, at, list);
        // The format ended inside a conversion. Only the '%' is printed, so "50%" comes out
        // unchanged, while flags and widths read after it are lost.
        if (at >= text.size()) {
            out.push_back('%');
            break;
        }
        const char letter = text[at++];
        switch (letter) {
        case 'c': {
            const FormatArg arg = list.take();
            // The string is built by count, so character 0 is written and counted like any other.
            if (arg.is_numeric())
                put_padded(out, std::string(1, static_cast<char>(arg.integer())), c);
            break;
        }
        case 's':
            put_text(out, list.take(), callback, c);
            break;
        case 'n':
            // Counts what stands in out at this moment, padding included.
            if (int* count = list.take().count_target())
                *count = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
            break;
        case 'a':
        case 'A':
            put_address(out, list.take(), letter, c);
            break;
        case '%':
            out.push_back('%');
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
            put_integer(out, list.take(), letter, c);
            break;
        default:
            out.push_back('%');
            out.push_back(letter);
            break;
        }
    }
    return static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
}

int zun_sscanf(const char* input, const char* format, ScanTargets targets)
{
    if (!input || !format)
        return 0;
    const std::string_view in = input;
    const std::string_view form = format;
    std::size_t at = 0;
    std::size_t f = 0;
    std::size_t next_target = 0;
    int count = 0;
    // The scan also ends when the input is used up; conversions after that are not counted, and
    // their targets keep their former values.
    while (f < form.size() && at < in.size()) {
        if (form[f] != '%') {
            if (form[f] != in[at])
                break;
            ++f;
            ++at;
            continue;
        }
        // Whatever stands between the '%' and the first of these letters becomes inside, and
        // scan_field judges whether it is usable.
        const std::size_t letter = form.find_first_of("dfuscDT", f + 1);
        if (letter == std::string_view::npos)
            break;
        const std::string_view inside = form.substr(f + 1, letter - f - 1);
        f = letter + 1;
        const char follower = f < form.size() ? form[f] : '\0';
        // A suppressed conversion takes no target and reads nothing, but still moves the input on
        // below.
        if (inside.find('*') == std::string_view::npos) {
            ++count;
            if (next_target < targets.size()) {
                const ScanTarget& target = targets[next_target++];
                // Cleared before the read, so a field that cannot be read leaves an empty target
                // and not an old value. Such a field is counted all the same.
                target.clear();
                if (form[letter] != 'D' && form[letter] != 'T')
                    scan_field(in.substr(at), form[letter], inside, follower, target);
            }
        }
        // The input resynchronises on the format character after the conversion, however
        // much the conversion read.
        const std::size_t next = follower == '\0' ? std::string_view::npos : in.find(follower, at);
        // The follower itself is not consumed; the next pass compares it as a literal. For "%d:%d"
        // on "12ab:7" the first conversion reads 12, the search skips "ab" to the ':', and the
        // second reads 7.
        at = next == std::string_view::npos ? in.size() : next;
    }
    return count;
}
