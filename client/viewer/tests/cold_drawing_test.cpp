// The request headers come before any Qt header, whose keyword macros would read their field
// names as keywords.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "outside/kelsvr/testing/test_server.h"

#include "api/core/services/errors.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "api/forms/render/roman8.h"
#include "base/env_overlay.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <QRect>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace win;

// form() puts this head in front of each test's body, so a body needs only the commands under
// test. It declares the form type and its one ply before the first command.
const std::string form_head = "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";

void write_text(const std::string& path, const std::string& text)
{
    // The stream is a temporary, so it is closed and flushed when the statement ends and the file
    // can be read at once. Binary mode keeps carriage returns and line feeds as given, which the
    // overprint test and the byte offsets of the search matches depend on.
    std::ofstream(path, std::ios::binary) << text;
}

// A memory device context with a colour page bitmap, white.
struct PageBitmap {
    // The bitmap is asked for with 32 bits a pixel because a new memory context holds a monochrome
    // bitmap of one pixel. The one it replaces is kept in old, since it has to go back before the
    // context is deleted.
    PageBitmap(int width, int height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    ~PageBitmap()
    {
        // The order matters: GDI does not delete a bitmap that is still selected into a context,
        // so the first bitmap is put back before the page bitmap is deleted, and the context goes
        // last.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A copy would hold the same handles and delete them a second time.
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;

    QImage image() const { return *image_of_dc(dc); }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    // The smallest rectangle of pixels that are not white within the area (null: none).
    QRect ink(QRect area = {}) const
    {
        const QImage picture = image();
        if (area.isNull())
            area = picture.rect();
        // A default QRect is null, and uniting a null rectangle with another gives the other, so
        // the first inked pixel sets the box and later ones widen it. QRect edges are inclusive:
        // ink in columns 96 to 191 has left 96, right 191 and width 96.
        QRect box;
        // The mask in the comparison drops the alpha byte, so a pixel counts as white by its
        // colour alone.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    box = box.united(QRect(x, y, 1, 1));
        return box;
    }

    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HBITMAP old = nullptr;
};

// Lives in the fixture while the printer context owns the sink that fills it. A test starts a
// fresh count by assigning an empty record in place, which keeps the sink's reference valid.
struct PrintRecord {
    int sheets = 0;
    std::vector<QImage> images;
};

// Answers each call with 1, a success in GDI terms, so no failure comes from the printer itself. A
// test that wants a failing sheet gets it from the start hook through start_answer.
class RecordingSink : public PrintSink {
public:
    explicit RecordingSink(PrintRecord& record)
        : record_(record)
    {
    }
    int start_document(const DOCINFO&) override { return 1; }
    int end_page(const QImage& sheet, const PrintSheet&) override
    {
        ++record_.sheets;
        record_.images.push_back(sheet);
        return 1;
    }
    int end_document() override { return 1; }
    void abort_document() override { }

private:
    PrintRecord& record_;
};

// Letter paper, 8.5 by 11 inches, is 850 by 1100 pixels at 100 dpi. The printable area is the
// whole paper, so a mark one inch in is expected at pixel 100 with no margin to take off.
PrintSheet sheet_at_100_dpi()
{
    PrintSheet sheet;
    sheet.dpi_x = sheet.dpi_y = 100;
    sheet.paper_width = 850;
    sheet.paper_height = 1100;
    sheet.printable = {0, 0, 850, 1100};
    return sheet;
}

// Commands made by hand, as the form engine hands them on.
class Commands {
public:
    // Returns the object itself so that calls can be chained, and keeps the words in the order
    // given.
    Commands& add(std::initializer_list<std::string> words)
    {
        lines_.emplace_back(words);
        return *this;
    }
    std::vector<CFD> build() const
    {
        std::vector<CFD> commands;
        for (const auto& words : lines_) {
            CFD command;
            // The count includes the command word, so {"move", "1", "1"} gives 3, with "move" in
            // arguments[0] and its first parameter in arguments[1].
            command.argument_count = static_cast<std::int32_t>(words.size());
            for (std::size_t i = 0; i < words.size(); ++i)
                command.arguments[i] = words[i];
            // The flags are looked up from the command word, so each list passed to add needs at
            // least one word.
            command.flags = form_command_flags(words[0]);
            commands.push_back(command);
        }
        return commands;
    }

private:
    std::vector<std::vector<std::string>> lines_;
};

// The hooks are free functions with no object to write to, so they report through these variables.
// SetUp clears them for each test except painted_area, which tells something only once painted is
// above 0.
std::vector<std::string> recorded_orientations;
std::vector<std::string> recorded_papers;
int page_starts = 0;
int page_ends = 0;
int start_answer = 1;
int painted = 0;
RECT painted_area {};

int recording_start(HDC dc)
{
    ++page_starts;
    // With a positive start_answer the sheet is really started. Otherwise the value goes back as
    // the hook's failure and StartPage is not called; page_starts has counted the attempt either
    // way.
    return start_answer > 0 ? StartPage(dc) : start_answer;
}
int recording_end(HDC dc, int)
{
    ++page_ends;
    return EndPage(dc);
}
void record_orientation(std::string_view o)
{
    recorded_orientations.emplace_back(o);
}
void record_paper(std::string_view p)
{
    recorded_papers.emplace_back(p);
}
void paint_annotations(HDC, RECT area)
{
    ++painted;
    painted_area = area;
}

// Tests draw in two ways. form() with TasColdDrawInit and TasColdDrawForm, or print(), takes a
// form file through the whole path, while draw() hands single commands straight to the render
// callback. Drawing state, preferences, resolution and environment are global, so they are reset
// both before and after each test.
class ColdDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        cold_draw_reset_all();
        device_resolution_reset();
        // At 96 dpi one inch is 96 pixels, the basis of the pixel numbers in the screen tests.
        // print() changes this to 100, which is why TearDown resets the resolution.
        set_device_dpi(96, 96);
        set_display_prefs(0);
        set_active_page_state(nullptr);
        zun_putenv("KELTMP=" + dir.str());
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        recorded_orientations.clear();
        recorded_papers.clear();
        page_starts = page_ends = painted = 0;
        start_answer = 1;
        KelFormOpen(&form_);
        // The sink keeps a reference to record, so record has to live until TearDown deletes the
        // printer context.
        printer = CreatePrinterDC(sheet_at_100_dpi(), std::make_unique<RecordingSink>(record));
    }
    void TearDown() override
    {
        DeleteDC(printer);
        KelFormClose(form_);
        cold_draw_reset_all();
        set_active_page_state(nullptr);
        set_display_prefs(0);
        device_resolution_reset();
        // Takes back what the test set with zun_putenv, such as DEBUG, INIFILE and the paths into
        // the temporary folder, so that the next test does not see them.
        env_overlay_reset();
    }

