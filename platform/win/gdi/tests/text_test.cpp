/*
 * Checks how logical fonts are measured and where text lands on a page. Metrics and extents are
 * compared with the size asked for, and drawn text with the box around its ink, within tolerances
 * that leave room for the side bearings of the glyphs. Other tests cover the lifetime of added
 * font files and hold PolyTextOut to the picture a series of TextOut calls gives. A font stays
 * usable across several surfaces, but each of them has to drop it before it is deleted.
 */
#include "surface.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace win;
using namespace win::testing;

// The angle, in tenths of a degree, is passed both for the line and for the single characters, so
// the letters turn together with their baseline.
HFONT make_font(
    int height, int width, int escapement, std::string_view face, BYTE pitch = DEFAULT_PITCH)
{
    return CreateFont(height, width, escapement, escapement, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
        PROOF_QUALITY, pitch, face);
}

SIZE extent(HDC dc, std::string_view text)
{
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32(dc, text, &size));
    return size;
}

TEST(Fonts, HeightsWidthsAndPitchFollowTheLogicalFont)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HFONT courier = make_font(-40, 0, 0, "Courier");
    const HFONT old = SelectObject(dc, courier);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 40); // a negative height is the em
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0); // clear for a fixed pitch
    const SIZE five = extent(dc, "MMMMM");
    EXPECT_EQ(five.cy, tm.tmHeight);
    EXPECT_EQ(extent(dc, "iiiii").cx, five.cx);
    EXPECT_EQ(five.cx, 5 * extent(dc, "M").cx);
    // 0.6 of the 40 pixel em is 24.
    EXPECT_NEAR(extent(dc, "M").cx, 24, 1); // Courier's advance is 0.6 em

    // A positive height is the whole cell.
    const HFONT cell = make_font(40, 0, 0, "Times New Roman");
    SelectObject(dc, cell);
    GetTextMetrics(dc, &tm);
    EXPECT_NEAR(tm.tmHeight, 40, 1);
    EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    EXPECT_LT(extent(dc, "iiiii").cx, extent(dc, "MMMMM").cx);

    // A width narrows the characters to that average.
    const HFONT narrow = make_font(-40, 12, 0, "Courier");
    SelectObject(dc, narrow);
    GetTextMetrics(dc, &tm);
    EXPECT_NEAR(tm.tmAveCharWidth, 12, 1);
    // Ten characters of about 12 pixels each. The wider tolerance allows for rounding that adds up
    // over the ten.
    EXPECT_NEAR(extent(dc, "MMMMMMMMMM").cx, 120, 10);

    // An unknown face is chosen by its pitch.
    const HFONT unknown = make_font(-40, 0, 0, "No Such Face", FIXED_PITCH | FF_MODERN);
    SelectObject(dc, unknown);
    EXPECT_EQ(extent(dc, "iiiii").cx, extent(dc, "MMMMM").cx);
    // The name asked for is reported, not that of the family standing in for it.
    EXPECT_EQ(GetTextFace(dc), "No Such Face");

    // The last font is still selected; putting the first one back lets all four deletions succeed.
    SelectObject(dc, old);
    for (HFONT font : {courier, cell, narrow, unknown})
        EXPECT_TRUE(DeleteObject(font));
    DeleteDC(dc);
}

