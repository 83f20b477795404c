// Sheafs in format "xerox" through print_sheaf: the job's start and end, the form's own DJDE
// and paper feed, page settings and rules in the stream, read back with the stream reader.
#include "spi/output/quire/quire_driver.h"
#include "spi/output/quire/tests/quire_fixture.h"
#include "spi/output/xerox/tests/xerox_page_fixture.h"

#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/testing/interpress_decoder.h"

#include "base/env_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

using testing::ElementsAre;

namespace {

struct XeroxJob {
    XeroxJob()
    {
        reset();
        quire_run().send_to_device = true;
        out = world.folder("out");
        world.text("box.frm",
            "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
            "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
            "table(\"XEROX PAPERSOURCE\", \"upper\", \"MAINTRAY\")\n"
            "papersource(\"upper\")\n"
            "xerox_djde(\"COPIES=2\")\n"
            "box(2, 1, 0.02, 2, \"s100\")\n"
            "box(3, 1, 2, 2, \"s10\")\n"
            "box(6, 1, 1, 1, \"c6\")\n"
            "box(8, 1, 1, 1, \"whiteout\")\n");
        data = world.text("data.txt", "line\n");
    }
    ~XeroxJob() { reset(); }
    static void reset()
    {
        quire_driver_reset();
        xerox_stream_reset();
        page_layout_reset();
        page_record_reset();
        caption_band_reset();
        env_overlay_reset();
        lp_reset();
    }
    // The job's records: DJDE texts (the first in EBCDIC, the rest in ASCII), "<blank>" and
    // "<record N>" for the others.
    std::vector<std::string> run(int pages)
    {
        std::vector<std::string> records = {"format:xerox", "device:" + out, "lp_opts:name=job.xrx"};
        for (int i = 0; i < pages; ++i)
            records.push_back("page:C:" + data + ":O:box.frm:::" + world.dir().str());
        EXPECT_EQ(print_sheaf(world.sheaf("x.shf", records).c_str(), 0), 0) << world.log();
        const XeroxRead read = read_xerox_stream(read_file(out + "/job.xrx"));
        EXPECT_EQ(read.error, "");
        stream_records = read.records;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < read.records.size(); ++i) {
            const std::string& record = read.records[i];
            if (auto text = djde_text(record, i == 0))
                texts.push_back(*text);
            else if (record == "\x8B")
                texts.push_back("<blank>");
            else
                texts.push_back("<record " + std::to_string(record.size()) + ">");
        }
        return texts;
    }
    QuireWorld world;
    std::string out;
    std::string data;
    std::vector<std::string> stream_records; // of the last run
};

TEST(XeroxStream, JobStartAndEndWithAndWithoutKELJDL)
{
    for (const char* jdl : {"PAYJDL", static_cast<const char*>(nullptr)}) {
        XeroxJob job;
        ScopedProcessEnv keljdl("KELJDL", jdl);
        const std::vector<std::string> texts = job.run(0);
        EXPECT_THAT(texts,
            ElementsAre("JDL=" + std::string(jdl ? jdl : "META") + ", JDE=DFLT, END;", "<blank>", "END;", "<blank>",
                "JDL=DFAULT, JDE=DFLT, END;", "<blank>"));
    }
}

