/*
 * Tests bar code drawing from the words of a barcode command down to single bars. Most tests draw
 * into a list of bars and read it back, as decoded symbols, narrow and wide elements, modules or
 * bar heights; others call the encoders directly and compare digits, symbol values or element
 * strings. Positions are worked out on a grid of 300 dots to the inch and compared in thousandths
 * of an inch. Drawing functions outlive the call that installs them, so the fixture resets the
 * state after each test.
 */
#include "api/forms/render/barcode.h"
#include "api/forms/render/barcode_encoders.h"
#include "api/forms/render/barcode_tables.h"
#include "barcode_test_support.h"

#include <gtest/gtest.h>

namespace {

class Barcode : public ::testing::Test {
protected:
    // The last test installs drawing functions that hold references to its own local counters;
    // they must not be called once that test is over.
    void TearDown() override { barcode_reset(); }
};

// The full-ASCII reading of Code 39 character pairs, from the extension's ranges.
std::string full_ascii_text(std::string_view pairs)
{
    std::string text;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const char shift = pairs[i];
        // A shift character with nothing after it stands for itself, which also keeps the read of
        // the next letter inside the text.
        if (std::string_view("$%/+").find(shift) == std::string_view::npos
            || i + 1 == pairs.size()) {
            text += shift;
            continue;
        }
        const char letter = pairs[++i];
        // The distance from 'A' indexes the range the shift character picks: "+A" is 'a', "$A" is
        // character 1, "/A" is '!'. The '%' pairs are split into runs of five letters, so "%F" (n
        // = 5) is ';' and "%K" (n = 10) is '['; from U on each letter has a character of its own.
        const int n = letter - 'A';
        if (shift == '$')
            text += static_cast<char>(n + 1);
        else if (shift == '+')
            text += static_cast<char>('a' + n);
        else if (shift == '/')
            text += letter == 'Z' ? ':' : static_cast<char>('!' + n);
        else if (letter <= 'E')
            text += static_cast<char>(27 + n);
        else if (letter <= 'J')
            text += static_cast<char>(';' + n - 5);
        else if (letter <= 'O')
            text += static_cast<char>('[' + n - 10);
        else if (letter <= 'T')
            text += static_cast<char>('{' + n - 15);
        else
            text += letter == 'U' ? '\0' : letter == 'V' ? '@' : letter == 'W' ? '`' : '\x7f';
    }
    return text;
}

std::string plan_elements(std::string_view symbology, std::string_view data)
{
    const auto plan = plan_table_symbology(*find_barcode_symbology(symbology), data);
    return plan ? plan->elements : "<none>";
}

TEST_F(Barcode, DecodesAsThePublishedExamples)
{
    struct Case {
        std::string symbology;
        std::string data;
        std::string type;
        std::string decoded;
    };
    // The "Checkdigit" rows take the data without its last digit and add it: 03600029145 gives a
    // sum of 3 * 14 + 16 = 58, so 2 follows. Code 25I encodes digits in pairs, so 12345 gains a
    // leading zero, while 123 with its check digit 6 is even already.
    const Case cases[] = {
        {"UPC-A Checkdigit", "03600029145", "UPC-A", "036000291452"},
        {"UPC-A", "036000291452", "UPC-A", "036000291452"},
        {"EAN-13 Checkdigit", "400638133393", "EAN-13", "4006381333931"},
        {"EAN-13", "5901234123457", "EAN-13", "5901234123457"},
        {"Code 39", "CODE-39 $/+%.", "CODE-39", "CODE-39 $/+%."},
        {"Codabar", "A40156B", "Codabar", "A40156B"},
        {"Code 25I", "1234567895", "I2/5", "1234567895"},
        {"Code 25I", "12345", "I2/5", "012345"},
        {"Code 25I Checkdigit", "123", "I2/5", "1236"},
        {"Code 128", "Wikipedia", "CODE-128", "Wikipedia"},
        {"Code 128", "ab1234cd", "CODE-128", "ab1234cd"},
        {"Code 128", "12345", "CODE-128", "12345"},
        {"Code 128", "RJ\x01\x02 tab\t{~}", "CODE-128", "RJ\x01\x02 tab\t{~}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbology + " " + c.data);
        const auto symbols = decode_bars(draw_barcode({"barcode", c.symbology, c.data}));
        // Stops the test here when nothing decodes, before symbols[0] is read.
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].type, c.type);
        EXPECT_EQ(symbols[0].data, c.decoded);
    }
}

