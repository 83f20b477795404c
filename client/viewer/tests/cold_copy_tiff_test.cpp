// The request headers come before any Qt header, whose keyword macros would read their field
// names as keywords.
#include "api/core/requests/api_send.h"

#include "api/core/services/errors.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/clipboard.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace win;

const std::string form_head = "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Commands made by hand, as the form engine hands them on; their words live for the test
// program, since a command only views them.
std::vector<CFD> commands(std::initializer_list<std::initializer_list<std::string>> lines)
{
    static std::deque<std::string> words_kept;
    std::vector<CFD> out;
    for (const auto& words : lines) {
        CFD command;
        command.argument_count = static_cast<std::int32_t>(words.size());
        std::size_t i = 0;
        for (const std::string& w : words)
            command.arguments[i++] = words_kept.emplace_back(w);
        command.flags = form_command_flags(*words.begin());
        out.push_back(command);
    }
    return out;
}

// Fifty data lines "Lnn" followed by the column digits, so that a column shows its number.
std::string report_lines()
{
    std::string text;
    for (int i = 1; i <= 50; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "L%02d%s\n", i, "4567890123456789012345");
        text += line;
    }
    return text;
}

// A host whose windows have pictures that GetDC draws on, as a view's do.
class PaintingDriver : public TestDriver {
public:
    HDC window_dc(HWND window) override { return surfaces.get_dc(window); }
    void release_dc(HWND window, HDC dc) override { surfaces.release_dc(window, dc); }
    WindowSurfaces surfaces;
};

class ColdCopyTiff : public ::testing::Test {
protected:
    void SetUp() override
    {
        cold_draw_reset_all();
        device_resolution_reset();
        set_device_dpi(96, 96);
        set_active_page_state(nullptr);
        zun_putenv("KELTMP=" + dir.str());
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        KelFormOpen(&form_);
        // The copy uses the device kind of the last bound context: a screen bitmap here.
        screen = CreateCompatibleDC(nullptr);
        ASSERT_EQ(TasColdDrawInit(dir.str(), "", "", nullptr, screen, 100, 816, 1056, 'C', 0), 1);
    }
    void TearDown() override
    {
        KelFormClose(form_);
        cold_draw_reset_all();
        DeleteDC(screen);
        set_active_page_state(nullptr);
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
    std::string log_text() const { return read_text(dir.str("log.txt")); }

    // Runs hand-made commands through the copy back end over the zone; the text written.
    std::string copy(const std::vector<CFD>& list, double top, double left, double width,
        double height, char page_type = 'C', const std::string& data_path = {})
    {
        cold_state_reset();
        cold_state().page_type = page_type;
        ColdCopyContext context;
        context.data_path = data_path;
        context.top = top;
        context.left = left;
        context.width = width;
        context.height = height;
        const std::string out = dir.str("hand.txt");
        context.output = std::fopen(out.c_str(), "wb");
        KelFormSetUserData(form_, &context);
        for (const CFD& command : list)
            EXPECT_EQ(cold_copy_cb(form_, &command), 0);
        KelFormSetUserData(form_, nullptr);
        std::fclose(context.output);
        return read_text(out);
    }

    std::string clipboard() const { return GetClipboardText().value_or("<none>"); }

    PaintingDriver ui;
    TempDir dir;
    KelForm* form_ = nullptr;
    HDC screen = nullptr;
};

// ---- Text copy ----

TEST_F(ColdCopyTiff, CopyStartsEveryRunWithALineFeed)
{
    // 10 characters and 6 lines per inch: a line at y is in the zone by y - 1/12.
    const std::string text = copy(commands({
                                      {"move", "1", "1"},
                                      {"text", "AB"},
                                      {"text", "CD"},
                                      {"move", "2", "1"},
                                      {"text", "EF"},
                                      {"itext", "3", "1", "GH"},
                                      {"text", "IJ"},
                                      {"move", "4", "1"}, // no character follows: no line
                                      {"move", "5", "1"},
                                      {"text", "KL"},
                                  }),
        0, 0, 8, 10);
    EXPECT_EQ(text, "\nABCD\nEF\nGHIJ\nKL");
}

TEST_F(ColdCopyTiff, CopyTakesCharactersWhoseCentreIsInTheZone)
{
    // 8 characters and 8 lines per inch from (1, 1): centres 1.0625, 1.1875, 1.3125 ...; the
    // line's middle at 0.9375. Zones with edges exactly on B's and E's centres, or on the
    // line's middle, take them.
    struct Case {
        double top, left, width, height;
        const char* expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 1.1875, 0.375, 5, "\nBCDE"},
        {0.9375, 1.1875, 0.375, 5, "\nBCDE"},
        {0, 0, 8, 0.9375, "\nABCDEF"},
        {0.9376, 0, 8, 5, ""},
        {0, 1.19, 0.37, 5, "\nCD"},
        {0, 2, 1, 5, ""},
        // Huge and non-numeric zones copy nothing harmful.
        {0, -1e300, infinity, infinity, "\nABCDEF"},
        {std::numeric_limits<double>::quiet_NaN(), 0, 8, 5, ""},
    };
    for (const Case& c : cases) {
        const std::string text = copy(
            commands({{"cpi", "8"}, {"lpi", "8"}, {"move", "1", "1"}, {"text", "ABCDEF"}}), c.top,
            c.left, c.width, c.height);
        EXPECT_EQ(text, c.expected) << c.top << " " << c.left << " " << c.width;
    }
    // The position moves on by the whole text even where nothing was copied.
    copy(commands({{"cpi", "8"}, {"move", "1", "1"}, {"text", "ABCDEF"}}), 0, 3, 1, 5);
    EXPECT_DOUBLE_EQ(cold_state().x, 1.75);
}

