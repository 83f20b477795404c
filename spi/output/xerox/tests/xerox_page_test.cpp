// The page half of the Xerox stream: page settings, printer fonts, text positions, rules,
// image references and page ends, read back with the stream reader.
#include "spi/output/xerox/tests/xerox_page_fixture.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// Settings go out only when they differ from what was last sent, so the second page end writes
// just a font list and the blank record. FORMSX is listed here although nothing asked for a font;
// a page that already has a printer font gets no such filler, as the scoring test below shows with
// "FONTS=(C12),END;".
TEST(XeroxStream, PageWithoutTextOrRulesStillListsTheFormFont)
{
    // The setters take no stream: they change state shared by the whole program. The world's
    // constructor and destructor reset that state, so it has to exist before the first setter
    // runs, or values from an earlier test would show up in the records.
    XeroxPageWorld world;
    const auto texts = world.page_texts([](XeroxStream* s) {
        barr_set_papersize("2");
        barr_page_end(s, 0, 3300, 2550, nullptr);
        barr_page_end(s, 0, 3300, 2550, nullptr);
    });
    EXPECT_THAT(texts,
        ElementsAre("JDE=LETTER,;", "PMODE=PORTRAIT,;", "DESTINATION=BIN,;", "DUPLEX=NO,;", "INVERT=NONE,;",
            "FONTS=(FORMSX),END;", "<blank>", "FONTS=(FORMSX),END;", "<blank>"));
}

// Three pages tell a single change from a paper change. A new destination alone yields one record,
// while a new paper size repeats mode, feed, destination, duplex and invert even though their
// values stayed the same. The repeated destination is TRAY, from page two, not the EXPORT of page
// one.
TEST(XeroxStream, PaperSizeChangeSendsEverySettingAgain)
{
    XeroxPageWorld world;
    const auto texts = world.page_texts([](XeroxStream* s) {
        barr_set_papersize("3");
        barr_set_source(4);
        barr_set_destination(103);
        barr_set_duplex(2);
        barr_page_end(s, 0, 4200, 2550, nullptr);
        barr_set_destination(2); // alone: only the destination follows
        barr_page_end(s, 0, 4200, 2550, nullptr);
        // Only the word CUSTOM reaches the JDE record; the dimensions in the brackets do not
        // appear in it.
        barr_set_papersize("CUSTOM(11.00x8.50)"); // the rest unchanged, yet sent again
        barr_page_end(s, 0, 4200, 2550, nullptr);
    });
    EXPECT_THAT(texts,
        ElementsAre("JDE=LEGAL,;", "PMODE=PORTRAIT,;", "FEED=TRAY1,;", "DESTINATION=EXPORT,;", "DUPLEX=YES,;",
            "INVERT=BACK,;", "FONTS=(FORMSX),END;", "<blank>", //
            "DESTINATION=TRAY,;", "FONTS=(FORMSX),END;", "<blank>", //
            "JDE=CUSTOM,;", "PMODE=PORTRAIT,;", "FEED=TRAY1,;", "DESTINATION=TRAY,;", "DUPLEX=YES,;",
            "INVERT=BACK,;", "FONTS=(FORMSX),END;", "<blank>"));
}

