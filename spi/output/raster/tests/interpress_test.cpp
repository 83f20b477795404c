/*
 * Checks the Interpress image encoder against exact bytes and by round trip. Rows of packed dots
 * go through ip_image_open(), ip_image_row() and ip_image_close() into a temporary file or a block
 * writer, and decode_interpress() turns the bytes back into rows to compare with the input. Small
 * cases fix the header, the nibble codes, the choice of line mode and the limits; random,
 * text-like and emulator-drawn pages then run through both output modes. The helpers close an
 * image before they read its bytes, because the vector length is known only at the end.
 */
#include "base/log.h"
#include "spi/output/raster/interpress.h"
#include "spi/output/raster/testing/interpress_decoder.h"
#include "spi/output/raster/tests/emulator_fixture.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <tiffio.h>
#include <unistd.h>

namespace {

// The emulated printer is there for the pages it rasterises; the encoder needs none of it.
class Interpress : public RasterEmulator {
protected:
    // A black box of width x height dots at a dot position.
    static void box(int column, int row, int width, int height)
    {
        const PageGeometry& page = pcl_geometry();
        // Dots become 7200ths of an inch, rounded up so that dividing back with the fraction
        // dropped gives the same dot even where the resolution does not divide 7200. At 300 dots
        // per inch a dot is 24 units and the rounding changes nothing.
        pcl_cursor() = {(column * 7200 + page.x_resolution - 1) / page.x_resolution,
            (row * 7200 + page.y_resolution - 1) / page.y_resolution};
        pcl_state().rect_width = (width * 7200 + page.x_resolution - 1) / page.x_resolution;
        pcl_state().rect_height = (height * 7200 + page.y_resolution - 1) / page.y_resolution;
        feed("\033*c0P");
    }
};

using Row = std::vector<std::uint8_t>;
using Lines = std::vector<std::optional<Row>>; // nullopt: a missing line

std::vector<std::uint8_t> read_all(std::FILE* file)
{
    // Flushing moves what stdio still holds into the file before it is read. Below, c stays an int
    // so that a byte FF is not taken for EOF.
    std::fflush(file);
    std::rewind(file);
    std::vector<std::uint8_t> bytes;
    for (int c; (c = std::fgetc(file)) != EOF;)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// A missing line is handed over as an empty span, not skipped, so that the lines after it keep
// their places.
void feed_lines(InterpressImage& image, const Lines& lines)
{
    for (const auto& line : lines)
        ip_image_row(
            image, line ? std::span<const std::uint8_t>(*line) : std::span<const std::uint8_t>());
}

// The image in plain-file mode.
std::vector<std::uint8_t> encode_plain(int width, int height, const Lines& lines)
{
    std::FILE* file = std::tmpfile();
    InterpressImage image;
    // The line count comes before the line length, then value, resolution and 0 for a plain file.
    // The helper returns bytes, so it uses EXPECT: ASSERT works only in functions returning void.
    EXPECT_EQ(ip_image_open(image, file, height, width, 8, 300, 0), 0);
    feed_lines(image, lines);
    EXPECT_EQ(ip_image_close(image), 0);
    auto bytes = read_all(file);
    std::fclose(file);
    return bytes;
}

// What the block writer received: the size of each block in order, and all the bytes in one piece
// for comparison with the plain file.
struct XeroxRecords {
    std::vector<std::size_t> block_sizes;
    std::vector<std::uint8_t> joined;
    std::size_t blocks_before_close = 0;
};

XeroxRecords encode_xerox(int width, int height, const Lines& lines)
{
    XeroxRecords records;
    InterpressImage image;
    // Copies each block during the call and writes nothing to the stream, so stdout is only a
    // handle here that must come through unchanged.
    auto writer = [&records](const std::uint8_t* block, std::size_t length, std::FILE* stream) {
        EXPECT_EQ(stream, stdout);
        records.block_sizes.push_back(length);
        records.joined.insert(records.joined.end(), block, block + length);
    };
    EXPECT_EQ(ip_image_open(image, stdout, height, width, 8, 300, 1, writer), 0);
    feed_lines(image, lines);
    records.blocks_before_close = records.block_sizes.size();
    EXPECT_EQ(ip_image_close(image), 0);
    return records;
}

std::string nibbles_of(int width, const Lines& lines)
{
    // The encoder rounds the count up to a multiple of 8, so fewer lines than that come back
    // followed by white ones. An image that does not decode gives an empty string.
    return interpress_line_nibbles(encode_plain(width, static_cast<int>(lines.size()), lines));
}

std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The pairs are byte index and byte value: row_of(2, {{0, 0x80}}) is 80 00, one dot at the left
// edge.
Row row_of(int bytes, std::initializer_list<std::pair<int, std::uint8_t>> set = {})
{
    Row row(static_cast<std::size_t>(bytes), 0);
    for (auto [at, value] : set)
        row[static_cast<std::size_t>(at)] = value;
    return row;
}

// A typed page: lines of word-like runs of glyph-sized marks, one inch margins.
Lines text_page(int width, int height, unsigned seed)
{
    const int stride = (width + 7) / 8;
    std::vector<Row> page(
        static_cast<std::size_t>(height), Row(static_cast<std::size_t>(stride), 0));
    // The generator's numbers are fixed by the standard and are used through %, not through a
    // distribution, so a seed gives the same page on any platform.
    std::mt19937 random(seed);
    // Clips at the right and bottom edges only, so x0 and y0 must not be negative. The leftmost
    // dot is the top bit: x = 10 sets 0x20 in byte 1.
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h && y < height; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x)
                page[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)]
                    |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    const int glyph = 25;
    for (int y = 300; y < height - 300; y += glyph * 2) {
        for (int x = 300; x < width - 300;) {
            const int letters = 2 + static_cast<int>(random() % 8);
            for (int i = 0; i < letters && x < width - 300; ++i) {
                // Heights run from 12 to 23 dots and the marks hang from y + 25 - h, so the stems
                // of a line end on one baseline. The varying tops give neighbouring rows that are
                // similar but not equal.
                const int h = glyph / 2 + static_cast<int>(random() % (glyph / 2));
                mark(x, y + glyph - h, glyph * 2 / 3, 3);
                mark(x, y + glyph - h, 3, h);
                mark(x + glyph / 3, y + glyph - h / 2, glyph / 3, h / 2);
                x += glyph * 3 / 4;
            }
            x += glyph;
        }
    }
    Lines lines;
    for (auto& row : page)
        lines.emplace_back(std::move(row));
    return lines;
}

