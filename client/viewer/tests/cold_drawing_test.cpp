// The request headers come before any Qt header, whose keyword macros would read their field
// names as keywords.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "platform/kelsvr/testing/test_server.h"

#include "api/core/services/errors.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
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

const std::string form_head = "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A memory device context with a colour page bitmap, white.
struct PageBitmap {
    PageBitmap(int width, int height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    ~PageBitmap()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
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
        QRect box;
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

struct PrintRecord {
    int sheets = 0;
    std::vector<QImage> images;
};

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
            command.argument_count = static_cast<std::int32_t>(words.size());
            for (std::size_t i = 0; i < words.size(); ++i)
                command.arguments[i] = words[i];
            command.flags = form_command_flags(words[0]);
            commands.push_back(command);
        }
        return commands;
    }

private:
    std::vector<std::vector<std::string>> lines_;
};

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

class ColdDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        cold_draw_reset_all();
        device_resolution_reset();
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
        env_overlay_reset();
    }

    std::string form(const std::string& name, const std::string& body)
    {
        write_text(dir.str(name), form_head + body);
        return name;
    }
    std::string data(const std::string& name, const std::string& text)
    {
        write_text(dir.str(name), text);
        return dir.str(name);
    }

    // Draws hand-made commands on the context as the render would hand them on.
    int draw(HDC dc, const Commands& commands, char mode = 'V', std::vector<SearchHit> matches = {})
    {
        bind(dc);
        form_->mode = mode;
        cold_state().matches = std::move(matches);
        cold_drawing_begin(dir.str());
        cold_render_cb(nullptr, nullptr);
        int result = 0;
        for (const CFD& command : commands.build())
            if ((result = cold_render_cb(form_, &command)) != 0)
                break;
        cold_drawing_end();
        return result;
    }
    // Binds the context with an empty form (a page of type F carries its own commands).
    void bind(HDC dc, int width = 816, int height = 1056)
    {
        ASSERT_EQ(TasColdDrawInit(dir.str(), "", "", nullptr, dc, 100, width, height, 'F', 0), 1);
    }

    std::string log_text() const
    {
        std::ifstream in(dir.str("log.txt"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Prints the form as the viewer's printing does (one document, its first sheet started),
    // at 100 dpi, with recording hooks.
    int print(const std::string& name, int pass = 0)
    {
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
        StartPage(printer);
        int result = 0;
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
        const std::string name = form("setup" + std::to_string(n++) + ".frm", c.setup);
        ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1) << c.setup;
        EXPECT_EQ(TasColdGetWidth(), c.width) << c.setup;
        EXPECT_EQ(TasColdGetHeight(), c.height) << c.setup;
    }
}

TEST_F(ColdDrawing, FormIsReadOnceWhileGroupAndNameStay)
{
    PageBitmap page(816, 1056);
    const std::string name = form("kept.frm", "move(1, 1)\nbox(1, 1, 1, 1, \"s100\")\n");
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    ASSERT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    std::filesystem::remove(dir.str(name));
    ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
    EXPECT_TRUE(ui.message_boxes().empty());
    // Another name closes it and reads anew: the missing file is an error box now.
    ui.answer_message_box(IDOK);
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
    EXPECT_EQ(page.ink(), QRect(288, 288, 96, 96));
}

TEST_F(ColdDrawing, FormfeedsBetweenMarksStartOneSheetAndTrailingOnesNone)
{
    const std::string name = form("feeds.frm",
        "orientation(\"portrait\")\npapersize(\"letter\")\nbox(1, 1, 1, 1, \"s100\")\nformfeed()\nformfeed()\n"
        "formfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\nformfeed()\n");
    EXPECT_EQ(print(name), 1);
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
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(painted_area.right, 850);
    EXPECT_EQ(painted_area.bottom, 1100);
}

TEST_F(ColdDrawing, PassOneDrawsBoxesOnlyAndPassTwoSkipsFrontSideBoxes)
{
    const std::string name = form("passes.frm", "box(1, 1, 1, 1, \"s100\")\nmove(5, 1)\ntext(\"WWW\")\n");
    EXPECT_EQ(print(name, 1), 1);
    ASSERT_EQ(record.sheets, 1);
    QImage sheet = record.images[0];
    EXPECT_EQ(sheet.pixel(150, 150) & 0xFFFFFF, 0u);
    bool text_ink = false;
    for (int x = 100; x < 200; ++x)
        text_ink = text_ink || (sheet.pixel(x, 495) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_FALSE(text_ink);

    record = PrintRecord {};
    EXPECT_EQ(print(name, 2), 1);
    sheet = record.images[0];
    EXPECT_EQ(sheet.pixel(150, 150) & 0xFFFFFF, 0xFFFFFFu);
    text_ink = false;
    for (int x = 100; x < 200; ++x)
        text_ink = text_ink || (sheet.pixel(x, 495) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_TRUE(text_ink);
}

} // namespace