    std::string form(const std::string& name, const std::string& body)
    {
        write_text(dir.str(name), form_head + body);
        // Returns the bare name, because the TasCold calls take the form's folder and its name
        // apart. data() returns the full path instead, as page data is named by path.
        return name;
    }
    std::string data(const std::string& name, const std::string& text)
    {
        write_text(dir.str(name), text);
        return dir.str(name);
    }

    // Draws hand-made commands on the context as the render would hand them on.
    int draw(HDC dc, const Commands& commands, char mode = 'V', std::vector<SearchHit> matches = {},
        bool finish = true, char page_type = 'F')
    {
        // The page is 816 by 1056, letter at 96 dpi, whatever the size of the bitmap. A test may
        // therefore use a small bitmap and look only at the corner it draws in.
        bind(dc, 816, 1056, page_type);
        form_->mode = mode;
        cold_state().matches = std::move(matches);
        cold_drawing_begin(dir.str());
        // A call with neither form nor command goes ahead of the first command, as at the start of
        // a render.
        cold_render_cb(nullptr, nullptr);
        // The first answer other than 0 ends the run and is returned, so later commands are not
        // handed on. A run that goes through returns 0.
        int result = 0;
        for (const CFD& command : commands.build())
            if ((result = cold_render_cb(form_, &command)) != 0)
                break;
        // With finish false the drawing stays open, so a test can read what cold_state holds at
        // that moment, such as the position or the loaded font files. Such a test calls
        // cold_drawing_end itself.
        if (finish)
            cold_drawing_end();
        return result;
    }
    // Binds the context with an empty form (a page of type F carries its own commands).
    void bind(HDC dc, int width = 816, int height = 1056, char page_type = 'F')
    {
        // A fatal gtest assertion returns without a value, so it can stand only in a void
        // function. That is why the binding is a helper apart from draw(), which returns a result.
        ASSERT_EQ(TasColdDrawInit(dir.str(), "", "", nullptr, dc, 100, width, height, page_type, 0), 1);
    }

    std::string log_text() const
    {
        std::ifstream in(dir.str("log.txt"));
        // A log file that does not exist reads as an empty string, so a search in it finds
        // nothing.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Prints the form as the viewer's printing does (one document, its first sheet started),
    // at 100 dpi, with recording hooks.
    int print(const std::string& name, int pass = 0)
    {
        // The resolution has to agree with sheet_at_100_dpi(), so that one inch of the form is 100
        // pixels of the recorded sheet.
        set_device_dpi(100, 100);
        ColdPrintHooks hooks;
        hooks.start_page = recording_start;
        hooks.end_page = recording_end;
        hooks.set_orientation = record_orientation;
        hooks.set_papersize = record_paper;
        set_cold_print_hooks(hooks);
        DOCINFO doc;
        doc.lpszDocName = "Document Display";
        StartDoc(printer, &doc);
        // The first sheet is started here and the last one ended below, both without the hooks.
        // page_starts and page_ends therefore count only the changes between sheets: a form of two
        // sheets gives 1 and 1.
        StartPage(printer);
        int result = 0;
        // When the init fails, the form is not drawn and the result stays 0, but the sheet and the
        // document are still closed, so the printer can be used for another print() in the same
        // test.
        if (TasColdDrawInit(dir.str(), name, "", nullptr, printer, 100, 0, 0, 'C', 0))
            result = TasColdDrawForm(dir.str(), name, "", pass, {}, 0);
        EndPage(printer);
        EndDoc(printer);
        return result;
    }

    win::TestDriver ui;
    TempDir dir;
    KelForm* form_ = nullptr;
    PrintRecord record;
    HDC printer = nullptr;
};

// ---- Runs ----

TEST_F(ColdDrawing, PageSizesFollowTheSetUpCommandsBeforeTheFirstText)
{
    struct Case {
        const char* setup;
        int width;
        int height;
    };
    // Sizes are inches times 96: legal is 8.5 by 14, so 816 by 1344, and custom(5x7) is 480 by
    // 672. The width of A4, 210 mm, comes to 793.7 pixels and is expected as 793, so fractions are
    // cut and not rounded. In the case where papersize follows a text, it comes too late and the
    // page stays letter.
    const Case cases[] = {
        {"", 816, 1056},
        {"orientation(\"landscape\")\n", 1056, 816},
        {"papersize(\"a4\")\norientation(\"landscape\")\n", 1122, 793},
        {"papersize(\"custom(5x7)\")\n", 480, 672},
        {"papersize(\"legal\")\n", 816, 1344},
        {"move(1, 1)\ntext(\"x\")\npapersize(\"legal\")\n", 816, 1056},
        // Sizes that are not positive and finite, or beyond 200 inches, read as letter.
        {"papersize(\"custom(0x7)\")\n", 816, 1056},
        {"papersize(\"custom(-5x7)\")\n", 816, 1056},
        {"papersize(\"custom(1e30x7)\")\n", 816, 1056},
        {"papersize(\"custom(nanx7)\")\n", 816, 1056},
        {"papersize(\"custom(201x7)\")\n", 816, 1056},
    };
    PageBitmap page(10, 10);
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file name of its own, because a form is kept while group and name stay
        // the same. Under one shared name, all cases would measure the first form.
        const std::string name = form("setup" + std::to_string(n++) + ".frm", c.setup);
        ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1) << c.setup;
        EXPECT_EQ(TasColdGetWidth(), c.width) << c.setup;
        EXPECT_EQ(TasColdGetHeight(), c.height) << c.setup;
    }
}

