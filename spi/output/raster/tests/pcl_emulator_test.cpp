/*
 * Feeds PCL byte streams and direct calls to the emulator through a shared fixture, then checks
 * cursor, state, dots, log and page counter against worked values. The first tests cover the row
 * helpers, dithering and PackBits, and the page raster's lifetime; the later ones cover escape
 * sequences and what they draw. Positions are in units of 7200 per inch, so 24 units make one dot
 * at 300 per inch, while rows and columns of dots are plain indexes. Emulator state carries over
 * from one feed to the next, so tests that loop over cases call start() before each. The last test
 * swaps in a recorder to see the order of calls on the Xerox path.
 */
#include "spi/output/raster/tests/emulator_fixture.h"

#include <gmock/gmock.h>

#include <vector>

using namespace std::literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds nothing to the fixture; it gives these tests their own suite name, since TEST_F takes the
// suite from the class.
class PclEmulator : public RasterEmulator { };

TEST_F(PclEmulator, DitherRowDiffusesTheErrorFromAnEvenOrOddStart)
{
    struct Case {
        int row;
        Bytes pixels;
        Bytes bits;
    };
    // Traced for the even row of 128s: 127+128=255 is above 127, so white, leaving 0; 0+128=128 is
    // white again, leaving -127; then 1 is black, 129 white, 2 black and so on, giving 00101010,
    // which is 0x2a. A set bit is a black dot.
    const Case cases[] = {
        {0, Bytes(8, 0), {0xff}},
        {1, Bytes(9, 255), {0x00, 0x00}},
        // Even rows start at 127: mid grey gives white, white, then alternates.
        {0, Bytes(8, 128), {0x2a}},
        // Odd rows start at 0.
        {1, Bytes(8, 128), {0x55}},
        // A last partial byte keeps its bits at the top.
        {3, {0, 0, 0}, {0xe0}},
    };
    for (const Case& c : cases) {
        const auto bits = dither_row(c.row, c.pixels);
        EXPECT_EQ(Bytes(bits.begin(), bits.end()), c.bits) << "row " << c.row;
    }
    // The buffer grows for a longer row.
    EXPECT_EQ(dither_row(0, Bytes(10000, 0)).size(), 1250u);
}

TEST_F(PclEmulator, DitherRowTakesWhiteAndBlackBytesAtOnceWithoutChangingABit)
{
    // The diffusion a pixel at a time, against rows of white and black runs (whole bytes of
    // them, and bytes mixing the two) broken by greys that carry an error into them.
    auto reference = [](int row, const Bytes& pixels) {
        // One bit per pixel, rounded up to whole bytes; the unused low bits of a partial last byte
        // stay 0.
        Bytes bits((pixels.size() + 7) / 8, 0);
        int error = row % 2 != 0 ? 0 : 127;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The carried error stays within -127 to 127. A pixel of 255 is therefore always white
            // and one of 0 always black, and both leave the error as it was. That is why whole
            // bytes of them can be taken at once, whatever error a grey before them left.
            error += pixels[i];
            if (error <= 127)
                bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            else
                error -= 255;
        }
        return bits;
    };
    // A fixed seed makes the same 40 rows on every run, so a failing row number can be reproduced.
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        // Drops the low bits, which repeat with short periods in a generator of this kind taken
        // modulo 2^32.
        return seed >> 8;
    };
    for (int row = 0; row < 40; ++row) {
        Bytes pixels;
        const std::size_t length = 1 + next() % 300;
        while (pixels.size() < length) {
            const unsigned kind = next() % 5;
            // Two in five runs are black, two white and one grey. Greys last at most 3 pixels and
            // the others up to 20, so runs start at any bit position and often span whole bytes.
            const std::uint8_t value = kind < 2 ? 0 : kind < 4 ? 255 : static_cast<std::uint8_t>(next());
            pixels.insert(pixels.end(), 1 + next() % (kind == 4 ? 3 : 20), value);
        }
        // The last run may overshoot, so the row is cut back to the chosen length, which is often
        // not a multiple of 8.
        pixels.resize(length);
        const auto bits = dither_row(row, pixels);
        ASSERT_EQ(Bytes(bits.begin(), bits.end()), reference(row, pixels)) << "row " << row;
    }
}