TEST_F(ColdCopyTiff, ProportionalTextIsCopiedOnlyThroughItext)
{
    // Proportional widths are measured on the screen context of the active page's view.
    const HWND view = CreateWindowEx(0, "Static", "view", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
        nullptr, nullptr, nullptr);
    PageState page;
    page.graphics_view = view;
    const auto list = commands({
        {"typeface", "helvetica"},
        {"move", "1", "1"},
        {"text", "Total"},
        {"itext", "2", "1", "Total"},
    });
    EXPECT_EQ(copy(list, 0, 0, 8, 10), "");
    set_active_page_state(&page);
    EXPECT_EQ(copy(list, 0, 0, 8, 10), "\nTotal");
    // The zone cuts by each character's left edge: a zone starting at x = 1 holds "T".
    EXPECT_EQ(copy(list, 0, 1, 0.0001, 10), "\nT");
    set_active_page_state(nullptr);
    DestroyWindow(view);
}

TEST_F(ColdCopyTiff, PrintCopiesTheZonesLinesAndColumns)
{
    const std::string path = data("report.txt", report_lines());
    const std::string text = copy(commands({{"move", "1", "1"}, {"print", "1", "50"}}), 2, 1.5, 1, 1, 'C', path);
    std::string expected;
    for (int i = 8; i <= 13; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%02d4567890\n", i);
        expected += line;
    }
    // Columns 7 to 16 of "Lnn4567890123...": the column digits 7890123456.
    std::string columns;
    for (int i = 8; i <= 13; ++i)
        columns += std::string(report_lines().substr(static_cast<std::size_t>(i - 1) * 26 + 6, 10)) + "\n";
    EXPECT_EQ(text, columns);
    EXPECT_EQ(columns.substr(0, 11), "7890123456\n");
    // A type F page has no page data to fall back on; nor does a zone above the lines copy.
    EXPECT_EQ(copy(commands({{"move", "1", "1"}, {"print", "1", "50"}}), 2, 1.5, 1, 1, 'F', path), "");
    EXPECT_EQ(copy(commands({{"move", "1", "1"}, {"print", "1", "50"}}), 0, 1.5, 1, 0.5, 'C', path), "");
    // A missing file is logged.
    EXPECT_EQ(copy(commands({{"print", "1", "5"}}), 0, 0, 9, 9, 'C', dir.str("gone.txt")), "");
    EXPECT_NE(log_text().find("Can't open data file [" + dir.str("gone.txt") + "] to read."), std::string::npos);
}

TEST_F(ColdCopyTiff, CopyThroughTheFormWritesTheCallersFile)
{
    const std::string path = data("report.txt", report_lines());
    // A fixed-pitch report: its data pages printed at (1, 1) under a heading.
    const std::string name = "report.frm";
    write_text(dir.str(name),
        "formtype(\"Report\")\ndatatype(\"A\", 0, 10, 6, 0, 0, \"\", , )\nply(\"Report#1\", , 1, 8, 0, \"\", \"\")\n"
        "move(1, 1)\nprint(1, 50)\nmove(0.5, 1)\ntext(\"HEADING\")\n");
    const std::string out = dir.str("zone.txt");
    ASSERT_EQ(TasColdCopyData(nullptr, dir.str(), name, path, 2, 1.5, 1, 1, 'C', out, 0), 1);
    std::string columns;
    for (int i = 8; i <= 13; ++i)
        columns += report_lines().substr(static_cast<std::size_t>(i - 1) * 26 + 6, 10) + "\n";
    EXPECT_EQ(read_text(out), columns);
    // The heading's line only.
    ASSERT_EQ(TasColdCopyData(nullptr, dir.str(), name, path, 0.3, 0, 8.5, 0.3, 'C', out, 0), 1);
    EXPECT_EQ(read_text(out), "\nHEADING");
    // The same through the registered forward (no status word; empty name: clipboard).
    TasRegisterColdCopyFunc(cold_copy_forward);
    std::string forward_out = out;
    EXPECT_EQ(IcoldCopyData(nullptr, dir.str(), name, path, 0.3f, 0, 8.5f, 0.3f, 'C', forward_out), 1);
    EXPECT_EQ(read_text(out), "\nHEADING");
    std::string to_clipboard;
    EXPECT_EQ(IcoldCopyData(nullptr, dir.str(), name, path, 0.3f, 0, 8.5f, 0.3f, 'C', to_clipboard), 1);
    EXPECT_EQ(clipboard(), "\r\nHEADING");
    registries_reset();
}