TEST(XeroxStream, FormPagesCarryTheirDjdeFeedAndRules)
{
    XeroxJob job;
    const std::vector<std::string> texts = job.run(2);
    // Per page: the form's own DJDE at once; the settings at the page end, the feed named by
    // the form's table; the form font; then the rules of the black rule, the shading and the
    // cross-hatch. The whiteout draws nothing.
    std::vector<std::string> page = {"COPIES=2,;", "JDE=LETTER,;", "PMODE=PORTRAIT,;", "FEED=MAINTRAY,;",
        "DESTINATION=BIN,;", "DUPLEX=NO,;", "INVERT=NONE,;", "FONTS=(FORMSX),END;", "<blank>"};
    const std::size_t start = 2;
    ASSERT_GT(texts.size(), start + page.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + start, texts.begin() + start + page.size()), page)
        << testing::PrintToString(texts);
    std::vector<RuleRecord> rules;
    std::size_t at = start + page.size();
    for (; at < texts.size() && texts[at].starts_with("<record"); ++at)
        rules.push_back(read_rule(job.stream_records[at]));
    // The 2-inch rule: 3300 + 101 - 700 - 6 = 2695 moved back by (-6) & 7 = 2 dots; one
    // cell of the 6-dot character; runs of 512 and 88 from column 300 + 22.
    ASSERT_EQ(rules.size(), 2u + 19u + 9u);
    EXPECT_EQ(rules[0], (RuleRecord {2693, 322, {{512, 1, 0x3A}}}));
    EXPECT_EQ(rules[1], (RuleRecord {2693, 834, {{88, 1, 0x3A}}}));
    // The shading, 600 dots square from row 1000: 3401 - 1000 - 600 = 1801 is 9 past a
    // multiple of 16, so half a cell of character 1 first; 322 goes up to 336 and the 586
    // dots left make 18 runs of 32 and one of 10.
    for (std::size_t i = 2; i < 21; ++i) {
        const int run = i < 20 ? 32 : 10;
        EXPECT_EQ(rules[i], (RuleRecord {1792, 336 + 32 * static_cast<int>(i - 2), {{run, 4, 0x11}, {run, 72, 0x10}}}))
            << i;
    }
    // The cross-hatch, 300 dots square from row 1900: 1201 is 1 past a multiple of 16 (no
    // part cell); 286 dots along in runs of 32.
    for (std::size_t i = 21; i < 30; ++i) {
        const int run = i < 29 ? 32 : 30;
        EXPECT_EQ(rules[i], (RuleRecord {1201, 336 + 32 * static_cast<int>(i - 21), {{run, 37, 0x10}}})) << i;
    }
    for (const RuleRecord& rule : rules)
        EXPECT_EQ(rule.font, 0) << "FORMSX";
    // The second page sends only what it must again.
    ASSERT_LT(at + 3, texts.size());
    EXPECT_EQ(texts[at], "COPIES=2,;");
    EXPECT_EQ(texts[at + 1], "FONTS=(FORMSX),END;");
    EXPECT_EQ(texts[at + 2], "<blank>");
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
        (std::vector<std::string> {"END;", "<blank>", "JDL=DFAULT, JDE=DFLT, END;", "<blank>"}));
}

// Page forms of text and shapes, through print_sheaf. Each run returns the records, and the
// page image decoded from the binary records after the GRAPHICS DJDE.
struct XeroxDrawing : XeroxJob {
    void form(std::string_view commands)
    {
        world.text("box.frm",
            "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
            "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
                + std::string(commands));
    }
    DecodedInterpress image() const
    {
        std::vector<std::uint8_t> bytes;
        bool graphics = false;
        for (const std::string& record : stream_records) {
            if (djde_text(record, false) == "GRAPHICS=(TIFFS,0.000IN,0.000IN),END;")
                graphics = true;
            else if (graphics && record.size() == 130 && record[0] == 0x01 && record[129] == 0x5C)
                bytes.insert(bytes.end(), record.begin() + 1, record.begin() + 129);
        }
        while (bytes.size() >= 2 && !(bytes[bytes.size() - 2] == 0xA0 && bytes.back() == 0x67))
            bytes.pop_back();
        return decode_interpress(bytes);
    }
    // The text records (mark, positions, mode, font piece, characters, mark).
    std::vector<std::string> text_records() const
    {
        std::vector<std::string> texts;
        for (const std::string& record : stream_records)
            if (record.size() > 10 && record[0] == 0x01 && record[1] == 0x04 && record[7] == 9 && record[8] == 0)
                texts.push_back(record);
        return texts;
    }
};

struct Ink {
    int dots = 0, top = INT_MAX, left = INT_MAX, bottom = -1, right = -1;
};

Ink ink_of(const DecodedInterpress& image)
{
    Ink ink;
    for (int line = 0; line < image.lines; ++line)
        for (int column = 0; column < image.line_length; ++column)
            if ((image.row(line)[static_cast<std::size_t>(column / 8)] >> (7 - column % 8)) & 1) {
                ++ink.dots;
                ink.top = std::min(ink.top, line);
                ink.bottom = std::max(ink.bottom, line);
                ink.left = std::min(ink.left, column);
                ink.right = std::max(ink.right, column);
            }
    return ink;
}

