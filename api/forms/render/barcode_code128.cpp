// Code 128: the set of each character chosen by a forward and a backward pass over the
// data, set C for runs of four digits or more, SHIFT for a lone character of the other of
// sets A and B, and a weighted mod-103 checksum.
#include "api/forms/render/barcode_encoders.h"
#include "api/forms/render/barcode_tables.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t max_data = 511;
constexpr char open_set = '\0';

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// 'A' only in set A (control codes), 'B' only in set B (lower case and the like), 'd' a
// digit, '?' either.
char character_class(unsigned char code)
{
    if (code < 32)
        return 'A';
    if (code >= 96)
        return 'B';
    if (is_digit(static_cast<char>(code)))
        return 'd';
    return '?';
}

std::size_t digit_run(std::string_view data, std::size_t from)
{
    std::size_t end = from;
    while (end < data.size() && is_digit(data[end]))
        ++end;
    return end - from;
}

// The forward pass fixes characters that force a set, marks digit runs as C and lets free
// characters keep the last forced set. Those still open, at the start or after a C block, take the
// set of the nearest forced character to their right, or A if there is none. "12345x" gives
// CCCCBB: the fifth digit is left over and follows the x.
std::vector<char> choose_sets(std::string_view data)
{
    std::vector<char> sets(data.size(), open_set);
    char remembered = open_set;
    for (std::size_t i = 0; i < data.size();) {
        const char kind = character_class(static_cast<unsigned char>(data[i]));
        if (kind == 'A' || kind == 'B') {
            sets[i++] = remembered = kind;
            continue;
        }
        if (kind == 'd' && digit_run(data, i) >= 4) {
            std::size_t end = i + 4;
            // Grows by pairs because a set C symbol holds two digits; an odd last digit stays
            // outside the block.
            while (end + 1 < data.size() && is_digit(data[end]) && is_digit(data[end + 1]))
                end += 2;
            std::fill(sets.begin() + static_cast<std::ptrdiff_t>(i),
                sets.begin() + static_cast<std::ptrdiff_t>(end), 'C');
            // Leaving set C takes a code symbol anyway, so characters after the block are free to
            // take the set needed next.
            remembered = open_set;
            i = end;
            continue;
        }
        sets[i++] = remembered;
    }
    remembered = 'A';
    for (std::size_t i = data.size(); i-- > 0;) {
        if (sets[i] == open_set)
            sets[i] = remembered;
        else if (sets[i] != 'C')
            remembered = sets[i];
    }
    return sets;
}

// Set A puts control codes at 64 to 95, so a tab becomes 73; other characters are offset by 32 in
// either set, so a lower-case a in set B becomes 65.
int value_in_set(unsigned char code, char set)
{
    if (set == 'A' && code < 32)
        return code + 64;
    return code - 32;
}

} // namespace

std::optional<std::vector<int>> code128_symbols(std::string_view data)
{
    // Past this check sets[0] is sure to exist.
    if (data.empty() || data.size() > max_data)
        return std::nullopt;
    for (char c : data) {
        if (static_cast<unsigned char>(c) > 127)
            return std::nullopt;
    }
    const std::vector<char> sets = choose_sets(data);
    char current = sets[0];
    std::vector<int> symbols {current == 'A' ? code128::start_a
            : current == 'B'                 ? code128::start_b
                                             : code128::start_c};
    for (std::size_t i = 0; i < data.size();) {
        const char set = sets[i];
        if (set != current) {
            const bool lone
                = current != 'C' && set != 'C' && i + 2 < data.size() && sets[i + 2] == current;
            if (lone) {
                symbols.push_back(code128::shift);
            } else {
                symbols.push_back(set == 'A' ? code128::code_a
                        : set == 'B'         ? code128::code_b
                                             : code128::code_c);
                // Only a code symbol changes the current set; SHIFT covers just the next symbol.
                current = set;
            }
        }
        if (set == 'C') {
            // Set C always covers whole pairs of digits.
            if (i + 1 >= data.size() || !is_digit(data[i + 1]))
                return std::nullopt;
            symbols.push_back((data[i] - '0') * 10 + (data[i + 1] - '0'));
            i += 2;
            continue;
        }
        symbols.push_back(value_in_set(static_cast<unsigned char>(data[i]), set));
        ++i;
    }
    // The start symbol and the one after it both weigh 1, later ones their place. For "1234", with
    // set C's standard start value 105, the sum is 105 + 12 + 34 * 2 = 185, and 185 mod 103 gives
    // 82.
    long long checksum = symbols[0];
    for (std::size_t place = 1; place < symbols.size(); ++place)
        checksum += static_cast<long long>(symbols[place]) * static_cast<long long>(place);
    symbols.push_back(static_cast<int>(checksum % 103));
    symbols.push_back(code128::stop);
    return symbols;
}

void draw_code128(
    BarPen& pen, std::string_view symbology, std::string_view data, const std::string* geometry)
{
    BarcodeSymbology row {};
    if (const BarcodeSymbology* table_row = find_barcode_symbology(symbology))
        row = *table_row;
    apply_barcode_geometry(row, geometry);
    const auto symbols = code128_symbols(data);
    if (!symbols)
        return;
    // Rounding the module once keeps bars and spaces in proportion: 0.0135 inch gives 4 dots, and
    // widths then follow from 4/300 inch.
    const long long module_dots = barcode_dots(row.narrow);
    const double module_inches = static_cast<double>(module_dots) / 300;
    // y grows downward, so bars stand on the baseline: at 2 inches with height 0.5 the top is 600
    // - 150 = 450 dots.
    const long long top = pen.baseline - barcode_dots(row.height2);
    const std::string height = format_inches(row.height2, 6, 3);
    std::array<std::string, 5> bar_widths; // by modules: a bar spans 1 to 4
    for (std::size_t modules = 1; modules < bar_widths.size(); ++modules)
        bar_widths[modules]
            = format_inches(module_inches * static_cast<double>(modules) + 0.0001, 7, 4);
    for (int value : *symbols) {
        const code128::Widths& widths = code128::widths(value);
        for (int i = 0; i < widths.count; i += 2) {
            const int bar = widths.modules[i];
            // Patterns alternate bar and space, starting with a bar; after an odd count's last bar
            // the pen still moves on by one module of space.
            const int space = i + 1 < widths.count ? widths.modules[i + 1] : 1;
            pen.bar(top, pen.x, height, bar_widths[static_cast<std::size_t>(bar)]);
            pen.x += (bar + space) * module_dots;
        }
    }
}
