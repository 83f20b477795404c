// POSTNET: five full or half bars per digit between two full frame bars, with a mod-10 check
// digit; a 9-digit ZIP code takes the delivery point, given or derived from an address line.
#include "api/forms/render/barcode_encoders.h"

#include <cctype>

namespace {

// Bar sizes are in inches, the two pitches in dots. The full bar comes to 37 dots and the half bar
// to 15.
constexpr double full_bar = 0.125;
constexpr double half_bar = 0.05;
constexpr double postnet_bar_width = 0.02;
constexpr long long postnet_pitch = 13;
constexpr long long condensed_pitch = 12;
constexpr std::size_t max_digits = 255;

// The digits that get a full bar at each of the five places.
constexpr std::string_view full_bar_digits[5] = {"7890", "4560", "2369", "1358", "1247"};

bool postnet_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    // isalpha is undefined for negative values, so the character is made unsigned first.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The house number part of a street line: the text before the street name, less a trailing
// ordinal ("21ST") that belongs to the street.
std::string house_number_part(std::string line)
{
    // Expects upper-case text. The street starts at the first blank followed by a letter, so "123
    // MAIN ST" gives "123". For "123 21ST ST" the cut leaves "123 21ST", whose ordinal is then
    // dropped. Without such a blank the last word is taken as the street: "123 45" gives "123",
    // and a single word gives nothing.
    std::size_t street = std::string::npos;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i - 1] == ' ' && is_letter(line[i])) {
            street = i - 1;
            break;
        }
    }
    if (street == std::string::npos) {
        const std::size_t last_blank = line.rfind(' ');
        line.resize(last_blank == std::string::npos ? 0 : last_blank);
        return line;
    }
    line.resize(street);
    const bool ordinal = line.size() >= 3 && postnet_is_digit(line[line.size() - 3])
        && (ends_with(line, "ST") || ends_with(line, "ND") || ends_with(line, "RD")
            || ends_with(line, "TH"));
    if (ordinal) {
        const std::size_t blank = line.rfind(' ');
        line.resize(blank == std::string::npos ? 0 : blank);
    }
    return line;
}

// Blanks every word that holds a '/': a fraction is never the house number.
void blank_fractions(std::string& text)
{
    // Blanks replace the word one for one, so the length stays the same and the search can go on
    // from slash + 1.
    for (std::size_t slash = text.find('/'); slash != std::string::npos;
         slash = text.find('/', slash + 1)) {
        std::size_t from = slash;
        while (from > 0 && text[from - 1] != ' ')
            --from;
        std::size_t to = slash;
        while (to < text.size() && text[to] != ' ')
            ++to;
        text.replace(from, to - from, to - from, ' ');
    }
}

} // namespace

std::string postnet_delivery_point(std::string_view address_line)
{
    // "123 1/2 Main St" goes through "123 1/2" and "123" to "23". The upper-casing has to come
    // first because BOX and the ordinal endings are compared in capitals.
    std::string line(address_line);
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::size_t box = line.find("BOX");
    // Only a line that starts with a letter counts as a box address: "PO BOX 1234" gives "34",
    // while "12 BOXWOOD LN" keeps its house number 12.
    if (box != std::string::npos && !line.empty() && is_letter(line[0]))
        line.erase(0, box + 3);
    else
        line = house_number_part(std::move(line));

    blank_fractions(line);
    for (char& c : line) {
        if (!postnet_is_digit(c))
            c = ' ';
    }
    const std::size_t end = line.find_last_not_of(' ');
    // No digits left gives "99"; a one-digit number gets a leading zero, so 7 gives "07".
    if (end == std::string::npos)
        return "99";
    std::size_t start = end + 1;
    while (start > 0 && postnet_is_digit(line[start - 1]))
        --start;
    const std::size_t count = end + 1 - start;
    if (count == 1)
        return std::string("0") + line[end];
    return line.substr(end - 1, 2);
}

std::string postnet_digits(std::string_view data, const std::string* delivery_point)
{
    std::string digits;
    for (char c : data) {
        // Anything but a digit is dropped, so "12345-6789" counts as nine digits.
        if (!postnet_is_digit(c))
            continue;
        if (digits.size() == max_digits)
            return {};
        digits += c;
    }
    if (digits.size() != 5 && digits.size() != 9)
        return {};
    // A 5-digit code ignores the delivery point. For nine digits a two-digit text is used as it
    // stands, and other text is read as an address line.
    if (digits.size() == 9 && delivery_point && !delivery_point->empty()) {
        const std::string& given = *delivery_point;
        if (given.size() == 2 && postnet_is_digit(given[0]) && postnet_is_digit(given[1]))
            digits += given;
        else
            digits += postnet_delivery_point(given);
    }
    int sum = 0;
    for (char c : digits)
        sum += c - '0';
    // Brings the digit sum up to a multiple of ten: 12345 sums to 15 and gets 5. The outer
    // remainder turns 10 into 0 when the sum is already a multiple.
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    return digits;
}

void draw_postnet(
    BarPen& pen, std::string_view data, const std::string* delivery_point, bool condensed)
{
    const std::string digits = postnet_digits(data, delivery_point);
    if (digits.empty())
        return;
    // Only the spacing changes in condensed form; the bars keep their width and height.
    const long long step = condensed ? condensed_pitch : postnet_pitch;
    const std::string width = format_inches(postnet_bar_width, 6, 3);
    const std::string full_text = format_inches(full_bar, 6, 3);
    const std::string half_text = format_inches(half_bar, 6, 3);
    const auto draw_bar = [&](bool full) {
        pen.bar(pen.baseline - barcode_dots(full ? full_bar : half_bar), pen.x,
            full ? full_text : half_text, width);
        pen.x += step;
    };
    draw_bar(true);
    for (char digit : digits) {
        // Each digit is in exactly two of the five sets and so gets two full bars: 1 is half,
        // half, half, full, full.
        for (std::string_view set : full_bar_digits)
            draw_bar(set.find(digit) != std::string_view::npos);
    }
    draw_bar(true);
}