// Each row runs in its own world, so all its settings are sent. Sources 1 and 8 without a feed
// name give no FEED record, a feed name replaces whatever the source number would give, and a
// paper number without a name, such as 6, is passed on as it stands.
TEST(XeroxStream, PaperNamesFeedsDestinationsDuplexAndInvert)
{
    struct Case {
        std::string size;
        // The invert value depends on duplex and orientation together. Duplex 1 gives NONE in
        // portrait and BACK in landscape, and duplex 2 the reverse; duplex 3 gives BOTH in
        // portrait and FRONT in landscape, and duplex 4 the reverse. Duplex 0 and 5 both mean
        // one-sided, with NONE.
        int landscape, source, bin, duplex;
        const char* feed; // the form's feed name, or null
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"1", 0, 2, 1, 0, nullptr, {"JDE=EXECUT,;", "PMODE=PORTRAIT,;", "FEED=UPPER,;", "DESTINATION=BIN,;",
                                       "DUPLEX=NO,;", "INVERT=NONE,;"}},
        {"26", 1, 3, 102, 1, nullptr, {"JDE=A4,;", "PMODE=LANDSCAPE,;", "FEED=LOWER,;", "DESTINATION=TRAY,;",
                                          "DUPLEX=YES,;", "INVERT=BACK,;"}},
        {"100", 0, 7, 5, 1, nullptr, {"JDE=B5,;", "PMODE=PORTRAIT,;", "FEED=TRAY4,;", "DESTINATION=BIN,;",
                                         "DUPLEX=YES,;", "INVERT=NONE,;"}},
        {"6", 1, 1, 1, 2, nullptr, {"JDE=6,;", "PMODE=LANDSCAPE,;", "DESTINATION=BIN,;", "DUPLEX=YES,;",
                                       "INVERT=NONE,;"}},
        {"2", 0, 8, 1, 3, nullptr, {"JDE=LETTER,;", "PMODE=PORTRAIT,;", "DESTINATION=BIN,;", "DUPLEX=YES,;",
                                       "INVERT=BOTH,;"}},
        {"2", 1, 5, 1, 3, nullptr, {"JDE=LETTER,;", "PMODE=LANDSCAPE,;", "FEED=TRAY2,;", "DESTINATION=BIN,;",
                                       "DUPLEX=YES,;", "INVERT=FRONT,;"}},
        {"2", 0, 6, 1, 4, "MAIN", {"JDE=LETTER,;", "PMODE=PORTRAIT,;", "FEED=MAIN,;", "DESTINATION=BIN,;",
                                      "DUPLEX=YES,;", "INVERT=FRONT,;"}},
        {"2", 1, 0, 1, 4, "AUX", {"JDE=LETTER,;", "PMODE=LANDSCAPE,;", "FEED=AUX,;", "DESTINATION=BIN,;",
                                     "DUPLEX=YES,;", "INVERT=BOTH,;"}},
        {"2", 0, 2, 1, 5, nullptr, {"JDE=LETTER,;", "PMODE=PORTRAIT,;", "FEED=UPPER,;", "DESTINATION=BIN,;",
                                       "DUPLEX=NO,;", "INVERT=NONE,;"}},
    };
    for (const Case& c : cases) {
        XeroxPageWorld world;
        auto texts = world.page_texts([&](XeroxStream* s) {
            barr_set_papersize(c.size);
            barr_set_orientation(c.landscape);
            barr_set_source(c.source);
            barr_set_destination(c.bin);
            barr_set_duplex(c.duplex);
            barr_set_feed(c.feed);
            // The orientation argument stays 0 even for the landscape rows. PMODE comes from
            // barr_set_orientation, so the rows with landscape 1 still expect PMODE=LANDSCAPE.
            barr_page_end(s, 0, 3300, 2550, nullptr);
        });
        // This must stop the test before the next step: with fewer than two texts the unsigned
        // subtraction would wrap round and ask resize for a huge vector.
        ASSERT_GE(texts.size(), 2u);
        texts.resize(texts.size() - 2); // the font list and the blank record
        EXPECT_EQ(texts, c.expected) << c.size << " " << c.landscape << " " << c.source << " " << c.duplex;
    }
}

// A null feed name clears the stored one, and so does a complete stream run. The feed is therefore
// a setting of one job and has to be given again for the next.
TEST(XeroxStream, FeedNameIsKeptUntilTheStreamCloses)
{
    XeroxPageWorld world;
    barr_set_feed("MAIN");
    EXPECT_STREQ(barr_get_feed(), "MAIN");
    barr_set_feed(nullptr);
    EXPECT_EQ(barr_get_feed(), nullptr);
    barr_set_feed("AUX");
    // No steps are needed: page_texts opens and closes a stream by itself, which is enough to drop
    // the name.
    world.page_texts([](XeroxStream*) {});
    EXPECT_EQ(barr_get_feed(), nullptr);
}

