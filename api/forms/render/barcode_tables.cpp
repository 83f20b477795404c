/*
 * Holds the constant data behind the barcode drawing and the lookups that give access to it. A
 * symbology is found by name, ignoring case, and its base then selects the element rows in which
 * single characters are looked up. Wide and narrow patterns are turned into bar and space flags
 * during compilation, and the Code 128 widths are checked then as well. The lookups hand out
 * pointers, views or references into these constants, so callers own nothing and the results stay
 * valid for the whole run. Most failed lookups give null or empty text, but the Code 128 width
 * lookup expects a value in range.
 */
#include "api/forms/render/barcode_tables.h"

#include <cctype>
#include <span>

namespace {

// After the name come the base that selects the element rows, the narrow and wide widths and two
// heights in inches, the start, middle and stop characters, and the option letters. Variants share
// a base: UPC-A is drawn from the EAN-13 rows. Their wide width is 0 because module drawing uses
// only the narrow one. Codabar has no start or stop here, so the data must bring its own. The
// planner compares the name "Code 39 Extended" exactly, so that spelling has to stay.
constexpr BarcodeSymbology symbologies[] = {
    {"Code 128", "Code 128", 0.01, 0, 0.3, 0.3, "", "", "", ""},
    {"Code 25I", "Code 25I", 0.015, 0.045, 0.3, 0.3, "^^", "", "$^", "EI"},
    {"Code 25I Checkdigit", "Code 25I", 0.015, 0.045, 0.3, 0.3, "^^", "", "$^", "MCEI"},
    {"Code 39", "Code 39", 0.015, 0.045, 0.3, 0.3, "*", "", "*", ""},
    {"Code 39 Extended", "Code 39", 0.015, 0.045, 0.3, 0.3, "*", "", "*", ""},
    {"Codabar", "Codabar", 0.015, 0.045, 0.3, 0.3, "", "", "", ""},
    {"UPC-A", "EAN-13", 0.01333, 0, 0.899, 0.966, "^", "|", "$", "12Be"},
    {"UPC-A Checkdigit", "EAN-13", 0.01333, 0, 0.899, 0.966, "^", "|", "$", "12MCBe"},
    {"EAN-13", "EAN-13", 0.01333, 0, 0.899, 0.966, "^", "|", "$", "13Be"},
    {"EAN-13 Checkdigit", "EAN-13", 0.01333, 0, 0.899, 0.966, "^", "|", "$", "13mCBe"},
};

// Flags of a pattern written as '0'/'1' text, the first character the highest flag.
constexpr std::uint16_t flags(std::string_view text)
{
    // "00110" gives 6. Leading zeros vanish in the number, so each element row also carries its
    // flag count.
    std::uint16_t value = 0;
    for (char c : text)
        value = static_cast<std::uint16_t>((value << 1) | (c == '1' ? 1 : 0));
    return value;
}

// Bar/space symbologies are written as their full element sequence, bars at the even
// places; the spaces get a final narrow gap between characters.
struct WideNarrow {
    // In the pattern '1' is a wide element and '0' a narrow one.
    char character;
    std::string_view elements;
};

constexpr BarcodeElement split_bars_and_spaces(WideNarrow row)
{
    // Code 39 '1', "100100001", splits into bars 10001 and spaces 0100. The shift at the end adds
    // the narrow gap and makes the spaces 01000, so both have five flags and can be read with one
    // count. This relies on patterns that begin and end with a bar. The even-parity field stays 0,
    // since only EAN-13 uses it.
    std::uint16_t bars = 0;
    std::uint16_t spaces = 0;
    int count = 0;
    for (std::size_t i = 0; i < row.elements.size(); ++i) {
        const int flag = row.elements[i] == '1' ? 1 : 0;
        if (i % 2 == 0) {
            bars = static_cast<std::uint16_t>((bars << 1) | flag);
            ++count;
        } else {
            spaces = static_cast<std::uint16_t>((spaces << 1) | flag);
        }
    }
    spaces = static_cast<std::uint16_t>(spaces << 1); // the gap
    return {row.character, bars, 0, spaces, count};
}

template <std::size_t N>
constexpr std::array<BarcodeElement, N> split_all(const WideNarrow (&rows)[N])
{
    // The array size follows the number of rows, so a new row needs no other change here.
    std::array<BarcodeElement, N> result {};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = split_bars_and_spaces(rows[i]);
    return result;
}

// Every row has nine elements, exactly three of them wide, so all characters come out equally
// wide. '*' is listed because it serves as start and stop. There are no lower-case letters; plain
// Code 39 data containing them skips those characters.
constexpr WideNarrow code39_rows[] = {
    {'0', "000110100"},
    {'1', "100100001"},
    {'2', "001100001"},
    {'3', "101100000"},
    {'4', "000110001"},
    {'5', "100110000"},
    {'6', "001110000"},
    {'7', "000100101"},
    {'8', "100100100"},
    {'9', "001100100"},
    {'A', "100001001"},
    {'B', "001001001"},
    {'C', "101001000"},
    {'D', "000011001"},
    {'E', "100011000"},
    {'F', "001011000"},
    {'G', "000001101"},
    {'H', "100001100"},
    {'I', "001001100"},
    {'J', "000011100"},
    {'K', "100000011"},
    {'L', "001000011"},
    {'M', "101000010"},
    {'N', "000010011"},
    {'O', "100010010"},
    {'P', "001010010"},
    {'Q', "000000111"},
    {'R', "100000110"},
    {'S', "001000110"},
    {'T', "000010110"},
    {'U', "110000001"},
    {'V', "011000001"},
    {'W', "111000000"},
    {'X', "010010001"},
    {'Y', "110010000"},
    {'Z', "011010000"},
    {'-', "010000101"},
    {'.', "110000100"},
    {' ', "011000100"},
    {'*', "010010100"},
    {'$', "010101000"},
    {'/', "010100010"},
    {'+', "010001010"},
    {'%', "000101010"},
};

// Every row has seven elements, two or three of them wide, so character widths differ: at 4 and 13
// dots, '0' takes 50 dots with its gap and 'A' takes 59.
constexpr WideNarrow codabar_rows[] = {
    {'0', "0000011"},
    {'1', "0000110"},
    {'2', "0001001"},
    {'3', "1100000"},
    {'4', "0010010"},
    {'5', "1000010"},
    {'6', "0100001"},
    {'7', "0100100"},
    {'8', "0110000"},
    {'9', "1001000"},
    {'-', "0001100"},
    {'$', "0011000"},
    {':', "1000101"},
    {'/', "1010001"},
    {'.', "1010100"},
    {'+', "0010101"},
    {'A', "0011010"},
    {'B', "0101001"},
    {'C', "0001011"},
    {'D', "0001110"},
};

constexpr auto code39_elements = split_all(code39_rows);
constexpr auto codabar_elements = split_all(codabar_rows);

// Interleaved 2 of 5: the wide flags of the five elements of each digit; the start and
// stop are written as two halves, each drawn interleaved with '^'.
constexpr BarcodeElement code25i_elements[] = {
    {'0', flags("00110"), 0, 0, 5},
    {'1', flags("10001"), 0, 0, 5},
    {'2', flags("01001"), 0, 0, 5},
    {'3', flags("11000"), 0, 0, 5},
    {'4', flags("00101"), 0, 0, 5},
    {'5', flags("10100"), 0, 0, 5},
    {'6', flags("01100"), 0, 0, 5},
    {'7', flags("00011"), 0, 0, 5},
    {'8', flags("10010"), 0, 0, 5},
    {'9', flags("01010"), 0, 0, 5},
    {'^', flags("00"), 0, 0, 2},
    {'$', flags("10"), 0, 0, 2},
};

// EAN-13 digits: odd parity (set A), even parity (set B), right-hand (set C) modules.
constexpr BarcodeElement ean13_elements[] = {
    {'0', flags("0001101"), flags("0100111"), flags("1110010"), 7},
    {'1', flags("0011001"), flags("0110011"), flags("1100110"), 7},
    {'2', flags("0010011"), flags("0011011"), flags("1101100"), 7},
    {'3', flags("0111101"), flags("0100001"), flags("1000010"), 7},
    {'4', flags("0100011"), flags("0011101"), flags("1011100"), 7},
    {'5', flags("0110001"), flags("0111001"), flags("1001110"), 7},
    {'6', flags("0101111"), flags("0000101"), flags("1010000"), 7},
    {'7', flags("0111011"), flags("0010001"), flags("1000100"), 7},
    {'8', flags("0110111"), flags("0001001"), flags("1001000"), 7},
    {'9', flags("0001011"), flags("0010111"), flags("1110100"), 7},
    {'^', flags("101"), flags("101"), flags("101"), 3},
    {'$', flags("101"), flags("101"), flags("101"), 3},
    {'|', flags("01010"), flags("01010"), flags("01010"), 5},
};

// Bases are compared exactly, unlike symbology names. One without element rows, such as Code 128,
// gives an empty span, so each character lookup for it returns null.
std::span<const BarcodeElement> elements_of(std::string_view base)
{
    if (base == "Code 39")
        return code39_elements;
    if (base == "Codabar")
        return codabar_elements;
    if (base == "Code 25I")
        return code25i_elements;
    if (base == "EAN-13")
        return ean13_elements;
    return {};
}

bool barcode_equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Unequal lengths settle it at once and keep the loop within both texts.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Indexed by character code, so the order is the meaning: 'a' (97) gives "+A" and '$' (36) gives
// "/D". The shift characters '$', '%', '/' and '+' are themselves written as pairs, so a single
// one in the result always begins a pair. Dropping an entry would still compile, but would move
// the later codes and leave the last one empty.
constexpr std::string_view full_ascii[128] = {
    "%U",
    "$A",
    "$B",
    "$C",
    "$D",
    "$E",
    "$F",
    "$G",
    "$H",
    "$I",
    "$J",
    "$K",
    "$L",
    "$M",
    "$N",
    "$O",
    "$P",
    "$Q",
    "$R",
    "$S",
    "$T",
    "$U",
    "$V",
    "$W",
    "$X",
    "$Y",
    "$Z",
    "%A",
    "%B",
    "%C",
    "%D",
    "%E",
    " ",
    "/A",
    "/B",
    "/C",
    "/D",
    "/E",
    "/F",
    "/G",
    "/H",
    "/I",
    "/J",
    "/K",
    "/L",
    "-",
    ".",
    "/O",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "/Z",
    "%F",
    "%G",
    "%H",
    "%I",
    "%J",
    "%V",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "%K",
    "%L",
    "%M",
    "%N",
    "%O",
    "%W",
    "+A",
    "+B",
    "+C",
    "+D",
    "+E",
    "+F",
    "+G",
    "+H",
    "+I",
    "+J",
    "+K",
    "+L",
    "+M",
    "+N",
    "+O",
    "+P",
    "+Q",
    "+R",
    "+S",
    "+T",
    "+U",
    "+V",
    "+W",
    "+X",
    "+Y",
    "+Z",
    "%P",
    "%Q",
    "%R",
    "%S",
    "%T",
};

// Indexed by the first digit of the number; a 'B' draws the matching left-hand digit in even
// parity. Every pattern begins with 'A', and all but the first have three 'B's. A first digit of 0
// keeps odd parity throughout and gives the same bars as UPC-A.
constexpr std::string_view parity_patterns[10] = {
    "AAAAAA",
    "AABABB",
    "AABBAB",
    "AABBBA",
    "ABAABB",
    "ABBAAB",
    "ABBBAA",
    "ABABAB",
    "ABABBA",
    "ABBABA",
};

// Turns each digit into a module count: "212222" gives six widths, 2, 1, 2, 2, 2 and 2, beginning
// with a bar.
constexpr code128::Widths w(std::string_view text)
{
    code128::Widths result {};
    result.count = static_cast<int>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        result.modules[i] = static_cast<std::uint8_t>(text[i] - '0');
    return result;
}

// The place in the table is the symbol value. Widths alternate between bar and space: value 0 has
// bars of 2 + 2 + 2 and spaces of 1 + 2 + 2, 11 modules in all. The last row, STOP, has a seventh
// width for its closing bar.
constexpr code128::Widths code128_widths[107] = {
    w("212222"),
    w("222122"),
    w("222221"),
    w("121223"),
    w("121322"),
    w("131222"),
    w("122213"),
    w("122312"),
    w("132212"),
    w("221213"),
    w("221312"),
    w("231212"),
    w("112232"),
    w("122132"),
    w("122231"),
    w("113222"),
    w("123122"),
    w("123221"),
    w("223211"),
    w("221132"),
    w("221231"),
    w("213212"),
    w("223112"),
    w("312131"),
    w("311222"),
    w("321122"),
    w("321221"),
    w("312212"),
    w("322112"),
    w("322211"),
    w("212123"),
    w("212321"),
    w("232121"),
    w("111323"),
    w("131123"),
    w("131321"),
    w("112313"),
    w("132113"),
    w("132311"),
    w("211313"),
    w("231113"),
    w("231311"),
    w("112133"),
    w("112331"),
    w("132131"),
    w("113123"),
    w("113321"),
    w("133121"),
    w("313121"),
    w("211331"),
    w("231131"),
    w("213113"),
    w("213311"),
    w("213131"),
    w("311123"),
    w("311321"),
    w("331121"),
    w("312113"),
    w("312311"),
    w("332111"),
    w("314111"),
    w("221411"),
    w("431111"),
    w("111224"),
    w("111422"),
    w("121124"),
    w("121421"),
    w("141122"),
    w("141221"),
    w("112214"),
    w("112412"),
    w("122114"),
    w("122411"),
    w("142112"),
    w("142211"),
    w("241211"),
    w("221114"),
    w("413111"),
    w("241112"),
    w("134111"),
    w("111242"),
    w("121142"),
    w("121241"),
    w("114212"),
    w("124112"),
    w("124211"),
    w("411212"),
    w("421112"),
    w("421211"),
    w("212141"),
    w("214121"),
    w("412121"),
    w("111143"),
    w("111341"),
    w("131141"),
    w("114113"),
    w("114311"),
    w("411113"),
    w("411311"),
    w("113141"),
    w("114131"),
    w("311141"),
    w("411131"),
    w("211412"),
    w("211214"),
    w("211232"),
    w("2331112"),
};

// Every symbol spans 11 modules (STOP 13) with an even number of bar modules: a slip in
// the table shows here rather than as an unreadable symbol.
constexpr bool code128_table_is_consistent()
{
    // Checks sums and counts only, so two swapped rows would still pass; the order has to be kept
    // by hand.
    for (int value = 0; value < 107; ++value) {
        const auto& symbol = code128_widths[value];
        int total = 0;
        int bars = 0;
        for (int i = 0; i < symbol.count; ++i) {
            total += symbol.modules[i];
            // Even places are the bars, since each symbol begins with one.
            if (i % 2 == 0)
                bars += symbol.modules[i];
        }
        const bool is_stop = value == code128::stop;
        if (total != (is_stop ? 13 : 11) || symbol.count != (is_stop ? 7 : 6))
            return false;
        if (!is_stop && bars % 2 != 0)
            return false;
    }
    return true;
}
// Evaluated by the compiler, so a failing table stops the build.
static_assert(code128_table_is_consistent());

} // namespace

// Returns a pointer into the constant table, or null for an unknown name. The row cannot be
// changed through it, so a caller that needs other lengths copies it first.
const BarcodeSymbology* find_barcode_symbology(std::string_view name)
{
    for (const auto& row : symbologies) {
        if (barcode_equal_ignoring_case(row.name, name))
            return &row;
    }
    return nullptr;
}

// Null means the character has no pattern in this base; the drawing loop then skips it. The
// character must match exactly, including its case.
const BarcodeElement* find_barcode_element(std::string_view base, char character)
{
    for (const auto& row : elements_of(base)) {
        if (row.character == character)
            return &row;
    }
    return nullptr;
}

std::string_view code39_full_ascii(unsigned char code)
{
    // Codes from 128 up give empty text, so such a character adds nothing to the barcode.
    return code < 128 ? full_ascii[code] : std::string_view {};
}

std::string_view ean13_parity(int first_digit)
{
    // Outside 0 to 9 the pattern is empty, which leaves the left-hand digits in odd parity.
    return first_digit >= 0 && first_digit <= 9 ? parity_patterns[first_digit] : "";
}

const code128::Widths& code128::widths(int value)
{
    // The value is used as an index without a check, so it must lie between 0 and 106.
    return code128_widths[value];
}