TEST_F(PclEmulator, PackBitsRunsAndLiterals)
{
    struct Case {
        Bytes row;
        Bytes encoded;
    };
    Bytes literal_130(130);
    for (std::size_t i = 0; i < literal_130.size(); ++i)
        literal_130[i] = static_cast<std::uint8_t>(i);
    // A literal's count byte is its length less one, so 126 announces 127 bytes; the remaining
    // three follow under a count of 2.
    Bytes literal_encoded {126};
    literal_encoded.insert(literal_encoded.end(), literal_130.begin(), literal_130.begin() + 127);
    literal_encoded.insert(literal_encoded.end(), {2, 127, 128, 129});
    // A run's count byte is 257 less its length: 128 gives 0x81, 44 gives 0xd5 and 3 gives 0xfe.
    const Case cases[] = {
        // Two runs of 128 and one of 44.
        {Bytes(300, 0x5a), {0x81, 0x5a, 0x81, 0x5a, 0xd5, 0x5a}},
        // Runs of two stay literal; a run of three follows its literal.
        {{1, 2, 2, 3, 3, 3}, {2, 1, 2, 2, 0xfe, 3}},
        {{7}, {0, 7}},
        // Literals hold at most 127 bytes.
        {literal_130, literal_encoded},
    };
    for (const Case& c : cases) {
        Bytes out;
        packbits_encode(c.row, out);
        EXPECT_EQ(out, c.encoded) << c.row.size() << " bytes";
    }
    // Rows wider than 8128 bytes are encoded whole.
    Bytes wide(20000, 0xff);
    Bytes out;
    packbits_encode(wide, out);
    // 20000 is 156 full runs of 128 and one of 32, so 157 runs of two bytes each.
    EXPECT_EQ(out.size(), (20000 / 128 + 1) * 2u);
}

TEST_F(PclEmulator, RasterIsMadeOncePerGeometryAndClearedLazily)
{
    EXPECT_EQ(current_raster_page(), nullptr) << "nothing drawn yet";
    PageRaster& page = ensure_raster_page();
    EXPECT_EQ(page.width, 2550);
    EXPECT_EQ(page.height, 3300);
    const std::uint8_t* memory = page.pixels.data();
    // A black dot left as a marker: it shows when the clear really happens.
    page.row(10)[20] = 0;
    EXPECT_EQ(ensure_raster_page().row(10)[20], 0) << "no clear is due";
    mark_raster_page_clear();
    EXPECT_EQ(current_raster_page()->row(10)[20], 0) << "the clear waits for the next drawing";
    EXPECT_EQ(ensure_raster_page().row(10)[20], 255);
    // The address is compared, not just the contents, so replacing the buffer on a clear would
    // fail here.
    EXPECT_EQ(ensure_raster_page().pixels.data(), memory) << "one allocation for the geometry";

    int flushed = 0;
    set_raster_flush_hook([&](PageRaster&) { ++flushed; });
    flush_raster_page();
    EXPECT_EQ(flushed, 1);

    feed("\033&l3A"); // legal: another geometry
    EXPECT_EQ(current_raster_page(), nullptr);
    EXPECT_EQ(ensure_raster_page().height, 4200);
}