TEST_F(Barcode, Code39ExtendedCarriesFullAscii)
{
    const std::string text = "Hello, World! a@[~]\x7f";
    const auto extended = decode_bars(draw_barcode({"barcode", "Code 39 Extended", text}));
    ASSERT_EQ(extended.size(), 1u);
    // The decoder gives the shift pairs as they stand in the bars, so they are turned back into
    // text before the comparison.
    EXPECT_EQ(full_ascii_text(extended[0].data), text);
    // The length is given because the text ends in a NUL of its own: 'a' becomes +A, '@' becomes
    // %V and NUL becomes %U, between the start and stop stars.
    EXPECT_EQ(plan_elements("Code 39 Extended", std::string("a@\0", 3)), "*+A%V%U*");
    // Plain Code 39 has no lower case: the letter is left out.
    EXPECT_EQ(narrow_wide(draw_barcode({"barcode", "Code 39", "aA"}), 8),
        narrow_wide(draw_barcode({"barcode", "Code 39", "A"}), 8));
}

TEST_F(Barcode, TableDrivenPaddingAndCheckDigits)
{
    // Short data is filled with zeros on the left to 11 digits before the check digit is worked
    // out: the 1 weighs 3, and 7 brings the sum to 10.
    EXPECT_EQ(plan_elements("UPC-A Checkdigit", "1"), "^000000|000017$");
    // Of data that is too long the last 11 digits count, here 45678901234, with check digit 3.
    EXPECT_EQ(plan_elements("UPC-A Checkdigit", "12345678901234"), "^456789|012343$");
    EXPECT_EQ(plan_elements("UPC-A", "1"), "^000000|000001$");
    // The leading 4 has no element of its own; only the other twelve digits appear.
    EXPECT_EQ(plan_elements("EAN-13 Checkdigit", "400638133393"), "^006381|333931$");
    EXPECT_EQ(plan_elements("Code 25I", "123"), "^^0123$^");
    EXPECT_EQ(plan_elements("Code 25I Checkdigit", "123"), "^^1236$^");
    // Here the check digit 8 makes five digits, so the zero is put in front after it is added.
    EXPECT_EQ(plan_elements("Code 25I Checkdigit", "1234"), "^^012348$^");

    const auto ean = plan_table_symbology(*find_barcode_symbology("EAN-13"), "4006381333931");
    ASSERT_TRUE(ean);
    EXPECT_EQ(ean->elements, "^006381|333931$");
    // The first digit, 4, is carried by the choice between the A and B patterns for the six digits
    // of the left half.
    EXPECT_EQ(ean->parity, "ABAABB");
}

TEST_F(Barcode, BarsAndSpacesFollowTheStandardPatterns)
{
    // Narrow 4 dots, wide 13 dots at the rows' default geometry.
    const std::string star = "nwnnwnwnn";
    // Empty data still draws the start and stop characters, with one narrow gap between them. The
    // 8 passed here lies between the two element widths of 4 and 13 dots.
    EXPECT_EQ(narrow_wide(draw_barcode({"barcode", "Code 39", ""}), 8), star + "n" + star);
    EXPECT_EQ(narrow_wide(draw_barcode({"barcode", "Codabar", "A1B"}), 8),
        "nnwwnwn"
        "n"
        "nnnnwwn"
        "n"
        "nwnwnnw");
    // Start, the pair 1/2 (bars of 1 interleaved with spaces of 2), stop.
    EXPECT_EQ(narrow_wide(draw_barcode({"barcode", "Code 25I", "12"}), 8),
        "nnnn"
        "wnnwnnnnww"
        "wnn");
}

