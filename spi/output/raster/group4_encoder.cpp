// Group 4 strip encoding for the page files.
#include "spi/output/raster/group4_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace {

// Packs rows of one-bit dots into a CCITT Group 4 strip, coding each row by how its colour changes
// differ from those of the row above. The code tables are built at compile time from strings of
// bits. row() finds the changes with the fax_find_change helpers and picks a pass, vertical or
// horizontal code; put_span() turns run lengths into codes, and put() gathers the bits into bytes.
// Rows must come in order from the top, since each becomes the reference for the next, and
// finish() comes once after the last.
struct FaxCode {
    // Right-aligned, so leading zeros show only in the length: "0001" is code 1 with length 4.
    std::uint16_t code = 0;
    std::uint8_t length = 0;
};

// A code written as its bits, first bit first.
constexpr FaxCode fax_code(std::string_view bits)
{
    FaxCode code;
    for (const char c : bits)
        code.code = static_cast<std::uint16_t>((code.code << 1) | (c == '1' ? 1 : 0));
    code.length = static_cast<std::uint8_t>(bits.size());
    return code;
}

// Run-length codes, indexed as the runs: 0-63 terminating, then the make-up codes of
// 64 to 1728 in steps of 64 and the make-up codes of 1792 to 2560 that both colours share.
constexpr int fax_code_count = 64 + 27 + 13;