// A form whose "XEROX FONT" table holds the rows.
struct FontForm {
    // The rows are set in the order given, which matters when two of them score the same. The
    // struct owns the form and closes it on destruction, so it must outlive each barr_findfont
    // call that is handed the pointer.
    explicit FontForm(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        KelFormOpen(&form);
        for (const auto& [key, value] : rows)
            KelCfsTableEntrySet(form, "XEROX FONT", key, value.c_str());
    }
    ~FontForm() { KelFormClose(form); }
    KelForm* form = nullptr;
};

// The tie row is written "12.0" because setting an existing key replaces its value; a different
// spelling of the same size keeps both rows. The C12B value carries a stray quote that must not
// reach the font name, and the gothic name has 44 characters so that the font list has to cut it
// to 31.
const std::vector<std::pair<std::string, std::string>> font_rows = {
    {"p, 10, n, n, f, courier", "C10, 30, 25"},
    {"p, 12, n, n, f, courier", "C12, 36, 30"},
    {"p, 12.0, n, n, f, courier", "C12TIE, 1, 1"}, // same row read again: the earlier one wins
    {"p, 12, b, n, f, courier", "C12B\", 37, 31"},
    {"p, 12, n, n, p, helvetica", "H12, 0, 40"},
    {"l, 12, n, n, f, courier", "C12L, 36, 30"},
    {"p, 12, n, i, f, times", "render"},
    {"p, 0, n, n, f, courier", "ZERO, 1, 1"}, // size 0: ignored
    {"p, 12, n, n", "FOUR, 1, 1"}, // four fields: ignored
    {"p, 12, n, n, f, arial", "NOOFFSETS"}, // neither form: ignored
    {"p, 30, n, n, f, gothic", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGH, 5, 6"},
};

// Orientation and spacing must match, while size, weight, style and typeface only rank the rows
// that are left. So a bold italic 9-point landscape request still gets C12L, but landscape
// proportional helvetica gets nothing, although H12 fits it in all but orientation.
TEST(XeroxStream, FontScoringOverATableOfRequests)
{
    struct Case {
        int orientation;
        double size;
        int weight, style, spacing;
        std::string typeface;
        // 0 means a printer font was found, 1 that the text is to be rendered, -1 that no row
        // qualifies.
        int result;
        std::string font; // the Xerox name, when a printer font
        int char_width, metric;
    };
    const Case cases[] = {
        {0, 12, 0, 0, 0, "courier", 0, "C12", 36, 30},
        {0, 12, 1, 0, 0, "courier", 0, "C12B", 37, 31},
        {0, 10, 0, 0, 0, "courier", 0, "C10", 30, 25},
        {0, 11, 0, 0, 0, "courier", 0, "C12", 36, 30}, // 13.75 + 4 beats 13.5 + 4
        {0, 12, 0, 0, 0, "arial", 0, "C12", 36, 30}, // the nearest size, typeface aside
        {0, 12, 0, 1, 0, "times", 1, "", 0, 0}, // the render row
        {1, 9, 1, 1, 0, "courier", 0, "C12L", 36, 30}, // the only landscape row
        {0, 12, 0, 0, 1, "helvetica", 0, "H12", 0, 40},
        {0, 30, 0, 0, 0, "gothic", 0, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGH").substr(0, 31), 5,
            6},
        {1, 12, 0, 0, 1, "helvetica", -1, "", 0, 0}, // no landscape proportional row
    };
    for (const Case& c : cases) {
        XeroxPageWorld world;
        FontForm form(font_rows);
        XeroxFontRequest request;
        request.orientation = c.orientation;
        request.points = c.size;
        request.bold = c.weight != 0;
        request.italic = c.style != 0;
        request.spacing = c.spacing;
        request.typeface = c.typeface;
        XeroxFontChoice choice;
        // Google Test allows one stderr capture at a time, so it is closed straight after the
        // call, before a failing check or the page output could add to it.
        testing::internal::CaptureStderr();
        const int result = barr_findfont(form.form, request, choice);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.typeface << " " << c.size;
        if (c.result == 0) {
            EXPECT_EQ(choice.font, 0) << "the page's first font";
            EXPECT_EQ(choice.offset1, c.char_width) << c.font;
            EXPECT_EQ(choice.offset2, c.metric) << c.font;
            // The request was made before any stream was open, yet the font shows up in the list:
            // barr_findfont enters it in the shared state of the current page, which the next page
            // end writes out.
            std::vector<std::string> texts = world.page_texts([](XeroxStream* s) {
                barr_set_papersize("2");
                barr_page_end(s, 0, 3300, 2550, nullptr);
            });
            EXPECT_THAT(texts, testing::Contains("FONTS=(" + c.font + "),END;"));
        }
        // The message text belongs to the one failing row of the table; another row with result -1
        // would need its own text here.
        if (c.result == -1)
            EXPECT_EQ(err, "Can't find font for helvetica 12.000 0 0 1\n");
        else
            EXPECT_EQ(err, "");
    }
}

// An index is a font's place in the list sent at page end, so text and rules that use it are valid
// for that page only. Asking for the same font twice must return the same index: C12B gets 0, C10
// gets 1, C12B again 0, and FORMSX 2.
TEST(XeroxStream, FontIndicesFollowFirstUseAndStartAgainEachPage)
{
    XeroxPageWorld world;
    FontForm form(font_rows);
    // Each call has a side effect: it adds the chosen font to the current page, so the order of
    // the calls below decides the indices.
    auto ask = [&](double size, int weight) {
        XeroxFontRequest request;
        request.points = size;
        request.bold = weight != 0;
        request.typeface = "courier";
        XeroxFontChoice choice;
        EXPECT_EQ(barr_findfont(form.form, request, choice), 0);
        return choice.font;
    };
    const auto texts = world.page_texts([&](XeroxStream* s) {
        barr_set_papersize("2");
        EXPECT_EQ(ask(12, 1), 0);
        EXPECT_EQ(ask(10, 0), 1);
        EXPECT_EQ(ask(12, 1), 0);
        EXPECT_EQ(barr_font_index("FORMSX"), 2);
        EXPECT_TRUE(barr_page_has_printer_font());
        barr_page_end(s, 0, 3300, 2550, nullptr);
        // The page end has emptied the font list, so a caller must ask for its font again before
        // writing text on the new page.
        EXPECT_FALSE(barr_page_has_printer_font());
        // The table is read again from the form on the next page's first request.
        KelCfsTableEntrySet(form.form, "XEROX FONT", "p, 10, n, n, f, courier", "NEW10, 3, 4");
        // NEW10 replaced the value under the C10 key after the first page. Had the rows of that
        // page been kept, the list would name C10 here.
        EXPECT_EQ(ask(10, 0), 0);
        barr_page_end(s, 0, 3300, 2550, nullptr);
    });
    EXPECT_THAT(texts, testing::Contains("FONTS=(C12B,C10,FORMSX),END;"));
    EXPECT_THAT(texts, testing::Contains("FONTS=(NEW10),END;"));
}

// Checks the parsing of one row without a form or stream. The key needs all six fields and a size
// that is a number above zero; the value needs either the word render alone, blanks aside, or a
// name with both offsets. A null value is refused like an empty one.
TEST(XeroxStream, FontRowsThatAreIgnored)
{
    struct Case {
        const char* key;
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"p, 12, n, n, f, courier", "C12, 36, 30", true},
        {"p,12,n,n,f,courier", "C12,36,30", true},
        {"p, 12, n, n, f, courier", "render", true},
        {"p, 12, n, n, f, courier", " render ", true},
        {"p, 12, n, n, f, courier", "rendering", false},
        {"p, 12, n, n, f, courier", "C12, 36", false},
        {"p, 12, n, n, f, courier", "C12", false},
        {"p, 12, n, n, f, courier", "", false},
        {"p, 0, n, n, f, courier", "C12, 36, 30", false},
        {"p, x, n, n, f, courier", "C12, 36, 30", false},
        {"p, 12, n, n, f", "C12, 36, 30", false},
        {"", "C12, 36, 30", false},
        {"p, 12, n, n, f, courier", nullptr, false},
    };
    for (const Case& c : cases) {
        XeroxFontRow row;
        EXPECT_EQ(xerox_font_row(c.key, c.value, row), c.kept) << c.key << " = " << (c.value ? c.value : "null");
    }
    XeroxFontRow row;
    const std::string long_typeface(200, 't');
    const std::string long_name(200, 'N');
    // Names that are too long are cut, not refused. The assertion ends the test on failure, since
    // the fields checked next mean nothing for a refused row.
    ASSERT_TRUE(xerox_font_row(("l, 9.5, b, i, p, " + long_typeface).c_str(), (long_name + ", 7, 8").c_str(), row));
    EXPECT_TRUE(row.landscape && row.bold && row.italic && row.proportional);
    // 9.5 has an exact binary form, so comparing the doubles for equality is sound.
    EXPECT_EQ(row.size, 9.5);
    EXPECT_EQ(row.typeface, long_typeface.substr(0, xerox_typeface_size));
    EXPECT_EQ(row.font, long_name.substr(0, xerox_font_name_size));
    EXPECT_EQ(row.char_width, 7);
    EXPECT_EQ(row.metric, 8);
}

