/*
 * Checks, pixel by pixel, what raster operations, drawing mixes, brushes, shapes, paths and blits
 * leave on a bitmap. Most tests paint on a Surface, whose bitmap starts out white, and read the
 * result back with at, count or ink. One-bit surfaces reduce an expectation to black or white,
 * while 32-bit ones show how colours combine or convert. Pens, brushes and bitmaps have to leave
 * their device context before DeleteObject, so many tests end by selecting stock or earlier
 * objects. The last part loads a picture from a small resource module built in place.
 */
#include "surface.h"

#include "platform/win/gdi/surfaces.h"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace win;
using namespace win::testing;

// Four pixels in a row of a monochrome bitmap: bit 1 white, 0 black.
HBITMAP row_of_four(unsigned bits)
{
    // The leftmost pixel is the top bit of the first byte, so the four bits move into its upper
    // half: 0b0011 becomes 0x30. The second byte pads the row to 16 bits.
    const unsigned char row[2] = {static_cast<unsigned char>(bits << 4), 0};
    return CreateBitmap(4, 1, 1, 1, row);
}

// Undoes row_of_four: pixel 0 is shifted up to the highest of the four bits. A pixel that is not
// exactly white counts as 0.
unsigned read_row_of_four(const Surface& surface)
{
    unsigned bits = 0;
    for (int x = 0; x < 4; ++x)
        bits = (bits << 1) | (surface.at(x, 0) == white ? 1u : 0u);
    return bits;
}

TEST(RasterOperations, CombineSourceAndDestinationBitsOnAMonochromeBitmap)
{
    // Destination 0011, source 0101: each result is the operation's truth table read off.
    struct Case {
        DWORD rop;
        unsigned expected;
    };
    // Read column by column, the two rows give each pairing of source and destination bit once.
    // SRCERASE is source AND NOT destination, so 0101 AND 1100 gives 0100.
    const Case cases[] = {
        {SRCCOPY, 0b0101},
        {SRCAND, 0b0001},
        {SRCPAINT, 0b0111},
        {SRCINVERT, 0b0110},
        {NOTSRCCOPY, 0b1010},
        {SRCERASE, 0b0100},
        {0x220326, 0b0010}, // destination AND NOT source
        {DSTINVERT, 0b1100},
        {BLACKNESS, 0b0000},
        {WHITENESS, 0b1111},
    };
    for (const Case& c : cases) {
        Surface page(4, 1, true);
        Surface source(4, 1, true);
        const HBITMAP d = row_of_four(0b0011);
        const HBITMAP s = row_of_four(0b0101);
        // Each Surface already has its own bitmap selected, so the prepared rows are copied in
        // through a third context.
        const HDC loader = CreateCompatibleDC(nullptr);
        const HBITMAP old = SelectObject(loader, d);
        BitBlt(page.dc, 0, 0, 4, 1, loader, 0, 0, SRCCOPY);
        SelectObject(loader, s);
        BitBlt(source.dc, 0, 0, 4, 1, loader, 0, 0, SRCCOPY);
        // Puts the first bitmap back so that neither row is still selected when it is deleted.
        SelectObject(loader, old);
        DeleteDC(loader);
        DeleteObject(d);
        DeleteObject(s);

        // Stops here if the set-up copy went wrong, so that a failure below can be blamed on the
        // operation itself.
        ASSERT_EQ(read_row_of_four(page), 0b0011u);
        EXPECT_TRUE(BitBlt(page.dc, 0, 0, 4, 1, source.dc, 0, 0, c.rop));
        EXPECT_EQ(read_row_of_four(page), c.expected) << std::hex << c.rop;
    }
}

TEST(RasterOperations, PatternInvertWithTheBrushFlipsOnlyWhereItIsBlack)
{
    Surface page(8, 1, true);
    // PATINVERT is pattern XOR destination. The page starts white, so 1 XOR 0 stays 1 and, with
    // the white brush, 1 XOR 1 becomes 0.
    SelectObject(page.dc, GetStockBrush(BLACK_BRUSH));
    PatBlt(page.dc, 0, 0, 4, 1, PATINVERT); // black brush: P = 0 keeps the destination
    EXPECT_EQ(page.count(white, QRect(0, 0, 8, 1)), 8);
    SelectObject(page.dc, GetStockBrush(WHITE_BRUSH));
    PatBlt(page.dc, 0, 0, 4, 1, PATINVERT); // white brush: P = 1 inverts
    EXPECT_EQ(page.count(black, QRect(0, 0, 4, 1)), 4);
    // Pixels 4 to 7 lie beyond the width given to PatBlt and must stay white.
    EXPECT_EQ(page.count(white, QRect(4, 0, 4, 1)), 4);
}

