// The page-record printer: placement, page set-up, sheet breaks, drawing by type letter and
// the deletion of a page's temporary files.
#include "spi/output/pages/form_pages.h"

#include "api/forms/definition/verify.h"
#include "spi/output/pages/tests/page_job_fixture.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(PageRecord, ScaleTextsGiveModeRowsAndColumns)
{
    struct Case {
        std::string_view text;
        int mode, rows, columns;
    };
    // A bare grid such as "2x3" means resize. A word with a lone number, as in "shrink2", is no
    // valid scale and gives mode 0 with one cell. Counts below 1 are raised to 1, so "-2x-1" keeps
    // mode 2 on a single cell.
    const Case cases[] = {
        {"shrink2x3", 1, 2, 3},
        {"2x3", 2, 2, 3},
        {"shrink", 1, 1, 1},
        {"resize", 2, 1, 1},
        {"stretch1x4", 3, 1, 4},
        {"none", 0, 1, 1},
        {"stretch", 3, 1, 1},
        {"foo", 0, 1, 1},
        {"shrink2", 0, 1, 1},
        {"shrink0x3", 1, 1, 3}, // no cells down: counted as one
        {"-2x-1", 2, 1, 1},
    };
    for (const Case& c : cases) {
        const ScaleSetting s = parse_scale(c.text);
        // Comparing the three numbers as one vector makes a failure print all of them together.
        EXPECT_EQ((std::vector<int> {s.mode, s.rows, s.columns}), (std::vector<int> {c.mode, c.rows, c.columns}))
            << c.text;
    }
}