TEST(XeroxStream, TextInPrinterFontsGoesOutAsPositionedRecords)
{
    XeroxDrawing job;
    job.form("table(\"XEROX FONT\", \"p, 12, n, n, f, courier\", \"C12, 36, 30\")\n"
             "table(\"XEROX FONT\", \"p, 10, n, n, f, courier\", \"C10, 30, 25\")\n"
             "typeface(\"courier\", \"\", \"\")\ncpi(10)\nmove(1, 1)\ntext(\"HELLO\")\n"
             "cpi(12)\nmove(1.5, 1)\ntext(\"SMALL\")\n"
             "horizontal(\"right\")\ncpi(10)\nmove(2, 7)\ntext(\"RIGHT\")\n");
    const std::vector<std::string> texts = job.run(1);
    EXPECT_THAT(texts, testing::Contains("FONTS=(C12,C10),END;"));
    EXPECT_THAT(texts, testing::Not(testing::Contains("GRAPHICS=(TIFFS,0.000IN,0.000IN),END;")))
        << "no text drawn as graphics";
    const std::vector<std::string> records = job.text_records();
    ASSERT_EQ(records.size(), 3u);
    struct Expected {
        std::string characters;
        int font;
    };
    const Expected expected[] = {{"HELLO", 0}, {"SMALL", 1}, {"RIGHT", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& record = records[i];
        EXPECT_EQ(static_cast<unsigned char>(record[9]), expected[i].font) << i;
        EXPECT_EQ(record.substr(10), expected[i].characters + "\x01") << i;
    }
    // Portrait baseline text: first position = page height + 101 - row - second offset,
    // second = column + 22. HELLO (at 1 inch) and RIGHT (at 2 inches) are 300 dots apart in
    // rows; HELLO starts at column 300.
    EXPECT_EQ(word_at(records[0], 2) - word_at(records[2], 2), 300);
    EXPECT_EQ(word_at(records[0], 5), 300 + 22);
    EXPECT_EQ(word_at(records[0], 2), 3300 + 101 - 400 - 30)
        << "row 400 (the form's origin lies 100 dots down, as the rules show), second offset 30";
    // RIGHT ends at 7 inches: it moves back by its five characters of 30 dots (the form's
    // courier at 10 characters an inch, 300 dots per inch) scaled by the printer font's
    // character width, 36, to its 12 points (50 dots): 108 dots.
    EXPECT_EQ(word_at(records[2], 5), 2100 - 150 * 36 / 50 + 22);
}

TEST(XeroxStream, FontWithoutPrinterRowIsDrawnAsGraphics)
{
    struct Case {
        std::string table;
        std::string stderr_text;
    };
    const Case cases[] = {
        // A row that asks for rendering.
        {"table(\"XEROX FONT\", \"p, 12, n, n, f, courier\", \"render\")\n", ""},
        // No row at all: reported, and with no printer font on the page drawn as graphics.
        {"table(\"XEROX FONT\", \"l, 12, n, n, f, courier\", \"C12L, 36, 30\")\n",
            "Can't find font for courier 12.000 0 0 0\n"},
    };
    for (const Case& c : cases) {
        XeroxDrawing job;
        job.form(c.table + "typeface(\"courier\", \"\", \"\")\ncpi(10)\nmove(1, 1)\ntext(\"HHHH\")\n");
        testing::internal::CaptureStderr();
        const std::vector<std::string> texts = job.run(1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(c.stderr_text));
        EXPECT_THAT(texts, testing::Contains("FONTS=(FORMSX),END;"));
        EXPECT_TRUE(job.text_records().empty());
        const DecodedInterpress image = job.image();
        ASSERT_TRUE(image.ok()) << image.error;
        const Ink ink = ink_of(image);
        EXPECT_GT(ink.dots, 200) << "four letters H";
        // Turned: the text's columns (from 300 dots) become image lines.
        EXPECT_GE(ink.top, 300);
        EXPECT_LE(ink.top, 310) << "the first H's left side bearing";
        EXPECT_NEAR(ink.bottom, 300 + 4 * 30, 10);
    }
}

TEST(XeroxStream, PageWithAPolygonCarriesItsImageTurnedInPortrait)
{
    XeroxDrawing job;
    job.form("move(8, 1)\npoint(0, 0, 0, 300, 300, 0, 0, -300)\npolygon(\"sub\")\n"
             "point(100, 100, 0, 100, 100, 0, 0, -100)\npolygon(\"odd\", 300, \"s100\", \"\", \"\")\n");
    const std::vector<std::string> texts = job.run(1);
    EXPECT_THAT(texts, testing::Contains("GRAPHICS=(TIFFS,0.000IN,0.000IN),END;"));
    const DecodedInterpress image = job.image();
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.lines, 2544) << "letter width 2550 - 8, rounded up to 8";
    EXPECT_EQ(image.line_length, 3296) << "letter height 3300 - 8, rounded up to 8";
    const Ink ink = ink_of(image);
    EXPECT_EQ(ink.dots, 300 * 300 - 100 * 100);
    // Columns 300-599 of the page become lines 300-599; its rows r become columns 3299 - r.
    EXPECT_EQ(ink.top, 300);
    EXPECT_EQ(ink.bottom, 599);
    EXPECT_EQ(ink.right - ink.left, 299);
}

} // namespace