// A make-up run of n dots sits at index 63 + n / 64: 64 at 64, 1728 at 90, 1792 at 91 and 2560 at
// 103. Order matters, and an entry left out at the end would still compile, as a code of length 0.
constexpr std::string_view fax_white_bits[fax_code_count] = {"00110101", "000111", "0111", "1000", "1011", "1100",
    "1110", "1111", "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101", "101010", "101011",
    "0100111", "0001100", "0001000", "0010111", "0000011", "0000100", "0101000", "0101011", "0010011", "0100100",
    "0011000", "00000010", "00000011", "00011010", "00011011", "00010010", "00010011", "00010100", "00010101",
    "00010110", "00010111", "00101000", "00101001", "00101010", "00101011", "00101100", "00101101", "00000100",
    "00000101", "00001010", "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101",
    "01011000", "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64 .. 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000", "01100111",
    "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110", "011010111",
    "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010", "011000",
    "010011011",
    // make-up 1792 .. 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111"};

// The last 13 entries repeat those of the white table, so that put_span() can index both tables
// alike.
constexpr std::string_view fax_black_bits[fax_code_count] = {"0000110111", "010", "11", "10", "011", "0011",
    "0010", "00011", "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111",
    "00000101000", "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
    // make-up 64 .. 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    // make-up 1792 .. 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111"};

constexpr std::array<FaxCode, fax_code_count> fax_table(const std::string_view (&bits)[fax_code_count])
{
    std::array<FaxCode, fax_code_count> table {};
    for (int i = 0; i < fax_code_count; ++i)
        table[static_cast<std::size_t>(i)] = fax_code(bits[i]);
    return table;
}

constexpr std::array<FaxCode, fax_code_count> fax_white_codes = fax_table(fax_white_bits);
constexpr std::array<FaxCode, fax_code_count> fax_black_codes = fax_table(fax_black_bits);

// Vertical mode codes for b1 - a1 from -3 to 3, the pass and horizontal mode codes, EOL.
constexpr FaxCode fax_vertical_codes[7]
    = {fax_code("0000011"), fax_code("000011"), fax_code("011"), fax_code("1"), fax_code("010"), fax_code("000010"),
        fax_code("0000010")};
constexpr FaxCode fax_pass_code = fax_code("0001");
constexpr FaxCode fax_horizontal_code = fax_code("001");
constexpr FaxCode fax_end_of_line = fax_code("000000000001");

// Each byte with its bits in opposite order, for example 0x12 to 0x48; finish() uses it for output
// with the lowest bit first.
constexpr std::array<std::uint8_t, 256> fax_reversed_bytes = [] {
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((i >> bit) & 1) << (7 - bit);
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The dot at x (1 black) of a row.
unsigned fax_dot(const std::uint8_t* row, std::uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1U; }

// The first dot at or after `at` (before `end`) whose colour is not `colour`, else end. The
// row has eight readable bytes past its width.
std::uint32_t fax_find_change(const std::uint8_t* row, std::uint32_t at, std::uint32_t end, unsigned colour)
{
    // Inverting the word when looking for the end of a black run makes a change show up as a 1 bit
    // for both colours.
    const std::uint64_t flip = colour ? ~std::uint64_t {0} : 0;
    while (at < end) {
        std::uint64_t word;
        // Loads eight bytes from the one holding `at`, which near the end of a row reaches into
        // the padding. In big-endian order the leftmost dot is the top bit, so counting leading
        // zeros counts dots.
        std::memcpy(&word, row + (at >> 3), sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        // Dots before `at` are shifted out; the zeros shifted in are never taken for a change.
        word = (word ^ flip) << (at & 7);
        // The hit may lie past the width, where inverted white padding reads as 1 bits, hence the
        // limit to end.
        if (word != 0)
            return std::min(end, at + static_cast<std::uint32_t>(std::countl_zero(word)));
        // Moves to the first dot after the loaded word, which is on a byte boundary: from 13 the
        // word covered dots 8 to 71, and 13 + 64 - 5 is 72.
        at += 64 - (at & 7);
    }
    return end;
}

// As fax_find_change starting with the colour of the dot at `at` (end at or past the end).
std::uint32_t fax_find_change_from(const std::uint8_t* row, std::uint32_t at, std::uint32_t end)
{
    return at < end ? fax_find_change(row, at, end, fax_dot(row, at)) : end;
}

} // namespace

// A negative width counts as 0. The eight extra bytes are the padding fax_find_change() reads, and
// the zeroed reference_ is the white row assumed above the first one. The initialisers build on
// each other, so width_ and then bytes_ must be declared before the buffers.
Group4Encoder::Group4Encoder(int width)
    : width_(static_cast<std::uint32_t>(std::max(width, 0)))
    , bytes_((static_cast<std::size_t>(width_) + 7) / 8)
    , current_(bytes_ + 8, 0)
    , reference_(bytes_ + 8, 0)
{
}

// Waiting bits are kept at the top of pending_, and a new code goes directly below them: with 5
// bits waiting, a 4-bit code is shifted by 55. The length must be at least 1, as a shift by 64
// would be undefined.
void Group4Encoder::put(std::uint32_t code, int length)
{
    // Fewer than 32 bits wait between calls and a code has at most 13, so they fit.
    pending_ |= static_cast<std::uint64_t>(code) << (64 - pending_bits_ - length);
    pending_bits_ += length;
    if (pending_bits_ >= 32) {
        // The top 32 bits leave with the earliest bit first, and fewer than 32 stay behind.
        const std::uint8_t four[4] = {static_cast<std::uint8_t>(pending_ >> 56), static_cast<std::uint8_t>(pending_ >> 48),
            static_cast<std::uint8_t>(pending_ >> 40), static_cast<std::uint8_t>(pending_ >> 32)};
        out_.insert(out_.end(), four, four + 4);
        pending_ <<= 32;
        pending_bits_ -= 32;
    }
}

void Group4Encoder::put_span(std::uint32_t span, bool black)
{
    const std::array<FaxCode, fax_code_count>& table = black ? fax_black_codes : fax_white_codes;
    // From 2624 on, the index below would run past the table. A span of 5200 gives two codes of
    // 2560, then 64, then 16; one of 2600 skips this loop and gives 2560 and 40.
    while (span >= 2624) {
        const FaxCode& code = table[63 + (2560 >> 6)];
        put(code.code, code.length);
        span -= 2560;
    }
    if (span >= 64) {
        const FaxCode& code = table[63 + (span >> 6)];
        put(code.code, code.length);
        span &= 63;
    }
    // Written even for 0, because a run ends with a terminating code: 128 is the make-up code of
    // 128 followed by the code of 0.
    put(table[span].code, table[span].length);
}

void Group4Encoder::row(std::span<const std::uint8_t> bits)
{
    // A row that is too long is cut, and one that is too short is filled up with white.
    const std::size_t copied = std::min(bits.size(), bytes_);
    if (copied > 0)
        std::memcpy(current_.data(), bits.data(), copied);
    // After the swap in an earlier call current_ holds an older row, so the rest must be cleared,
    // padding included.
    std::fill(current_.begin() + static_cast<std::ptrdiff_t>(copied), current_.end(), std::uint8_t {0});
    // Bits past the width are white, so that they never count as changes.
    if (width_ % 8 != 0 && bytes_ > 0)
        current_[bytes_ - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width_ % 8));
    const std::uint8_t* line = current_.data();
    const std::uint8_t* above = reference_.data();
    const std::uint32_t end = width_;
    if (end > 0) {
        // The row starts as if after a white dot, so a1 and b1 are the first black dots of the two
        // rows, and 0 if a row begins black.
        std::uint32_t a0 = 0;
        std::uint32_t a1 = fax_dot(line, 0) ? 0 : fax_find_change(line, 0, end, 0);
        std::uint32_t b1 = fax_dot(above, 0) ? 0 : fax_find_change(above, 0, end, 0);
        // Each turn writes one mode and moves a0 on. For a blank row below a blank row, a1, b1 and
        // b2 all equal end, so the single bit "1" codes it.
        for (;;) {
            const std::uint32_t b2 = fax_find_change_from(above, b1, end);
            if (b2 >= a1) {
                // Signed, as b1 may lie on either side of a1. With b1 one dot to the right, d is 1
                // and index 4 gives "010".
                const std::int64_t d = static_cast<std::int64_t>(b1) - static_cast<std::int64_t>(a1);
                if (d < -3 || d > 3) {
                    const std::uint32_t a2 = fax_find_change_from(line, a1, end);
                    put(fax_horizontal_code.code, fax_horizontal_code.length);
                    // The run from a0 is white at the start of the row and where a0 is white.
                    const bool white_first = a0 + a1 == 0 || fax_dot(line, a0) == 0;
                    // If the row begins black, a0 and a1 are both 0, and a white run of 0 goes out
                    // before the black one.
                    put_span(a1 - a0, !white_first);
                    put_span(a2 - a1, white_first);
                    a0 = a2;
                } else {
                    const FaxCode& code = fax_vertical_codes[d + 3];
                    put(code.code, code.length);
                    a0 = a1;
                }
            } else {
                put(fax_pass_code.code, fax_pass_code.length);
                // The run above ends before a1, so the colour stays the same and a1 is still to be
                // coded.
                a0 = b2;
            }
            if (a0 >= end)
                break;
            const unsigned colour = fax_dot(line, a0);
            a1 = fax_find_change(line, a0, end, colour);
            // b1 must be a change above, right of a0, to the opposite of the current colour. So
            // this first finds a dot of the current colour, then the end of that run. With a0 at 4
            // on white and black dots 2 to 5 and 9 to 11 above, it goes to 6 and then to 9.
            b1 = fax_find_change(above, a0, end, colour ^ 1U);
            b1 = fax_find_change(above, b1, end, colour);
        }
    }
    // The row just coded becomes the reference without a copy.
    current_.swap(reference_);
}

const std::vector<std::uint8_t>& Group4Encoder::finish(bool lsb_first)
{
    // Two end-of-line codes in a row mark the end of Group 4 data.
    put(fax_end_of_line.code, fax_end_of_line.length);
    put(fax_end_of_line.code, fax_end_of_line.length);
    // The last byte is filled up with zero bits. The count may drop below 0, as 10 bits take two
    // bytes and leave -6, so it is set to 0 afterwards.
    while (pending_bits_ > 0) {
        out_.push_back(static_cast<std::uint8_t>(pending_ >> 56));
        pending_ <<= 8;
        pending_bits_ -= 8;
    }
    pending_bits_ = 0;
    // Reverses the whole output in place, so it has to follow the last byte, and a second call
    // would turn the earlier bytes back. The returned reference is to out_ and lasts as long as
    // the encoder.
    if (lsb_first)
        for (std::uint8_t& byte : out_)
            byte = fax_reversed_bytes[byte];
    return out_;
}
