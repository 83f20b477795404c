/*
 * Checks that strokes written as a pen-stroke file have the expected bytes and decode to the
 * expected points. The tests build strokes from point lists, encode them with
 * pen_stroke_file_bytes, and compare the bytes or run the body through decode. The decoder works
 * in a fixed order: KelStrokeStart takes the byte source, KelStrokeHeader opens a stroke and
 * KelStrokePair gives its next point.
 */
#include "api/core/services/pen_strokes.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The third member is the 0x81 that decode sets too, so built and decoded strokes compare equal.
PenStroke stroke(std::initializer_list<std::pair<int, int>> points)
{
    PenStroke result;
    for (auto [x, y] : points)
        result.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0x81});
    return result;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int value : values)
        result.push_back(static_cast<char>(value));
    return result;
}

// The body of a pen-stroke file: what follows its header line.
std::string body_of(const std::string& file)
{
    // Without a newline, npos + 1 wraps to 0 and the whole text comes back.
    return file.substr(file.find('\n') + 1);
}

// Decodes a body back into strokes with the decoder's three calls.
std::vector<PenStroke> decode(const std::string& body, ErrorWord* last = nullptr)
{
    // The byte source holds references to at and body, and the later decoder calls read through
    // it, so both must outlive the loops.
    std::size_t at = 0;
    int count = 0;
    std::vector<PenStroke> strokes;
    ErrorWord error = KelStrokeStart(
        count, [&] { return at < body.size() ? static_cast<unsigned char>(body[at++]) : -1; });
    for (int s = 0; error == 0 && s < count; ++s) {
        int x = 0;
        int y = 0;
        int points = 0;
        if ((error = KelStrokeHeader(x, y, points)) != 0)
            break;
        PenStroke decoded = stroke({{x, y}});
        // points counts the moves after the start. If one fails, the points decoded before it are
        // still returned.
        for (int p = 0; p < points; ++p) {
            if ((error = KelStrokePair(x, y)) != 0)
                break;
            decoded.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0x81});
        }
        strokes.push_back(decoded);
    }
    if (last)
        *last = error;
    return strokes;
}

TEST(PenStrokes, DeltasTakeTheirCodesAndStrokesArePaddedToBytes)
{
    // x moves by 0, +1, -5, +20 and y stays: x codes 00, 010, 101+011, 110+001010, y codes 00.
    const std::string file = pen_stroke_file_bytes(
        {stroke({{100, 200}, {100, 200}, {101, 200}, {96, 200}, {116, 200}})}, 275);
    // The codes 0000 01000 10101100 11000101000 make 28 bits, and four zero bits pad them to 04 56
    // 62 80. With 2 bytes of stroke count, 4 of start and 2 of move count the body has the 12
    // bytes named in the header.
    EXPECT_EQ(file,
        "penstroke(    12,  275)\n"
            + bytes({0x01, 0x00, 100, 0x00, 200, 0x00, 0x04, 0x00, 0x04, 0x56, 0x62, 0x80}));

    const std::vector<PenStroke> two = {stroke({{0, 0}, {0, 1}}), stroke({{-5, 7}, {-4, 7}})};
    EXPECT_EQ(body_of(pen_stroke_file_bytes(two, 300)),
        bytes({0x02, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0b0001'0000, 0xFB, 0xFF, 7, 0, 0x01, 0x00,
            0b0100'0000}));
}

TEST(PenStrokes, LongMovesAreCutAndLaterDeltasCountFromTheCut)
{
    // x moves 100 and is cut to 73, so the next x delta is 101 - 73 = 28. y then needs -88, is cut
    // to -73 and ends at -75.
    const std::string file = pen_stroke_file_bytes({stroke({{0, 0}, {100, -2}, {101, -90}})}, 275);
    EXPECT_EQ(
        decode(body_of(file)), (std::vector<PenStroke> {stroke({{0, 0}, {73, -2}, {101, -75}})}));
}

TEST(PenStrokes, StrokesOfOnePointAreNeitherWrittenNorCounted)
{
    const std::vector<PenStroke> strokes
        = {stroke({{5, 5}}), stroke({{1, 1}, {2, 2}}), {}, stroke({{9, 9}})};
    const std::string body = body_of(pen_stroke_file_bytes(strokes, 275));
    EXPECT_EQ(body.substr(0, 2), bytes({0x01, 0x00}));
    ErrorWord last = 0;
    EXPECT_EQ(decode(body, &last), (std::vector<PenStroke> {stroke({{1, 1}, {2, 2}})}));
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(body_of(pen_stroke_file_bytes({}, 275)), bytes({0x00, 0x00}));
}

TEST(PenStrokes, RandomStrokesComeBackThroughTheDecoder)
{
    std::mt19937 random(7);
    // A step of at most 73 is never cut, so the strokes must come back exactly.
    std::uniform_int_distribution<int> step(-73, 73);
    std::uniform_int_distribution<int> small(-3, 3);
    std::vector<PenStroke> strokes;
    for (int s = 0; s < 40; ++s) {
        PenStroke next = stroke({{step(random) * 10, step(random) * 10}});
        for (int p = 0, n = 1 + s * 3; p < n; ++p) {
            const bool wide = p % 5 == 0;
            next.push_back({static_cast<std::int16_t>(
                                next.back().x + (wide ? step(random) : small(random))),
                static_cast<std::int16_t>(next.back().y + (wide ? step(random) : small(random))),
                0x81});
        }
        strokes.push_back(next);
    }
    EXPECT_EQ(decode(body_of(pen_stroke_file_bytes(strokes, 275))), strokes);
}

TEST(PenStrokes, AStrokeBeyondTheCountsReachGoesOnAsAFurtherStroke)
{
    // The two-byte count ends at 65535 moves, which is 65536 points. The further stroke repeats
    // the last point and adds the other 4, so 65536 + 5 - 1 = 65540.
    PenStroke line;
    for (int i = 0; i < 65540; ++i)
        line.push_back({static_cast<std::int16_t>(i % 2), 0, 0x81});
    const std::vector<PenStroke> decoded = decode(body_of(pen_stroke_file_bytes({line}, 275)));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].size(), 65536u);
    EXPECT_EQ(decoded[1].front(), decoded[0].back());
    EXPECT_EQ(decoded[0].size() + decoded[1].size() - 1, line.size());
}

TEST(PenStrokes, TheEndOfTheDataIsError230)
{
    const std::string body = body_of(pen_stroke_file_bytes({stroke({{1, 1}, {60, 1}})}, 275));
    // Every proper prefix must fail, from the empty body to one lacking just its last byte.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ErrorWord last = 0;
        decode(body.substr(0, cut), &last);
        EXPECT_EQ(KelErrNo(last), ERR_END);
    }
    int count = 0;
    EXPECT_EQ(KelErrNo(KelStrokeStart(count, nullptr)), ERR_END);
    int x = 0;
    int y = 0;
    EXPECT_EQ(KelErrNo(KelStrokePair(x, y)), ERR_END);
}

TEST(PenStrokes, TheWrittenFileHoldsTheBytes)
{
    TempDir dir;
    const std::vector<PenStroke> strokes = {stroke({{3, 4}, {5, 6}, {70, 6}})};
    ASSERT_TRUE(write_pen_stroke_file(dir.str("sig.pen"), strokes, 96));
    EXPECT_EQ(read_file(dir.path() / "sig.pen"), pen_stroke_file_bytes(strokes, 96));
    EXPECT_FALSE(write_pen_stroke_file(dir.str("missing/sig.pen"), strokes, 96));
}

} // namespace