TEST_F(ColdDrawing, FontSettingsAreReadFromTheIniFile)
{
    // With no INIFILE set, the read answers 0 and leaves the settings as the reset made them: no
    // face name, and weight 400.
    EXPECT_EQ(TasColdSetFontAttributes(), 0);
    EXPECT_EQ(cold_font_settings().fixed_face, "");
    EXPECT_EQ(cold_font_settings().medium_weight, 400);

    // Keys left out take the defaults of the read: the three faces are always set.
    write_text(dir.str("client.ini"), "[COLD Font]\nFixed=Lucida Console\nCharSet=OEM\nQuality=DRAFT\n"
                                       "BoldWeight=800\nWidthRatio=0.5\nUseLpiForHeight=1\n");
    zun_putenv("INIFILE=" + dir.str("client.ini"));
    EXPECT_EQ(TasColdSetFontAttributes(), 1);
    const ColdFontSettings& s = cold_font_settings();
    EXPECT_EQ(s.fixed_face, "Lucida Console");
    EXPECT_EQ(s.serif_face, "Times New Roman");
    EXPECT_EQ(s.sans_face, "Arial");
    // The words in the file become the Windows constants: OEM is OEM_CHARSET, 255, and DRAFT is
    // DRAFT_QUALITY, 1.
    EXPECT_EQ(s.char_set, 255);
    EXPECT_EQ(s.quality, 1);
    EXPECT_EQ(s.bold_weight, 800);
    EXPECT_EQ(s.medium_weight, 400);
    EXPECT_DOUBLE_EQ(s.width_ratio, 0.5);
    EXPECT_EQ(s.use_lpi_for_height, 1);
    // The fixed face is what a run starts with.
    PageBitmap page(10, 10);
    bind(page.dc);
    EXPECT_EQ(cold_state().face_name, "Lucida Console");
}

TEST_F(ColdDrawing, FormIsReadOnceWhileGroupAndNameStay)
{
    PageBitmap page(816, 1056);
    const std::string name = form("kept.frm", "move(1, 1)\nbox(1, 1, 1, 1, \"s100\")\n");
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    ASSERT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    // With the file gone, the second init and draw can succeed only from the form kept in memory.
    std::filesystem::remove(dir.str(name));
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    EXPECT_TRUE(ui.message_boxes().empty());
    // Another name closes it and reads anew: the missing file is an error box now.
    ui.answer_message_box(IDOK);
    // Asking for another form drops the kept one even though the new one cannot be read. The check
    // after it therefore fails for the first name too, whose file was removed above. Each failure
    // shows a box, so an answer is queued before each call.
    EXPECT_EQ(TasColdCheckForm(dir.str(), "other.frm"), 0);
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasColdCheckForm(dir.str(), name), 0);
}

TEST_F(ColdDrawing, PageWithoutFormShowsLinesOneTo99)
{
    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "X\n";
    const std::string path = data("lines.txt", text);
    // At 16 pixels a line, 120 lines need 1920 pixels. The bitmap is 2000 high, so lines after the
    // 99th would show if they were drawn, and a missing line is not just one cut off by the
    // bitmap.
    PageBitmap page(200, 2000);
    ASSERT_EQ(TasColdDrawInit(dir.str(), "", path, nullptr, page.dc, 100, 816, 1056, 'C', 0), 1);
    ASSERT_EQ(TasColdDrawForm(dir.str(), "", path, 0, {}, 0), 1);
    const QRect ink = page.ink();
    // Line n stands on the baseline (n - 1) / 6 inch down: 16 pixels a line at 96 dpi.
    // The lines are drawn with the context's own alignment (top): line 99 is the last.
    EXPECT_GT(ink.bottom(), 98 * 16);
    EXPECT_LT(ink.bottom(), 99 * 16);
}

// ---- Flow ----

TEST_F(ColdDrawing, ScreenStopsAtTheFirstFormfeed)
{
    PageBitmap page(816, 1056);
    const std::string name = form("two.frm",
        "move(1, 1)\nbox(1, 1, 1, 1, \"s100\")\nformfeed()\nmove(1, 1)\nbox(6, 6, 1, 1, \"s100\")\n");
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    // The first box covers one inch from pixel 96. If drawing went on past the formfeed, the box
    // at 6 inches would stretch the ink rectangle.
    EXPECT_EQ(page.ink(), QRect(96, 96, 96, 96));
}

TEST_F(ColdDrawing, MappedPageDrawsTheWantedFormPageOnly)
{
    PageBitmap page(816, 1056);
    const std::string name = form("four.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\n"
        "box(3, 3, 1, 1, \"s100\")\nformfeed()\nbox(4, 4, 1, 1, \"s100\")\n");
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'M', 3), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    // Each page has its box at a different place, so the ink tells which page was drawn. The box
    // of page 3 starts at 3 × 96 = 288, and a mark from any other page would widen the rectangle.
    EXPECT_EQ(page.ink(), QRect(288, 288, 96, 96));
}

TEST_F(ColdDrawing, FormfeedsBetweenMarksStartOneSheetAndTrailingOnesNone)
{
    const std::string name = form("feeds.frm",
        "orientation(\"portrait\")\npapersize(\"letter\")\nbox(1, 1, 1, 1, \"s100\")\nformfeed()\nformfeed()\n"
        "formfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\nformfeed()\n");
    EXPECT_EQ(print(name), 1);
    // Three formfeeds lie between the two boxes and two follow the last one, yet two sheets come
    // out. A formfeed cannot start a sheet by itself; the new sheet waits until something is drawn
    // after it.
    EXPECT_EQ(record.sheets, 2);
    EXPECT_EQ(page_starts, 1);
    EXPECT_EQ(page_ends, 1);
    EXPECT_EQ(recorded_orientations, std::vector<std::string>({"portrait"}));
    EXPECT_EQ(recorded_papers, std::vector<std::string>({"letter"}));
}

TEST_F(ColdDrawing, BackSidesFollowTheTwoSidedMode)
{
    const std::string name = form("duplex.frm",
        "duplex(\"long\", 0)\nbox(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\n");
    struct Case {
        int mode;
        int printer_duplex;
        int sheets;
    };
    // Each row holds the mode, the printer's own two-sided setting and the sheets expected from a
    // form with a duplex command. Mode 0 prints the front only, even with the printer set to 1.
    // Mode 3 follows the printer: one sheet at 0, two at 1. Modes 1 and 2 print the back although
    // the printer is at 0.
    const Case cases[] = {{0, 1, 1}, {3, 0, 1}, {3, 1, 2}, {1, 0, 2}, {2, 0, 2}};
    for (const Case& c : cases) {
        record = PrintRecord {};
        TasColdRenderSetPrint(c.mode, c.printer_duplex, 0);
        EXPECT_EQ(print(name), 1) << c.mode;
        EXPECT_EQ(record.sheets, c.sheets) << c.mode << " " << c.printer_duplex;
    }
}

