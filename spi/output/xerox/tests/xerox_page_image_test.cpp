// Page ends with raster dots: the page as an Interpress image inside the stream, read back
// with the Interpress test decoder; and the emulated printer driving the stream as its Xerox
// output (settings, printer fonts, text records, rules and page images).
#include "spi/output/xerox/tests/xerox_page_fixture.h"
#include "spi/output/xerox/xerox_printer.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/pcl_stream.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/testing/interpress_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

// The Interpress image carried by the binary block records after the first GRAPHICS DJDE.
DecodedInterpress page_image(const XeroxRead& read)
{
    std::vector<std::uint8_t> image;
    bool graphics = false;
    for (const std::string& record : read.records) {
        const bool block = record.size() == 130 && record[0] == 0x01 && record[129] == 0x5C;
        if (djde_text(record, false) == "GRAPHICS=(TIFFS,0.000IN,0.000IN),END;")
            graphics = true;
        else if (graphics && block)
            image.insert(image.end(), record.begin() + 1, record.begin() + 129);
        else if (graphics && !image.empty())
            break;
    }
    // The last block is padded with zeros after the image's end (A0 67).
    while (image.size() >= 2 && !(image[image.size() - 2] == 0xA0 && image.back() == 0x67))
        image.pop_back();
    return decode_interpress(image);
}

bool bit(const DecodedInterpress& image, int line, int column)
{
    return (image.row(line)[static_cast<std::size_t>(column / 8)] >> (7 - column % 8)) & 1;
}

// A 48 × 40 raster (height × width), white with a black block at rows 16-23, columns 8-23.
PageRaster test_raster()
{
    PageRaster raster;
    raster.height = 48;
    raster.width = 40;
    raster.pixels.assign(48 * 40, 255);
    for (int row = 16; row < 24; ++row)
        for (int column = 8; column < 24; ++column)
            raster.row(row)[column] = 0;
    return raster;
}

TEST(XeroxStream, PageImageIsTheRasterTurnedInPortraitLessEightDots)
{
    const PageRaster raster = test_raster();
    struct Case {
        int orientation;
        int lines, line_length;
        // Where a dot of the image comes from in the raster (row, column).
        std::function<std::pair<int, int>(int line, int column)> source;
    };
    const Case cases[] = {
        {0, 32, 40, [](int line, int column) { return std::pair {47 - column, line}; }},
        {2, 32, 40, [](int line, int column) { return std::pair {47 - column, line}; }},
        {1, 40, 32, [](int line, int column) { return std::pair {line, column}; }},
    };
    for (const Case& c : cases) {
        XeroxPageWorld world;
        XeroxRead read;
        const auto texts = world.page_texts(
            [&](XeroxStream* s) {
                barr_set_papersize("2");
                barr_page_end(s, c.orientation, raster.height, raster.width, &raster);
            },
            &read);
        ASSERT_THAT(texts, testing::Contains("GRAPHICS=(TIFFS,0.000IN,0.000IN),END;"));
        const DecodedInterpress image = page_image(read);
        ASSERT_TRUE(image.ok()) << image.error;
        EXPECT_EQ(image.lines, c.lines) << c.orientation;
        EXPECT_EQ(image.line_length, c.line_length) << c.orientation;
        EXPECT_EQ(image.resolution, 300);
        EXPECT_EQ(image.value, 8);
        int black = 0;
        for (int line = 0; line < image.lines; ++line)
            for (int column = 0; column < image.line_length; ++column) {
                const auto [row, from] = c.source(line, column);
                const bool expected = raster.row(row)[from] == 0;
                ASSERT_EQ(bit(image, line, column), expected)
                    << "orientation " << c.orientation << " line " << line << " column " << column;
                black += expected;
            }
        EXPECT_EQ(black, 8 * 16) << "the block lies inside the image";
    }
}

TEST(XeroxStream, PageWithoutRasterHasNoGraphics)
{
    XeroxPageWorld world;
    const auto texts = world.page_texts([](XeroxStream* s) {
        barr_set_papersize("2");
        barr_page_end(s, 0, 3300, 2550, nullptr);
    });
    EXPECT_THAT(texts, testing::Not(testing::Contains("GRAPHICS=(TIFFS,0.000IN,0.000IN),END;")));
}

