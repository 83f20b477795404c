// The Intelligent Mail barcode: tracking and routing codes folded into one 102-bit value,
// protected by an 11-bit frame check sequence, cut into ten codewords, mapped through the
// 5-of-13 and 2-of-13 character tables and spread over 65 four-state bars.
#include "api/core/services/c_number_text.h"
#include "api/forms/render/barcode_encoders.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>

namespace {

using Value = unsigned __int128;

// Lengths are in inches but pitch counts dots of 1/300 inch: bars start 13 / 300 = 0.0433 inch
// apart, so the gap is slightly wider than the 0.02 inch bar.
constexpr double bar_width = 0.02;
constexpr double tracker = 0.048;
constexpr double extender = 0.048; // each of ascender and descender
constexpr long long pitch = 13;
constexpr int bar_count = 65;

// The n-of-13 character tables: every 13-bit value with n bits set, a value and its bit
// reversal side by side from the front, the values that read the same both ways from the
// back.
template <std::size_t Length> constexpr std::array<std::uint16_t, Length> n_of_13_table(int n)
{
    // The smaller value of a reversed pair places both, so a value whose reversal is smaller has
    // been placed already and is skipped. For n = 5 the first hit is 31 with reversal 7936, at
    // places 0 and 1; the first value equal to its own reversal, 496, goes to place 1286.
    // Codewords index this order directly, so another walk would give other bars for the same
    // code.
    std::array<std::uint16_t, Length> table {};
    std::size_t lower = 0;
    std::size_t upper = Length - 1;
    for (unsigned count = 0; count < 8192; ++count) {
        if (std::popcount(count) != n)
            continue;
        unsigned reverse = 0;
        for (int bit = 0; bit < 13; ++bit)
            reverse |= ((count >> bit) & 1u) << (12 - bit);
        if (reverse < count)
            continue;
        if (reverse == count) {
            table[upper--] = static_cast<std::uint16_t>(count);
        } else {
            table[lower++] = static_cast<std::uint16_t>(count);
            table[lower++] = static_cast<std::uint16_t>(reverse);
        }
    }
    // The front and back positions must meet exactly, which needs Length to be the number of
    // 13-bit values with n bits set: 1287 for five, 78 for two. A throw reached during constant
    // evaluation stops the build.
    if (lower != upper + 1)
        throw "the n-of-13 table is not filled exactly";
    return table;
}

// Built by the compiler: no call pays for them.
constexpr auto table_5_of_13 = n_of_13_table<1287>(5);
constexpr auto table_2_of_13 = n_of_13_table<78>(2);

// For each bar from the left: the character (A = 0 ... J = 9) and bit of its descender, then
// those of its ascender.
struct BarBits {
    // Two bits for each of 65 bars make 130, as many as ten 13-bit characters hold. The first row
    // {7, 2, 4, 3} gives the leftmost bar a descender when bit 2 of character 7 is set and an
    // ascender when bit 3 of character 4 is set.
    std::uint8_t descender_character;
    std::uint8_t descender_bit;
    std::uint8_t ascender_character;
    std::uint8_t ascender_bit;
};

constexpr BarBits bar_bits[bar_count] = {
    {7, 2, 4, 3},
    {1, 10, 0, 0},
    {9, 12, 2, 8},
    {5, 5, 6, 11},
    {8, 9, 3, 1},
    {0, 1, 5, 12},
    {2, 5, 1, 8},
    {4, 4, 9, 11},
    {6, 3, 8, 10},
    {3, 9, 7, 6},
    {5, 11, 1, 4},
    {8, 5, 2, 12},
    {9, 10, 0, 2},
    {7, 1, 6, 7},
    {3, 6, 4, 9},
    {0, 3, 8, 6},
    {6, 4, 2, 7},
    {1, 1, 9, 9},
    {7, 10, 5, 2},
    {4, 0, 3, 8},
    {6, 2, 0, 4},
    {8, 11, 1, 0},
    {9, 8, 3, 12},
    {2, 6, 7, 7},
    {5, 1, 4, 10},
    {1, 12, 6, 9},
    {7, 3, 8, 0},
    {5, 8, 9, 7},
    {4, 6, 2, 10},
    {3, 4, 0, 5},
    {8, 4, 5, 7},
    {7, 11, 1, 9},
    {6, 0, 9, 6},
    {0, 6, 4, 8},
    {2, 1, 3, 2},
    {5, 9, 8, 12},
    {4, 11, 6, 1},
    {9, 5, 7, 4},
    {3, 3, 1, 2},
    {0, 7, 2, 0},
    {1, 3, 4, 1},
    {6, 10, 3, 5},
    {8, 7, 9, 4},
    {2, 11, 5, 6},
    {0, 8, 7, 12},
    {4, 2, 8, 1},
    {5, 10, 3, 0},
    {9, 3, 0, 9},
    {6, 5, 2, 4},
    {7, 8, 1, 7},
    {5, 0, 4, 5},
    {2, 3, 0, 10},
    {6, 12, 9, 2},
    {3, 11, 1, 6},
    {8, 8, 7, 9},
    {5, 4, 0, 11},
    {1, 5, 2, 2},
    {9, 1, 4, 12},
    {8, 3, 6, 6},
    {7, 0, 3, 7},
    {4, 7, 7, 5},
    {0, 12, 1, 11},
    {2, 9, 9, 0},
    {6, 8, 5, 3},
    {3, 10, 8, 2},
};

// Empty text passes, which is what lets an absent routing code through.
bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Expects text that all_digits has accepted; empty text gives 0.
Value digits_value(std::string_view digits)
{
    Value value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// The 11-bit frame check sequence over the value's 13 bytes, most significant first; only
// the low 6 bits of the first byte count (the value has 102 bits).
unsigned frame_check_sequence(Value value)
{
    constexpr unsigned generator = 0x0F35;
    unsigned sequence = 0x07FF;
    for (int byte_index = 12; byte_index >= 0; --byte_index) {
        const unsigned byte = static_cast<unsigned>(value >> (8 * byte_index)) & 0xFF;
        const bool first = byte_index == 12;
        // Lines the first bit to be read up with bit 10 of the sequence. The first byte skips its
        // top two bits, so bit 5 moves to bit 10; in the later bytes bit 7 does. That makes 6 + 12
        // * 8 = 102 bits.
        unsigned data = byte << (first ? 5 : 3);
        for (int bit = first ? 2 : 0; bit < 8; ++bit) {
            // One step of a bitwise division: when the outgoing bit differs from the data bit, the
            // generator is folded in. The mask below then drops bit 11, which keeps the sequence
            // at 11 bits.
            if ((sequence ^ data) & 0x400)
                sequence = (sequence << 1) ^ generator;
            else
                sequence <<= 1;
            sequence &= 0x7FF;
            data <<= 1;
        }
    }
    return sequence;
}

std::string field_text(const std::string* word)
{
    return word ? *word : std::string();
}

// A field written with leading zeros to its width when the word holds a '.', else the word
// cut to the width.
std::string fixed_field(const std::string& word, int width)
{
    // With a '.', "7.0" at width 2 becomes "07". The printf width is a minimum, so a longer number
    // keeps all its digits, and a minus sign stays in the text, where all_digits later refuses it.
    // Without a '.', a short word is not padded and leaves the code too short.
    char text[32];
    if (word.find('.') != std::string::npos) {
        std::snprintf(text, sizeof text, "%0*d", width, leading_int(word));
        return text;
    }
    return word.substr(0, static_cast<std::size_t>(width));
}

std::string zero_padded(long long value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

} // namespace

std::optional<std::string> intelligent_mail_bars(
    std::string_view tracking, std::string_view routing)
{
    if (tracking.size() != 20 || !all_digits(tracking) || !all_digits(routing))
        return std::nullopt;
    // Each routing length gets its own range of values, so leading zeros are not lost: no routing
    // code gives 0, "00000" gives 1, "000000000" gives 100001 and eleven zeros give 1000100001.
    // Each offset is one past the largest value of the next shorter form.
    Value value = digits_value(routing);
    switch (routing.size()) {
    case 0:
        break;
    case 5:
        value += 1;
        break;
    case 9:
        value += 100001;
        break;
    case 11:
        value += 1000100001;
        break;
    default:
        return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(tracking[0] - '0');
    // The second tracking digit takes a base-5 place, which has room for 0 to 4; the other
    // tracking digits take base-10 places.
    value = value * 5 + static_cast<unsigned>(tracking[1] - '0');
    for (std::size_t i = 2; i < tracking.size(); ++i)
        value = value * 10 + static_cast<unsigned>(tracking[i] - '0');

    // Must come before the divisions below, which use up value.
    const unsigned sequence = frame_check_sequence(value);

    // Splits the value in mixed radix from the right: the last codeword in base 636, the eight
    // before it in base 1365 and the rest in the first. 1365 is 1287 + 78, the sizes of the two
    // character tables together.
    std::array<unsigned, 10> codewords {};
    codewords[9] = static_cast<unsigned>(value % 636);
    value /= 636;
    for (int i = 8; i >= 1; --i) {
        codewords[static_cast<std::size_t>(i)] = static_cast<unsigned>(value % 1365);
        value /= 1365;
    }
    // The largest tracking and routing codes leave A below 659; anything else would read
    // past the character tables.
    if (value > 658)
        return std::nullopt;
    codewords[0] = static_cast<unsigned>(value);
    // The last codeword becomes even and at most 1270. The first takes the top bit of the check
    // sequence as an offset of 659, so it ends at 1317 at most and still fits the tables.
    codewords[9] *= 2;
    if (sequence & 0x400)
        codewords[0] += 659;

    std::array<unsigned, 10> characters {};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const unsigned codeword = codewords[i];
        // Codeword 1300, for example, is past the 1287 entries of the first table and reads entry
        // 13 of the second.
        characters[i] = codeword < 1287 ? table_5_of_13[codeword] : table_2_of_13[codeword - 1287];
        // The ten low check bits go one to each character by inverting it. An inverted character
        // has 8 or 11 bits set instead of 5 or 2, so the two forms cannot be confused.
        if (sequence & (1u << i))
            characters[i] = ~characters[i] & 0x1FFF;
    }

    std::string bars(bar_count, 'T');
    for (int i = 0; i < bar_count; ++i) {
        const BarBits& bits = bar_bits[i];
        const bool descender = (characters[bits.descender_character] >> bits.descender_bit) & 1;
        const bool ascender = (characters[bits.ascender_character] >> bits.ascender_bit) & 1;
        bars[static_cast<std::size_t>(i)]
            = descender ? (ascender ? 'F' : 'D') : (ascender ? 'A' : 'T');
    }
    return bars;
}

std::optional<IntelligentMailCodes> intelligent_mail_codes(
    std::span<const std::string* const, 6> words)
{
    const std::string barcode_id = fixed_field(field_text(words[0]), 2);
    const std::string service_type = fixed_field(field_text(words[1]), 3);
    const long long mailer = leading_int(field_text(words[2]));
    const long long serial = leading_int(field_text(words[3]));
    // Both mailer forms fill 15 digits: a 6-digit mailer with a 9-digit serial, or a 9-digit
    // mailer with a 6-digit serial. Mailer 1234 and serial 56 give "001234" and "000000056".
    std::string mailer_and_serial;
    if (mailer >= 0 && mailer <= 899999)
        mailer_and_serial = zero_padded(mailer, 6) + zero_padded(serial, 9);
    else if (mailer >= 900000000 && mailer <= 999999999)
        mailer_and_serial = zero_padded(mailer, 9) + zero_padded(serial, 6);
    else
        return std::nullopt;

    const std::string zip_word = field_text(words[4]);
    std::string zip = zip_word;
    // A ZIP word with a '.' is a number that has lost its leading zeros, so "6789.0" becomes
    // "06789". A word without one is taken as written.
    if (zip_word.find('.') != std::string::npos) {
        const long long number = leading_int(zip_word);
        if (number <= 99999)
            zip = zero_padded(number, 5);
        else if (number < 1000000000)
            zip = zero_padded(number, 9);
    }
    if (zip.size() != 0 && zip.size() != 5 && zip.size() != 9)
        return std::nullopt;
    const std::string delivery_point = fixed_field(field_text(words[5]), 2);

    IntelligentMailCodes codes;
    codes.tracking = (barcode_id + service_type + mailer_and_serial).substr(0, 20);
    codes.routing = zip + delivery_point;
    if (codes.tracking.size() != 20 || !all_digits(codes.tracking))
        return std::nullopt;
    // A delivery point is accepted only after a 9-digit ZIP code: 9 + 2 gives 11, while 5 + 2 or 0
    // + 2 gives a length that is refused.
    const std::size_t routing_length = codes.routing.size();
    if (!all_digits(codes.routing)
        || (routing_length != 0 && routing_length != 5 && routing_length != 9
            && routing_length != 11))
        return std::nullopt;
    return codes;
}

void draw_intelligent_mail(BarPen& pen, std::span<const std::string* const, 6> words)
{
    const auto codes = intelligent_mail_codes(words);
    if (!codes)
        return;
    const auto bars = intelligent_mail_bars(codes->tracking, codes->routing);
    if (!bars)
        return;
    const std::string width = format_inches(bar_width, 7, 4);
    const std::string tracker_only = format_inches(tracker, 6, 3);
    const std::string one_extender = format_inches(tracker + extender, 6, 3);
    const std::string full = format_inches(tracker + 2 * extender, 6, 3);
    for (char state : *bars) {
        const bool ascender = state == 'F' || state == 'A';
        const bool descender = state == 'F' || state == 'D';
        const std::string& height = ascender && descender ? full
            : ascender || descender                       ? one_extender
                                                          : tracker_only;
        // Only a bar with an ascender starts at the full height, 43 dots above the baseline; the
        // others start 28 dots above it. An 'A' bar is as long as a 'D' bar but stops one extender
        // short of the baseline, while 'F' and 'D' reach it.
        const double reach = ascender ? tracker + 2 * extender : tracker + extender;
        pen.bar(pen.baseline - barcode_dots(reach), pen.x, height, width);
        pen.x += pitch;
    }
}
