// Annotation overlays and note texts of pages against the stand-in: the overlay's lines by
// annotation kind, the note file's headings and wrapping, the text escape read back by the
// form reader, the failure paths, and an overlay drawn by quire_print over a TIFF page.
#include "spi/output/keloutput/tests/output_fixture.h"

#include "api/forms/definition/verify.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/kel_form.h"
#include "client/viewer/raster/xbm_reader.h"
#include "platform/sys/spawn.h"
#include "testing/tiff_fixtures.h"

#include <gmock/gmock.h>

#include <bit>
#include <climits>

namespace {

// The commands of an overlay as the form reader takes them in, and the texts its text(...)
// commands evaluate to.
struct ReadBack {
    std::vector<std::string> names;
    std::vector<std::string> texts;
};

// Reads the overlay through the form reader and takes the page end commands of the first ply of
// the first form type. A form without either gives empty lists, which the comparison in overlay_of
// then reports.
ReadBack read_overlay(const std::string& path)
{
    ReadBack back;
    KelForm* opened = nullptr;
    EXPECT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    EXPECT_EQ(KelFormReadAnnotation(form.get(), path), 0u) << KelErrLoc().text;
    if (form->form_types.empty() || form->form_types.at(0)->plies.empty())
        return back;
    for (const CFD& command : form->form_types.at(0)->plies.at(0)->page_end_commands) {
        back.names.emplace_back(command.arguments[0]);
        if (command.arguments[0] == "text") {
            // The command name counts as an argument, so text("x") has two: the name and the
            // expression, still unevaluated.
            EXPECT_EQ(command.argument_count, 2);
            const std::string argument(command.arguments[1]);
            // The parser keeps its state between these calls: the expression is set first, then
            // evaluated, and only then does KelParseError tell whether it was well formed.
            KelParseInit(argument, nullptr);
            back.texts.push_back(KelParseStr());
            EXPECT_EQ(KelParseError(), 0) << argument;
        }
    }
    return back;
}

// Counts line feeds, so a last line without one is not counted and shows up as a mismatch with the
// number of commands.
std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class AnnotationOverlay : public OutputTest {
protected:
    // The base class is set up first because the document and page are added through it. The page
    // is a front side (0x10) and has no annotations until a test adds them.
    void SetUp() override
    {
        OutputTest::SetUp();
        document = add_document("Annotated");
        page = add_page(document, 1, 'T', kelsvr::testing::tiff_page(), 0x10);
    }

    // Ann2Form over the page with fresh paths; the overlay is checked to read back as one
    // command a line, with each text command's text as the renderer reads it.
    ErrorWord overlay_of(const image_t& of, std::string& overlay, std::string& notes,
        const std::vector<std::string>& texts = {})
    {
        // The read-back checks run only for a successful call that made an overlay. With texts
        // left at its default, they also assert that the overlay has no text command.
        const ErrorWord error = Ann2Form(of, 80, overlay, notes);
        if (error == 0 && !overlay.empty()) {
            const std::string lines = read_file(overlay);
            const ReadBack back = read_overlay(overlay);
            EXPECT_EQ(back.names.size(), line_count(lines)) << lines;
            EXPECT_EQ(back.texts, texts) << lines;
        }
        return error;
    }

    std::string bitmap(const char* name) const { return omra + "/res/english/bitmaps/" + name; }

    doc_t document;
    image_t page;
};

TEST_F(AnnotationOverlay, EveryKindOfAnnotationInOneOverlay)
{
    // Positions are thousandths of an inch, horizontal first, while the overlay's commands take
    // the vertical one first: 1000, 2000 becomes move(2.000000, 1.000000).
    annotate(page, 'C', 1000, 2000, 4, 0, 2);
    annotate(page, 'N', 3000, 500, 0, 0, 9, "call back");
    annotate(page, 'O', 500, 1500, 2000, 250, 1);
    annotate(page, 'T', 1250, 4000, 0, 0, 4, "Paid in full");
    // This kind leaves nothing in the expected overlay, neither a command nor its colour.
    annotate(page, 'S', 100, 100, 100, 100, 3);
    // The line runs from 3000 back to 1000 at height 5000. The box starts at the smaller end, 1.0,
    // and is 3.0 - 1.0 = 2.0 wide; its height of 0.003333 is one dot at 300 dpi.
    annotate(page, 'U', 3000, 5000, 1000, 0, 9);
    annotate(page, 'T', 10, 20, 18, 0, 9, "Size 18");
    std::string overlay, notes;
    ASSERT_EQ(overlay_of(page, overlay, notes, {"Paid in full", "Size 18"}), 0u);
    EXPECT_THAT(overlay, testing::StartsWith(dir.str("tmp") + "/~aa"));
    // The box arguments are top, left, height and width, so 500, 1500, 2000, 250 comes out as 1.5,
    // 0.5, 0.25, 2.0. The same box is expected twice, in white and then in black.
    const std::string box = "box(1.500000, 0.500000, 0.250000, 2.000000, \"s100\")\n";
    // The order of the annotations is kept. Colour 9 writes no colour command, so the line and the
    // last text follow the blue of the text before them. A text size of 0 becomes size(14), while
    // 18 is taken as given.
    EXPECT_EQ(read_file(overlay),
        "adjust(0,0)\ntypeface(\"times\")\nweight(\"bold\")\nstyle(\"regular\")\ncolor(\"black\")\n"
        "color(\"red\")\nmove(2.000000, 1.000000)\nbitmap(\"" + bitmap("arrowL24.xbm") + "\", 100)\n"
        "move(0.500000, 3.000000)\nbitmap(\"" + bitmap("stcky64.xbm") + "\", 100)\n"
        "color(\"white\")\n" + box + "color(\"black\")\n" + box +
        "color(\"blue\")\nsize(14)\nmove(4.000000, 1.250000)\ntext(\"Paid in full\")\n"
        "box(5.000000, 1.000000, 0.003333, 2.000000, \"s100\")\n"
        "size(18)\nmove(0.020000, 0.010000)\ntext(\"Size 18\")\n"
        "color(\"black\")\nweight(\"medium\")\n");
    EXPECT_THAT(notes, testing::StartsWith(dir.str("tmp") + "/~an"));
}

TEST_F(AnnotationOverlay, CheckmarkShapesAndBitmapFolder)
{
    zun_putenv("KELLANG=french");
    // The shapes fit 3 * kind + size step, with the kinds checkmark, left arrow and right arrow
    // and the sizes 16, 24 and 32: 8 = 3 * 2 + 2 is the right arrow of 32. Values outside 0 to 8
    // fall back to the small checkmark.
    const std::pair<int, const char*> shapes[] = {
        {0, "chkmk16.xbm"}, {2, "chkmk32.xbm"}, {6, "arrowR16.xbm"}, {8, "arrowR32.xbm"}, {9, "chkmk16.xbm"},
        {-1, "chkmk16.xbm"}, {300, "chkmk16.xbm"}};
    for (const auto& [shape, file] : shapes) {
        SCOPED_TRACE(shape);
        // Each shape gets a page of its own, so its overlay holds one bitmap only. The numbers run
        // from 9 (shape -1) to 310 (shape 300) and do not collide with page 1 of the fixture.
        const image_t one = add_page(document, static_cast<std::int16_t>(10 + shape), 'T', "x");
        annotate(one, 'C', 0, 0, shape, 0, 1);
        std::string overlay, notes;
        ASSERT_EQ(overlay_of(one, overlay, notes), 0u);
        EXPECT_THAT(read_file(overlay),
            testing::HasSubstr("bitmap(\"" + omra + "/res/french/bitmaps/" + file + "\", 100)\n"));
        EXPECT_EQ(notes, "");
    }
}

TEST_F(AnnotationOverlay, TextsReadBackAsTheyAreDrawn)
{
    const std::string texts[] = {
        "say \"hi\" \"there\"\n",
        "two\nlines",
        "C:\\new\\table",
        "tab\there, return\r\nnext",
        "quote at the end\"",
        "",
        "(paren), comma; 'apostrophe' #hash",
        "\n\n",
        std::string("bell\x07 del\x7f high\xe9"),
        "\\\"",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The index comes from the element's address, which works only because the loop variable
        // is a reference into texts; with a copy the subtraction would be meaningless. The pages
        // are 20 to 29.
        const image_t one = add_page(document, static_cast<std::int16_t>(20 + (&text - texts)), 'T', "x");
        annotate(one, 'T', 100, 200, 12, 0, 1, text);
        std::string overlay, notes;
        ASSERT_EQ(overlay_of(one, overlay, notes, {annotation_text_as_read(text)}), 0u);
    }
    // The inner line feed reads back as the three characters \15, and the one at the end is
    // dropped.
    EXPECT_EQ(annotation_text_as_read("a\nb\n"), "a\\15b");
    // A quote cannot stand inside a quoted string of the expression, so each one closes the string
    // and is joined on as chr(34). The quote at the end leaves an empty string behind it.
    EXPECT_EQ(*annotation_text_expression("say \"hi\"\n"), "\"say \"+chr(34)+\"hi\"+chr(34)+\"\"");
    // The length of 8 is needed to get past the NUL; without it the string would end at "nul" and
    // be an ordinary text. A text with a NUL has no expression at all.
    EXPECT_EQ(annotation_text_expression(std::string("nul\0byte", 8)), std::nullopt);
    EXPECT_EQ(annotation_text_expression(std::string(expression_text_limit + 1, 'x')), std::nullopt);
    // The limit itself is still allowed; one character more, as above, is refused.
    EXPECT_NE(annotation_text_expression(std::string(expression_text_limit, 'x')), std::nullopt);
}

TEST_F(AnnotationOverlay, StickyNotesMakeTheIconAndANoteFile)
{
    annotate(page, 'N', 0, 0, 0, 0, 1,
        "A note long enough to be wrapped at the wrap width of the note pages, which is eighty columns wide.",
        "ann");
    annotate(page, 'N', 100, 0, 0, 0, 1, "second\nnote");
    std::string overlay, notes;
    ASSERT_EQ(overlay_of(page, overlay, notes), 0u);
    EXPECT_THAT(read_file(overlay), testing::HasSubstr("stcky64.xbm"));
    const std::string label = "Doc ID " + document.doc_docid.str() + "." + std::to_string(document.doc_docseq)
        + " Page 1 (Front)";
    // The first line breaks after "is" at 78 columns, since " eighty" would bring it to 85, and
    // the blank at the break is dropped. The notes are numbered in the order they were added, and
    // a line feed inside a note is written as a carriage return and line feed.
    EXPECT_EQ(read_file(notes),
        "\r\nSticky Note 1 for " + label + "\r\nCreated by ann 02/01/2024 09:30\r\n"
        "A note long enough to be wrapped at the wrap width of the note pages, which is\r\n"
        "eighty columns wide.\r\n\r\n"
        "\r\nSticky Note 2 for " + label + "\r\nCreated by admin 02/01/2024 09:30\r\nsecond\r\nnote\r\n\r\n");
}

// The label adds the document sequence after a dot only when there is one, and the side only when
// a side bit is set: 0x10 front, 0x20 back.
TEST_F(AnnotationOverlay, PageLabels)
{
    image_t label;
    label.image_docid = "DOC7";
    label.image_page = 3;
    EXPECT_EQ(annotation_page_label(label), "Doc ID DOC7 Page 3");
    label.image_docseq = 2;
    label.image_comp = 0x20;
    EXPECT_EQ(annotation_page_label(label), "Doc ID DOC7.2 Page 3 (Back)");
    label.image_comp = 0x10;
    EXPECT_EQ(annotation_page_label(label), "Doc ID DOC7.2 Page 3 (Front)");
}

TEST_F(AnnotationOverlay, OnlyTheFirstInsertionNoteIsWritten)
{
    annotate(page, 'I', 0, 0, 0, 0, 1, "first insertion");
    annotate(page, 'N', 0, 0, 0, 0, 1, "sticky");
    annotate(page, 'I', 0, 0, 0, 0, 1, "second insertion");
    std::string overlay, notes;
    ASSERT_EQ(overlay_of(page, overlay, notes), 0u);
    const std::string written = read_file(notes);
    // The insertion note that was added first does not use up a number, so the sticky note is
    // still number 1.
    EXPECT_THAT(written, testing::HasSubstr("\r\nSticky Note 1 for "));
    EXPECT_THAT(written, testing::EndsWith("\r\nCreated by admin 02/01/2024 09:30\r\nfirst insertion\r\n\r\n"));
    EXPECT_EQ(written.find("second insertion"), std::string::npos);
    // Sticky notes come before the insertion note in the file, although the insertion note was
    // added first.
    EXPECT_LT(written.find("Sticky Note"), written.find("Insertion Note for Doc ID "));
}

TEST_F(AnnotationOverlay, FrontAndBackNotesGoIntoTheCallersFile)
{
    const image_t back = add_page(document, 2, 'T', "x", 0x20);
    annotate(page, 'N', 0, 0, 0, 0, 1, "front note");
    annotate(back, 'I', 0, 0, 0, 0, 1, "back note");
    std::string front_overlay, back_overlay, notes;
    ASSERT_EQ(overlay_of(page, front_overlay, notes), 0u);
    const std::string first = notes;
    // The notes path is input as well as output: left filled by the first call, it makes the
    // second one add to the same file. The overlay gets a new file for each side.
    ASSERT_EQ(overlay_of(back, back_overlay, notes), 0u);
    EXPECT_EQ(notes, first);
    EXPECT_NE(front_overlay, back_overlay);
    const std::string written = read_file(notes);
    EXPECT_THAT(written, testing::HasSubstr("Sticky Note 1 for Doc ID " + document.doc_docid.str()));
    EXPECT_THAT(written, testing::HasSubstr("Page 1 (Front)\r\n"));
    EXPECT_THAT(written, testing::HasSubstr("Insertion Note for Doc ID "));
    EXPECT_THAT(written, testing::HasSubstr("Page 2 (Back)\r\n"));
}

TEST_F(AnnotationOverlay, APageWithoutAnnotationsMakesNothing)
{
    const image_t bare = add_page(document, 5, 'T', "x");
    // Both strings start filled to show the difference: the overlay path is cleared on each call,
    // while a notes path from the caller stays as it is when there is nothing to write.
    std::string overlay = "stale", notes = "kept";
    ASSERT_EQ(Ann2Form(bare, 80, overlay, notes), 0u);
    EXPECT_EQ(overlay, "");
    EXPECT_EQ(notes, "kept");
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(AnnotationOverlay, FailuresLeaveNoHalfMadePair)
{
    annotate(page, 'N', 0, 0, 0, 0, 1, "note");
    // No temporary folder: the overlay cannot be named.
    zun_putenv("KELTMP=");
    ScopedProcessEnv unset("KELTMP", nullptr);
    env_overlay_reset();
    // OMRA is set after the reset so that the reset cannot drop it; only KELTMP is to be missing.
    zun_putenv("OMRA=" + omra);
    std::string overlay, notes;
    EXPECT_EQ(Ann2Form(page, 80, overlay, notes), error_number(3));
    EXPECT_EQ(KelErrLoc().text, "KELTMP");
    EXPECT_EQ(overlay, "");
    EXPECT_EQ(notes, "");
    EXPECT_TRUE(temporary_files().empty());

    // The note file cannot be opened: the overlay made for it goes again.
    zun_putenv("KELTMP=" + dir.str("tmp"));
    // A filled notes path is used as given, and its missing folder makes the open fail after the
    // overlay has been named.
    notes = dir.str("no such folder/notes.txt");
    EXPECT_EQ(Ann2Form(page, 80, overlay, notes), error_number(3));
    // The error names the overlay and not the note file. The overlay's path is cleared and its
    // file deleted, while the caller's notes path stays unchanged.
    EXPECT_THAT(KelErrLoc().text, testing::StartsWith(dir.str("tmp") + "/~aa"));
    EXPECT_EQ(overlay, "");
    EXPECT_EQ(notes, dir.str("no such folder/notes.txt"));
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(AnnotationOverlay, TheBitmapsAreXBitmapsOfTheirSizes)
{
    const std::pair<const char*, int> files[] = {{"chkmk16.xbm", 16}, {"chkmk24.xbm", 24}, {"chkmk32.xbm", 32},
        {"arrowL16.xbm", 16}, {"arrowL24.xbm", 24}, {"arrowL32.xbm", 32}, {"arrowR16.xbm", 16},
        {"arrowR24.xbm", 24}, {"arrowR32.xbm", 32}, {"stcky64.xbm", 64}};
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        for (const XbmLayout layout : {XbmLayout::defines, XbmLayout::first_lines}) {
            XbmReader reader;
            ASSERT_EQ(reader.open(bitmap(name), layout), XbmOpen::done);
            EXPECT_EQ(reader.width(), size);
            EXPECT_EQ(reader.height(), size);
            std::vector<std::uint8_t> row(reader.row_bytes());
            int black = 0;
            for (int y = 0; y < size; ++y) {
                // The row is cleared so that bits left from the row above cannot be counted. The
                // widths are multiples of 8, so a row has no padding bits to disturb the sum.
                std::fill(row.begin(), row.end(), 0);
                reader.read_row(row);
                for (const std::uint8_t byte : row)
                    black += std::popcount(byte);
            }
            // For the 64-dot icon the count has to lie above 128 and below 3328 of its 4096 dots,
            // so an empty or a solid picture fails.
            EXPECT_GT(black, size * 2);
            EXPECT_LT(black, size * size / 2 + size * 20);
        }
    }
}

// The dots of a page inside a window.
struct Ink {
    // The start values lie outside any page, so the first dot found replaces all four. A window
    // without dots returns them unchanged and fails the position checks.
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1;
};
// The window includes its last row and column and is clipped to the page. The result is in page
// coordinates, not relative to the window.
Ink ink(const Bitmap& page, int top, int left, int bottom, int right)
{
    Ink found;
    for (int y = std::max(top, 0); y <= bottom && y < page.length; ++y)
        for (int x = std::max(left, 0); x <= right && x < page.width; ++x)
            if (page.black(x, y)) {
                found.top = std::min(found.top, y);
                found.bottom = std::max(found.bottom, y);
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
            }
    return found;
}

TEST_F(AnnotationOverlay, QuirePrintDrawsTheOverlayOverATiffPage)
{
    // A white letter page at 300 dpi, stored as the page's file.
    const std::string white = dir.str("white.tif");
    Bitmap marks(2550, 3300);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // A square of 30 dots, 1 inch from the left and 5 inches down, outside the windows
            // searched for the checkmark and the box. It shows later that the page itself was not
            // moved.
            marks.set(300 + x, 1500 + y);
            marks.set(1500 + x, 2400 + y);
        }
    write_bilevel(white, {marks}, PageOptions {.x_resolution = 300, .y_resolution = 300});
    const image_t letter = add_page(document, 30, 'T', read_file(white));
    annotate(letter, 'C', 1000, 1000, 0, 0, 1); // 16-pixel checkmark at (1 in, 1 in)
    annotate(letter, 'O', 2000, 3000, 1500, 500, 1); // a box 1.5 in x 0.5 in at (2 in, 3 in)
    std::string overlay, notes;
    ASSERT_EQ(overlay_of(letter, overlay, notes), 0u);

    const std::string sheaf = dir.str("job.shf");
    std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    KelSheafVerifyAdd(out);
    // The paths go in as they are, without sheaf_text, so they must not contain a colon, which
    // would split the field.
    std::fputs(("page:T:" + white + ":O::" + overlay + ":::\n").c_str(), out);
    KelSheafVerifyAdd(out);
    std::fclose(out);

    const std::string folder = dir.str("pages");
    std::filesystem::create_directories(folder);
    write_file(dir.path() / "quire.ini", "[Environment]\nQUIRE_TEST=1\n");
    // quire_print is a process of its own, so KELTMP and OMRA are put into the process environment
    // for it.
    ScopedProcessEnv keltmp("KELTMP", dir.str("tmp").c_str());
    ScopedProcessEnv omra_variable("OMRA", omra.c_str());
    sys::SpawnPlan plan;
    plan.argv = {QUIRE_PRINT_PATH, "-i", dir.str("quire.ini"), "-l", folder, sheaf};
    plan.input = sys::StreamSource::null_device();
    // Output and errors share one log, which is shown when the exit code is not 0.
    plan.output = plan.error = sys::StreamSource::append_to(dir.str("quire.log"));
    plan.directory = folder;
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    ASSERT_EQ(started.process.wait().code, 0) << read_file(dir.path() / "quire.log");
    const Bitmap printed = read_bilevel(folder + "/page.001");
    ASSERT_EQ(printed.width, 2550);

    // The checkmark's dots from 3 dots right and 6 down of its corner (the bitmap's first
    // black pixel at 100 dpi), the box from its corner; the page's own marks where they are.
    const Ink mark = ink(printed, 1400, 200, 1600, 400);
    EXPECT_EQ(mark.top, 1500);
    EXPECT_EQ(mark.left, 300);
    const Ink check = ink(printed, 250, 250, 450, 450);
    EXPECT_NEAR(check.left, 300 + 3, 2);
    EXPECT_NEAR(check.top, 300 + 6, 2);
    const Ink box = ink(printed, 800, 500, 1200, 1200);
    EXPECT_NEAR(box.left, 600, 2);
    EXPECT_NEAR(box.top, 900, 2);
    // The last dot is one less than start plus size: 1.5 inches are 450 dots, so the right edge is
    // 1049. The window reaches 1200 so that a box drawn too large is noticed.
    EXPECT_NEAR(box.right, 600 + 450 - 1, 2);
    EXPECT_NEAR(box.bottom, 900 + 150 - 1, 2);
}

} // namespace