// Portrait counts the first position from the far edge: 3300 + 101 - 600 - 10 = 2791, or bytes E7
// 0A. Landscape swaps the axes: the first position is the column plus 101 and the second the row
// plus 22. Alignment shifts the position along the row axis by none, half or all of the 40, and
// only alignment 0 also uses the 10.
TEST(XeroxStream, TextPositionsInPortraitAndLandscape)
{
    struct Case {
        int landscape, alignment, first, second, mode;
    };
    // Dot row 600, column 300 of a 3300-dot page; offsets 40 and 10.
    const Case cases[] = {
        {0, 0, 3300 + 101 - 600 - 10, 322, 9},
        {0, 1, 3300 + 101 - 600 - 20, 322, 9},
        {0, 2, 3300 + 101 - 600 - 40, 322, 9},
        {0, 3, 3300 + 101 - 600, 322, 9},
        {1, 0, 401, 600 + 10 + 22 - 40, 2},
        {1, 1, 401, 600 + 22 - 20, 2},
        {1, 2, 401, 600 + 22, 2},
        {1, 3, 401, 600 + 22 - 40, 2},
    };
    for (const Case& c : cases) {
        // No stream is opened here. The world serves to reset the orientation between rows, as
        // barr_text_position reads it from the shared state.
        XeroxPageWorld world;
        barr_set_orientation(c.landscape);
        std::string record;
        barr_text_position(record, 600, 300, 3300, c.alignment, 40, 10);
        EXPECT_EQ(record, bytes({0x01, 0x04, c.first & 0xFF, c.first >> 8, 0x06, c.second & 0xFF, c.second >> 8, c.mode}))
            << c.landscape << " " << c.alignment;
    }
}