TEST(RasterOperations, DrawingMixesCombinePenAndPixel)
{
    Surface page(20, 20, false);
    // A cyan field, then a pinkish box masked over it: the channels AND.
    HBRUSH cyan = CreateSolidBrush(RGB(0, 255, 255));
    RECT all {0, 0, 20, 20};
    FillRect(page.dc, &all, cyan);
    HBRUSH pink = CreateSolidBrush(RGB(255, 128, 128));
    SelectObject(page.dc, pink);
    // Without a pen only the brush is mixed in, and the rectangle to 11 covers pixels 0 to 9. So
    // (5, 5) lies in the box and (15, 15) in the untouched field.
    SelectObject(page.dc, GetStockPen(NULL_PEN));
    SetROP2(page.dc, R2_MASKPEN);
    Rectangle(page.dc, 0, 0, 11, 11);
    // Channel by channel: 0 AND 255 is 0, and 255 AND 128 is 128 for both green and blue.
    EXPECT_EQ(page.at(5, 5), RGB(0, 128, 128));
    EXPECT_EQ(page.at(15, 15), RGB(0, 255, 255));

    // A rubber band: the same frame drawn twice with NOTXORPEN leaves no trace.
    SetROP2(page.dc, R2_NOTXORPEN);
    // NOTXORPEN stores NOT (pen XOR pixel). Doing that twice with the same pen gives the first
    // pixel value back, whatever it was.
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(0, 0, 255));
    SelectObject(page.dc, dotted);
    SelectObject(page.dc, GetStockBrush(HOLLOW_BRUSH));
    SetBkMode(page.dc, TRANSPARENT);
    // Taken after the box is drawn, so the frame has to restore both the mixed colour and the
    // plain field.
    const QImage before = *image_of_dc(page.dc);
    Rectangle(page.dc, 2, 2, 18, 18);
    // Without this check a frame that drew nothing at all would pass the comparison after the
    // second drawing.
    EXPECT_NE(*image_of_dc(page.dc), before);
    Rectangle(page.dc, 2, 2, 18, 18);
    EXPECT_EQ(*image_of_dc(page.dc), before);

    // The dotted pen is still selected here and has to leave the context before it is deleted.
    SelectObject(page.dc, GetStockPen(BLACK_PEN));
    SelectObject(page.dc, GetStockBrush(WHITE_BRUSH));
    DeleteObject(cyan);
    DeleteObject(pink);
    DeleteObject(dotted);
}

TEST(Shapes, RectangleLeavesOutItsRightAndBottomEdge)
{
    Surface page(10, 10, true);
    SelectObject(page.dc, GetStockBrush(HOLLOW_BRUSH));
    // No pen is selected, so the test relies on the black one a new context starts with. The
    // outline runs from 2 to 5, and column 6 is already outside.
    Rectangle(page.dc, 2, 2, 6, 6);
    EXPECT_EQ(page.at(2, 3), black);
    EXPECT_EQ(page.at(5, 3), black);
    EXPECT_EQ(page.at(6, 3), white);
    EXPECT_EQ(page.at(3, 3), white); // hollow inside

    Surface filled(10, 10, true);
    SelectObject(filled.dc, GetStockPen(NULL_PEN));
    SelectObject(filled.dc, GetStockBrush(BLACK_BRUSH));
    // The fill covers 2 to 4 in both directions, hence a 3 by 3 box of ink.
    Rectangle(filled.dc, 2, 2, 6, 6);
    // Without a pen the shape is one pixel smaller on the right and at the bottom.
    EXPECT_EQ(filled.ink(), QRect(2, 2, 3, 3));
}