Lines random_rows(int width, int height, unsigned seed, unsigned black_one_in)
{
    std::mt19937 random(seed);
    Lines lines;
    for (int y = 0; y < height; ++y) {
        // Bits past the width in the last byte stay 0, as the round trip expects white there.
        // black_one_in must not be 0; 2 blackens about half of the dots, 300 leaves long white
        // runs.
        Row row(static_cast<std::size_t>((width + 7) / 8), 0);
        for (int x = 0; x < width; ++x)
            if (random() % black_one_in == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        lines.emplace_back(std::move(row));
    }
    return lines;
}

// Takes the log away from the fixture's file for one scope, so a case sees only its own messages.
// log_ must be declared before previous_, whose initialiser uses it.
class LogCapture {
public:
    LogCapture()
        : log_(std::tmpfile())
        , previous_(zun_logerr_redirect(log_))
    {
    }
    ~LogCapture()
    {
        // The log must be pointed back before the file it goes to is closed.
        zun_logerr_redirect(previous_);
        std::fclose(log_);
    }
    std::string text()
    {
        const auto bytes = read_all(log_);
        return {bytes.begin(), bytes.end()};
    }

private:
    std::FILE* log_;
    std::FILE* previous_;
};

TEST_F(Interpress, HeaderAndFieldsOfA100By100Image)
{
    // No line is fed, so closing the image has to supply all 104 white lines.
    const auto file = encode_plain(100, 100, {});
    ASSERT_GT(file.size(), 520u);
    const std::string text(file.begin(), file.begin() + 36);
    EXPECT_EQ(text, "Interpress/Xerox/2.0/KelFormat/2.00 ");
    EXPECT_THAT(Row(file.begin() + 36, file.begin() + 42),
        testing::ElementsAre(0xA0, 0x66, 0xE6, 0x00, 0x01, 0xAE));
    EXPECT_EQ(Row(file.begin() + 42, file.begin() + 472), Row(430, ' '))
        << "items 1 to 3 fill 472 bytes";
    // 100 rounds up to 104, which is 0x68, in both directions and again in the vector's head;
    // 0x012C is 300. The three length bytes are copied from the file itself, as their value is
    // checked separately below.
    EXPECT_THAT(Row(file.begin() + 472, file.begin() + 513),
        testing::ElementsAreArray({0xC2, 0x02, 0x00, 0x68, 0xC2, 0x02, 0x00, 0x68, // L and P
            0xC2, 0x02, 0x00, 0x01, 0xC2, 0x02, 0x00, 0x01, 0xC2, 0x02, 0x00, 0x01, //
            0xC4, 0x04, 0x01, 0x2C, 0x00, 0x01, 0xC2, 0x02, 0x00, 0x00, 0xEA, //
            int {file[503]}, int {file[504]}, int {file[505]}, // the length
            0x00, 0x00, 0x00, 0x08, 0x00, 0x68, 0x70}));
    // Item 9 runs from byte 506 to the 11 bytes of items 10 to 12; its length is in both
    // length fields.
    const std::uint32_t vector_bytes = static_cast<std::uint32_t>(file.size() - 506 - 11);
    EXPECT_EQ(file[503] << 16 | file[504] << 8 | file[505], vector_bytes);
    // 112 bytes in all, the 0x70 of the second length field. The nibble count is even, so no pad
    // nibble follows the end mark.
    EXPECT_EQ(vector_bytes, 7u + 104u + 1u) << "head, 104 white lines (02 each), 71";
    EXPECT_THAT(Row(file.end() - 11, file.end()),
        testing::ElementsAre(0xC2, 0x03, 0x00, 0x00, 0x70, 0xC2, 0x02, 0x4C, 0xCD, 0xA0, 0x67));
    const DecodedInterpress image = decode_interpress(file);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.lines, 104);
    EXPECT_EQ(image.line_length, 104);
    EXPECT_EQ(image.value, 8);
    EXPECT_EQ(image.resolution, 300);
}