// In portrait the first position is 3300 + 101 - v - height and the second h + 22. The black rule
// gives 2797, moved back to 2793; its 600 dots become 512 from 322 and 88 from 834. The bar 20
// high grows to 24, three cells of 8. White, user patterns, percentages above 100 and cross-hatch
// 7 write no rule at all.
TEST(XeroxStream, RulesByFillKindWithTheirBoundsStepsAndRuns)
{
    struct Case {
        std::string what;
        int landscape, v, h, height, width, kind, value;
        // Left empty both for fills that draw nothing and for the three whose records are checked
        // one by one in the loop.
        std::vector<RuleRecord> expected;
    };
    const Case cases[] = {
        // 2 inches long, 4 dots high: the height rounded up to one cell of 8 by moving the
        // first position back by 4, drawn with the 4-dot character; runs of 512 and 88.
        {"2-inch black rule", 0, 600, 300, 4, 600, 0, 0,
            {{2793, 322, {{512, 1, 0x34}}}, {2793, 834, {{88, 1, 0x34}}}}},
        // A rule 20 dots high: 4 dots of rounding, and the first 32 dots across are drawn
        // with the character of the rounding.
        {"black bar", 0, 600, 300, 20, 100, 0, 100, {{2777, 322, {{100, 3, 0x34}}}}},
        {"landscape bar", 1, 600, 300, 100, 16, 2, 100, {{401, 622, {{100, 2, 0x28}}}}},
        // 10 % shading, 600 dots square: the second position moved up to a multiple of 16
        // (322 → 336), the extent shortened by as much; runs of 32 with 75 cells.
        {"10% shading", 0, 300, 300, 600, 600, 2, 10, {}},
        {"cross-hatch", 0, 300, 300, 64, 64, 3, 6, {}},
        {"shading 50", 0, 304, 300, 8, 8, 2, 50, {}},
        {"white", 0, 300, 300, 64, 64, 1, 0, {}},
        {"shading above 100", 0, 300, 300, 64, 64, 2, 101, {}},
        {"cross-hatch 7", 0, 300, 300, 64, 64, 3, 7, {}},
        {"user pattern", 0, 300, 300, 64, 64, 4, 1, {}},
    };
    for (const Case& c : cases) {
        XeroxPageWorld world;
        // Set before rules() opens the stream: opening keeps the orientation.
        barr_set_orientation(c.landscape);
        const std::vector<RuleRecord> records = world.rules([&](XeroxStream* s) {
            barr_rule(s, c.v, c.h, c.height, c.width, c.kind, c.value, 3300);
        });
        // The label selects the check, so it must read the same here and in the table. A label
        // that no longer matches falls through to the last branch and is compared with an empty
        // list.
        if (c.what == "10% shading") {
            ASSERT_EQ(records.size(), 19u) << c.what; // 586 = 18 × 32 + 10
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].first, 2501) << i;
                EXPECT_EQ(records[i].second, 336 + 32 * static_cast<int>(i)) << i;
                // Only the last record is shorter: 18 full runs cover 576 of the 586 dots, leaving
                // 10.
                const int run = i + 1 < records.size() ? 32 : 10;
                EXPECT_THAT(records[i].runs, ElementsAre(RuleRun {run, 75, 0x10})) << i;
            }
        } else if (c.what == "cross-hatch") {
            // 3300 + 101 - 300 - 64 = 3037 (3037 mod 16 = 13: half a cell, character 1).
            ASSERT_EQ(records.size(), 2u) << c.what;
            EXPECT_EQ(records[0].first, 3037 - 13);
            // The second position moves from 322 to 336 and the width of 64 shrinks by the same 14
            // to 50, which splits into runs of 32 and 18.
            EXPECT_EQ(records[0].second, 336);
            EXPECT_THAT(records[0].runs, ElementsAre(RuleRun {32, 4, 0x11}, RuleRun {32, 5, 0x10}));
            EXPECT_EQ(records[1].second, 368);
            EXPECT_THAT(records[1].runs, ElementsAre(RuleRun {18, 4, 0x11}, RuleRun {18, 5, 0x10}));
        } else if (c.what == "shading 50") {
            // 3300 + 101 - 304 - 8 = 3089, 3089 mod 8 = 1: no part cell; one cell of 0x12.
            ASSERT_EQ(records.size(), 1u) << c.what;
            // This shade aligns to 8, not 16: 322 moves up to 328, and 2 of the 8 dots remain.
            EXPECT_EQ(records[0].second, 328);
            EXPECT_THAT(records[0].runs, ElementsAre(RuleRun {2, 1, 0x12}));
        } else {
            EXPECT_EQ(records, c.expected) << c.what;
        }
        // RuleRecord's comparison leaves the font out, so it needs this check of its own.
        for (const RuleRecord& record : records)
            EXPECT_EQ(record.font, 0) << c.what << ": FORMSX is the page's first font";
    }
}