TEST(Shapes, LinesLeaveOutTheirLastPixel)
{
    Surface page(10, 3, true);
    MoveToEx(page.dc, 1, 1, nullptr);
    // From 1 to 6 the line inks pixels 1 to 5. The current position still becomes (6, 1), so a
    // following LineTo would start on the pixel left out here.
    LineTo(page.dc, 6, 1);
    EXPECT_EQ(page.ink(), QRect(1, 1, 5, 1));
    POINT where;
    GetCurrentPositionEx(page.dc, &where);
    EXPECT_EQ(where, (POINT {6, 1}));
}

TEST(Brushes, HatchLinesRepeatEveryEightPixelsAndGapsFollowTheBackgroundMode)
{
    Surface page(16, 16, false);
    HBRUSH blue_field = CreateSolidBrush(blue);
    RECT all {0, 0, 16, 16};
    FillRect(page.dc, &all, blue_field);
    HBRUSH cross = CreateHatchBrush(HS_CROSS, red);
    SelectObject(page.dc, cross);
    SelectObject(page.dc, GetStockPen(NULL_PEN));
    SetBkMode(page.dc, TRANSPARENT);
    // With no pen the shape ends one pixel earlier still, so 17 is needed to reach row and column
    // 15.
    Rectangle(page.dc, 0, 0, 17, 17);
    // Two horizontal lines of 16 and two vertical lines crossing them.
    EXPECT_EQ(page.count(red, QRect(0, 0, 16, 16)), 2 * 16 + 2 * 16 - 4);
    // Two lines each way give 64 pixels, less the four crossings counted twice: 60 red ones. In
    // TRANSPARENT mode the other 196 keep the blue field.
    EXPECT_EQ(page.count(blue, QRect(0, 0, 16, 16)), 256 - 60);

    // The same hatch is painted again over the first. Now the gaps are filled with the background
    // colour, so no blue is left.
    SetBkMode(page.dc, OPAQUE);
    SetBkColor(page.dc, white);
    Rectangle(page.dc, 0, 0, 17, 17);
    EXPECT_EQ(page.count(red, QRect(0, 0, 16, 16)), 60);
    EXPECT_EQ(page.count(white, QRect(0, 0, 16, 16)), 256 - 60);

    // An upward diagonal: each inked pixel has another up and to the right of it.
    Surface diagonal(16, 16, false);
    HBRUSH upward = CreateHatchBrush(HS_BDIAGONAL, black);
    SelectObject(diagonal.dc, upward);
    SelectObject(diagonal.dc, GetStockPen(NULL_PEN));
    Rectangle(diagonal.dc, 0, 0, 17, 17);
    int checked = 0;
    // Row 0 and column 15 are skipped because their neighbour up and to the right would lie off
    // the page.
    for (int y = 1; y < 16; ++y)
        for (int x = 0; x < 15; ++x)
            if (diagonal.at(x, y) == black) {
                EXPECT_EQ(diagonal.at(x + 1, y - 1), black) << x << "," << y;
                ++checked;
            }
    // A blank page would pass the loop without a single comparison. One diagonal every eight
    // pixels inks about 28 of the 225 pixels visited.
    EXPECT_GT(checked, 20);
    SelectObject(page.dc, GetStockBrush(WHITE_BRUSH));
    SelectObject(diagonal.dc, GetStockBrush(WHITE_BRUSH));
    DeleteObject(blue_field);
    DeleteObject(cross);
    DeleteObject(upward);
}