TEST_F(Barcode, BarGeometryOnTheDotGrid)
{
    // Two stars of five bars each make the ten bars. The second bar begins 4 + 13 = 17 dots after
    // the first, at dot 317, which is 1056.67 thousandths and reads as 1057, just as dot 300 reads
    // as 1001.
    const auto bars = draw_barcode({"barcode", "Code 39", ""}, 1.0, 1.0);
    ASSERT_EQ(bars.size(), 10u);
    const DrawnBar expected[] = {
        {701, 1001, " 0.300", " 0.0133"},
        {701, 1057, " 0.300", " 0.0133"},
        {701, 1084, " 0.300", " 0.0433"},
        {701, 1141, " 0.300", " 0.0433"},
        {701, 1197, " 0.300", " 0.0133"},
    };
    // Only the first star is compared; the index is printed to tell which bar failed.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(bars[i].top, expected[i].top) << i;
        EXPECT_EQ(bars[i].left, expected[i].left) << i;
        EXPECT_EQ(bars[i].height, expected[i].height) << i;
        EXPECT_EQ(bars[i].width, expected[i].width) << i;
    }
    // The geometry word replaces narrow, wide, height and height2 in that order.
    const auto custom = draw_barcode({"barcode", "Code 39", "", "0.02 0.06 0.5"}, 1.0, 1.0);
    ASSERT_EQ(custom.size(), 10u);
    EXPECT_EQ(custom[0].width, " 0.0200");
    EXPECT_EQ(custom[2].width, " 0.0600");
    EXPECT_EQ(custom[0].height, " 0.300"); // every bar is a long one: height2
    EXPECT_EQ(custom[0].top, 701);
}

TEST_F(Barcode, UpcModulesAndBarHeights)
{
    // The data is filled up to 000000000017: six left-hand zeros, then four right-hand zeros, the
    // 1 and the check digit 7. With guards of 3, 5 and 3 modules and 7 for each digit that is 95
    // modules.
    const auto bars = draw_barcode({"barcode", "UPC-A Checkdigit", "1"}, 2.0, 1.0);
    const std::string left_zero = "0001101";
    const std::string right_zero = "1110010";
    std::string expected = "101";
    for (int i = 0; i < 6; ++i)
        expected += left_zero;
    expected += "01010";
    for (int i = 0; i < 4; ++i)
        expected += right_zero;
    expected += "1100110"
                "1000100"
                "101"; // right-hand 1 and 7
    EXPECT_EQ(modules(bars, 4), expected);

    // Long bars: the guards and the first and last digits; all hang from one top edge.
    std::string heights;
    for (const DrawnBar& bar : bars) {
        // Any other height shows as '?', so the comparison below fails with the place visible.
        heights += bar.height == " 0.966" ? 'L' : bar.height == " 0.899" ? 's' : '?';
        EXPECT_EQ(bar.top, barcode_thou(600 - 289));
    }
    // Each digit has two bars, so the groups are guard, first digit, five digits, middle guard,
    // five digits, last digit, guard.
    EXPECT_EQ(heights,
        "LL"
        "LL"
        "ssssssssss"
        "LL"
        "ssssssssss"
        "LL"
        "LL");
}