// The file itself goes out at first use, ahead of the page settings, while the IMAGE reference
// waits for the page end and follows the blank record. Positions are dots divided by 300: 300 and
// 600 become 1.000IN and 2.000IN. Both files take four blocks of 128 bytes: 500 bytes need them,
// and the single byte is filled up to the same size.
TEST(XeroxStream, ImageSentOnceUnderOurNameAndReferencedEachTime)
{
    XeroxPageWorld world;
    const std::string logo = world.input("logo.tif", std::string(500, 'L'));
    const std::string seal = world.input("seal.tif", "S");
    XeroxRead read;
    const auto texts = world.page_texts(
        [&](XeroxStream* s) {
            barr_set_papersize("2");
            EXPECT_EQ(barr_image(s, logo.c_str(), 300, 600), 0);
            EXPECT_EQ(barr_image(s, logo.c_str(), 1500, 150), 0);
            barr_page_end(s, 0, 3300, 2550, nullptr);
            EXPECT_EQ(barr_image(s, seal.c_str(), 0, 0), 0);
            // The logo was sent on the first page; the name it got then holds for the whole
            // stream, so this adds a reference but no second FILE record.
            EXPECT_EQ(barr_image(s, logo.c_str(), 30, 3), 0);
            testing::internal::CaptureStderr();
            // A file that cannot be found returns -1 and leaves no trace in the stream; the page
            // goes on with its other images.
            EXPECT_EQ(barr_image(s, world.input_path("missing.tif").c_str(), 0, 0), -1);
            EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("stat error"));
            barr_page_end(s, 0, 3300, 2550, nullptr);
        },
        &read);
    EXPECT_THAT(texts,
        ElementsAre("FILE=(QX000,IPI,L,D),END;", "<label>", "<block>", "<block>", "<block>", "<block>",
            "JDE=LETTER,;", "PMODE=PORTRAIT,;", "DESTINATION=BIN,;", "DUPLEX=NO,;", "INVERT=NONE,;",
            "FONTS=(FORMSX),END;", "<blank>", "IMAGE=(QX000,1.000IN,2.000IN),;", "IMAGE=(QX000,5.000IN,0.500IN),;",
            "FILE=(QX001,IPI,L,D),END;", "<label>", "<block>", "<block>", "<block>", "<block>",
            "FONTS=(FORMSX),END;", "<blank>", "IMAGE=(QX001,0.000IN,0.000IN),;", "IMAGE=(QX000,0.100IN,0.010IN),;"));
    // The label names the printer file, never the source path.
    const std::string& label = read.records[1];
    // The record at index 1 is the label, right after the FILE record. The twelve characters hold
    // the name padded with blanks and then the type.
    EXPECT_EQ(label.substr(19, 12), "QX000    IPI");
    EXPECT_EQ(label.find("logo"), std::string::npos);
}