TEST(PageRecord, LockMasksFollowPageKindModeSourceAndOrientation)
{
    struct Case {
        bool statement_or_flyer;
        int mode;
        std::string_view source, orientation;
        bool background;
        int mask;
    };
    // For statements and flyers the mask is 9 whatever the mode, source and orientation, and a
    // background adds 4, giving 13. For other pages a scale mode above 0 sets all six bits (63),
    // as does a named source together with a fixed orientation. A named source with "auto" sets
    // only 8.
    const Case cases[] = {
        {true, 0, "panel", "auto", false, 9},
        {true, 1, "tray2", "portrait", true, 13},
        {false, 0, "panel", "auto", false, 0},
        {false, 0, "panel", "auto", true, 4},
        {false, 0, "tray2", "auto", false, 8},
        {false, 0, "tray2", "portrait", false, 63},
        {false, 1, "panel", "auto", false, 63},
        {false, 2, "panel", "auto", true, 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page_lock_mask(c.statement_or_flyer, c.mode, c.source, c.orientation, c.background), c.mask)
            << c.source << " " << c.orientation << " mode " << c.mode;
}

class PageRecords : public PageJob { };

// The horizontal cursor position (dots) set right before the word.
int column_before(const std::string& bytes, std::string_view word)
{
    // The position is read backwards from the word: an X must stand right before it, and the
    // digits before the X are the column. For "*p650XHello" the walk stops at the 6 and the result
    // is 650. The result is -1 when the word is absent, opens the bytes, or has no X before it.
    const std::size_t at = bytes.find(std::string(word));
    if (at == std::string::npos || at == 0 || bytes[at - 1] != 'X')
        return -1;
    std::size_t first = at - 1;
    while (first > 0 && bytes[first - 1] >= '0' && bytes[first - 1] <= '9')
        --first;
    return std::stoi(bytes.substr(first, at - 1 - first));
}

TEST_F(PageRecords, NoneBecomesShrinkUnderACaptionBandOrABackground)
{
    begin();
    const std::string file = data("page.dat", "adjust(0, 0)\nmove(1, 1)\ntext(\"x\")\n");
    struct Case {
        bool captions;
        std::string values, flags;
        int background;
        int mode;
    };
    // The scale text is "none" in all cases, so a mode of 1 comes from the page itself. A band
    // needs both caption lines and values, and a statement has none even with both; a background
    // is enough on its own.
    const Case cases[] = {
        {false, "", "", 0, 0},
        {true, "acct=1", "", 0, 1},
        {true, "", "", 0, 0}, // no caption values: no band
        {true, "acct=1", "S", 0, 0}, // statements carry no band
        {false, "", "", 1, 1},
    };
    for (const Case& c : cases) {
        set_caption_lines(c.captions ? std::vector<std::string> {"acct"} : std::vector<std::string> {});
        PageSettings settings;
        settings.background = c.background;
        print(page_record({"F", file, "O", "page.frm", "", c.flags, forms_, c.values}), settings);
        EXPECT_EQ(page_layout().scale_mode, c.mode) << c.values << c.flags << c.background;
        EXPECT_EQ(page_layout().caption_line_count, c.captions ? 2 : 0) << "restored after the page";
        // The next case must start in a fresh cell, as the grid position carries over from page to
        // page within the job.
        after_page();
    }
}

TEST_F(PageRecords, FormCommandsChangeOnlyWhatTheMaskLeavesOpen)
{
    const std::string page = "adjust(0, 0)\norientation(\"landscape\")\npapersource(\"lower\")\nmove(1, 1)\ntext(\"x\")\n";
    struct Case {
        std::string source, orientation;
        bool landscape_from_form, lower_from_form;
    };
    // Mask 8 holds back only the form's paper source and lets its orientation through; 63 holds
    // back both.
    const Case cases[] = {
        {"panel", "portrait", true, true}, // mask 0
        {"tray2", "auto", true, false}, // mask 8
        {"tray2", "portrait", false, false}, // mask 63
    };
    for (const Case& c : cases) {
        begin();
        const std::string file = data("page.dat", page);
        PageSettings settings;
        settings.paper_source = c.source;
        settings.orientation = c.orientation;
        const std::string bytes = print(form_page(file), settings);
        // ESC &l1O is the PCL command for landscape and ESC &l4H the one for paper source 4.
        // Either appears only if the form's own command got through.
        EXPECT_EQ(bytes.find("\033&l1O") != std::string::npos, c.landscape_from_form) << visible(bytes);
        EXPECT_EQ(bytes.find("\033&l4H") != std::string::npos, c.lower_from_form) << visible(bytes);
        // A mask left standing would restrict the set-up commands of the next page, so it has to
        // be 0 again here.
        EXPECT_EQ(page_layout().lock_mask, 0) << "cleared when the form page ends";
        // Each case opens its own job with begin(), so the job is closed inside the loop and open_
        // is cleared to match.
        lp_close_printer();
        open_ = false;
    }
}

TEST_F(PageRecords, AColdPageWithItsFormAsAGoldenFile)
{
    begin();
    // This form adds a text and a box of its own, so the golden file shows the report lines and
    // the form drawn together on one page.
    world_.file(forms_ + "/statement.frm",
        "formtype(\"Statement\")\nply(\"Statement#1\", , 0.5, 10, 0, \"\", )\nmove(1, 1)\ntext(\"Statement\")\n"
        "box(2, 1, 1, 6.5, \"s20\")\n");
    const std::string file = data("page.dat", "first report line\nsecond report line\n");
    EXPECT_GOLDEN(print(page_record({"C", file, "O", "statement.frm", "", "", forms_, ""})), "cold_page_with_form.pcl");
}

TEST_F(PageRecords, MappedDetailRecordDrawsOnlyItsFormPage)
{
    begin();
    const std::string file = data("page.dat",
        "move(0, 0)\ntext(\"one\")\n\fmove(0, 0)\ntext(\"two\")\n\fmove(0, 0)\ntext(\"three\")\n\f"
        "move(0, 0)\ntext(\"four\")\n");
    // Form feeds separate the form pages within the data file, and M3 picks the third. The pages
    // before and after it must leave no text and raise no error.
    const std::string bytes = print(form_page(file, "", "M3"));
    EXPECT_THAT(bytes, HasSubstr("three"));
    for (const char* other : {"one", "two", "four"})
        EXPECT_THAT(bytes, Not(HasSubstr(other)));
    EXPECT_THAT(log(), Not(HasSubstr("Error 0x")));
}

TEST_F(PageRecords, DataFileWithABarForTheDriveColon)
{
    begin();
    double v = 1, h = 1;
    // The name holds "C|" but the log shows "C:", so the bar is replaced before the file is
    // opened. The absent file is only logged: the call still returns 0 and leaves the lock mask
    // cleared.
    EXPECT_EQ(print_cold_page(forms_, "page.frm", "C|\\data\\page.txt", "", "C", "tester", std::nullopt, 63, 0, 0, 0,
                  0, &v, &h, 0, nullptr),
        0);
    EXPECT_THAT(log(), HasSubstr("Unable to open data file [C:\\data\\page.txt]"));
    EXPECT_EQ(page_layout().lock_mask, 0);
}

TEST_F(PageRecords, TextPageOfSeventyLinesBreaksAfterSixtySix)
{
    begin();
    std::string text;
    for (int i = 1; i <= 70; ++i)
        text += "line" + std::to_string(i) + "\n";
    const std::string bytes = print(page_record({"A", data("page.txt", text), "O"}));
    ASSERT_EQ(count_of(bytes, "\f"), 1) << visible(bytes);
    const std::size_t sheet_end = bytes.find('\f');
    EXPECT_LT(bytes.find("line66"), sheet_end);
    EXPECT_GT(bytes.find("line67"), sheet_end);
    EXPECT_GT(bytes.find("line70"), sheet_end);
}

TEST_F(PageRecords, FormFeedOnTheFirstTextLineEjectsAnEmptyCell)
{
    begin();
    PageSettings settings;
    settings.scale = "2x2";
    const std::string bytes = print(page_record({"A", data("page.txt", "\fHello\n"), "O"}), settings);
    EXPECT_EQ(count_of(bytes, "\f"), 0) << "the empty first cell is passed, no sheet put out";
    // after_page() has not been called, so the step to column 1 comes from the form feed in the
    // text. Hello therefore stands in the second cell of the same sheet.
    EXPECT_EQ(page_layout().column_index, 1);
    EXPECT_THAT(bytes, HasSubstr("Hello"));
}

TEST_F(PageRecords, TextPageFontFollowsItsLineZeroRecord)
{
    // A line0 record: ESC '%', orientation at column 49, cpi at 67.
    auto line0 = [](char orientation, std::string_view cpi) {
        // The record is padded with blanks to 80 characters so that the fields sit at fixed
        // columns. A cpi field left blank counts as not given.
        std::string record(80, ' ');
        record[0] = '\033';
        record[1] = '%';
        record[49] = orientation;
        record.replace(67, cpi.size(), cpi);
        return record + "\n";
    };
    struct Case {
        std::string first_line;
        std::string pitch;
    };
    // The text ESC (s…H sets the pitch in PCL. Without a record it is 10.64; orientation L alone
    // changes it to 12.58; a cpi given in the record wins over the one that goes with the
    // orientation.
    const Case cases[] = {
        {"", "\033(s10.64H"},
        {line0('L', ""), "\033(s12.58H"},
        {line0('L', "15.0"), "\033(s15.00H"},
    };
    for (const Case& c : cases) {
        begin();
        const std::string bytes = print(page_record({"A", data("page.txt", c.first_line + "Hello\n"), "O"}));
        EXPECT_THAT(bytes, HasSubstr(c.pitch)) << visible(bytes);
        lp_close_printer();
        open_ = false;
    }
}

TEST_F(PageRecords, StatementInATiledJobStartsANewSheetAndWithBindingAFrontSide)
{
    // The two flag texts differ only in B, so the front-side command can be traced to that letter.
    for (const std::string flags : {"S", "SB"}) {
        begin();
        const std::string file = data("page.dat", "adjust(0, 0)\nmove(1, 1)\ntext(\"x\")\n");
        PageSettings tiled;
        tiled.scale = "2x2";
        // Two tiled pages leave the 2x2 sheet half full, which is the state the statement has to
        // break out of.
        print(form_page(file), tiled);
        after_page();
        print(form_page(file), tiled);
        after_page();
        PageSettings statement;
        statement.orientation = "panel";
        statement.paper_size = "panel";
        const std::string bytes = print(form_page(file, flags), statement);
        const std::size_t text = bytes.find("x");
        // The form feed must come before the statement's text; otherwise the statement would land
        // on the half-filled sheet.
        EXPECT_LT(bytes.find('\f'), text) << flags << visible(bytes);
        // ESC &a1G makes the next side a front side. When the command is absent, find returns
        // npos, the largest value, so the comparison is false, as expected for "S".
        EXPECT_EQ(bytes.find("\033&a1G") < text, flags == "SB") << visible(bytes);
        EXPECT_EQ(page_layout().column_index, 0);
        lp_close_printer();
        open_ = false;
    }
}

TEST_F(PageRecords, BackSideInFrontOnlyModePrintsNothingYetIsDeleted)
{
    begin();
    // The file lies in the temporary folder and is flagged T below, since only such a file may be
    // deleted after the page.
    const std::string file = tmp() + "/back.dat";
    world_.file(file, "adjust(0, 0)\nmove(1, 1)\ntext(\"back\")\n");
    PageSettings front_only;
    front_only.two_sided = "front";
    front_only.keep = 1;
    SheafRecord record = page_record({"F", file, "T", "page.frm", "", "2", forms_, ""});
    // With keep at 1 another pass will follow, so the data file must survive even though the page
    // printed nothing.
    EXPECT_EQ(print(record, front_only), "");
    EXPECT_TRUE(std::filesystem::exists(file));
    front_only.keep = 0;
    // The last pass also prints nothing but must still reach the deletion, or skipped back sides
    // would leave their files behind.
    EXPECT_EQ(print(record, front_only), "");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PageRecords, OverlayOfATextPageIsDrawnInTheSameCell)
{
    begin();
    const std::string overlay = data("note.ovl", "move(0.5, 0.5)\ntext(\"OVERLAY\")\n");
    PageSettings tiled;
    tiled.scale = "2x2";
    // The first page fills the first cell, so the page under test falls into the second. There an
    // overlay placed from the sheet's corner instead of the cell's would show up as a wrong
    // column.
    print(page_record({"A", data("first.txt", "first\n"), "O"}), tiled);
    after_page();
    const std::string bytes = print(page_record({"A", data("page.txt", "Hello\n"), "O", "", overlay}), tiled);
    // Cell widths are in units of 1/7200 inch and cursor columns in 1/300 inch dots; a cell of
    // 28800 units would be 1200 dots wide. One cell width is also the left edge of the second
    // cell, so both words must lie between one and two widths.
    const int cell_left = cell_width() * 300 / 7200;
    for (const char* word : {"Hello", "OVERLAY"}) {
        const int h = column_before(bytes, word);
        EXPECT_GE(h, cell_left) << word << visible(bytes);
        EXPECT_LT(h, 2 * cell_left) << word;
    }
}

TEST(PageRecord, RenderStatusFromTheSignatureFlags)
{
    struct Case {
        std::string_view flags;
        bool fax;
        int number;
    };
    // In "1AD" the digit is passed over and A is taken before D, so the result is 279 even in fax
    // mode. The fax setting changes only the number for D.
    const Case cases[] = {{"", false, 0}, {"A", false, 279}, {"D", false, 281}, {"D", true, 282}, {"1AD", true, 279}};
    for (const Case& c : cases) {
        // The output mode is shared state, so it is reset for each case and once more at the end,
        // lest a fax setting reach other tests.
        output_mode_reset();
        output_mode().fax_mode = c.fax;
        // An error word carries its number in the upper half, hence the shift by 16 bits; without
        // flags the whole word is 0.
        EXPECT_EQ(page_render_status(c.flags), static_cast<ErrorWord>(c.number) << 16) << c.flags;
    }
    output_mode_reset();
}

// Form-language data with a verify line and signature data holding an image, and a signature
// object that asks for it.
std::string signed_stream()
{
    const std::string images = "move(0, 0)\ntiff(\"sig.tif\")\n";
    // The first argument is the byte length of the image commands that follow, here 27. It is
    // taken from the text itself, so the two stay in step when the commands change.
    const std::string body = "signature_data(" + std::to_string(images.size()) + ", 01/05/2026)\n" + images
        + "move(2, 1)\nsignature(, \"V\", 1, 3, \"Sign here\", \"\")\n";
    // KelVerify reads from a stream, so the body goes through a scratch file and must be rewound
    // before the code is computed.
    std::FILE* scratch = std::tmpfile();
    std::fwrite(body.data(), 1, body.size(), scratch);
    std::rewind(scratch);
    std::string code;
    EXPECT_EQ(KelVerify(scratch, {}, code, 0, 0), 0u);
    std::fclose(scratch);
    // The code covers the body alone. The adjust and verify lines are put before it afterwards, as
    // the code cannot be part of what it is computed from.
    return "adjust(0, 0)\nverify(" + code + ")\n" + body;
}

TEST_F(PageRecords, SignatureFlagsReachTheFormsSignatureObject)
{
    begin();
    const std::string file = data("signed.dat", signed_stream());
    struct Case {
        std::string flags;
        bool placeholder;
    };
    // The same signed data is printed three times, so only the flag can cause a difference. The
    // placeholder text appears for D, the signature that is not usable, but not for A, the missing
    // one.
    for (const Case& c : {Case {"", false}, Case {"A", false}, Case {"D", true}}) {
        const std::string bytes = print(form_page(file, c.flags));
        EXPECT_EQ(bytes.find("Signature on File") != std::string::npos, c.placeholder) << c.flags << visible(bytes);
        after_page();
    }
}

TEST_F(PageRecords, TemporaryFilesAreDeletedAfterTheLastPassInsideTheTemporaryFolders)
{
    struct Case {
        std::string name;
        std::string data; // below the job folder
        std::string flag;
        std::string overlay;
        int keep;
        bool remove_directories;
        bool data_left, overlay_left, folder_left;
        std::string logged;
    };
    const std::string t = "tmp/";
    // A file goes only if it is flagged T, keep is 0 and it lies under the temporary folder. In
    // "folder too" the overlay lies outside job/, so that folder is empty once the data file is
    // gone and is removed with it. The temporary folder itself stays even when emptied. Where no
    // overlay is named, its expected state is not checked.
    const Case cases[] = {
        {"keep flag", t + "job/page.txt", "T", t + "job/note.ovl", 1, true, true, true, true, ""},
        {"last pass", t + "job/page.txt", "T", t + "job/note.ovl", 0, false, false, false, true, ""},
        {"folder too", t + "job/page.txt", "T", t + "note.ovl", 0, true, false, false, false, ""},
        {"stored file", t + "job/page.txt", "O", "", 0, true, true, false, true, ""},
        {"outside", "forms/job/page.txt", "T", "forms/note.ovl", 0, true, true, true, true, "not deleted"},
        {"the folder itself", t + "page.txt", "T", "", 0, true, false, false, true, ""},
    };
    for (const Case& c : cases) {
        begin();
        const std::string data_path = world_.dir().str(c.data);
        world_.file(data_path, "Hello\n");
        std::string overlay;
        if (!c.overlay.empty()) {
            overlay = world_.dir().str(c.overlay);
            world_.file(overlay, "move(1, 1)\ntext(\"note\")\n");
        }
        // begin() resets the page layer, so the option is set after it and before the page is
        // printed.
        page_record_remove_directories() = c.remove_directories;
        PageSettings settings;
        settings.keep = c.keep;
        print(page_record({"A", data_path, c.flag, "", overlay}), settings);
        const std::filesystem::path folder = std::filesystem::path(data_path).parent_path();
        EXPECT_EQ(std::filesystem::exists(data_path), c.data_left) << c.name;
        // An empty path means the case has no overlay, so there is nothing to look for.
        if (!overlay.empty()) {
            EXPECT_EQ(std::filesystem::exists(overlay), c.overlay_left) << c.name;
        }
        EXPECT_EQ(std::filesystem::exists(folder), c.folder_left) << c.name;
        EXPECT_TRUE(std::filesystem::exists(tmp())) << c.name;
        if (!c.logged.empty()) {
            // The two logs are joined because the test asks only that the refusal is reported, not
            // in which of them.
            EXPECT_THAT(world_.log() + log(), HasSubstr(c.logged)) << c.name;
        }
        lp_close_printer();
        open_ = false;
        // A folder kept by one case would otherwise still hold files in the next and stop its
        // removal. The temporary folder is then made sure of for the next job.
        std::filesystem::remove_all(world_.dir().str("tmp/job"));
        std::filesystem::create_directories(tmp());
    }
}

} // namespace