TEST_F(Barcode, Code128ChoosesItsSets)
{
    // A refusal reads as an empty list, so a size check must come before symbols are picked out of
    // it where the data might be refused.
    const auto symbols
        = [](std::string_view data) { return code128_symbols(data).value_or(std::vector<int> {}); };
    // Lower case in set B, the four digits in set C, back to B.
    auto mixed = symbols("ab1234cd");
    ASSERT_EQ(mixed.size(), 11u);
    // The last two symbols, checksum and stop, are left out of the comparison. A set B value is
    // the character code less 32, so 'a' (97) is 65; a set C value is the pair of digits itself.
    EXPECT_EQ(std::vector<int>(mixed.begin(), mixed.end() - 2),
        (std::vector<int> {
            code128::start_b, 65, 66, code128::code_c, 12, 34, code128::code_b, 67, 68}));
    // Five digits: four in set C, the fifth in set A after CODE A.
    auto digits = symbols("12345");
    EXPECT_EQ(std::vector<int>(digits.begin(), digits.end() - 2),
        (std::vector<int> {code128::start_c, 12, 34, code128::code_a, 21}));
    // Control characters start in set A.
    EXPECT_EQ(symbols("\x01\x02")[0], code128::start_a);
    // A lone set-A character between set-B ones whose set returns two places on: SHIFT.
    auto shifted = symbols("a\x01"
                           "bc");
    // SHIFT holds for one symbol only, so no return to set B follows it. In set A a control
    // character is its code plus 64, hence 65 for character 1. The literal is split in two because
    // b and c would otherwise be read as more hex digits of the escape.
    EXPECT_EQ(std::vector<int>(shifted.begin(), shifted.end() - 2),
        (std::vector<int> {code128::start_b, 65, code128::shift, 65, 66, 67}));
    // The checksum: START weighted 1, then each symbol by its place, mod 103.
    auto wikipedia = symbols("Wikipedia");
    EXPECT_EQ(wikipedia[wikipedia.size() - 2], 88);
    EXPECT_EQ(wikipedia.back(), code128::stop);
}

TEST_F(Barcode, Code128RefusesWhatItCannotEncode)
{
    EXPECT_FALSE(code128_symbols(""));
    EXPECT_FALSE(code128_symbols("caf\xe9"));
    // The longest text taken is 511 characters; one more is refused.
    EXPECT_TRUE(code128_symbols(std::string(511, 'x')));
    EXPECT_FALSE(code128_symbols(std::string(512, 'x')));
    EXPECT_TRUE(draw_barcode({"barcode", "Code 128", "caf\xe9"}).empty());
    // A name that only begins with "Code 128" has no geometry of its own.
    const auto bars = draw_barcode({"barcode", "Code 128 Special", "A"}, 1.0, 1.0);
    ASSERT_FALSE(bars.empty());
    // Without widths the position never moves on: each bar lies at dot 300 with the same tiny
    // width.
    for (const DrawnBar& bar : bars) {
        EXPECT_EQ(bar.width, " 0.0001");
        EXPECT_EQ(bar.left, barcode_thou(300));
    }
}

TEST_F(Barcode, PostnetDeliveryPointFromTheAddressLine)
{
    // The point is the last two digits of the first number in the line, filled with a zero when
    // there is one digit: 100 21ST STREET gives 00 from the 100, not 21. A line without a number
    // gives 99.
    const std::pair<const char*, const char*> cases[] = {
        {"123 MAIN ST", "23"},
        {"PO BOX 7", "07"},
        {"100 21ST STREET", "00"},
        {"MAIN ST", "99"},
        {"12 1/2 ELM", "12"},
        {"4 elm street", "04"},
        {"", "99"},
    };
    for (const auto& [line, point] : cases)
        EXPECT_EQ(postnet_delivery_point(line), point) << line;
}