TEST_F(Interpress, LinesAreCodedByteForByte)
{
    struct Case {
        const char* what;
        int width;
        Lines lines;
        std::string nibbles; // of the first lines; the rest up to 8 lines are white (02)
    };
    // The high nibble of byte 35 is nibble 70. Of the 70 white nibbles before it C10 takes 64, and
    // 6 * 4 + 3 = 0x1B says 6 more and then a 1.
    const Row one_after_70 = row_of(36, {{35, 0x10}});
    const Row dot = row_of(2, {{0, 0x80}});
    const Case cases[] = {
        {"a white line is the byte 02", 16, {row_of(2)}, "02"},
        {"a missing line is the byte 02", 16, {std::nullopt}, "02"},
        {"a second identical line is mode 1 without payload", 16, {dot, dot},
            "028"
            "01"},
        {"a 1 after 70 white nibbles: C10 for 64, then 1B for the run of 6", 288, {one_after_70},
            "02"
            "C10"
            "1B"},
        {"a line no code shortens goes raw", 8, {row_of(1, {{0, 0x33}})},
            "00"
            "33"},
        {"an odd payload leaves the next mode byte unaligned", 16,
            {row_of(2, {{0, 0x80}}), row_of(2, {{1, 0x01}})},
            "028"
            "020F"},
    };
    for (const Case& c : cases) {
        // White lines are expected as 02 even after another white line, where mode 1 with no
        // payload would be just as short.
        const int blank = 8 - static_cast<int>(c.lines.size());
        EXPECT_EQ(nibbles_of(c.width, c.lines), c.nibbles + repeat("02", blank)) << c.what;
    }
}

