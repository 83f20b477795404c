#include "base/formatter.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A null text argument ("%s" prints "<NULL>").
const char* nullptr_text()
{
    return nullptr;
}

struct PrintCase {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
};

std::string print(const char* format, const std::vector<FormatArg>& args, int* count = nullptr)
{
    std::string out;
    const int written = zun_vsprintf(nullptr, out, format, FormatArgs(args));
    if (count)
        *count = written;
    return out;
}

TEST(Sprintf, WritesTheExampleAndCountsIt)
{
    std::string out = "previous text";
    EXPECT_EQ(zun_sprintf(nullptr, out, "%5d|%-4s|%#x|%08.3d", 42, "ab", 255, 7), 24);
    EXPECT_EQ(out, "   42|ab  |0xff|00000007");
    EXPECT_EQ(zun_sprintf(nullptr, out, "%f", 1.5), 2);
    EXPECT_EQ(out, "%f");
    EXPECT_EQ(zun_sprintf(nullptr, out, nullptr), 0);
    EXPECT_EQ(out, "");
}

TEST(Sprintf, ConversionTable)
{
    const PrintCase cases[] = {
        {"%+d % d %d", {5, 5, -5}, "+5  5 -5"},
        {"%-+6d|%-08d|", {3, 5}, "+3    |5       |"},
        {"%05d|%+05d", {-42, 42}, "-0042|+0042"},
        {"%#o %#X %X %#x %#o", {8, 255, 0xabc, 0, 0}, "010 0xFF ABC 0x0 00"},
        {"%#8x|%#08x", {255, 255}, "    0xff|0x0000ff"},
        {"%.5u|%8.3d|%-6.3x|", {42, -7, 10}, "00042|    -007|00a   |"},
        {"%d %u %i", {-1, -1, INT_MIN}, "-1 4294967295 -2147483648"},
        // Every integer is one 32-bit word, whatever the size letter.
        {"%ld %hd %Lu", {4294967296LL + 7, 70000, -2}, "7 70000 4294967294"},
        {"%*d|%-*d|%*d|", {4, 1, 3, 2, -3, 9}, "   1|2  |9  |"},
        {"%.*s|%.*d|%.d", {2, "abcdef", -1, 5, 0}, "ab|5|0"},
        {"%c%3c%-3c|", {'a', 'b', 'c'}, "a  bc  |"},
        {"%s|%8s|%.2s|%-7s|", {"", nullptr_text(), nullptr_text(), "xy"}, "|  <NULL>|<N|xy     |"},
        {"%p|%4p|%6p|%-6p|", {0xbeef, 0xbeef, 0xbeef, 0xbeef}, "0000beef|beef|  beef|beef  |"},
        {"%%|%-5%|%y|%e|%g|%5.2f", {1.5, 2.5}, "%|%|%y|%e|%g|%f"},
        {"ab%", {}, "ab%"},
        {"%-", {}, "%"},
        {"%5", {}, "%"},
        {"%l", {}, "%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(print(c.format, c.args), c.expected) << c.format;
}

TEST(Sprintf, AddressesFromByteSpans)
{
    const std::array<unsigned char, 4> ipv4 = {192, 168, 0, 1};
    const std::array<unsigned char, 6> mac = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};
    EXPECT_EQ(print("%a|%16A|%-12a|",
                  {FormatArg::Bytes(ipv4), FormatArg::Bytes(ipv4), FormatArg::Bytes(ipv4)}),
        "192.168.0.1|     192.168.0.1|192.168.0.1 |");
    EXPECT_EQ(print("%la %lA", {FormatArg::Bytes(mac), FormatArg::Bytes(mac)}),
        "00:1a:2b:c3:d4:ef 00:1A:2B:C3:D4:EF");
    // A hardware address needs six bytes; four are not read past.
    EXPECT_EQ(
        print("[%la][%a]", {FormatArg::Bytes(ipv4), FormatArg::Bytes(mac)}), "[][0.26.43.195]");
}

TEST(Sprintf, CountGoesOnlyIntoAnIntTarget)
{
    int first = -1;
    int second = -1;
    std::string out;
    EXPECT_EQ(zun_sprintf(nullptr, out, "ab%ncd%n|", &first, &second), 5);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 4);
    // A text, a number or a pointer of another kind is never written through.
    const int constant = 9;
    long wide = 9;
    EXPECT_EQ(zun_sprintf(nullptr, out, "x%n%n%n%n", "text", 123, &constant, &wide), 1);
    EXPECT_EQ(constant, 9);
    EXPECT_EQ(wide, 9);
}

TEST(Sprintf, MissingOrUnfittingArgumentsPrintNothing)
{
    const std::array<unsigned char, 2> two = {1, 2};
    EXPECT_EQ(
        print("[%d][%s][%c][%a][%x]", {"text", 5, "c", FormatArg::Bytes(two), "t"}), "[][][][][]");
    EXPECT_EQ(print("%d %s %n %a %5d|", {1}), "1    |");
    // A '*' without a number counts as no width, and as a '.' alone for a precision.
    EXPECT_EQ(print("%*d|%.*s|", {"w", 7, "p", "abc"}), "7||");
}

TEST(Sprintf, HugeWidthsAreHeld)
{
    EXPECT_EQ(print("%99999999999d", {1}).size(), 4096u);
    EXPECT_EQ(print("%*d", {INT_MIN, 1}), "1" + std::string(4095, ' '));
    EXPECT_EQ(print("%.*d", {INT_MAX, 1}).size(), 4096u);
    EXPECT_EQ(print("%.99999999999s", {"abc"}), "abc");
}