TEST(Brushes, MonochromePatternPaintsZeroBitsInTheTextColour)
{
    // Eight rows alternating 0000 0000 / 1111 1111 (rows padded to 16 bits).
    std::array<unsigned char, 16> rows {};
    // Each row takes two bytes, so row n starts at index n * 2. The first byte holds its eight
    // pixels and the second stays zero as padding.
    for (std::size_t row = 0; row < 8; ++row)
        rows[row * 2] = row % 2 ? 0xFF : 0x00;
    const HBITMAP stripes = CreateBitmap(8, 8, 1, 1, rows.data());
    const HBRUSH brush = CreatePatternBrush(stripes);
    DeleteObject(stripes); // the brush keeps its own copy

    Surface page(16, 16, false);
    // Zero bits take the text colour and one bits the background colour, so even rows come out
    // blue and odd rows green.
    SetTextColor(page.dc, blue);
    SetBkColor(page.dc, green);
    RECT all {0, 0, 16, 16};
    FillRect(page.dc, &all, brush);
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(page.count(y % 2 ? green : blue, QRect(0, y, 16, 1)), 16) << "row " << y;

    // Masked onto a monochrome page the white rows leave earlier ink alone.
    Surface mono(16, 16, true);
    PatBlt(mono.dc, 0, 0, 16, 16, BLACKNESS);
    SelectObject(mono.dc, brush);
    SelectObject(mono.dc, GetStockPen(NULL_PEN));
    // MASKPEN ANDs the pattern with the page. On a black page 0 AND 1 is still 0, so even the
    // white rows leave 256 black pixels; a plain copy would turn 128 of them white.
    SetROP2(mono.dc, R2_MASKPEN);
    Rectangle(mono.dc, 0, 0, 17, 17);
    EXPECT_EQ(mono.count(black, QRect(0, 0, 16, 16)), 256);
    SelectObject(mono.dc, GetStockBrush(WHITE_BRUSH));
    DeleteObject(brush);
}

TEST(Brushes, GreyOnAMonochromePageIsDithered)
{
    Surface page(16, 16, true);
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    RECT all {0, 0, 16, 16};
    FillRect(page.dc, &all, grey);
    // Half of the 256 pixels would be 128. The bounds accept 101 to 155, so the test asks for an
    // even grey without fixing the dither pattern.
    const int whites = page.count(white, QRect(0, 0, 16, 16));
    EXPECT_GT(whites, 100);
    EXPECT_LT(whites, 156);
    DeleteObject(grey);
}

TEST(Polygons, FillModesDecideTheInnerPartOfAStar)
{
    // The tips are listed so that the edges cross and run round the middle twice. ALTERNATE sees
    // an even number of crossings there and leaves it empty; WINDING sees a count other than zero
    // and fills it.
    const POINT star[] = {{50, 0}, {80, 95}, {0, 35}, {100, 35}, {20, 95}};
    for (const int mode : {ALTERNATE, WINDING}) {
        // Coordinates go up to 100, so the page needs 101 pixels each way.
        Surface page(101, 101, true);
        SelectObject(page.dc, GetStockBrush(BLACK_BRUSH));
        SetPolyFillMode(page.dc, mode);
        EXPECT_TRUE(Polygon(page.dc, star, 5));
        EXPECT_EQ(page.at(50, 20), black) << "a point of the star, mode " << mode;
        EXPECT_EQ(page.at(50, 55), mode == WINDING ? black : white) << "mode " << mode;
        EXPECT_EQ(page.at(50, 90), white) << "between two points, mode " << mode;
    }
}

TEST(Paths, BezierFiguresAreStrokedAndFilled)
{
    Surface page(100, 100, true);
    BeginPath(page.dc);
    MoveToEx(page.dc, 10, 50, nullptr);
    // Each curve takes three points, two controls and an end, and starts at the current position.
    // The end (90, 50) is therefore the start of the lower curve.
    const POINT upper[] = {{10, 0}, {90, 0}, {90, 50}};
    PolyBezierTo(page.dc, upper, 3);
    const POINT lower[] = {{90, 100}, {10, 100}, {10, 50}};
    PolyBezierTo(page.dc, lower, 3);
    CloseFigure(page.dc);
    EndPath(page.dc);
    SelectObject(page.dc, GetStockBrush(BLACK_BRUSH));
    EXPECT_TRUE(FillPath(page.dc));
    EXPECT_EQ(page.at(50, 50), black);
    // Both curves stay between x = 10 and x = 90, the range of their control points, so the corner
    // cannot be filled.
    EXPECT_EQ(page.at(3, 3), white);
    EXPECT_FALSE(StrokePath(page.dc)); // the path is used up

    Surface outline(100, 100, true);
    BeginPath(outline.dc);
    MoveToEx(outline.dc, 10, 90, nullptr);
    const POINT arch[] = {{10, 10}, {90, 10}, {90, 90}};
    PolyBezierTo(outline.dc, arch, 3);
    EndPath(outline.dc);
    EXPECT_TRUE(StrokePath(outline.dc));
    const QRect ink = outline.ink();
    // The start and its control point share x = 10, so the curve never goes further left.
    EXPECT_EQ(ink.left(), 10);
    // The right end may or may not include its last pixel, so both 89 and 90 are accepted.
    EXPECT_GE(ink.right(), 89);
    EXPECT_LE(ink.right(), 90);
    // Halfway along the curve y is a quarter of 90 plus three quarters of 10: 22.5 + 7.5 = 30.
    EXPECT_NEAR(ink.top(), 30, 2); // a cubic reaches three quarters of the way to its controls
    // StrokePath draws the outline alone, so the space under the arch stays white.
    EXPECT_EQ(outline.at(50, 50), white);
}