TEST_F(PclEmulator, RasterOnlyHandlersMoveTheCursor)
{
    struct Case {
        std::string bytes;
        int x; // -1: unchecked
        int y;
    };
    // 75 dots × 24 units = 1800.
    const int left = 1800; // the logical page left offset of letter, 75 dots
    // The top margin at 3600 plus three quarters of a 1200 unit line, 900. Absolute rows and
    // positions count from 3600, relative ones from the cursor, which starts here.
    const int home_y = 4500;
    const Case cases[] = {
        {"\033&a+2C", left + 1440, -1},
        {"\033&a3C", left + 2160, -1},
        {"\033&a720H", left + 7200, -1},
        {"\033&a-10H", left - 100, -1},
        {"\033&a2R", -1, 3600 + 2400},
        {"\033&a+2R", -1, home_y + 2400},
        {"\033&a100V", -1, 3600 + 1000},
        {"\033&a10L", left + 7200, -1}, // the margin lies right of the cursor: it moves there
        {"\033&a2000H\033&a10L", left + 20000, -1}, // left of the cursor: it stays
        {"\033&a720H\033*r0A", left, -1},
        {"\033&a720H\033*r1A", left + 7200, -1},
        {"\033*t300R\033*b3Y", -1, home_y + 72},
        {"\033*t0R\033*b3Y", -1, home_y + 3 * 96}, // 0 is ignored: 75 per inch stays
    };
    for (const Case& c : cases) {
        // Without a fresh start the margins, resolution and cursor of one case would shift the
        // next.
        start();
        feed(c.bytes);
        if (c.x >= 0) {
            EXPECT_EQ(pcl_cursor().x, c.x) << visible(c.bytes);
        }
        if (c.y >= 0) {
            EXPECT_EQ(pcl_cursor().y, c.y) << visible(c.bytes);
        }
    }
}

TEST_F(PclEmulator, CursorStackKeepsNineteenPositions)
{
    // One push more than the stack holds. The twentieth is dropped instead of pushing out the
    // oldest, so the first pop gives back 118, not 119.
    for (int i = 0; i < 20; ++i) {
        pcl_cursor().x = 100 + i;
        pcl_cursor().y = 200 + i;
        feed("\033&f0S");
    }
    EXPECT_EQ(pcl_state().stack_depth, 19);
    for (int i = 18; i >= 0; --i) {
        feed("\033&f1S");
        EXPECT_EQ(pcl_cursor().x, 100 + i);
        EXPECT_EQ(pcl_cursor().y, 200 + i);
    }
    pcl_cursor().x = 5;
    feed("\033&f1S");
    EXPECT_EQ(pcl_cursor().x, 5) << "a pop of the empty stack changes nothing";
}

TEST_F(PclEmulator, PrintDirectionEndsThePageAndTurnsByQuarters)
{
    struct Case {
        int orientation;
        std::string value;
        int expected;
    };
    // The angle is added to the current orientation in quarters, modulo 4: orientation 2 turned by
    // 270 is 2+3=5, so 1. An angle of 45 is no quarter turn and leaves the orientation alone, yet
    // the page still ends.
    const Case cases[] = {
        {0, "45", 0},
        {0, "90", 1},
        {3, "90", 0},
        {1, "180", 3},
        {2, "270", 1},
    };
    for (const Case& c : cases) {
        start();
        pcl_state().orientation = c.orientation;
        pcl_page_setup();
        // A drawn dot is needed, since a blank page makes no file and the counter would stay at 0.
        pcl_set_pixel(10, 10, 0);
        feed("\033&a" + c.value + "P");
        EXPECT_EQ(pcl_state().orientation, c.expected) << c.orientation << " turned by " << c.value;
        EXPECT_EQ(page_file_counter(), 1) << "the drawn page ended first";
        EXPECT_TRUE(pcl_page_blank());
    }
}

TEST_F(PclEmulator, CombinedEscapesRunOneCommandPerValue)
{
    // A lower case letter ends one value but keeps the ESC*p prefix for the next; the capital ends
    // the sequence. 300 and 600 dots are 7200 and 14400 units from the logical page's corner.
    feed("\033*p300x600Y");
    EXPECT_EQ(pcl_cursor().x, 1800 + 7200);
    EXPECT_EQ(pcl_cursor().y, 3600 + 14400);
    feed("\033(s1s3b12V");
    EXPECT_EQ(pcl_state().style, 1);
    EXPECT_EQ(pcl_state().stroke_weight, 3);
    // Height is held in hundredths of a point.
    EXPECT_EQ(pcl_state().height, 1200);
    feed("\033(10U");
    // The symbol set is the number times 32 plus the letter's place in the alphabet: 10 × 32 + 21
    // for U.
    EXPECT_EQ(pcl_state().symbol_set, 341);
    feed("\033&q5Z\033*c7G"); // an unknown command is skipped whole
    feed("2G");
    EXPECT_EQ(pcl_state().area_fill, 7) << "2G after the escape is text";
    EXPECT_FALSE(pcl_page_blank());
}