TEST_F(Barcode, PostnetDigitsAndBars)
{
    const std::string address = "123 MAIN ST";
    // Nine digits of the code, two of the delivery point, and a check digit that brings the sum to
    // a multiple of ten: 38 + 2 + 3 = 43, so 7.
    EXPECT_EQ(postnet_digits("55555-1237", &address), "555551237237");
    const std::string given = "12";
    EXPECT_EQ(postnet_digits("55555-1237", &given), "555551237129");
    EXPECT_EQ(postnet_digits("12345", &address), "123455"); // a 5-digit code takes no point
    EXPECT_EQ(postnet_digits("123456", nullptr), "");

    // Bars read back with the weights 7, 4, 2, 1, 0 (two full bars per digit, 11 is 0).
    const auto bars = draw_barcode({"barcode", "POSTNET", "12345"}, 1.0, 1.0);
    // A frame bar at each end and five bars for each of six digits, the check digit 5 included: 2
    // + 30 = 32.
    ASSERT_EQ(bars.size(), 32u);
    std::string letters;
    for (const DrawnBar& bar : bars) {
        letters += bar.height == " 0.125" ? 'F' : bar.height == " 0.050" ? 'h' : '?';
        EXPECT_EQ(bar.width, " 0.020");
        const double height = bar.height == " 0.125" ? 0.125 : 0.05; // standing on the baseline
        EXPECT_EQ(bar.top, barcode_thou(300 - barcode_dots(height)));
    }
    EXPECT_EQ(letters,
        "F"
        "hhhFF"
        "hhFhF"
        "hhFFh"
        "hFhhF"
        "hFhFh"
        "hFhFh"
        "F");
    // Bars are 13 dots apart here and 12 in the condensed form, which puts its last bar 31 * 12 =
    // 372 dots after the first.
    EXPECT_EQ(bars[1].left - bars[0].left, barcode_thou(300 + 13) - barcode_thou(300));
    const auto condensed = draw_barcode({"barcode", "postnet condensed", "12345"}, 1.0, 1.0);
    EXPECT_TRUE(condensed.empty()); // the prefix is case-sensitive
    const auto narrow = draw_barcode({"barcode", "POSTNET Condensed", "12345"}, 1.0, 1.0);
    ASSERT_EQ(narrow.size(), 32u);
    EXPECT_EQ(narrow[31].left, barcode_thou(300 + 31 * 12));
    EXPECT_TRUE(draw_barcode({"barcode", "POSTNET", "123456"}).empty());
}

TEST_F(Barcode, IntelligentMailMatchesThePublishedExamples)
{
    const std::string tracking = "01234567094987654321";
    // The routing code may have 0, 5, 9 or 11 digits, one case for each. The letters name a bar's
    // reach: A up, D down, F both ways, T neither.
    const std::pair<const char*, const char*> cases[] = {
        {"", "ATTFATTDTTADTAATTDTDTATTDAFDDFADFDFTFFFFFTATFAAAATDFFTDAADFTFDTDT"},
        {"01234", "DTTAFADDTTFTDTFTFDTDDADADAFADFATDDFTAAAFDTTADFAAATDFDTDFADDDTDFFT"},
        {"012345678", "ADFTTAFDTTTTFATTADTAAATFTFTATDAAAFDDADATATDTDTTDFDTDATADADTDFFTFA"},
        {"01234567891", "AADTFFDFTDADTAADAATFDTDDAAADDTDTTDAFADADDDTFFFDDTTTADFAAADFTDAADA"},
    };
    for (const auto& [routing, bars] : cases)
        EXPECT_EQ(intelligent_mail_bars(tracking, routing).value_or(""), bars) << routing;
    EXPECT_FALSE(intelligent_mail_bars(tracking, "0123"));
    // One digit short: the tracking code must have 20.
    EXPECT_FALSE(intelligent_mail_bars("0123456709498765432", ""));
    // The largest codes still fit the character tables.
    EXPECT_TRUE(intelligent_mail_bars("99999999999999999999", "99999999999"));
}