TEST(Blits, StretchScalesMirrorsAndKeepsBlackWhenShrinking)
{
    // Source: a 2 x 2 colour checker.
    Surface source(2, 2, false);
    SetPixel(source.dc, 0, 0, red);
    SetPixel(source.dc, 1, 0, green);
    SetPixel(source.dc, 0, 1, blue);
    SetPixel(source.dc, 1, 1, black);
    Surface page(8, 8, false);
    // Eight pixels from two make each source pixel a 4 by 4 block of 16 equal pixels.
    EXPECT_TRUE(StretchBlt(page.dc, 0, 0, 8, 8, source.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(page.count(red, QRect(0, 0, 4, 4)), 16);
    EXPECT_EQ(page.count(green, QRect(4, 0, 4, 4)), 16);
    EXPECT_EQ(page.count(blue, QRect(0, 4, 4, 4)), 16);
    EXPECT_EQ(page.count(black, QRect(4, 4, 4, 4)), 16);
    // A negative width mirrors left and right.
    EXPECT_TRUE(StretchBlt(page.dc, 8, 0, -8, 8, source.dc, 0, 0, 2, 2, SRCCOPY));
    // The destination starts at x = 8 and runs leftwards, so source column 0 lands in columns 4 to
    // 7 and column 1 in columns 0 to 3.
    EXPECT_EQ(page.at(0, 0), green);
    EXPECT_EQ(page.at(7, 0), red);

    // One black pixel among three white ones shrunk to one pixel.
    struct Case {
        int mode;
        COLORREF expected;
    };
    // BLACKONWHITE ANDs the pixels that fall together and WHITEONBLACK ORs them. The bits 1, 1, 0,
    // 1 give 0 the first way and 1 the second.
    for (const Case c : {Case {BLACKONWHITE, black}, Case {WHITEONBLACK, white}}) {
        Surface strip(4, 1, true);
        SetPixel(strip.dc, 2, 0, black);
        Surface dot(1, 1, true);
        // The mode is read from the destination context, so it is set on the dot and not on the
        // strip.
        SetStretchBltMode(dot.dc, c.mode);
        StretchBlt(dot.dc, 0, 0, 1, 1, strip.dc, 0, 0, 4, 1, SRCCOPY);
        EXPECT_EQ(dot.at(0, 0), c.expected) << "mode " << c.mode;
    }
}

TEST(Blits, MonochromeAndColourMeetByTheTextAndBackgroundColours)
{
    Surface mark(2, 1, true);
    SetPixel(mark.dc, 0, 0, black);
    Surface page(2, 1, false);
    // Going from one bit to colour, the destination's colours decide: black pixels become its text
    // colour and white ones its background colour.
    SetTextColor(page.dc, red);
    SetBkColor(page.dc, green);
    BitBlt(page.dc, 0, 0, 2, 1, mark.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(page.at(0, 0), red);
    EXPECT_EQ(page.at(1, 0), green);

    // Back to monochrome: the source's background colour becomes white, the rest black.
    Surface mono(2, 1, true);
    // In this direction the colour is taken from the source context. Its pixels are red and green,
    // so with a red background only the first turns white.
    SetBkColor(page.dc, red);
    BitBlt(mono.dc, 0, 0, 2, 1, page.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(mono.at(0, 0), white);
    EXPECT_EQ(mono.at(1, 0), black);
}

// One-bit pictures on one-bit surfaces go row by row at any bit position: each mix gives
// what it gives pixel by pixel, and the surface keeps its bits outside the picture and clip.
TEST(Blits, OneBitPicturesCombineRowsAtEveryBitPosition)
{
    // The source rectangle is 20 wide and starts at 8 at the most, so it ends within the 29
    // columns.
    QImage picture(29, 3, QImage::Format_Mono);
    // Index 0 is black and 1 is white, the same meaning the bits have on a monochrome surface.
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, ((x * 7 + y * 3) % 5) < 2 ? 0 : 1);
    const auto under = [](int x, int y) { return ((x + y) % 3) == 0; }; // black where true
    // Pairs an operation with its rule stated in terms of black. Since black is the 0 bit, AND
    // turns into "either is black" and OR into "both are black".
    struct Mix {
        DWORD rop;
        bool (*black)(bool picture_black, bool under_black);
    };
    const Mix mixes[] = {
        {SRCCOPY, [](bool p, bool) { return p; }},
        {SRCAND, [](bool p, bool u) { return p || u; }}, // white bits are 1: AND keeps black
        {SRCPAINT, [](bool p, bool u) { return p && u; }},
    };
    for (const Mix& mix : mixes) {
        // Ten destination offsets against nine source offsets pair every bit position within a
        // byte on one side with every one on the other.
        for (int left = 0; left < 10; ++left) {
            for (int from = 0; from < 9; ++from) {
                SCOPED_TRACE(std::to_string(mix.rop) + " at " + std::to_string(left) + " from " + std::to_string(from));
                Surface surface(48, 5, true);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 48; ++x)
                        SetPixel(surface.dc, x, y, under(x, y) ? black : white);
                IntersectClipRect(surface.dc, 0, 0, 40, 5);
                const QRect source(from, 0, 20, 3);
                ASSERT_TRUE(draw_picture(surface.dc, left, 1, picture, source, mix.rop));
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 48; ++x) {
                        // The picture is three rows high and drawn at y = 1, so it covers rows 1
                        // to 3. Rows 0 and 4 must keep their pattern.
                        const bool inside = y >= 1 && y <= 3 && x >= left && x < std::min(left + 20, 40);
                        const bool u = under(x, y);
                        // A page pixel is traced back to its picture pixel: with left 3 and from
                        // 2, page column 3 reads picture column 2.
                        const bool expected = inside
                            ? mix.black(qGray(picture.pixel(x - left + from, y - 1)) < 128, u)
                            : u;
                        ASSERT_EQ(surface.at(x, y) == black, expected) << x << "," << y;
                    }
            }
        }
    }
}

TEST(Blits, DeviceIndependentBitmapsAreReadBottomUp)
{
    // A 2 x 2 picture of one bit a pixel, stored bottom row first: bottom row black-white.
    BITMAPINFO info;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biBitCount = 1;
    info.bmiColors = {RGBQUAD {0, 0, 0, 0}, RGBQUAD {255, 255, 255, 0}};
    // Each row is padded to 32 bits. 0x40 starts with the bits 01, black then white, and 0x80 with
    // 10, white then black.
    const unsigned char bits[8] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
    Surface page(4, 4, false);
    // The result counts the two scan lines of the source, not the four rows painted.
    EXPECT_EQ(
        StretchDIBits(page.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(page.at(0, 0), white); // top row: white, black
    EXPECT_EQ(page.at(3, 0), black);
    EXPECT_EQ(page.at(0, 3), black); // bottom row: black, white
    EXPECT_EQ(page.at(3, 3), white);
}

TEST(Bitmaps, BitsComeRowByRowPaddedToSixteenBits)
{
    Surface page(20, 2, true);
    SetPixel(page.dc, 0, 1, black);
    BITMAP info;
    ASSERT_TRUE(GetObject(page.bitmap, &info));
    // Twenty pixels need 20 bits, which pad to 32 bits or four bytes.
    EXPECT_EQ(info.bmWidthBytes, 4);
    EXPECT_EQ(info.bmBitsPixel, 1);
    std::array<unsigned char, 8> bits {};
    EXPECT_EQ(GetBitmapBits(page.bitmap, 8, bits.data()), 8);
    EXPECT_EQ(bits[0], 0xFF);
    // The second row starts at byte 4. Its first pixel is the top bit, and clearing that turns
    // 0xFF into 0x7F.
    EXPECT_EQ(bits[4], 0x7F);

    // A new memory context is monochrome until a colour bitmap is selected.
    const HDC memory = CreateCompatibleDC(nullptr);
    const HBITMAP mono = CreateCompatibleBitmap(memory, 4, 4);
    GetObject(mono, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    const HBITMAP colour = CreateBitmap(4, 4, 1, 32, nullptr);
    const HBITMAP old = SelectObject(memory, colour);
    EXPECT_FALSE(DeleteObject(colour)); // still selected
    // CreateCompatibleBitmap follows the bitmap selected in the context, so the same call that
    // gave one bit above now gives 32.
    const HBITMAP compatible = CreateCompatibleBitmap(memory, 4, 4);
    GetObject(compatible, &info);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // SelectObject hands back the object it replaces. After that the colour bitmap is free and can
    // be deleted.
    EXPECT_EQ(SelectObject(memory, old), colour);
    EXPECT_TRUE(DeleteObject(colour));
    DeleteObject(mono);
    DeleteObject(compatible);
    DeleteDC(memory);
}

TEST(DeviceContexts, SavedStatesComeBackAndOriginsMoveDrawing)
{
    Surface page(10, 10, false);
    SetTextColor(page.dc, red);
    const int depth = SaveDC(page.dc);
    EXPECT_EQ(depth, 1);
    SetTextColor(page.dc, blue);
    SetViewportOrgEx(page.dc, 5, 5, nullptr);
    SetPixel(page.dc, 0, 0, green);
    EXPECT_EQ(page.at(0, 0), green); // read through the same origin
    // -1 takes back the latest saved state, and with it both the red text colour and the old
    // origin. The green pixel is then found at (5, 5).
    EXPECT_TRUE(RestoreDC(page.dc, -1));
    EXPECT_EQ(GetTextColor(page.dc), red);
    EXPECT_EQ(page.at(5, 5), green);
    // The state at depth 1 was used up by the restore above, so there is nothing left to return
    // to.
    EXPECT_FALSE(RestoreDC(page.dc, 1));

    EXPECT_EQ(GetDeviceCaps(page.dc, TECHNOLOGY), DT_RASDISPLAY);
    EXPECT_EQ(GetDeviceCaps(page.dc, LOGPIXELSX), 96);
    const HDC screen = CreateDC("DISPLAY", "", "", nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
    // The size in millimetres follows from the resolution: 1024 * 25.4 / 96 is 270.9, rounded to
    // 271.
    EXPECT_EQ(GetDeviceCaps(screen, HORZSIZE), 271);
    DeleteDC(screen);
    EXPECT_FALSE(CreateDC("", "No Such Printer", "", nullptr));
}

} // namespace

namespace {

constexpr std::uint32_t two_by_one[] = {0xFF0000u, 0x0000FFu};
constexpr NamedBitmap module_bitmaps[] = {{{-1, "PIC"}, 2, 1, two_by_one}};
const ResourceModule pictures {"pictures", {}, {}, {}, {}, module_bitmaps, {}, {}};

} // namespace

TEST(Bitmaps, LoadBitmapMakesAColourBitmapOfAModulesPicture)
{
    // The module holds the name in capitals, so finding it here shows that case is ignored.
    const HBITMAP bitmap = LoadBitmap(&pictures, "pic");
    ASSERT_NE(bitmap, nullptr);
    BITMAP info {};
    GetObject(bitmap, &info);
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmBitsPixel, 32);
    std::uint32_t bits[2] = {};
    EXPECT_EQ(GetBitmapBits(bitmap, sizeof bits, bits), 8);
    // Only the 24 colour bits are compared; the test leaves the top byte open.
    EXPECT_EQ(bits[0] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(bits[1] & 0xFFFFFFu, 0x0000FFu);
    DeleteObject(bitmap);
    EXPECT_EQ(LoadBitmap(&pictures, "OTHER"), nullptr);
    EXPECT_EQ(LoadBitmap(nullptr, "PIC"), nullptr);
}