TEST_F(PclEmulator, RasterRowCountsAndDataArriveAcrossCalls)
{
    // Raster graphics at the left edge of the page, one row of 16 dots set, its count and its
    // data split over separate calls.
    feed("\033*p0x0Y\033*r1A\033*b0M\033*b");
    // The sequence is cut inside its number and again inside its two data bytes, so the parser
    // must keep both the value and the count of bytes still due between calls.
    feed("2");
    feed("W\xff");
    feed("\xff");
    EXPECT_FALSE(pcl_page_blank()) << "dots set by raster rows make the page";
    EXPECT_EQ(black_dots(0, 0, 2549, 3299), 16);
    const int row = 150; // 3600 units of top margin at 300 per inch
    EXPECT_EQ(dot(75, row), 0);
    EXPECT_EQ(dot(75 + 15, row), 0);
    EXPECT_EQ(dot(75 + 16, row), 255);
    EXPECT_EQ(pcl_cursor().y, (row + 1) * 24) << "the next dot row";
    const PclDrawnBox& box = pcl_drawn_box();
    EXPECT_EQ(box.first_row, row);
    EXPECT_EQ(box.last_column, 75 + 15);
}

TEST_F(PclEmulator, CompressionModesDecodeToTheSameRow)
{
    struct Case {
        std::string bytes;
    };
    // The row 0xf0 0x00 0x00 0x0f in each mode; mode 3 repeats the seed row with one change.
    const Case cases[] = {
        {"\033*b0m4W\xf0\x00\x00\x0f"s},
        {"\033*b1m6W\x00\xf0\x01\x00\x00\x0f"s},
        {"\033*b2m6W\x00\xf0\xff\x00\x00\x0f"s},
        {"\033*b0m4W\xf0\x00\x00\x00\033*b3m2W\x03\x0f"s},
    };
    for (const Case& c : cases) {
        start();
        feed("\033*p0x0Y\033*r1A");
        feed(c.bytes);
        // The cursor already stands on the row after the data. Counting back from it finds the
        // decoded row in the mode 3 case too, where the seed row was printed first.
        const int row = pcl_cursor().y / 24 - 1;
        EXPECT_EQ(black_dots(75, row, 75 + 31, row), 8) << visible(c.bytes);
        EXPECT_EQ(dot(75, row), 0);
        EXPECT_EQ(dot(75 + 28, row), 0);
        EXPECT_EQ(dot(75 + 4, row), 255);
    }
    start();
    // The data of an unsupported mode must still be consumed, or the 0xff bytes would be read as
    // text and mark the page.
    feed("\033*b5m3W\xff\xff\xff\033*b5m1W\xff"s);
    EXPECT_TRUE(pcl_page_blank());
    EXPECT_THAT(log(), testing::HasSubstr("compression mode 5"));
    EXPECT_EQ(log().find("compression mode 5"), log().rfind("compression mode 5")) << "one line a job";
}

TEST_F(PclEmulator, HpglAndPjlLeaveThePageBlank)
{
    // Pen moves, labels and job lines must not count as page content. The third stream leaves
    // HP-GL/2 through the universal exit sequence instead of ESC%1A.
    const std::string streams[] = {
        "\033%1BIN;SP1;PU100,100;PD2000,2000;LBHello\003;\033%1A",
        "\033%0BPA10,10;PD500,500;\033E",
        "\033%1BPD100,100;\033%-12345X@PJL ENTER LANGUAGE=PCL\r\n@PJL JOB NAME=\"x\"\n",
        "\033%-12345X@PJL SET RESOLUTION=300\r\n@PJL COMMENT drawn text\n",
    };
    for (const std::string& bytes : streams) {
        start();
        feed(bytes);
        EXPECT_TRUE(pcl_page_blank()) << visible(bytes);
    }
    // After the PJL lines, ordinary data counts again.
    start();
    feed("\033%-12345X@PJL JOB\nAB");
    EXPECT_FALSE(pcl_page_blank());
    start();
    // Starts like @PJL but parts from it at the third character, so the characters must count as
    // text after all.
    feed("\033%-12345X@PQ");
    EXPECT_FALSE(pcl_page_blank()) << "not a PJL line";
}