TEST_F(Barcode, IntelligentMailDrawnFromItsFields)
{
    // The first four fields join into the 20-digit tracking code and the last two into the routing
    // code 01234567891, so the bars must equal those of the last case in the test before.
    const auto bars = draw_barcode(
        {"barcode", "Intelligent Mail", "01", "234", "567094", "987654321", "012345678", "91"}, 1.0,
        1.0);
    ASSERT_EQ(bars.size(), 65u);
    std::string states;
    for (const DrawnBar& bar : bars) {
        const bool ascender = bar.top == barcode_thou(300 - 43);
        const long long reach = bar.top_dots() + bar.height_dots();
        // The upper edge tells whether a bar rises; the lower edge, top plus height in dots, tells
        // whether it reaches down to the baseline at dot 300, one dot short still counting.
        const bool descender = reach >= 299;
        states += ascender ? (descender ? 'F' : 'A') : (descender ? 'D' : 'T');
        EXPECT_EQ(bar.width, " 0.0200");
    }
    EXPECT_EQ(states, "AADTFFDFTDADTAADAATFDTDDAAADDTDTTDAFADADDDTFFFDDTTTADFAAADFTDAADA");
    EXPECT_EQ(bars[0].height, " 0.096");
    EXPECT_EQ(bars[64].left, barcode_thou(300 + 64 * 13));

    // Fields without a word stay null. The pointers lead into the lambda's own copy of the words,
    // which lives until the codes have been made.
    const auto codes = [](std::vector<std::string> words) {
        std::array<const std::string*, 6> fields {};
        for (std::size_t i = 0; i < words.size(); ++i)
            fields[i] = &words[i];
        const auto result = intelligent_mail_codes(fields);
        return result ? result->tracking + "/" + result->routing : std::string("<none>");
    };
    // Closing points are dropped and the fields filled with zeros to 2, 3, 6 and 9 digits: 01,
    // 040, 000123, 000000005.
    EXPECT_EQ(codes({"1.", "40.", "123", "5", "12345.", ""}), "01040000123000000005/12345");
    // The two routing fields together must make a valid length; 1234 and 1 do not, although they
    // add up to five digits.
    EXPECT_EQ(codes({"01", "234", "900000000", "5", "1234", "1"}), "<none>");
    // A nine-digit third field leaves six digits for the fourth, so 5 becomes 000005 and the total
    // stays 20.
    EXPECT_EQ(codes({"01", "234", "900000000", "5", "", ""}), "01234900000000000005/");
    EXPECT_EQ(codes({"01", "234", "900000", "5", "", ""}), "<none>");
    EXPECT_EQ(codes({"0x", "234", "1", "5", "", ""}), "<none>");
}

TEST_F(Barcode, WhatIsNotOfferedDrawsNothing)
{
    EXPECT_TRUE(draw_barcode({"barcode", "Code 39"}).empty()); // no data word
    EXPECT_TRUE(draw_barcode({"barcode", "Code 93", "ABC"}).empty());
    EXPECT_TRUE(draw_barcode({"barcode", "code 128", "ABC"}).empty());
    EXPECT_FALSE(draw_barcode({"barcode", "code 39", "ABC"}).empty()); // table names ignore case
    EXPECT_TRUE(draw_barcode({"barcode", "Code 39", std::string(254, 'A')}).empty());
    // The longest data that still draws: 253 characters and the two stars make 255.
    EXPECT_FALSE(draw_barcode({"barcode", "Code 39", std::string(253, 'A')}).empty());
    EXPECT_TRUE(draw_barcode({"barcode", "POSTNET", std::string(300, '1')}).empty());
    // Geometry beyond any page stays on the grid's arithmetic.
    EXPECT_EQ(draw_barcode({"barcode", "Code 39", "A", "1e300 nan -1e300 inf"}).size(), 15u);
    EXPECT_EQ(barcode(nullptr, 1, 1, {}), 0);
}

TEST_F(Barcode, InstalledDrawingFunctionStays)
{
    int defaults = 0;
    barcode_set_default_draw([&](void*, int, int, const CFD&) { return ++defaults; });
    const std::vector<std::string> words {"barcode", "Code 39", "A"};
    barcode(nullptr, 1, 1, words);
    // Three characters, the A between two stars, with five bars each: one call of the drawing
    // function per bar.
    EXPECT_EQ(defaults, 15);

    int installed = 0;
    _barcode(nullptr, 1, 1, words, [&](void*, int, int, const CFD& box) {
        EXPECT_EQ(box.argument_count, 6);
        EXPECT_EQ(box.arguments[0], "box");
        EXPECT_EQ(box.arguments[1], "");
        EXPECT_EQ(box.arguments[2], "");
        EXPECT_EQ(box.arguments[5], "s100");
        return ++installed;
    });
    barcode(nullptr, 1, 1, words);
    // The function given to _barcode() stays in use for the plain barcode() call after it, so it
    // counts 15 bars twice and the default function's count does not move.
    EXPECT_EQ(installed, 30);
    EXPECT_EQ(defaults, 15);
}

} // namespace