TEST_F(ColdCopyTiff, MappedPageCopiesTheZoneOfEveryFormPage)
{
    const std::string name = form("three.frm",
        "move(1, 1)\ntext(\"ONE\")\nformfeed()\nmove(1, 1)\ntext(\"TWO\")\nformfeed()\n"
        "move(1, 1)\ntext(\"THREE\")\nmove(5, 1)\ntext(\"OUTSIDE\")\n");
    const std::string out = dir.str("zone.txt");
    ASSERT_EQ(TasColdCopyData(nullptr, dir.str(), name, "", 0.5, 0, 8, 1, 'M', out, 0), 1);
    EXPECT_EQ(read_text(out), "\nONE\nTWO\nTHREE");
}

TEST_F(ColdCopyTiff, WholeFileGoesToTheClipboardWithoutItsSetUpRecord)
{
    const std::string path = data("page.txt", "\x1b%-12345X@PJL cpi=12\nFIRST\r\nSECOND\nTHIRD");
    struct Case {
        double width, height;
        std::string name;
        char type;
    };
    const Case cases[] = {{0, 1, "x.frm", 'C'}, {1, 0, "x.frm", 'C'}, {1, 1, "", 'C'}};
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        CloseClipboard();
        EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), c.name, path, 1, 1, c.width, c.height, c.type, std::nullopt, 0), 1);
        EXPECT_EQ(clipboard(), "FIRST\r\nSECOND\r\nTHIRD");
    }
    // A set-up record without a line feed copies nothing; a missing file is no failure, an
    // empty path is.
    ASSERT_TRUE(OpenClipboard(nullptr));
    SetClipboardText("before");
    CloseClipboard();
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), "", data("bare.txt", "\x1b%only"), 1, 1, 0, 0, 'C', std::nullopt, 0), 1);
    EXPECT_EQ(clipboard(), "before");
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), "", dir.str("missing.txt"), 1, 1, 0, 0, 'C', std::nullopt, 0), 1);
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), "", "", 1, 1, 0, 0, 'C', std::nullopt, 0), 0);
    EXPECT_EQ(clipboard(), "before");
    // The caller's file gets the whole page as the clipboard would.
    const std::string out = dir.str("whole.txt");
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), "", path, 1, 1, 0, 0, 'C', out, 0), 1);
    EXPECT_EQ(read_text(out), "FIRST\r\nSECOND\r\nTHIRD");
}

TEST_F(ColdCopyTiff, TemporaryFileIsRemovedOnEveryPath)
{
    const std::string name = form("page.frm", "move(1, 1)\ntext(\"KEPT\")\n");
    const auto ccd_files = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.str()))
            n += entry.path().filename().string().rfind("ccd", 0) == 0;
        return n;
    };
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), name, "", 0, 0, 8, 2, 'C', std::nullopt, 0), 1);
    EXPECT_EQ(clipboard(), "\r\nKEPT");
    EXPECT_EQ(ccd_files(), 0);
    // An output that cannot be opened: logged, 0, nothing left.
    const std::string bad = dir.str("no/such/folder/out.txt");
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), name, "", 0, 0, 8, 2, 'C', bad, 0), 0);
    EXPECT_NE(log_text().find("Can't open temp file [" + bad + "] to write."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(bad));
    // A form that cannot be read: its error box, 0, nothing left.
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), "missing.frm", "", 0, 0, 8, 2, 'C', std::nullopt, 0), 0);
    EXPECT_EQ(ccd_files(), 0);
}

TEST_F(ColdCopyTiff, RenderErrorIsReportedAndTheTextSoFarDelivered)
{
    // A cell outside the grid ends the render with a form error after the first text.
    const std::string name = form("broken.frm", "move(1, 1)\ntext(\"EARLY\")\ncell(0, -1, 1)\ntext(\"LATE\")\n");
    ui.answer_message_box(IDOK);
    const std::string out = dir.str("zone.txt");
    EXPECT_EQ(TasColdCopyData(nullptr, dir.str(), name, "", 0, 0, 8, 2, 'C', out, 0), 1);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    EXPECT_EQ(read_text(out), "\nEARLY");
}

} // namespace