TEST_F(PclEmulator, LineFeedOnTheLastLineEndsThePageAndCarriageReturnOnlyReturns)
{
    feed("\033&a720H\r");
    EXPECT_EQ(pcl_cursor().x, 1800);
    EXPECT_EQ(pcl_cursor().y, 4500);
    feed("x\033&a2000H\n");
    EXPECT_EQ(pcl_cursor().x, 1800);
    EXPECT_EQ(pcl_cursor().y, 5700);
    EXPECT_EQ(page_file_counter(), 0);
    // The last line: top margin + 0.75 VMI + VMI × 60 lines.
    pcl_cursor().y = 4500 + 1200 * 59;
    feed("\n");
    EXPECT_EQ(page_file_counter(), 1);
    EXPECT_EQ(pcl_cursor().y, 4500) << "home";
    feed("y\f");
    EXPECT_EQ(page_file_counter(), 2);
    // A space sets no dots, so the page between the two form feeds is still blank.
    feed("\f \f");
    EXPECT_EQ(page_file_counter(), 2) << "blank pages make no file";
}

TEST_F(PclEmulator, TenPercentShadingSetsTwoDotsInEveryEightByEight)
{
    feed("\033*p0x0Y");
    // Puts the rectangle at the corner of the physical page, so that dot indexes start at 0 and
    // line up with the pattern's tiles.
    pcl_cursor() = {0, 0};
    feed("\033*c32a32b10g2P");
    // Scans 8 dots beyond the 32 by 32 rectangle on both axes to catch a fill that spills over.
    for (int row = 0; row < 40; ++row)
        for (int column = 0; column < 40; ++column) {
            const bool inside = row < 32 && column < 32;
            const bool set = inside && ((row % 8 == 0 && column % 8 == 0) || (row % 8 == 4 && column % 8 == 4));
            ASSERT_EQ(dot(column, row), set ? 0 : 255) << row << "," << column;
        }
    EXPECT_FALSE(pcl_page_blank());
}

TEST_F(PclEmulator, FillTypesAndPatternSelection)
{
    // Fills a 16 by 16 square at the page corner on a fresh page and returns its black dots, 256
    // when solid. The bytes only need to choose the pattern and the fill type.
    auto fill = [&](std::string_view bytes) {
        start();
        pcl_cursor() = {0, 0};
        feed("\033*c16a16b");
        feed(bytes);
        return black_dots(0, 0, 15, 15);
    };
    EXPECT_EQ(fill("\033*c100g2P"), 256) << "shading above 99 is solid";
    EXPECT_EQ(fill("\033*c1g3P"), 32) << "cross-hatch 1: two full rows";
    EXPECT_EQ(fill("\033*v3T\033*c2g5P"), 32) << "type 5 takes ESC*v#T's type";
    // Called for the pattern it leaves behind; the count is not used.
    fill("\033*c2g3P\033*c7g3P");
    EXPECT_EQ(pcl_selected_pattern()[0], 0xc000) << "id 7 keeps the previous pattern";
    EXPECT_EQ(fill("\033*c0P"), 256);

    // White: nothing while transparent, white dots when opaque.
    start();
    pcl_cursor() = {0, 0};
    feed("\033*c16a16b0P");
    feed("\033*c1P");
    EXPECT_EQ(black_dots(0, 0, 15, 15), 256);
    // Opaque mode is what lets the white fill overwrite the black square drawn before it.
    feed("\033*v1O\033*c1P");
    EXPECT_EQ(black_dots(0, 0, 15, 15), 0);

    // A user pattern from the state.
    start();
    // The index is the id that 3g selects below. Only the leftmost bit of each row is set, so a 16
    // by 16 fill has one black column, 16 dots.
    pcl_state().user_patterns[3].fill(0x8000);
    pcl_cursor() = {0, 0};
    feed("\033*c16a16b3g4P");
    EXPECT_EQ(black_dots(0, 0, 15, 15), 16);
}