// The emulated printer in Xerox output, writing to a world's stream.
class XeroxPrinter {
public:
    explicit XeroxPrinter(XeroxStream* stream)
    {
        output_mode_reset();
        output_mode().pcl5_output = false;
        output_mode().xerox_output = true;
        output_mode().xerox_stream = stream;
        set_xerox_output(&xerox_stream_output());
        pcl_model_reset();
        pcl_reset();
    }
    ~XeroxPrinter()
    {
        set_xerox_output(nullptr);
        pcl_model_reset();
        output_mode_reset();
    }
    static void feed(std::string_view bytes)
    {
        for (const char c : bytes)
            pcl_print_char(static_cast<unsigned char>(c));
    }
    // What the emulator's text step does with a printer font: realise it through the Xerox
    // output, open a record at the cursor, select the font and collect the characters.
    static int print(KelForm* form, std::string_view text, int row, int column)
    {
        XeroxOutput* xerox = xerox_output();
        PclState& state = pcl_state();
        XeroxFontRequest request;
        request.points = 12;
        request.typeface = "courier";
        XeroxFontChoice choice;
        const int found = xerox->find_font(form, request, choice);
        if (found == 0) {
            state.xerox_font = choice.font;
            state.xerox_char_width = choice.offset1;
            state.xerox_metric = choice.offset2;
        }
        if (found == 1 || state.xerox_font == -1)
            return found;
        std::string& record = xerox_text_record();
        xerox->text_position(record, row, column, 3300, 0, state.xerox_char_width, state.xerox_metric);
        xerox->text_font(record, state.xerox_font);
        record += text;
        pcl_flush_text();
        return found;
    }
};

TEST(XeroxStream, EmulatedPrinterWritesSettingsTextRulesAndPageImage)
{
    XeroxPageWorld world;
    KelForm* form = nullptr;
    KelFormOpen(&form);
    KelCfsTableEntrySet(form, "XEROX FONT", "p, 12, n, n, f, courier", "L0112B, 30, 8");
    XeroxRead read;
    int font_after_miss = 0;
    const auto texts = world.page_texts(
        [&](XeroxStream* s) {
            XeroxPrinter printer(s);
            // Legal paper, the lower tray, duplex: a page with text, a black rule and dots.
            XeroxPrinter::feed("\033&l3A\033&l3H\033&l1S");
            EXPECT_EQ(XeroxPrinter::print(form, "Total", 600, 300), 0);
            // A request no row answers, once the page has a printer font: the text goes on
            // in that font.
            XeroxFontRequest landscape;
            landscape.orientation = 1;
            XeroxFontChoice unused;
            testing::internal::CaptureStderr();
            EXPECT_EQ(xerox_output()->find_font(form, landscape, unused), -1);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(pcl_state().xerox_font, 0);
            XeroxPrinter::feed("\033*p300x600Y\033*c600a4b0P");
            pcl_set_pixel(100, 200, 0);
            XeroxPrinter::feed("\f");
            // The next page's font table has no row for the request: no printer font yet on
            // this page, so the text is drawn as graphics, never in a font the page lacks.
            KelCfsTableEntryDelete(form, "XEROX FONT", "p, 12, n, n, f, courier");
            testing::internal::CaptureStderr();
            EXPECT_EQ(XeroxPrinter::print(form, "Lost", 600, 300), -1);
            EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Can't find font for courier"));
            font_after_miss = pcl_state().xerox_font;
            XeroxPrinter::feed("x\f");
        },
        &read);
    KelFormClose(form);
    EXPECT_EQ(font_after_miss, -1);
    // After the reset's letter settings the legal page follows.
    const std::vector<std::string> first_page(texts.begin(), texts.begin() + 13);
    EXPECT_THAT(first_page,
        ElementsAre("JDE=LEGAL,;", "PMODE=PORTRAIT,;", "FEED=LOWER,;", "DESTINATION=BIN,;", "DUPLEX=YES,;",
            "INVERT=NONE,;", "FONTS=(L0112B,FORMSX),END;", "<blank>", "<record 16>", "<record 15>", "<record 15>",
            "GRAPHICS=(TIFFS,0.000IN,0.000IN),END;", "<block>"));
    // The text record: position, mode, font 0, the characters, the end mark.
    const std::string& text = read.records[8];
    EXPECT_EQ(text, bytes({0x01, 0x04, (3300 + 101 - 600 - 8) & 0xFF, (3300 + 101 - 600 - 8) >> 8, 0x06, 322 & 0xFF,
                        322 >> 8, 9, 0x00, 0x00})
            + "Total\x01");
    // The rule: 600 dots long in runs of 512 and 88, the font FORMSX (1).
    const RuleRecord rule = read_rule(read.records[9]);
    EXPECT_EQ(rule.font, 1);
    const DecodedInterpress image = page_image(read);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.lines, 2544);
    EXPECT_EQ(image.line_length, 4200 - 8);
    // Dot (row 200, column 100) turned: line 100, column 4199 - 200.
    EXPECT_TRUE(bit(image, 100, 4199 - 200));
    // The second page: only its font list, no text record in a font it does not list; its
    // text is drawn into the page raster, which goes out as the page's image.
    const auto second = std::find(texts.begin() + 13, texts.end(), "FONTS=(FORMSX),END;");
    ASSERT_NE(second, texts.end());
    EXPECT_EQ(std::find_if(second, texts.end(), [](const std::string& t) { return t.starts_with("<record"); }),
        texts.end());
    EXPECT_NE(std::find(second, texts.end(), "GRAPHICS=(TIFFS,0.000IN,0.000IN),END;"), texts.end());
}

} // namespace