TEST_F(Interpress, NibbleCodesFollowTheTables)
{
    struct Case {
        Row row;
        std::string code;
    };
    // A row just long enough for the given white nibbles and one set nibble: white = 25 gives 13
    // bytes with the nibble in the low half of the last.
    auto at_nibble = [](int white, std::uint8_t n) {
        Row row(static_cast<std::size_t>(white / 2 + 1), 0);
        row.back() = static_cast<std::uint8_t>(white % 2 ? n : n << 4);
        return row;
    };
    // The cases sit on the borders between code forms. 25 white nibbles before a 1 are the last
    // two-nibble code, 67; 26 need three, 0xC00 + 26 * 16 + 1 = DA1. From 64 on a run code comes
    // first: 154 is 128 + 26, so C20 and then DA2. White after the last set nibble gets no code,
    // so a white row has an empty one.
    const Case cases[] = {
        {at_nibble(0, 1), "B"},
        {at_nibble(0, 2), "A"},
        {at_nibble(0, 3), "68"},
        {at_nibble(0, 4), "9"},
        {at_nibble(0, 7), "6E"},
        {at_nibble(0, 8), "8"},
        {at_nibble(0, 9), "72"},
        {at_nibble(0, 15), "7E"},
        {at_nibble(1, 1), "07"},
        {at_nibble(1, 2), "06"},
        {at_nibble(1, 5), "6B"},
        {at_nibble(1, 8), "04"},
        {at_nibble(1, 14), "7D"},
        {at_nibble(1, 15), "7F"},
        {at_nibble(2, 1), "0B"},
        {at_nibble(2, 2), "0A"},
        {at_nibble(2, 4), "09"},
        {at_nibble(2, 8), "08"},
        {at_nibble(25, 1), "67"},
        {at_nibble(25, 8), "64"},
        {at_nibble(2, 3), "C23"},
        {at_nibble(25, 15), "D9F"},
        {at_nibble(26, 1), "DA1"},
        {at_nibble(63, 15), "FFF"},
        {at_nibble(64, 1), "C10B"},
        {at_nibble(65, 3), "C1069"},
        {at_nibble(70, 1), "C101B"},
        {at_nibble(154, 2), "C20DA2"},
        {at_nibble(4095, 1), "FF0FF1"},
        {{0x11}, "BB"},
        {{0x81, 0x00, 0x40}, "8B09"},
        {{0x80, 0, 0, 0}, "8"},
        {{0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        Row out(c.row.size(), 0);
        // Above the length of the codes listed, so none is refused; on success the encoder must
        // lower it to the length it found.
        int limit = 2 * static_cast<int>(c.row.size()) + 8;
        const int length = ip_encode_row(c.row, out, limit);
        std::string code;
        for (int i = 0; i < length; ++i)
            code += "0123456789ABCDEF"[(i % 2 ? out[static_cast<std::size_t>(i / 2)]
                                              : out[static_cast<std::size_t>(i / 2)] >> 4)
                & 0xF];
        EXPECT_EQ(code, c.code) << "row of " << c.row.size() << " bytes";
        EXPECT_EQ(limit, length);
    }
}

TEST_F(Interpress, EncodeRowStopsWhenTheCodeWouldReachTheLimit)
{
    const Row row = {0x33}; // 68 68: four nibbles
    Row out(4, 0);
    // A code must be shorter than the limit, not equal to it: four nibbles pass at 5 and are
    // refused at 4. A refusal leaves the limit alone and returns one more than the row's own
    // nibbles, 3 for this one-byte row.
    for (auto [limit, result, after] : {std::tuple {4, 3, 4}, {5, 4, 4}, {0, 3, 0}, {9, 4, 4}}) {
        int current = limit;
        EXPECT_EQ(ip_encode_row(row, out, current), result) << "limit " << limit;
        EXPECT_EQ(current, after) << "limit " << limit;
    }
    // An empty code reaches a limit of 0 too: a white line after a white line is not
    // coded again by a later candidate.
    const Row white = {0, 0};
    int zero = 0;
    // No nibbles are still not fewer than 0, so this is a refusal: 2 * 2 + 1 = 5.
    EXPECT_EQ(ip_encode_row(white, out, zero), 5);
    EXPECT_EQ(zero, 0);
    // The output's room bounds the code too: a one-byte output holds two nibbles.
    Row small(1, 0);
    int limit = 100;
    EXPECT_EQ(ip_encode_row(row, small, limit), 3);
    EXPECT_EQ(limit, 100);
}

TEST_F(Interpress, ShortestCandidateWinsAndATieKeepsTheEarlierOne)
{
    struct Case {
        const char* what;
        Row previous;
        Row line;
        int mode;
    };
    // Candidates rank vertical, plain, horizontal when equally long. In the first case the
    // difference from the line above is a single 1 after 7 white nibbles, code 1F. A black line
    // differs from its left neighbour only in the first byte, so horizontal needs 7E where plain
    // needs 7E four times. Against a white line vertical and plain have the same nibbles, hence
    // the first tie; a dot in the last byte alone has no right neighbour to disturb, hence the
    // second.
    const Case cases[] = {
        {"vertical: one nibble changed", {0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x79}, 1},
        {"plain: one dot under a black line", {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0}, 2},
        {"horizontal: a black line under white", {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 3},
        {"raw: no code is shorter than 8 nibbles", {0, 0, 0, 0}, {0x35, 0x79, 0xAE, 0xC3}, 0},
        {"tie of vertical and plain keeps vertical", {0, 0, 0, 0}, {0x80, 0, 0, 0}, 1},
        {"tie of plain and horizontal keeps plain", {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0x10}, 2},
    };
    for (const Case& c : cases) {
        const auto file = encode_plain(32, 2, {c.previous, c.line});
        const DecodedInterpress image = decode_interpress(file);
        ASSERT_TRUE(image.ok()) << c.what << ": " << image.error;
        EXPECT_EQ(image.modes[1], c.mode) << c.what;
        EXPECT_TRUE(std::ranges::equal(image.row(0), c.previous)) << c.what;
        EXPECT_TRUE(std::ranges::equal(image.row(1), c.line)) << c.what;
    }
}

TEST_F(Interpress, AtMostSixteenVerticalLinesFollowEachOther)
{
    const Row line = row_of(4, {{1, 0x24}});
    const DecodedInterpress image = decode_interpress(encode_plain(32, 20, Lines(20, line)));
    ASSERT_TRUE(image.ok()) << image.error;
    std::vector<int> vertical;
    for (int mode : image.modes)
        vertical.push_back(mode == 1);
    std::vector<int> expected(24, 0);
    std::fill(expected.begin() + 1, expected.begin() + 17, 1);
    expected[18] = expected[19] = 1;
    EXPECT_EQ(vertical, expected) << "line 0 and line 17 plain or horizontal";
    EXPECT_NE(image.modes[0], 0);
    EXPECT_NE(image.modes[17], 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::ranges::equal(image.row(i), line)) << "line " << i;
}

TEST_F(Interpress, MissingLineCountsAsWhiteForTheNextVerticalLine)
{
    // A printer cannot tell a missing line from a white one; the line after it is coded
    // against white.
    const Row line = row_of(2, {{0, 0x90}});
    const auto file = encode_plain(16, 3, {line, std::nullopt, line});
    EXPECT_EQ(interpress_line_nibbles(file),
        "0272"
        "02"
        "0172"
            + repeat("02", 5));
    const DecodedInterpress image = decode_interpress(file);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_TRUE(std::ranges::equal(image.row(0), line));
    EXPECT_TRUE(std::ranges::equal(image.row(1), row_of(2)));
    EXPECT_TRUE(std::ranges::equal(image.row(2), line));
}

TEST_F(Interpress, ImagesComeBackBitForBitInBothModes)
{
    struct Case {
        const char* what;
        int width;
        int height;
        Lines lines;
    };
    // 2048 bytes are 16384 dots or 4096 nibbles, the longest line the encoder accepts.
    Lines widest(3, row_of(2048));
    widest[1]->back() = 0x01; // a run of 4095 white nibbles
    widest[2]->front() = 0x80;
    Lines short_rows = random_rows(200, 9, 5, 3);
    for (auto& row : short_rows)
        row->resize(row->size() / 2);
    const Case cases[] = {
        {"dense random rows", 1001, 50, random_rows(1001, 50, 1, 2)},
        {"sparse random rows", 2400, 40, random_rows(2400, 40, 2, 300)},
        {"text-like rows on a 2550 x 3300 page", 2550, 3300, text_page(2550, 3300, 3)},
        {"the widest line", 16384, 3, widest},
        {"short rows are filled up with white", 200, 9, short_rows},
    };
    for (const Case& c : cases) {
        const auto plain = encode_plain(c.width, c.height, c.lines);
        const DecodedInterpress image = decode_interpress(plain);
        ASSERT_TRUE(image.ok()) << c.what << ": " << image.error;
        ASSERT_EQ(image.lines, (c.height + 7) / 8 * 8) << c.what;
        ASSERT_EQ(image.line_length, (c.width + 7) / 8 * 8) << c.what;
        for (int y = 0; y < image.lines; ++y) {
            // Starts white, so it also covers short rows, the bytes added by rounding the width
            // and the lines added by rounding the height.
            Row expected(static_cast<std::size_t>(image.row_bytes), 0);
            if (y < c.height) {
                const Row& line = *c.lines[static_cast<std::size_t>(y)];
                std::copy(line.begin(), line.end(), expected.begin());
            }
            ASSERT_TRUE(std::ranges::equal(image.row(y), expected)) << c.what << ", line " << y;
        }

        const XeroxRecords xerox = encode_xerox(c.width, c.height, c.lines);
        EXPECT_EQ(xerox.blocks_before_close, 0u)
            << c.what << ": blocks are held until the length is known";
        EXPECT_TRUE(xerox.joined == plain) << c.what;
        // Written as i + 1 < size() because size() - 1 would wrap around if no block had come.
        for (std::size_t i = 0; i + 1 < xerox.block_sizes.size(); ++i)
            ASSERT_EQ(xerox.block_sizes[i], 128u) << c.what << ", block " << i;
        // The last block holds the remainder, or a full 128 bytes when nothing remains, never an
        // empty block. An image of 629 bytes makes four blocks of 128 and one of 117.
        EXPECT_EQ(xerox.block_sizes.back(), plain.size() % 128 ? plain.size() % 128 : 128)
            << c.what;
    }
}

TEST_F(Interpress, PlainOutputsThatCannotSeekGetTheSameBytes)
{
    const Lines lines = random_rows(300, 20, 4, 20);
    const auto expected = encode_plain(300, 20, lines);

    // After other bytes of the file: the length lands inside the image.
    std::FILE* file = std::tmpfile();
    // With these 4 bytes in front the length field lies at 507 in the file, not 503, so an encoder
    // that counted from the start of the file would spoil the image.
    std::fputs("lead", file);
    InterpressImage image;
    ASSERT_EQ(ip_image_open(image, file, 20, 300, 8, 300, 0), 0);
    feed_lines(image, lines);
    ASSERT_EQ(ip_image_close(image), 0);
    const auto with_lead = read_all(file);
    std::fclose(file);
    EXPECT_TRUE(Row(with_lead.begin() + 4, with_lead.end()) == expected);

    // Into a pipe, which cannot seek.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* writer = ::fdopen(ends[1], "wb");
    std::FILE* reader = ::fdopen(ends[0], "rb");
    // One thread writes everything before it reads, so an image larger than the pipe's buffer
    // would block in the write for good.
    ASSERT_LT(expected.size(), 60000u) << "fits the pipe's buffer";
    ASSERT_EQ(ip_image_open(image, writer, 20, 300, 8, 300, 0), 0);
    feed_lines(image, lines);
    ASSERT_EQ(ip_image_close(image), 0);
    // Flushes the rest into the pipe and closes its only writing end; without that the read loop
    // would never see the end.
    std::fclose(writer);
    Row piped;
    for (int c; (c = std::fgetc(reader)) != EOF;)
        piped.push_back(static_cast<std::uint8_t>(c));
    std::fclose(reader);
    EXPECT_TRUE(piped == expected);
}

TEST_F(Interpress, SizesTheFieldsCannotHoldAreRefusedAtOpen)
{
    struct Case {
        int lines;
        int length;
        int value;
        bool refused;
    };
    // The borders follow from the field widths. Lines, length and value are two-byte fields, and
    // 65528 is the last multiple of 8 that fits. 16384 dots leave at most 4095 white nibbles
    // before a set one, 4032 + 63, which one run code and one three-nibble code can say. 2048 dots
    // are 256 raw bytes and a mode byte, and 65528 * 257 = 16840696 passes the three-byte vector
    // length, while 8000 * 2001 = 16008000 does not.
    const Case cases[] = {
        {65528, 8, 8, false}, // 65528 lines and 2 bytes each
        {65529, 8, 8, true}, // rounds up to 65536 lines
        {8, 16384, 8, false},
        {8, 16385, 8, true}, // a white run could pass what its code can say
        {65528, 2048, 8, true}, // the pixel vector could pass 2^24 - 1 bytes
        {8000, 16000, 8, false},
        {-1, 8, 8, true},
        {8, 8, 65536, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::FILE* file = std::tmpfile();
        InterpressImage image;
        const int opened = ip_image_open(image, file, c.lines, c.length, c.value, 300, 0);
        EXPECT_EQ(opened, c.refused ? -1 : 0) << c.lines << " x " << c.length;
        // After a refused open, rows and close may still be called: the row is dropped, close
        // reports -1 and the file stays empty.
        if (c.refused) {
            ip_image_row(image, row_of(1, {{0, 0xFF}}));
            EXPECT_EQ(ip_image_close(image), -1);
            EXPECT_TRUE(read_all(file).empty()) << c.lines << " x " << c.length;
            EXPECT_THAT(log.text(), testing::HasSubstr("Interpress image of"))
                << c.lines << " x " << c.length;
        } else {
            EXPECT_EQ(ip_image_close(image), 0);
            EXPECT_TRUE(decode_interpress(read_all(file)).ok()) << c.lines << " x " << c.length;
            EXPECT_EQ(log.text(), "");
        }
        std::fclose(file);
    }
    LogCapture log;
    InterpressImage image;
    EXPECT_EQ(ip_image_open(image, stdout, 8, 8, 8, 300, 1), -1)
        << "Xerox-record mode needs a block writer";
}

TEST_F(Interpress, LinesBeyondTheCountAreIgnored)
{
    Lines lines(8, row_of(1, {{0, 0x80}}));
    // A ninth line for a count of 8, which needs no rounding. It is black all through, so it would
    // show if it replaced a line or were added.
    lines.push_back(row_of(1, {{0, 0xFF}}));
    const auto file = encode_plain(8, 8, lines);
    const DecodedInterpress image = decode_interpress(file);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.lines, 8);
    EXPECT_EQ(file, encode_plain(8, 8, Lines(8, row_of(1, {{0, 0x80}}))));
}

TEST_F(Interpress, DecoderRefusesDamagedImages)
{
    const auto good = encode_plain(64, 16, random_rows(64, 16, 8, 5));
    ASSERT_TRUE(decode_interpress(good).ok());
    const std::size_t size = good.size();
    struct Case {
        const char* what;
        std::size_t at; // byte changed
        std::uint8_t to;
        const char* error;
    };
    const Case cases[] = {
        {"header text", 3, 'X', "header text"},
        {"length placeholder", 505, static_cast<std::uint8_t>(good[505] + 1), "its length says"},
        {"second vector length", size - 7, static_cast<std::uint8_t>(good[size - 7] + 1),
            "vector lengths differ"},
        {"scan line count", 475, 0x18, "no mode byte for line 16"},
        {"end mark", size - 12, 0x00, ""},
        {"trailer", size - 1, 0x68, "trailer"},
    };
    for (const Case& c : cases) {
        auto damaged = good;
        damaged[c.at] = c.to;
        const DecodedInterpress image = decode_interpress(damaged);
        EXPECT_FALSE(image.ok()) << c.what;
        EXPECT_THAT(image.error, testing::HasSubstr(c.error)) << c.what;
    }
    auto longer = good;
    longer.push_back(0);
    EXPECT_THAT(decode_interpress(longer).error, testing::HasSubstr("bytes after the trailer"));
    EXPECT_FALSE(decode_interpress(std::span(good).first(size - 1)).ok());
}

TEST_F(Interpress, RowCallbackFeedsTheOpenImageWithinItsCount)
{
    const Lines lines = random_rows(16, 20, 6, 4);
    std::FILE* file = std::tmpfile();
    {
        InterpressImage image;
        // A count of 10 is rounded up to 16, so the callback's rows 10 to 15 still enter the image
        // and rows 16 to 19 are dropped, though the callback returns 0 for them too.
        ASSERT_EQ(ip_image_open(image, file, 10, 16, 8, 300, 0), 0); // 16 lines
        for (int y = 0; y < 20; ++y)
            EXPECT_EQ(interpress_row_cb(y, 16, *lines[static_cast<std::size_t>(y)]), 0);
        ASSERT_EQ(ip_image_close(image), 0);
        EXPECT_EQ(interpress_row_cb(0, 16, *lines[0]), 0) << "no image open: nothing happens";
    }
    std::FILE* other = std::tmpfile();
    {
        InterpressImage image;
        ASSERT_EQ(ip_image_open(image, other, 8, 8, 8, 300, 0), 0);
    } // destroyed while open: the callback forgets it
    // The callback gets no image, it finds the open one by itself, so a destroyed image must have
    // been taken off that record or this call would use dead memory.
    EXPECT_EQ(interpress_row_cb(0, 8, *lines[0]), 0);
    std::fclose(other);
    const auto bytes = read_all(file);
    std::fclose(file);
    const DecodedInterpress image = decode_interpress(bytes);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.lines, 16);
    for (int y = 0; y < 16; ++y)
        EXPECT_TRUE(std::ranges::equal(image.row(y), *lines[static_cast<std::size_t>(y)]))
            << "line " << y;
}

// The rows of a bilevel TIFF page.
std::vector<Row> tiff_rows(const std::string& path, std::uint32_t& width)
{
    std::vector<Row> rows;
    TIFF* file = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return rows;
    std::uint32_t length = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &length);
    Row line(static_cast<std::size_t>(TIFFScanlineSize(file)));
    // Rows are read from the top down, as a Group 4 row is coded against the one above. A read
    // error ends the loop early, which the caller notices by the number of rows.
    for (std::uint32_t y = 0; y < length && TIFFReadScanline(file, line.data(), y, 0) >= 0; ++y)
        rows.push_back(line);
    TIFFClose(file);
    return rows;
}

TEST_F(Interpress, PageRasterisedByTheEmulatorComesBackBitForBit)
{
    // Lines of word-like glyph strokes, a shaded area and a raster graphic of random bytes,
    // put out as a Group 4 page file.
    std::mt19937 random(11);
    // Strokes 12 to 24 dots high stand on a common baseline, with a gap of 20 dots after about one
    // in four as a word space.
    for (int y = 300; y < 2400; y += 50) {
        for (int x = 300; x < 2200; x += 19) {
            const int h = 12 + static_cast<int>(random() % 13);
            box(x, y + 25 - h, 3, h);
            box(x, y + 25 - h, 12, 3);
            if (random() % 4 == 0)
                x += 20;
        }
    }
    // The cursor counts in 7200ths of an inch, so 24 units make a dot at 300 dots per inch: column
    // 300, row 2450. The command after it shades 1500 x 200 dots at 10 percent.
    pcl_cursor() = {300 * 24, 2450 * 24};
    feed("\033*c1500a200b10g2P");
    feed("\033*p0x2700Y\033*r1A\033*b0M");
    for (int y = 0; y < 200; ++y) {
        // The count must match the bytes added below, or the emulator would read picture data as
        // commands. Random bytes are hard to shorten, which the check for mode 0 at the end leans
        // on.
        std::string row = "\033*b318W";
        for (int i = 0; i < 318; ++i)
            row += static_cast<char>(random() % 256);
        feed(row);
    }
    // The raster graphic is ended first, then the form feed puts the page out; the page file can
    // be read only after that.
    feed("\033*rB\f");

    std::uint32_t width = 0;
    const std::vector<Row> page = tiff_rows(page_file_path(1), width);
    ASSERT_EQ(page.size(), 3300u);
    ASSERT_EQ(width, 2550u);
    int black_rows = 0;
    for (const Row& row : page)
        black_rows += std::ranges::any_of(row, [](std::uint8_t byte) { return byte != 0; });
    // Without this a blank page would pass the comparison below unnoticed.
    ASSERT_GT(black_rows, 1200) << "the page holds the drawing";

    Lines lines(page.begin(), page.end());
    const auto plain = encode_plain(2550, 3300, lines);
    const DecodedInterpress image = decode_interpress(plain);
    ASSERT_TRUE(image.ok()) << image.error;
    // 3300 lines round up to 3304 and 2550 dots to 2552, which is 319 bytes a line.
    ASSERT_EQ(image.lines, 3304);
    ASSERT_EQ(image.line_length, 2552);
    for (int y = 0; y < 3300; ++y) {
        Row expected = page[static_cast<std::size_t>(y)];
        expected.resize(static_cast<std::size_t>(image.row_bytes), 0);
        ASSERT_TRUE(std::ranges::equal(image.row(y), expected)) << "line " << y;
    }
    std::set<int> modes(image.modes.begin(), image.modes.end());
    EXPECT_EQ(modes, (std::set<int> {0, 1, 2, 3})) << "every line mode is used";
    EXPECT_TRUE(encode_xerox(2550, 3300, lines).joined == plain);
}

} // namespace