TEST_F(ColdDrawing, FailedSheetStartShowsThePrinterErrorAndStops)
{
    const std::string name = form("fail.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\nbox(3, 3, 1, 1, \"s100\")\n");
    // The first sheet is started by print() without the hook, so the failure meets the second
    // sheet. The form has two formfeeds; page_starts staying at 1 shows that the third sheet is
    // not tried. The call still returns 1, so the error shows only in the message box.
    start_answer = 0;
    ui.answer_message_box(IDOK);
    EXPECT_EQ(print(name), 1);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Printer error 0 occurred while printing back side.");
    EXPECT_EQ(page_starts, 1);
}

TEST_F(ColdDrawing, AnnotationsGoOnTheFirstSheetOnly)
{
    set_cold_annotation_painter(paint_annotations);
    const std::string name = form("ann.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\n");
    TasColdRenderSetPrint(3, 0, 1);
    EXPECT_EQ(print(name), 1);
    // Two sheets are printed but the painter runs once. The area it receives is the whole sheet in
    // printer pixels, 850 by 1100.
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(painted_area.right, 850);
    EXPECT_EQ(painted_area.bottom, 1100);
}

TEST_F(ColdDrawing, PrintedSheetsCarryTheActivePagesAnnotationsOnTheFirstSheet)
{
    // Without a painter of the test's own, the viewer's annotation painting draws the active
    // page's box on the first sheet and lets the page's annotations go.
    PageState page;
    AnnotationItem box;
    box.kind = 'O';
    box.rectangle = {400, 400, 500, 500};
    box.colour = 0x000000;
    page.annotations.push_back(box);
    // The active page is held by address and this one is local to the test. TearDown sets the
    // pointer back to null, so nothing reaches the page after the test has ended.
    set_active_page_state(&page);
    const std::string name = form("ann.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\n");
    // This form has no duplex command, so mode 3 with the printer at 0 still prints both sheets,
    // unlike the same setting in the two-sided test.
    TasColdRenderSetPrint(3, 0, 1);
    EXPECT_EQ(print(name), 1);
    ASSERT_EQ(record.images.size(), 2u);
    // Pixel 450, 450 is the middle of the annotation. The form's own boxes cover 100 to 200 and
    // 200 to 300, so a dark pixel here can come only from the annotation.
    EXPECT_LT(qGray(record.images[0].pixel(450, 450)), 128);
    EXPECT_GT(qGray(record.images[1].pixel(450, 450)), 128);
    EXPECT_TRUE(page.annotations.empty());
}