// A null stream means the record is queued in the shared state, even while a stream is open. Page
// end sends settings, font list and blank record first and then the queue in the order of the
// calls, so the rule's font is already listed when the rule arrives.
TEST(XeroxStream, DeferredRecordsFollowThePageSettings)
{
    XeroxPageWorld world;
    const std::string text_record = bytes({0x01, 'H', 'i', 0x01});
    const auto texts = world.page_texts([&](XeroxStream* s) {
        barr_set_papersize("2");
        barr_write(nullptr, text_record.data(), text_record.size());
        // The rule makes a record of 15 bytes: 7 for the positions, 3 for mode and font, 4 for its
        // single run and one more at the end.
        barr_rule(nullptr, 600, 300, 8, 8, 0, 0, 3300);
        EXPECT_EQ(barr_deferred_records().size(), 2u);
        barr_page_end(s, 0, 3300, 2550, nullptr);
        EXPECT_TRUE(barr_deferred_records().empty());
        // A second page end shows that the queue was emptied: the records must not be printed
        // again on the next page.
        barr_page_end(s, 0, 3300, 2550, nullptr);
    });
    EXPECT_THAT(texts,
        ElementsAre("JDE=LETTER,;", "PMODE=PORTRAIT,;", "DESTINATION=BIN,;", "DUPLEX=NO,;", "INVERT=NONE,;",
            "FONTS=(FORMSX),END;", "<blank>", "<record 4>", "<record 15>", "FONTS=(FORMSX),END;", "<blank>"));
}

} // namespace