TEST_F(PclEmulator, RectanglesAreCutAtBothEdges)
{
    pcl_cursor() = {-240, 0}; // 10 dots left of the page
    feed("\033*c30a2b0P");
    // Of 30 columns 10 fall off the left edge, so 20 remain in each of the 2 rows.
    EXPECT_EQ(black_dots(0, 0, 40, 1), 2 * 20);
    pcl_cursor() = {2540 * 24, 100 * 24};
    feed("\033*c30a2b0P");
    EXPECT_EQ(black_dots(2500, 100, 2549, 101), 2 * 10);
    // Dots outside the page are dropped.
    pcl_set_pixel(-1, 0, 0);
    pcl_set_pixel(2550, 0, 0);
    pcl_set_pixel(0, 3300, 0);
    // Dot 0,0 is still black from the first rectangle.
    EXPECT_EQ(black_dots(0, 0, 0, 0), 1);
}

} // namespace

namespace {

// What the emulator hands to a Xerox stream, as text lines.
struct RecordingXerox : XeroxOutput {
    // One list for all methods, so the test can check the order between different kinds of call.
    std::vector<std::string> calls;
    void djde_duplex(int duplex) override { calls.push_back("duplex " + std::to_string(duplex)); }
    void djde_output_bin(int bin) override { calls.push_back("bin " + std::to_string(bin)); }
    void djde_paper_size(std::string_view value) override { calls.push_back("size " + std::string(value)); }
    void djde_paper_source(int source) override { calls.push_back("source " + std::to_string(source)); }
    void djde_orientation(int landscape) override { calls.push_back("orientation " + std::to_string(landscape)); }
    void rectangle(int row, int column, int height, int width, int fill_type, int area_fill, int page_height) override
    {
        calls.push_back("rectangle " + std::to_string(row) + "," + std::to_string(column) + " " + std::to_string(height)
            + "x" + std::to_string(width) + " type " + std::to_string(fill_type) + " id " + std::to_string(area_fill)
            + " of " + std::to_string(page_height));
    }
    void text_record(std::string_view text) override { calls.push_back("text " + std::string(text)); }
    void page(int orientation, int height, int width, const PageRaster* raster) override
    {
        // Records only whether a raster came with the page, not its contents.
        calls.push_back("page " + std::to_string(orientation) + " " + std::to_string(height) + "x"
            + std::to_string(width) + (raster ? " raster" : " no raster"));
    }
};

TEST_F(PclEmulator, XeroxOutputGetsSettingsFillsTextAndPages)
{
    RecordingXerox xerox;
    set_xerox_output(&xerox);
    // A reset with the output attached but its mode off; the same reset below, with the mode on,
    // sends the five default settings.
    feed("\033E");
    EXPECT_TRUE(xerox.calls.empty()) << "only while Xerox output is on";
    output_mode().xerox_output = true;
    feed("\033E\033&l3A\033&l2G\033&l1H\033&l1S");
    // Column 240 / 24 = 10 and row 480 / 24 = 20, as the recorded rectangle shows.
    pcl_cursor() = {240, 480};
    feed("\033*c30a20b5g2P");
    xerox_text_record() = "Total";
    feed("\r\f");
    // The fill before went out as a rectangle record and its page had no raster; this dot is what
    // gives the second page one.
    pcl_set_pixel(1, 1, 0);
    // Changing the orientation ends the drawn page first, so the page is recorded with the old
    // orientation 0 before the new setting.
    feed("\033&l1O");
    // The recorder is a local object, so it is detached before it goes out of scope and the
    // emulator is left with a dangling pointer.
    set_xerox_output(nullptr);
    EXPECT_THAT(xerox.calls,
        testing::ElementsAre("duplex 0", "bin 1", "size 2", "source 0", "orientation 0", "size 3", "bin 2",
            "source 1", "duplex 1", "rectangle 20,10 20x30 type 2 id 5 of 4200", "text Total",
            "page 0 4200x2550 no raster", "page 0 4200x2550 raster", "orientation 1"));
    EXPECT_TRUE(xerox_text_record().empty());
}

} // namespace