TEST_F(ColdDrawing, PassOneDrawsBoxesOnlyAndPassTwoSkipsFrontSideBoxes)
{
    const std::string name = form("passes.frm", "box(1, 1, 1, 1, \"s100\")\nmove(5, 1)\ntext(\"WWW\")\n");
    EXPECT_EQ(print(name, 1), 1);
    ASSERT_EQ(record.sheets, 1);
    QImage sheet = record.images[0];
    // The box covers 100 to 200 at 100 dpi, so 150, 150 is its middle. The text stands at 5
    // inches, pixel 500, and row 495 just above that crosses the strokes of each W, so scanning
    // one row is enough to tell whether the text was drawn.
    EXPECT_EQ(sheet.pixel(150, 150) & 0xFFFFFF, 0u);
    bool text_ink = false;
    for (int x = 100; x < 200; ++x)
        text_ink = text_ink || (sheet.pixel(x, 495) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_FALSE(text_ink);

    // The record is emptied so that images[0] is the sheet of the second pass and not the one
    // already examined.
    record = PrintRecord {};
    EXPECT_EQ(print(name, 2), 1);
    sheet = record.images[0];
    EXPECT_EQ(sheet.pixel(150, 150) & 0xFFFFFF, 0xFFFFFFu);
    text_ink = false;
    for (int x = 100; x < 200; ++x)
        text_ink = text_ink || (sheet.pixel(x, 495) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_TRUE(text_ink);
}


// ---- Commands ----

TEST_F(ColdDrawing, MoveTakesRelativeAndAbsoluteArgumentsAndDownReturnsToTheLineStart)
{
    PageBitmap page(16, 16);
    draw(page.dc,
        Commands()
            .add({"scale", "2", "1"})
            .add({"adjust", "0", "0.5"})
            .add({"includeoffset", "0", "0.25"})
            .add({"move", "1", "1"})
            .add({"move", "1R", "2"}),
        'V', {}, false);
    // move takes y first, then x. The first move puts y at 1 × 2 = 2, and "1R" adds another scaled
    // 1 × 2, giving 4. The absolute x is 2 × 1, less the adjustment of 0.5, plus the include
    // offset of 0.25, which is 1.75.
    EXPECT_DOUBLE_EQ(cold_state().y, 4.0);
    EXPECT_DOUBLE_EQ(cold_state().x, 1.75);
    draw(page.dc, Commands().add({"move", "1", "1"}).add({"text", "AB"}).add({"down", "3"}), 'V', {}, false);
    // The text moved x to the right, and down brings it back to 1, where the line began. Three
    // lines at six to the inch are half an inch, so y goes from 1 to 1.5. The scale of 2 from the
    // run before has no effect here, as each run starts with fresh settings.
    EXPECT_DOUBLE_EQ(cold_state().x, 1.0);
    EXPECT_DOUBLE_EQ(cold_state().y, 1.5);
    cold_drawing_end();
}

TEST_F(ColdDrawing, PrintDrawsPageDataOutsideIncludesAndReportsAMissingFile)
{
    const std::string path = data("page.txt", "LINE ONE\nLINE TWO\n");
    // The form is given the address of the string, so the string has to live as long as the form
    // may use it. The user data is set to null at the end, before path and missing go out of
    // scope.
    KelFormSetUserData(form_, const_cast<std::string*>(&path));
    {
        PageBitmap page(816, 300);
        // An include offset marks the commands as coming from an include, and there print draws no
        // page data. The same commands without the offset do draw in the next block.
        draw(page.dc, Commands().add({"includeoffset", "1", "0"}).add({"move", "1", "1"}).add({"print", "1", "2"}),
            'V', {}, true, 'C');
        EXPECT_TRUE(page.ink().isNull());
    }
    {
        PageBitmap page(816, 300);
        draw(page.dc, Commands().add({"move", "1", "1"}).add({"print", "1", "2"}), 'V', {}, true, 'C');
        const QRect ink = page.ink();
        EXPECT_GE(ink.left(), 96);
        EXPECT_LT(ink.left(), 106);
        EXPECT_GT(ink.bottom(), 96 + 16 - 4); // the second line, one sixth of an inch lower
    }
    const std::string missing = dir.str("gone.txt");
    KelFormSetUserData(form_, const_cast<std::string*>(&missing));
    zun_putenv("DEBUG=1");
    ui.answer_message_box(IDOK);
    PageBitmap page(100, 100);
    draw(page.dc, Commands().add({"print", "1", "2"}), 'V', {}, true, 'C');
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Unable to print(). (" + missing + ")");
    EXPECT_NE(log_text().find("Can't open data file [" + missing + "] to read."), std::string::npos);
    // Diagnostics off ("N..."): logged only.
    zun_putenv("DEBUG=No");
    // No answer is queued for this run, because no box may appear; the count stays at the one from
    // the run before.
    draw(page.dc, Commands().add({"print", "1", "2"}), 'V', {}, true, 'C');
    EXPECT_EQ(ui.message_boxes().size(), 1u);
    KelFormSetUserData(form_, nullptr);
}

TEST_F(ColdDrawing, CarriageReturnOverprintsAndMatchesMarkOnlyTheirFirstLine)
{
    // Prints data lines without a form or a print command, so the position and the line spacing
    // are set by hand. At two lines an inch the first line stands at pixel 96 and the second at
    // 144, which leaves room to compare them apart at row 120.
    const auto printed = [&](const std::string& text, std::vector<SearchHit> matches = {}) {
        const std::string path = data("lines.txt", text);
        PageBitmap page(400, 200);
        bind(page.dc);
        cold_state().matches = std::move(matches);
        cold_drawing_begin(dir.str());
        cold_state().y = 1;
        cold_state().x = 1;
        cold_state().lines_per_unit = 2;
        EXPECT_TRUE(cold_print_data_lines(path, 1, 10));
        cold_drawing_end();
        return page.image();
    };
    const auto ink_width = [](const QImage& image) {
        // left starts past the last column and right before the first, so the first inked pixel
        // sets both.
        int left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left + 1;
    };
    // AB, carriage return, CD, line feed: CD over AB, two cells wide.
    EXPECT_LT(ink_width(printed("AB\rCD\n")), 3 * 10);
    EXPECT_GT(ink_width(printed("ABCD\n")), 3 * 10);

    // A match over bytes 2 to 6 ("AA\nBB") inverts the end of the first line only (lines
    // half an inch apart).
    const QImage plain = printed("AAAA\nBBBB\n");
    // The end offset is exclusive: 2 and 7 cover bytes 2 to 6. Byte 4 is the line feed, so the
    // match runs on into the B line, which still has to look the same as without a match.
    const QImage marked = printed("AAAA\nBBBB\n", {{2, 7, 0, 0}, {0, 0, 0, 0}});
    EXPECT_NE(plain.copy(0, 0, 400, 120), marked.copy(0, 0, 400, 120));
    EXPECT_EQ(plain.copy(0, 120, 400, 80), marked.copy(0, 120, 400, 80));

    // Bytes from 0x80 up are characters, not marks: never inverted without a match.
    const QImage accented = printed("\xE9\xE9\xE9\n");
    int dark = 0;
    for (int y = 80; y < 100; ++y)
        for (int x = 96; x < 126; ++x)
            dark += (accented.pixel(x, y) & 0xFFFFFF) == 0 ? 1 : 0;
    // The area holds 30 × 20 = 600 pixels. Three plain letters blacken fewer than 200 of them,
    // while inverted cells would be black nearly throughout, and a count of 0 would mean that
    // nothing was drawn.
    EXPECT_GT(dark, 0);
    EXPECT_LT(dark, 20 * 30 / 3);
}

// Makes a search anchor followed by the text it belongs to. contents becomes arguments[8], the
// words the search looks for. Helvetica switches the spacing to proportional, for which no link is
// made.
Commands anchored_text(const std::string& contents, bool proportional)
{
    Commands commands;
    commands.add({"anchor", "search", "x", "", "", "", "", "", contents, "", "", "", ""});
    if (proportional)
        commands.add({"typeface", "helvetica"});
    commands.add({"move", "1", "1"}).add({"text", "Link"});
    return commands;
}

TEST_F(ColdDrawing, AnchorsBecomeLinksOnlyOverFixedPitchTexts)
{
    PageState state;
    // The list is optional and has to be created before drawing, since the checks below read it
    // directly. Links are added to the list of the active page.
    state.anchor_links.emplace();
    set_active_page_state(&state);
    {
        PageBitmap page(400, 200);
        draw(page.dc, anchored_text("", true));
        EXPECT_TRUE(state.anchor_links->empty());
        // The anchor is used up by the text after it even when no link results, so it does not
        // pass on to a later text.
        EXPECT_FALSE(cold_state().anchor_pending);
    }
    PageBitmap page(400, 200);
    draw(page.dc, anchored_text("", false));
    ASSERT_EQ(state.anchor_links->size(), 1u);
    // This refers into the list, so it must not be used once the list is cleared further down.
    const AnchorLink& link = state.anchor_links->front();
    EXPECT_EQ(link.left, 96);
    EXPECT_EQ(link.right, 96 + 38); // four characters of 9.6 pixels
    EXPECT_EQ(link.top, 96);
    EXPECT_GT(link.bottom, link.top);
    EXPECT_EQ(page.at(100, link.bottom), RGB(0, 0, 255));
    EXPECT_EQ(link.command.command().arguments[1], "search");
    // A printed page makes no link.
    state.anchor_links->clear();
    draw(page.dc, anchored_text("", false), 'P');
    EXPECT_TRUE(state.anchor_links->empty());
}

TEST_F(ColdDrawing, ShowHasLinkMakesLinksOnlyWhenTheSearchFindsPages)
{
    kelsvr::testing::TestServer server(dir.str("root"));
    ASSERT_EQ(server.start(), "");
    {
        // The block lets go of the server's cabinet before the client logs in and opens the same
        // one.
        auto cabinet = server.cabinet("LINKS");
        const doc_t document = cabinet->add_document("statements");
        cabinet->add_page(document, "account quartzneedle balance");
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
    std::string address = "127.0.0.1", product = "viewer", user = "admin", password = "sesame";
    cab_t cab;
    cab.cab_cabid = "LINKS";
    // Login comes before opening the cabinet, and both before any drawing, because the anchor's
    // search runs against the open cabinet while the text is drawn. An answer of 0 is success.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cab}), 0u);

    set_display_prefs(SHOWLINK | SHOWHASLINK);
    PageState state;
    state.anchor_links.emplace();
    set_active_page_state(&state);
    PageBitmap page(400, 200);
    // The same anchor is drawn with a word that no page holds and then with one from the stored
    // page, so only the outcome of the search can explain the difference.
    draw(page.dc, anchored_text("nothinglikethis", false));
    EXPECT_TRUE(state.anchor_links->empty());
    draw(page.dc, anchored_text("quartzneedle", false));
    EXPECT_EQ(state.anchor_links->size(), 1u);
    EXPECT_TRUE(ui.message_boxes().empty());
    // The client's handles are let go while the server is still running; it is destroyed when the
    // test ends.
    server_handles_reset();
}

TEST_F(ColdDrawing, MicrSkipModesAndFieldSamples)
{
    // One command list serves both runs, so the mode alone decides: V leaves the page blank and P
    // prints the line.
    const Commands micr = Commands().add({"micr", "0", "0", "1500", "", "123456780", "42", "", "", "V", ""});
    {
        PageBitmap page(816, 1056);
        draw(page.dc, micr, 'V');
        EXPECT_TRUE(page.ink().isNull());
    }
    {
        PageBitmap page(816, 1056);
        draw(page.dc, micr, 'P');
        const QRect ink = page.ink();
        ASSERT_FALSE(ink.isNull());
        // The baseline lies 0.25 inch above the bottom edge; the line ends 0.25 inch (less the
        // character adjustment) from the right edge.
        EXPECT_LE(ink.bottom(), 1056 - 24 + 1);
        EXPECT_LE(ink.right(), 816 - 23);
    }
    {
        PageBitmap page(816, 300);
        draw(page.dc, Commands().add({"move", "1", "1"}).add({"field", "count"}));
        const QRect ink = page.ink();
        EXPECT_LT(ink.width(), 10); // one character: "9"
    }
    // Wrapped by the form engine in the form's text settings: each line one line lower.
    PageBitmap page(816, 1056);
    const std::string name = form("cover.frm", "move(1, 1)\nfield(\"subject\", 2, \"\")\n");
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    ASSERT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    const QRect ink = page.ink();
    // The field is 2 inches wide and starts at pixel 96, so wrapped lines may not pass 96 + 192 =
    // 288.
    EXPECT_LE(ink.right(), 96 + 2 * 96);
    EXPECT_GT(ink.bottom(), 96 + 2 * 16); // at least three lines
}

// ---- Text ----

TEST_F(ColdDrawing, TypefacesMapToFacesAndSpacing)
{
    cold_font_settings().fixed_face = "Courier New";
    cold_font_settings().serif_face = "Times New Roman";
    cold_font_settings().sans_face = "Arial";
    struct Case {
        const char* name;
        const char* typeface;
        const char* face;
        const char* spacing;
    };
    // Univers goes to the sans face, while line, gothic and Zapf fall back to courier and the
    // fixed face. A leading P or F on a name asks for proportional or fixed spacing; the letter is
    // dropped from the face but stays in the stored typeface.
    const Case cases[] = {
        {"univers", "helvetica", "Arial", "proportional"},
        {"line", "courier", "Courier New", "fixed"},
        {"gothic", "courier", "Courier New", "fixed"},
        {"Zapf", "courier", "Courier New", "fixed"},
        {"times", "times", "Times New Roman", "proportional"},
        {"PTahoma", "PTahoma", "Tahoma", "proportional"},
        {"FLucida Console", "FLucida Console", "Lucida Console", "fixed"},
    };
    for (const Case& c : cases) {
        cold_cmd_typeface(c.name, "", "");
        EXPECT_EQ(cold_state().typeface, c.typeface) << c.name;
        EXPECT_EQ(cold_state().face_name, c.face) << c.name;
        EXPECT_EQ(cold_state().spacing, c.spacing) << c.name;
    }
}

TEST_F(ColdDrawing, FontSizesFollowPointsPitchAndTheLinesSwitch)
{
    cold_cmd_size("12");
    // The stored size is the given one plus 0.05: 12 becomes 12.05 and 10.5 becomes 10.55. The
    // pitch follows from the size as 120 / 12 = 10 characters an inch.
    EXPECT_DOUBLE_EQ(cold_state().point_size, 12.05);
    EXPECT_DOUBLE_EQ(cold_state().chars_per_unit, 10);
    cold_cmd_size("10.5");
    EXPECT_DOUBLE_EQ(cold_state().point_size, 10.55);
    cold_cmd_typeface("GnuMICR", "fixed", "");
    cold_state().typeface = "GnuMICR";
    cold_cmd_cpi("8");
    // The size stood at 10.55 before this, so cpi has set it to 12.05, the value that size 12
    // gives.
    EXPECT_DOUBLE_EQ(cold_state().point_size, 12.05);

    PageBitmap page(10, 10);
    bind(page.dc);
    set_device_dpi(300, 300);
    set_draw_scale(1);
    cold_font_settings().use_lpi_for_height = 1;
    cold_drawing_begin(dir.str());
    cold_state().lines_per_unit = 6;
    cold_state().chars_per_unit = 10;
    cold_select_font();
    // With heights taken from the line spacing, 300 dpi at 6 lines an inch gives 50, and 10
    // characters an inch give a width of 30. In GDI a negative height asks for the character
    // height without the internal leading.
    EXPECT_EQ(cold_state().font_key.height, -50);
    EXPECT_EQ(cold_state().font_key.width, 30);
    cold_drawing_end();
}

TEST_F(ColdDrawing, RightAndCentredTextsStandOnTheirPosition)
{
    const auto ink_of = [&](const char* alignment, const char* text) {
        PageBitmap page(400, 200);
        draw(page.dc, Commands().add({"horizontal", alignment}).add({"move", "1", "2"}).add({"text", text}), 'V',
            {}, false);
        // x is read while the drawing is still open, which is why draw is told not to finish.
        const double x = cold_state().x;
        cold_drawing_end();
        return std::make_pair(page.ink(), x);
    };
    const auto [right, right_x] = ink_of("right", "ABC");
    EXPECT_LE(right.right(), 192);
    EXPECT_GE(right.right(), 192 - 3);
    // Three cells of 9.6 pixels are about 29, so the text lies wholly to the left of pixel 192,
    // its position at 2 inches.
    EXPECT_GE(right.left(), 192 - 3 * 10);
    EXPECT_NEAR(right_x, 2.1, 0.001); // one pitch to the right of the last character
    const auto [centre, centre_x] = ink_of("center", "ABC");
    EXPECT_NEAR((centre.left() + centre.right()) / 2.0, 192, 3);
    (void)centre_x;
    const auto [empty, empty_x] = ink_of("right", "");
    EXPECT_TRUE(empty.isNull());
    // An empty text leaves x exactly at 2; the extra pitch of 0.1 comes only with characters.
    EXPECT_DOUBLE_EQ(empty_x, 2.0);
}

TEST_F(ColdDrawing, RomanEightIsConvertedInTextsButNeverInDataLines)
{
    const auto drawn = [&](Commands commands) {
        PageBitmap page(200, 200);
        draw(page.dc, commands.add({"move", "1", "1"}));
        return page.image();
    };
    const std::string roman(1, '\xC5'); // Roman-8 code whose Latin 1 character differs
    const std::string latin(1, static_cast<char>(KelRoman8toISO8859_1(0xC5)));
    // If both codes were the same, the comparisons below would hold without any conversion having
    // taken place.
    ASSERT_NE(roman, latin);
    const auto with_text = [&](const std::string& symbols, const std::string& text) {
        PageBitmap page(200, 200);
        draw(page.dc, Commands().add({"symbolset", symbols}).add({"move", "1", "1"}).add({"text", text}));
        return page.image();
    };
    EXPECT_EQ(with_text("Roman-8", roman), with_text("ISO", latin));
    EXPECT_NE(with_text("Roman-8", roman), with_text("ISO", roman));
    (void)drawn;

    const std::string path = data("roman.txt", roman + "\n");
    PageBitmap page(200, 200);
    bind(page.dc);
    cold_drawing_begin(dir.str());
    cold_state().y = 1;
    cold_state().x = 1;
    cold_print_data_lines(path, 1, 1);
    cold_drawing_end();
    // The data line holds the raw Roman-8 byte at the same position as with_text. It has to match
    // that byte drawn under ISO, where nothing is converted.
    EXPECT_EQ(page.image(), with_text("ISO", roman));
}

TEST_F(ColdDrawing, FontIsMadeAgainOnlyWhenAnAttributeChanges)
{
    PageBitmap page(816, 1056);
    Commands commands;
    for (int i = 0; i < 40; ++i)
        commands.add({"move", std::to_string(1 + i * 0.2), "1"}).add({"text", "same font"});
    commands.add({"weight", "bold"}).add({"text", "bold"}).add({"text", "bold"});
    commands.add({"weight", "medium"}).add({"text", "medium"});
    const int before = cold_state().fonts_made;
    draw(page.dc, commands);
    // Three fonts are made: one for the 40 texts that differ only in position, one shared by both
    // bold texts, and one for the medium text. The count before the run is taken off because the
    // counter may not start at 0.
    EXPECT_EQ(cold_state().fonts_made - before, 3);
}

TEST_F(ColdDrawing, FontFilesComeOnlyFromTheFormGroupFolder)
{
    // The font is copied into the temporary folder, which is the form's group folder in this test.
    // The test needs the Liberation fonts installed at this path, as copy_file throws when the
    // source is missing.
    std::filesystem::copy_file("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
        dir.path() / "mono.ttf");
    PageBitmap page(100, 100);
    draw(page.dc, Commands().add({"typeface", "Liberation Mono", "fixed", "mono.ttf"}), 'V', {}, false);
    EXPECT_EQ(cold_state().font_files.size(), 1u);
    EXPECT_EQ(cold_state().typeface, "Liberation Mono");
    cold_drawing_end();
    // A font file added by a form lasts only until the drawing ends.
    EXPECT_TRUE(cold_state().font_files.empty());
    // The three names lead to the parent folder, to an absolute path and into a subfolder. In each
    // case no file is added, but the typeface name still takes effect and drawing goes on.
    for (const char* outside : {"../mono.ttf", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
             "sub\\mono.ttf"}) {
        draw(page.dc, Commands().add({"typeface", "Mine", "fixed", outside}), 'V', {}, false);
        EXPECT_TRUE(cold_state().font_files.empty()) << outside;
        EXPECT_EQ(cold_state().face_name, "Mine");
        cold_drawing_end();
    }
    EXPECT_NE(log_text().find("not added"), std::string::npos);
}

// ---- Vectors ----

TEST_F(ColdDrawing, BoxesFillByPatternAndColour)
{
    struct Case {
        const char* color;
        const char* pattern;
        COLORREF inside;
    };
    // The number after s is the strength in percent. At s50 each channel lies halfway between the
    // colour and white, so black gives 128 throughout and red keeps its 255. The whiteout pattern
    // fills black here, although the colour is red. Pixel 144 is the middle of a box from 96 to
    // 192.
    const Case cases[] = {
        {"black", "s50", RGB(128, 128, 128)},
        {"red", "s50", RGB(255, 128, 128)},
        {"red", "s100", RGB(255, 0, 0)},
        {"black", "s0", RGB(255, 255, 255)},
        {"red", "whiteout", RGB(0, 0, 0)},
    };
    for (const Case& c : cases) {
        PageBitmap page(300, 300);
        draw(page.dc, Commands().add({"color", c.color}).add({"box", "1", "1", "1", "1", c.pattern}));
        EXPECT_EQ(page.at(144, 144), c.inside) << c.color << " " << c.pattern;
    }
    // Red, green and blue given as numbers, each cut to its low byte.
    PageBitmap numbers(300, 300);
    // 256 cut to its low byte is 0 and 511 is 255, so the fill is pure green.
    draw(numbers.dc, Commands().add({"color", "256", "511", "0"}).add({"box", "1", "1", "1", "1", "s100"}));
    EXPECT_EQ(numbers.at(144, 144), RGB(0, 255, 0));
}

TEST_F(ColdDrawing, ThinBoxesAreOutlinedAndWhiteBoxesErase)
{
    PageBitmap page(300, 300);
    draw(page.dc, Commands().add({"box", "1", "1", "0.04", "1", "s100"}).add({"box", "2", "1", "0", "1", "s100"}));
    // The third argument is the height: 0.04 × 96 is 3.84, cut to 3 pixels in rows 96 to 98. Row
    // 97 in the middle has to stay white. A height of 0 still gives a line one pixel high.
    EXPECT_EQ(page.ink(QRect(0, 90, 300, 20)).height(), 3); // 0.04 inch: an outline 3 pixels high
    EXPECT_EQ(page.at(144, 97), RGB(255, 255, 255)); // not filled
    EXPECT_EQ(page.ink(QRect(0, 180, 300, 20)).height(), 1);

    PageBitmap erased(300, 300);
    draw(erased.dc, Commands().add({"box", "1", "1", "1", "1", "s100"}).add({"box", "1.25", "1.25", "0.5", "0.5", "white"}));
    // The white box covers pixels 120 to 168, so 144 is erased while 100 keeps the black of the
    // larger box.
    EXPECT_EQ(erased.at(144, 144), RGB(255, 255, 255));
    EXPECT_EQ(erased.at(100, 100), RGB(0, 0, 0));
}

TEST_F(ColdDrawing, HatchesAndUserPatterns)
{
    PageBitmap hatch(300, 300);
    draw(hatch.dc, Commands().add({"color", "red"}).add({"box", "1", "1", "1", "1", "c5"}));
    int red = 0, black = 0;
    for (int y = 96; y < 192; ++y)
        for (int x = 96; x < 192; ++x) {
            red += hatch.at(x, y) == RGB(255, 0, 0) ? 1 : 0;
            black += hatch.at(x, y) == RGB(0, 0, 0) ? 1 : 0;
        }
    EXPECT_GT(red, 96 * 2);
    EXPECT_EQ(black, 0); // no outline

    PageBitmap stripes(300, 300);
    draw(stripes.dc, Commands()
                         .add({"pattern", "3", "8", "FF000000FF000000FF000000FF000000"})
                         .add({"box", "1", "1", "1", "1", "u3"}));
    // The pattern has to come out as horizontal stripes one pixel high: each row differs from the
    // next, and two columns in the same row agree.
    for (int y = 100; y < 108; ++y) {
        EXPECT_NE(stripes.at(140, y), stripes.at(140, y + 1)) << y;
        EXPECT_EQ(stripes.at(140, y), stripes.at(150, y)) << y;
    }

    // Sizes beyond the cap and slots outside 0..7 are rejected patterns.
    zun_putenv("DEBUG=1");
    // Each rejected pattern shows a box of its own, so two answers are queued. The text names the
    // slot and the pattern data, not the size that was refused.
    ui.answer_message_box(IDOK);
    ui.answer_message_box(IDOK);
    PageBitmap page(50, 50);
    draw(page.dc, Commands().add({"pattern", "0", "100000", "FF"}).add({"pattern", "8", "8", "FF"}));
    ASSERT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Unable to set pattern. (0: FF)");
    EXPECT_EQ(ui.message_boxes()[1].request.text, "Unable to set pattern. (8: FF)");
}

TEST_F(ColdDrawing, PointsAreRelativeAndPolygonsFillSubFigures)
{
    PageBitmap line(600, 600);
    draw(line.dc, Commands().add({"move", "2", "2"}).add({"point", "1", "1", "0", "1", "1", "0"}).add({"line", "1", "0"}));
    // The points are y and x steps, the first from the position and the others each from the point
    // before. From 2, 2 they reach 3, 3, then 3, 4, then 4, 4 in inches: a line right from pixel
    // 288 to 384 and one down to 384. GDI leaves out the last pixel of a line, so the ink ends at
    // row 383.
    EXPECT_EQ(line.ink(), QRect(288, 288, 97, 97).adjusted(0, 0, 0, -96).united(QRect(384, 288, 1, 96)));

    PageBitmap figures(600, 600);
    draw(figures.dc, Commands()
                         .add({"move", "1", "1"})
                         .add({"point", "0", "0", "0", "1", "1", "0", "0", "-1"})
                         .add({"polygon", "sub"})
                         .add({"point", "2", "2", "0", "1", "1", "0", "0", "-1"})
                         .add({"polygon", "odd", "1", "s100", "0", ""}));
    EXPECT_EQ(figures.at(144, 144), RGB(0, 0, 0));
    // The second figure starts 2, 2 from the position set by move, not from the last point of the
    // first figure, so its square covers 3 to 4 inches. Pixel 240 lies between the squares and
    // stays white, which shows that the two are not joined.
    EXPECT_EQ(figures.at(336, 336), RGB(0, 0, 0));
    EXPECT_EQ(figures.at(240, 240), RGB(255, 255, 255));

    zun_putenv("DEBUG=1");
    ui.answer_message_box(IDOK);
    PageBitmap empty(100, 100);
    draw(empty.dc, Commands().add({"line", "1", "1"}).add({"polygon", "odd", "1", "s100", "0", ""}));
    // A line without points draws nothing and shows no box; only the polygon reports it.
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "Polygon with no points. polygon(\"odd\", 1.00, \"s100\", 0.00, \"\")");
    EXPECT_TRUE(empty.ink().isNull());
}

TEST_F(ColdDrawing, HugeNegativeAndNanValuesDrawNothingHarmful)
{
    PageBitmap page(200, 200);
    // The test passes when the run ends without a crash, so there is no check on the pixels. In
    // C++, converting a double that is infinite, not a number or out of range to an integer is
    // undefined, so such values need a bound before they become pixels.
    draw(page.dc, Commands()
                      .add({"scale", "0", "nan"})
                      .add({"box", "1e30", "nan", "1e300", "-1e300", "s100"})
                      .add({"move", "inf", "-1e308"})
                      .add({"text", "x"})
                      .add({"size", "0"})
                      .add({"cpi", "0"})
                      .add({"lpi", "0"})
                      .add({"text", "y"})
                      .add({"down", "1e300"})
                      .add({"point", "1e300", "nan", "-1e300", "1"})
                      .add({"line", "0", "1e300"})
                      .add({"angle", "99999999999"})
                      .add({"text", "z"})
                      .add({"papersize", "custom(1e30x1e30)"}));
    SUCCEED();
}
} // namespace