TEST(Sprintf, CallbackTranslatesTextArguments)
{
    std::vector<std::string> asked;
    const FormatTextCallback translate = [&](std::string_view text) -> std::optional<std::string> {
        asked.emplace_back(text);
        if (text == "none")
            return std::nullopt;
        return std::string(text) + "!";
    };
    std::string out;
    EXPECT_EQ(
        zun_sprintf(translate, out, "%s|%s|%.2s|%5s", "ab", "none", "xy", nullptr_text()), 20);
    EXPECT_EQ(out, "ab!|<NULL>|xy|<NULL>");
    EXPECT_EQ(asked, (std::vector<std::string> {"ab", "none", "xy"}));
}

TEST(Sscanf, ReadsTheExample)
{
    std::string a;
    std::string b;
    int n = -1;
    EXPECT_EQ(zun_sscanf("ab:xyz:7", "%s:%3s:%d", &a, &b, &n), 3);
    EXPECT_EQ(a, "ab");
    EXPECT_EQ(b, "xyz");
    EXPECT_EQ(n, 7);
}

TEST(Sscanf, ResynchronisesOnTheFormatsLiteralText)
{
    int a = -1;
    int b = -1;
    int c = -1;
    // The width stops the first number; the input then moves on to the '/'.
    EXPECT_EQ(zun_sscanf("12345/6", "%2d/%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 6);
    // Two conversions with no literal between them read only the first.
    b = -1;
    EXPECT_EQ(zun_sscanf("12 34", "%d%d", &a, &b), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -1);
    // Suppressed conversions are not counted and take no target.
    EXPECT_EQ(zun_sscanf("1,2,3", "%d,%*d,%d", &a, &b), 2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    // The first literal that differs ends the scan; unreached targets stay as they were.
    EXPECT_EQ(zun_sscanf("1;2", "%d,%d", &a, &c), 1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(zun_sscanf("x1", "y%d", &c), 0);
    EXPECT_EQ(c, -1);
    // A format that ends inside a conversion ends the scan.
    EXPECT_EQ(zun_sscanf("5 6", "%d %5", &a, &c), 1);
}

TEST(Sscanf, ConversionKinds)
{
    std::string word;
    std::string rest;
    EXPECT_EQ(zun_sscanf("ab cd", "%s %s", &word, &rest), 2);
    EXPECT_EQ(word + "|" + rest, "ab|cd");
    EXPECT_EQ(zun_sscanf("a]b", "%s]%s", &word, &rest), 2);
    EXPECT_EQ(word + "|" + rest, "a|b");

    int date = 99;
    int time = 99;
    int n = -1;
    EXPECT_EQ(zun_sscanf("d=20240101 t=1200 n=4", "d=%D t=%lT n=%d", &date, &time, &n), 3);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(n, 4);

    int half = 0;
    unsigned whole = 0;
    EXPECT_EQ(zun_sscanf("70000,4000000000", "%hd,%u", &half, &whole), 2);
    EXPECT_EQ(half, 4464);
    EXPECT_EQ(whole, 4000000000u);

    float f = 0;
    double d = 0;
    EXPECT_EQ(zun_sscanf("2.5:1.25", "%f:%lf", &f, &d), 2);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, 1.25);

    std::string number;
    EXPECT_EQ(zun_sscanf("42", "%d", &number), 1);
    EXPECT_EQ(number, "42");

    // Anything but a width and size letters makes the conversion read nothing; it still
    // counts and its target is cleared.
    n = 5;
    EXPECT_EQ(zun_sscanf("7", "%-3d", &n), 1);
    EXPECT_EQ(n, 0);
}

TEST(Sscanf, NoConversionWritesPastItsTarget)
{
    char c = 0;
    std::string three;
    EXPECT_EQ(zun_sscanf("abcdef:ghi", "%3c:%99c", &c, &three), 2);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(three, "ghi");

    // Numbers beyond an integer target's range are held at its limits.
    int big = 0;
    unsigned low = 7;
    short nan = 7;
    EXPECT_EQ(zun_sscanf("1e30,-1e30,nan", "%lf,%f,%f", &big, &low, &nan), 3);
    EXPECT_EQ(big, INT_MAX);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(nan, 0);

    // More conversions than targets: counted, nothing stored.
    int only = 0;
    EXPECT_EQ(zun_sscanf("1,2,3", "%d,%d,%d", &only), 3);
    EXPECT_EQ(only, 1);

    EXPECT_EQ(zun_sscanf(nullptr, "%d", &only), 0);
    EXPECT_EQ(zun_sscanf("1", nullptr, &only), 0);
    EXPECT_EQ(zun_sscanf("", "%d", &only), 0);
    EXPECT_EQ(zun_sscanf("1", "%d"), 1);
}

TEST(FormatArgs, DoublesOutsideTheIntegerRangeAreHeld)
{
    EXPECT_EQ(FormatArg(1e300).integer(), INT64_MAX);
    EXPECT_EQ(FormatArg(-1e300).integer(), INT64_MIN);
    EXPECT_EQ(FormatArg(std::nan("")).integer(), 0);
    EXPECT_EQ(FormatArg(-2.7).integer(), -2);

    long target = 1;
    ScanTarget(&target).set_number(9.9e99);
    EXPECT_EQ(target, LONG_MAX);
    char small = 1;
    ScanTarget(&small).set_number(-300.0);
    EXPECT_EQ(small, CHAR_MIN);
}

} // namespace
