/*
 * Checks a PCL printer model by calling its command handlers directly and comparing the state they
 * leave with worked figures. The helper run() finds a handler in the command table and passes it
 * the value text; the tests then read the printer state, cursor, page geometry, side counter or
 * paper records. Positions count 7200 to the inch, so a dot at 300 dpi is 24 units. The model is
 * global, which is why the fixture resets it before a test and collects the log in a temporary
 * file.
 */
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/pcl_state.h"
#include "testing/temp_dir.h"

#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>

namespace {

using testing::HasSubstr;

// Runs one command as the rasteriser's parser will: the row is found by its characters.
void run(char group, char parameter, char terminator, std::string_view value)
{
    const PclCommand* row = pcl_match_command(group, parameter, terminator);
    // A failed ASSERT leaves run() but not the test that called it.
    ASSERT_NE(row, nullptr) << group << parameter << terminator;
    row->handler(value);
}

class PclPrinterModel : public testing::Test {
protected:
    PclPrinterModel()
    {
        output_mode_reset();
        output_mode().pcl5_output = false; // the model alone; page files go to a private folder
        pcl_model_reset();
        raster_page_files_reset();
        raster_output_location() = pages_.str();
        page_file_names_suppressed() = true;
        pcl_reset();
        // Redirected after the resets, so log() leaves out what they may report. The call returns
        // the stream in use before, which the destructor puts back.
        log_ = std::tmpfile();
        previous_ = zun_logerr_redirect(log_);
    }
    ~PclPrinterModel() override
    {
        // The old stream goes back first, so that the logger is not left with a closed one.
        zun_logerr_redirect(previous_);
        std::fclose(log_);
        raster_page_files_reset();
        output_mode_reset();
    }
    // Returns the whole log since the fixture was built. Reading to the end leaves the position
    // there, so later messages are appended and a test may call this again.
    std::string log()
    {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        for (int c; (c = std::fgetc(log_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }
    TempDir pages_;
    std::FILE* log_ = nullptr;
    std::FILE* previous_ = nullptr;
};

TEST_F(PclPrinterModel, TableHas133RowsInOrderWithOneHandlerPerWrittenCommand)
{
    int rows = 0;
    std::set<PclHandler> handlers;
    // A row with a null handler ends the table. The set keeps one entry for a handler that serves
    // several rows, which leaves 133 - 50 - 13 - 1 = 69.
    for (const PclCommand* row = pcl_command_table(); row->handler; ++row, ++rows)
        handlers.insert(row->handler);
    EXPECT_EQ(rows, 133);
    const PclCommand* first = pcl_command_table();
    EXPECT_EQ(std::string({first->group, first->parameter, first->terminator}), "%0A");
    // 51 rows share the ignore handler, 14 the data-skipping one, ESC*rB and ESC*rC one more.
    EXPECT_EQ(handlers.size(), 133u - (51 - 1) - (14 - 1) - 1);

    struct Case {
        PclHandler handler;
        std::string value;
        std::string spelled;
    };
    // Looking up by handler gives the first of the rows that share it: ESC*rB and not ESC*rC for
    // the raster end. The value of the symbol set row brings its own last letter, as in 8U.
    const Case cases[] = {
        {pcl_cmd_raster_end, "", "\033*rB"},
        {pcl_cmd_symbol_set, "8U", "\033(8U"},
        {pcl_cmd_page_size, "3", "\033&l3A"},
        {pcl_cmd_cursor_y, "+450", "\033*p+450Y"},
        {pcl_cmd_pitch, "24.00", "\033(s24.00H"},
        {pcl_cmd_ignored, "", "\033%0A"},
    };
    for (const Case& c : cases) {
        const PclCommand* row = pcl_find_command(c.handler);
        ASSERT_NE(row, nullptr) << c.spelled.substr(1);
        EXPECT_EQ(pcl_spell(*row, c.value), c.spelled);
    }
    EXPECT_EQ(pcl_find_command(nullptr), nullptr);
    EXPECT_EQ(pcl_find_command(&pcl_cmd_reset), nullptr) << "ESC E is no table row";
    // First match wins: a digit parameter of '(' is the symbol set row, not the font id row.
    EXPECT_EQ(pcl_match_command('(', '1', 'X')->handler, &pcl_cmd_symbol_set);
    EXPECT_EQ(pcl_match_command('*', 'r', 'C')->handler, &pcl_cmd_raster_end);
    EXPECT_EQ(pcl_match_command('&', 'q', 'A'), nullptr);
}

// The change bits are compared for equality, so a handler that raises a further bit fails too. A
// bit of 0 marks commands that change no font attribute.
TEST_F(PclPrinterModel, FontHandlersSetStateAndChangeBits)
{
    struct Case {
        char group, parameter, terminator;
        std::string value;
        int PclState::*field;
        int expected;
        int bit;
    };
    // Lengths become units of 1/7200 inch: pitch 12 is 7200 / 12 = 600, HMI 4.80 is 4.8 × 60 =
    // 288, VMI 8 is 8 × 150 = 1200. Symbol set 8U is 8 × 32 + ('U' - 64) = 277. A pitch of 0 gives
    // the figure for 10 an inch, and 0 lines an inch the figure for 6.
    const Case cases[] = {
        {'(', '8', '?', "8U", &PclState::symbol_set, 277, pcl_change_symbol_set},
        {'(', '1', '?', "10U", &PclState::symbol_set, 341, pcl_change_symbol_set},
        {'(', '1', '?', "1234", &PclState::symbol_set, 227, pcl_change_symbol_set},
        {'(', 's', 'S', "1", &PclState::style, 1, pcl_change_style},
        {'(', 's', 'B', "3", &PclState::stroke_weight, 3, pcl_change_weight},
        {'(', 's', 'P', "1", &PclState::spacing, 1, pcl_change_spacing},
        {'(', 's', 'T', "4101", &PclState::typeface, 4101, pcl_change_typeface},
        {'(', 's', 'H', "12", &PclState::pitch, 600, pcl_change_pitch},
        {'(', 's', 'H', "0", &PclState::pitch, 720, pcl_change_pitch},
        {'(', 's', 'V', "11", &PclState::height, 1100, pcl_change_height},
        {'&', 'k', 'H', "4.80", &PclState::hmi, 288, 0},
        {'&', 'l', 'C', "8.00", &PclState::vmi, 1200, 0},
        {'&', 'l', 'D', "8", &PclState::vmi, 900, 0},
        {'&', 'l', 'D', "0", &PclState::vmi, 1200, 0},
        {'*', 'l', 'O', "204", &PclState::rop, 204, 0},
        {'*', 'v', 'S', "7", &PclState::foreground, 7, 0},
        {'&', 'u', 'D', "600", &PclState::units_per_inch, 600, 0},
        {'&', 'u', 'D', "0", &PclState::units_per_inch, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string({c.group, c.parameter}) + c.value + c.terminator);
        pcl_reset();
        // Cleared after the reset, so that what is read below comes from this one command.
        pcl_state().change = 0;
        pcl_font_realize_pending() = false;
        run(c.group, c.parameter, c.terminator, c.value);
        EXPECT_EQ(pcl_state().*c.field, c.expected);
        EXPECT_EQ(pcl_state().change, c.bit);
        if (c.bit) {
            EXPECT_TRUE(pcl_font_realize_pending());
        }
    }
    EXPECT_THAT(log(), HasSubstr("unit of measure 0 ignored"));
}

// The height is kept in hundredths of a point and the HMI is 6/10 of it: 11 points give 1100 and
// 660. Heights out of range stop at the limits of int, whose product with 6 needs a long long, and
// nan counts as 0.
TEST_F(PclPrinterModel, HeightSetsHmiToSixTenthsAndSaturates)
{
    struct Case {
        std::string points;
        int height, hmi;
    };
    const Case cases[] = {
        {"11", 1100, 660},
        {"12", 1200, 720},
        {"200", 20000, 12000},
        {"1e300", INT_MAX, static_cast<int>(static_cast<long long>(INT_MAX) * 6 / 10)},
        {"-1e300", INT_MIN, static_cast<int>(static_cast<long long>(INT_MIN) * 6 / 10)},
        {"nan", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        run('(', 's', 'V', c.points);
        EXPECT_EQ(pcl_state().height, c.height);
        EXPECT_EQ(pcl_state().hmi, c.hmi);
    }
}

TEST_F(PclPrinterModel, PaperRowsAndCustomAndJpegSizes)
{
    struct Case {
        int fax, jpeg_dpi, size, orientation;
        PaperRecord expected;
    };
    // Width in the upper 16 bits, height in the lower, in hundredths of an inch: 8.5 × 14 inches,
    // or 2550 × 4200 dots at 300 dpi.
    const int custom = 850 * 65536 | 1400;
    // A left offset counts on both sides of the logical page: 75 + 2400 + 75 = 2550 for size 2
    // upright. Size 0 still yields a record, one without dots, so a caller must look at the
    // dimensions as well.
    const Case cases[] = {
        {0, 0, 2, 0, {0, 2, 0, 2550, 3300, 2400, 3300, 75, 0, 50, 150, 300, 300}},
        {0, 0, 26, 1, {0, 26, 1, 3507, 2480, 3389, 2480, 59, 0, 50, 150, 300, 300}},
        {0, 0, 3, 3, {0, 3, 1, 4200, 2550, 4080, 2550, 60, 0, 50, 150, 300, 300}},
        {1, 0, 6, 0, {1, 6, 0, 1728, 1666, 1626, 1666, 51, 0, 0, 0, 204, 98}},
        {2, 0, 2, 1, {2, 2, 1, 2156, 1728, 2156, 1626, 0, 51, 0, 0, 196, 204}},
        {0, 0, custom, 0, {0, 0, 0, 2550, 4200, 2550, 4200, 0, 0, 0, 0, 300, 300}},
        {0, 0, custom, 1, {0, 0, 1, 4200, 2550, 4200, 2550, 0, 0, 0, 0, 300, 300}},
        {0, 100, custom, 0, {0, 0, 0, 850, 1400, 850, 1400, 0, 0, 0, 0, 100, 100}},
        {0, 100, 2, 0, {0, 2, 0, 850, 1100, 850, 1100, 0, 0, 0, 0, 100, 100}},
        {0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fax " << c.fax << " jpeg " << c.jpeg_dpi << " size " << c.size
                                        << " orientation " << c.orientation);
        output_mode().paper_fax_mode = c.fax;
        output_mode().jpeg_quality = c.jpeg_dpi ? 75 : 0;
        output_mode().jpeg_resolution = c.jpeg_dpi;
        const auto row = paper_lookup(c.size, c.orientation);
        ASSERT_TRUE(row.has_value());
        const PaperRecord& r = *row;
        const PaperRecord& e = c.expected;
        EXPECT_EQ(std::vector<int>({r.fax_mode, r.size_code, r.landscape, r.physical_width, r.physical_height,
                      r.logical_width, r.logical_height, r.left_offset, r.top_offset, r.first_margin,
                      r.second_margin, r.x_resolution, r.y_resolution}),
            std::vector<int>({e.fax_mode, e.size_code, e.landscape, e.physical_width, e.physical_height,
                e.logical_width, e.logical_height, e.left_offset, e.top_offset, e.first_margin, e.second_margin,
                e.x_resolution, e.y_resolution}));
    }
    output_mode().paper_fax_mode = 1;
    EXPECT_FALSE(paper_lookup(81, 0).has_value()) << "no envelopes for fax";
}

// A leading number is taken and the text after it ignored. Dimensions in brackets need some text
// in front, so "(8.5x14)" gives 0. A width too large stops at 32767, which keeps the packed value
// a positive int, and nan gives a width of 0.
TEST_F(PclPrinterModel, PaperSizeValues)
{
    struct Case {
        std::string text;
        int value;
    };
    const Case cases[] = {
        {"CUSTOM(8.50x14.00)", 850 * 65536 | 1400},
        {"x(8.5x11)", 850 * 65536 | 1100},
        {"3", 3},
        {"26 A4", 26},
        {"(8.5x14)", 0},
        {"CUSTOM(1e300x5)", 32767 * 65536 | 500},
        {"CUSTOM(nanx5)", 500},
        {"", 0},
        {"99999999999", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paper_size_value(c.text), c.value) << c.text;
}

TEST_F(PclPrinterModel, PageSetUpWritesThePageAreaAndRefusesPagesOfNoOrTooManyDots)
{
    // Landscape has a left offset of 60 dots, 60 × 24 = 1440 units, and a top reserve of 50 dots,
    // 1200 units. The logical page is 3300 - 2 × 60 = 3180 by 2550 - 2 × 50 = 2450 dots.
    run('&', 'l', 'O', "1");
    const PageGeometry& g = pcl_geometry();
    EXPECT_EQ(std::vector<int>({g.width, g.height, g.logical_left, g.top_reserve, g.logical_width, g.logical_height}),
        std::vector<int>({3300, 2550, 1440, 1200, 3180, 2450}));
    const PageLayout& layout = page_layout();
    EXPECT_EQ(std::vector<int>({layout.top_offset, layout.left_offset, layout.printable_height,
                  layout.printable_width, layout.vertical_resolution, layout.horizontal_resolution}),
        std::vector<int>({1200, 1440, 2450, 3180, 300, 300}));
    EXPECT_EQ(pcl_state().left_margin, 1440);
    EXPECT_EQ(pcl_cursor().x, 1440);
    EXPECT_EQ(pcl_cursor().y, 3600 + 900) << "home: top margin + 0.75 VMI";
    EXPECT_TRUE(pcl_state().change & pcl_change_frame);

    for (const std::string size : {"0", "CUSTOM(300x600)", "7"}) {
        SCOPED_TRACE(size);
        // A copy, to compare with after the command: a refused size must leave the page as it was.
        // 300 inches would be 90000 dots.
        const PageGeometry before = pcl_geometry();
        run('&', 'l', 'A', size);
        EXPECT_EQ(pcl_geometry().width, before.width);
        EXPECT_EQ(pcl_geometry().height, before.height);
    }
    EXPECT_THAT(log(), HasSubstr("bad paper size or orientation"));
    run('&', 'l', 'A', "CUSTOM(80x80)"); // 24000 x 24000 dots: 576 million bytes
    EXPECT_EQ(pcl_geometry().width, 24000);
}

// An even count means that the next side is a front, an odd one a back. A single-sided page adds 2
// because it uses up its sheet, a duplex page adds 1.
TEST_F(PclPrinterModel, PageEndsCountSidesOnlyForPagesWithDrawing)
{
    pcl_page_end();
    EXPECT_EQ(pcl_side_counter(), 0) << "a blank page is not counted";
    pcl_page_blank() = false;
    pcl_page_end();
    EXPECT_EQ(pcl_side_counter(), 2);
    EXPECT_TRUE(pcl_page_blank());
    run('&', 'l', 'S', "1");
    pcl_page_blank() = false;
    pcl_page_end();
    EXPECT_EQ(pcl_side_counter(), 3) << "duplex counts one side";
    // From 3 the next side is a back, so asking for a front skips it. Asking for a back from 4
    // skips a front, and a new sheet from 5 skips the back.
    run('&', 'a', 'G', "1");
    EXPECT_EQ(pcl_side_counter(), 4) << "next page on a front side";
    run('&', 'a', 'G', "2");
    EXPECT_EQ(pcl_side_counter(), 5) << "next page on a back side";
    run('&', 'l', 'H', "2");
    EXPECT_EQ(pcl_side_counter(), 6) << "a paper source starts a new sheet";
    EXPECT_EQ(pcl_state().paper_source, 2);
    run('&', 'l', 'S', "0");
    pcl_page_blank() = false;
    pcl_page_end();
    EXPECT_EQ(pcl_side_counter(), 8);
    EXPECT_EQ(page_layout().sides_put_out, 8);
}

// Quarter turns are added modulo 4, so 3 and 90 degrees give 0. 45 degrees makes no quarter turn
// and changes nothing.
TEST_F(PclPrinterModel, PrintDirectionTurnsTheOrientation)
{
    struct Case {
        int start;
        std::string degrees;
        int orientation;
    };
    const Case cases[] = {{0, "90", 1}, {3, "90", 0}, {1, "45", 1}, {0, "270", 3}, {2, "180", 0}};
    for (const Case& c : cases) {
        pcl_state().orientation = c.start;
        run('&', 'a', 'P', c.degrees);
        EXPECT_EQ(pcl_state().orientation, c.orientation) << c.start << " " << c.degrees;
    }
}

TEST_F(PclPrinterModel, CursorAndMarginsFollowTheUnitOfMeasure)
{
    // Without a sign the value counts from the top margin, 300 × 24 + 3600. With one it moves the
    // cursor, so -150 takes off 3600.
    run('*', 'p', 'Y', "300");
    EXPECT_EQ(pcl_cursor().y, 7200 + 3600);
    run('*', 'p', 'Y', "-150");
    EXPECT_EQ(pcl_cursor().y, 7200);
    run('*', 'p', 'X', "+30");
    EXPECT_EQ(pcl_cursor().x, 1800 + 720);
    // Two lines of 1200 units. The 79200 below is the page height, 3300 × 24, and 61.5 is cut to
    // 61.
    run('&', 'l', 'E', "2");
    EXPECT_EQ(pcl_state().top_margin, 2400);
    EXPECT_EQ(pcl_state().text_length, 61) << "(79200 - 2400 - 3600) / 1200 + 0.5";
    run('&', 'l', 'C', "0");
    EXPECT_EQ(pcl_state().vmi, 0);
    run('&', 'l', 'E', "5");
    EXPECT_EQ(pcl_state().top_margin, 2400) << "no top margin without a line spacing";
    run('*', 'p', 'X', "99999999999");
    EXPECT_EQ(pcl_cursor().x, INT_MAX);
}

} // namespace