TEST(Text, DrawnAtTheReferencePointByTheAlignment)
{
    Surface page(400, 200, true);
    const HFONT font = make_font(-40, 0, 0, "Courier");
    SelectObject(page.dc, font);
    SetBkMode(page.dc, TRANSPARENT);
    const SIZE size = extent(page.dc, "HHHH");
    TEXTMETRIC tm;
    GetTextMetrics(page.dc, &tm);

    SetTextAlign(page.dc, TA_LEFT | TA_BASELINE);
    TextOut(page.dc, 100, 100, "HHHH");
    QRect ink = page.ink();
    EXPECT_GE(ink.left(), 100);
    EXPECT_LE(ink.right(), 100 + size.cx);
    // The ink is narrower than the measured width because of the blank margins beside the outer
    // letters.
    EXPECT_GT(ink.width(), size.cx * 3 / 4);
    // Pixels are painted above the baseline at y = 100, so the last row with ink is 99.
    EXPECT_EQ(ink.bottom(), 99); // capitals sit on the baseline
    EXPECT_LE(ink.top(), 100 - 40 / 2);

    Surface right(400, 200, true);
    SelectObject(right.dc, font);
    SetTextAlign(right.dc, TA_RIGHT | TA_TOP);
    TextOut(right.dc, 300, 50, "HHHH");
    ink = right.ink();
    EXPECT_LE(ink.right(), 300);
    EXPECT_GE(ink.left(), 300 - size.cx);
    EXPECT_GE(ink.top(), 50);
    EXPECT_LE(ink.bottom(), 50 + tm.tmAscent);

    // OPAQUE mode fills the whole cell with the background colour.
    Surface opaque(400, 200, false);
    SelectObject(opaque.dc, font);
    SetBkColor(opaque.dc, blue);
    TextOut(opaque.dc, 10, 10, "....");
    // The dots alone would ink a few pixels near the baseline. Ink over the full measured size,
    // starting at the reference point, can come only from the background.
    EXPECT_EQ(opaque.ink(), QRect(10, 10, size.cx, size.cy));
    SelectObject(page.dc, GetStockFont(SYSTEM_FONT));
    SelectObject(right.dc, GetStockFont(SYSTEM_FONT));
    SelectObject(opaque.dc, GetStockFont(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Text, EscapementTurnsTheTextCounterClockwise)
{
    Surface page(300, 300, true);
    // 900 tenths are a quarter turn, so the measured width of the line appears as the height of
    // its ink.
    const HFONT upward = make_font(-30, 0, 900, "Helvetica");
    SelectObject(page.dc, upward);
    SetTextAlign(page.dc, TA_LEFT | TA_BASELINE);
    const SIZE size = extent(page.dc, "WWWWW");
    TextOut(page.dc, 150, 250, "WWWWW");
    const QRect ink = page.ink();
    // Up from the reference point, the tops of the letters to the left of it.
    EXPECT_LE(ink.bottom(), 250);
    EXPECT_GE(ink.top(), 250 - size.cx - 2);
    EXPECT_GT(ink.height(), size.cx * 3 / 4);
    EXPECT_LT(ink.width(), 30);
    EXPECT_LE(ink.right(), 150);

    Surface down(300, 300, true);
    const HFONT downward = make_font(-30, 0, -900, "Helvetica");
    SelectObject(down.dc, downward);
    SetTextAlign(down.dc, TA_LEFT | TA_BASELINE);
    TextOut(down.dc, 150, 20, "WWWWW");
    // Turned the other way, the line runs down from the reference point and the tops of the
    // letters point to the right.
    EXPECT_GE(down.ink().top(), 20);
    EXPECT_GE(down.ink().left(), 150);
    SelectObject(page.dc, GetStockFont(SYSTEM_FONT));
    SelectObject(down.dc, GetStockFont(SYSTEM_FONT));
    DeleteObject(upward);
    DeleteObject(downward);
}

TEST(Text, TextIsCopiedWhateverTheDrawingMix)
{
    Surface page(100, 50, true);
    PatBlt(page.dc, 0, 0, 100, 50, BLACKNESS);
    const HFONT font = make_font(-30, 0, 0, "Courier");
    SelectObject(page.dc, font);
    // If the mix applied to text, white AND black would leave the page black and no white pixel
    // would be found.
    SetROP2(page.dc, R2_MASKPEN);
    SetTextColor(page.dc, white);
    SetBkMode(page.dc, TRANSPARENT);
    TextOut(page.dc, 5, 5, "H");
    EXPECT_GT(page.count(white, QRect(0, 0, 100, 50)), 20);
    SelectObject(page.dc, GetStockFont(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Fonts, FontFilesAddFacesUntilRemoved)
{
    TempDir dir;
    const std::filesystem::path copy = dir.path() / "statement-face.ttf";
    std::filesystem::copy_file(
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf", copy);
    // Adding the same file twice needs two removals to match; the third finds nothing to remove.
    EXPECT_GE(AddFontResource(copy.string()), 1);
    EXPECT_GE(AddFontResource(copy.string()), 1);
    EXPECT_TRUE(RemoveFontResource(copy.string()));
    EXPECT_TRUE(RemoveFontResource(copy.string()));
    EXPECT_FALSE(RemoveFontResource(copy.string()));

    // A file that is no font and a file that does not exist both add zero faces.
    write_file(dir.path() / "not-a-font.ttf", "plain text");
    EXPECT_EQ(AddFontResource(dir.str("not-a-font.ttf")), 0);
    EXPECT_EQ(AddFontResource(dir.str("missing.ttf")), 0);
}

} // namespace

namespace {

TEST(Text, PolyTextOutDrawsAsTextOutsInOrder)
{
    struct Setting {
        UINT align;
        int bk_mode;
        int escapement;
    };
    // The settings vary the alignment on both axes, the background mode and the angle, since each
    // of them changes where a cell lies or what it covers.
    const Setting settings[] = {
        {TA_LEFT | TA_BASELINE, TRANSPARENT, 0},
        {TA_RIGHT | TA_TOP, OPAQUE, 0},
        {TA_CENTER | TA_BOTTOM, OPAQUE, 300},
    };
    const std::string_view pieces[] = {"A", "Bq", "", "W", "g"};
    // The first places are 8 pixels apart, less than a character's width, so neighbouring cells
    // overlap. In OPAQUE mode a later cell then covers earlier ink, and a wrong order would show.
    const POINT places[] = {{20, 40}, {28, 40}, {36, 40}, {30, 44}, {150, 90}};
    for (const Setting& s : settings) {
        Surface one_by_one(200, 120, false);
        Surface together(200, 120, false);
        std::vector<POLYTEXT> texts;
        for (std::size_t i = 0; i < std::size(pieces); ++i)
            texts.push_back(POLYTEXT {places[i].x, places[i].y, pieces[i]});
        const HFONT font = make_font(-24, 0, s.escapement, "Courier", FIXED_PITCH | FF_MODERN);
        for (Surface* surface : {&one_by_one, &together}) {
            SelectObject(surface->dc, font);
            SetTextAlign(surface->dc, s.align);
            SetBkMode(surface->dc, s.bk_mode);
            SetBkColor(surface->dc, RGB(0, 0, 255));
            SetTextColor(surface->dc, RGB(255, 0, 0));
        }
        for (const POLYTEXT& text : texts)
            TextOut(one_by_one.dc, text.x, text.y, text.text);
        EXPECT_TRUE(PolyTextOut(together.dc, texts.data(), static_cast<int>(texts.size())));
        // Whole images are compared, so a difference outside the letters counts too.
        EXPECT_EQ(*image_of_dc(one_by_one.dc), *image_of_dc(together.dc)) << s.align;
        for (Surface* surface : {&one_by_one, &together})
            SelectObject(surface->dc, GetStockFont(SYSTEM_FONT));
        DeleteObject(font);
    }
    // No font selected: nothing to draw with.
    Surface bare(10, 10, false);
    const POLYTEXT one {1, 1, "x"};
    EXPECT_FALSE(PolyTextOut(bare.dc, &one, -1));
}

} // namespace
