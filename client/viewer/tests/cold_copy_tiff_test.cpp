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
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "api/core/services/tiff_operations.h"
#include "platform/imaging/filters.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/clipboard.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/gdi/printing.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
#include "tools/micrfont/e13b_glyphs.h"

#include <cstdio>
#include <deque>
#include <QImage>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

using namespace win;

const std::string form_head = "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string cold_copy_tiff_read_text(const std::string& path)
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
        // The kit as the display frame starts it: its source filter writes the TIFF pages.
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
    }
    void TearDown() override
    {
        TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0);
        TasPixmViewFree();
        TasPixmFree();
        tiff_operations_reset();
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
    std::string log_text() const { return cold_copy_tiff_read_text(dir.str("log.txt")); }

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
        return cold_copy_tiff_read_text(out);
    }

    std::string clipboard() const { return GetClipboardText().value_or("<none>"); }

    int to_tiff(const std::string& name, char type, const std::string& out, double dpi = 200, double zoom = 100)
    {
        return TasRoziReruToTiff(dir.str(), name, "", type, 0, dpi, zoom, out, 0);
    }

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
    EXPECT_EQ(cold_copy_tiff_read_text(out), columns);
    // The heading's line only.
    ASSERT_EQ(TasColdCopyData(nullptr, dir.str(), name, path, 0.3, 0, 8.5, 0.3, 'C', out, 0), 1);
    EXPECT_EQ(cold_copy_tiff_read_text(out), "\nHEADING");
    // The same through the registered forward (no status word; empty name: clipboard).
    TasRegisterColdCopyFunc(cold_copy_forward);
    std::string forward_out = out;
    EXPECT_EQ(IcoldCopyData(nullptr, dir.str(), name, path, 0.3f, 0, 8.5f, 0.3f, 'C', forward_out), 1);
    EXPECT_EQ(cold_copy_tiff_read_text(out), "\nHEADING");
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
    EXPECT_EQ(cold_copy_tiff_read_text(out), "\nONE\nTWO\nTHREE");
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
    EXPECT_EQ(cold_copy_tiff_read_text(out), "FIRST\r\nSECOND\r\nTHIRD");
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
    EXPECT_EQ(cold_copy_tiff_read_text(out), "\nEARLY");
}


// ---- Form to TIFF ----

// A one-bit page as rows of bytes, 1 = black, (width + 7) / 8 bytes a row.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
    bool black(int x, int y) const
    {
        return (bits[static_cast<std::size_t>(y * ((width + 7) / 8) + x / 8)] >> (7 - x % 8)) & 1;
    }
    int ink(int left, int top, int right, int bottom) const
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += black(x, y);
        return n;
    }
};

struct TiffFacts {
    std::uint32_t width = 0, length = 0;
    std::uint16_t compression = 0, photometric = 0, bits = 0;
    float x_resolution = 0, y_resolution = 0;
};

Page read_tiff(const std::string& path, TiffFacts& facts)
{
    Page page;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &facts.length);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &facts.bits);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.x_resolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.y_resolution);
    page.width = static_cast<int>(facts.width);
    page.height = static_cast<int>(facts.length);
    const std::size_t row = static_cast<std::size_t>((page.width + 7) / 8);
    page.bits.assign(row * facts.length, 0);
    for (std::uint32_t y = 0; y < facts.length; ++y)
        TIFFReadScanline(tiff, page.bits.data() + row * y, y, 0);
    TIFFClose(tiff);
    if (facts.photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : page.bits)
            b = static_cast<std::uint8_t>(~b);
    return page;
}

// The page drawn straight into a monochrome bitmap at the resolution, as the screen code does.
Page draw_straight(const std::string& group, const std::string& name, char type, double dpi)
{
    set_device_dpi(dpi, dpi);
    Page page;
    const HDC dc = CreateCompatibleDC(nullptr);
    TasColdDrawInit(group, name, "", nullptr, dc, 100, 0, 0, type, 0);
    page.width = TasColdGetWidth();
    page.height = TasColdGetHeight();
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, page.width, page.height);
    const HBITMAP old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, page.width, page.height, WHITENESS);
    if (type == 'F') {
        TasColdDrawForm(group, name, "", 1, {}, 0);
        TasColdDrawForm(group, name, "", 2, {}, 0);
    } else {
        TasColdDrawForm(group, name, "", 0, {}, 0);
    }
    const std::size_t words = static_cast<std::size_t>((page.width + 15) / 16) * 2;
    std::vector<std::uint8_t> raw(words * static_cast<std::size_t>(page.height));
    GetBitmapBits(bitmap, static_cast<LONG>(raw.size()), raw.data());
    const std::size_t row = static_cast<std::size_t>((page.width + 7) / 8);
    page.bits.assign(row * static_cast<std::size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y)
        for (std::size_t i = 0; i < row; ++i)
            page.bits[row * static_cast<std::size_t>(y) + i] = static_cast<std::uint8_t>(~raw[words * static_cast<std::size_t>(y) + i]);
    if (page.width % 8)
        for (int y = 0; y < page.height; ++y)
            page.bits[row * static_cast<std::size_t>(y) + row - 1] &= static_cast<std::uint8_t>(0xFF << (8 - page.width % 8));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    set_device_dpi(96, 96);
    return page;
}

const char* const letter_page = "move(1, 1)\ntext(\"INVOICE 1001\")\nbox(2, 1, 0.5, 3, \"s100\")\n"
                                "box(3, 1, 1, 2, \"s25\")\nmove(5, 2)\ntext(\"Total due\")\n";

TEST_F(ColdCopyTiff, LetterPageAt200DpiIsTheSamePageAsDrawnStraight)
{
    const std::string name = form("letter.frm", letter_page);
    const std::string out = dir.str("page.tif");
    ASSERT_EQ(to_tiff(name, 'C', out), 1);
    TiffFacts facts;
    const Page written = read_tiff(out, facts);
    EXPECT_EQ(facts.width, 1700u);
    EXPECT_EQ(facts.length, 2200u);
    EXPECT_EQ(facts.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(facts.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(facts.bits, 1);
    EXPECT_FLOAT_EQ(facts.x_resolution, 200);
    EXPECT_FLOAT_EQ(facts.y_resolution, 200);
    const Page straight = draw_straight(dir.str(), name, 'C', 200);
    ASSERT_EQ(straight.width, 1700);
    ASSERT_EQ(straight.height, 2200);
    EXPECT_TRUE(written.bits == straight.bits);
    // Black where the solid box is, white around it.
    EXPECT_EQ(written.ink(200, 400, 800, 500), 600 * 100);
    EXPECT_EQ(written.ink(0, 0, 150, 150), 0);
    EXPECT_GT(written.ink(200, 170, 600, 210), 0); // the heading
}

TEST_F(ColdCopyTiff, FormPageDrawsItsBoxesFirst)
{
    // The white box comes after the text it covers: drawn in stream order it would erase it.
    const std::string body = "move(1.2, 1)\ntext(\"UNDER THE BOX\")\nbox(1, 0.9, 0.4, 3, \"white\")\n";
    const std::string name = form("over.frm", body);
    const std::string out = dir.str("f.tif");
    TiffFacts facts;
    ASSERT_EQ(to_tiff(name, 'F', out), 1);
    EXPECT_GT(read_tiff(out, facts).ink(180, 200, 780, 280), 0);
    EXPECT_TRUE(read_tiff(out, facts).bits == draw_straight(dir.str(), name, 'F', 200).bits);
    ASSERT_EQ(to_tiff(name, 'C', out), 1);
    EXPECT_EQ(read_tiff(out, facts).ink(180, 200, 780, 280), 0);
}

TEST_F(ColdCopyTiff, WriterStaysLoadedUntilACallWithoutOutput)
{
    const std::string name = form("letter.frm", letter_page);
    EXPECT_FALSE(cold_tiff_writer_loaded());
    ASSERT_EQ(to_tiff(name, 'C', dir.str("a.tif")), 1);
    EXPECT_TRUE(cold_tiff_writer_loaded());
    const int loaded = imaging::kit_loaded_modules();
    ASSERT_EQ(to_tiff(name, 'C', dir.str("b.tif")), 1);
    EXPECT_EQ(imaging::kit_loaded_modules(), loaded); // the same writer
    EXPECT_EQ(TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0), 1);
    EXPECT_FALSE(cold_tiff_writer_loaded());
    EXPECT_EQ(imaging::kit_loaded_modules(), loaded - 1);
    EXPECT_EQ(TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0), 1);
    ASSERT_EQ(to_tiff(name, 'C', dir.str("c.tif")), 1);
    EXPECT_TRUE(cold_tiff_writer_loaded());
    EXPECT_EQ(cold_copy_tiff_read_text(dir.str("a.tif")), cold_copy_tiff_read_text(dir.str("c.tif")));
}

TEST_F(ColdCopyTiff, CallerSettingsComeBackOnEveryPath)
{
    const std::string name = form("letter.frm", letter_page);
    PageState mine;
    struct Case {
        std::string name;
        double zoom;
        int result;
    };
    const Case cases[] = {
        {name, 100, 1},
        {name, 1e7, 0}, // a bitmap the surface cannot make
        {name, std::numeric_limits<double>::quiet_NaN(), 0},
        {"missing.frm", 100, 0}, // a form that cannot be read
    };
    for (const Case& c : cases) {
        set_active_page_state(&mine);
        set_draw_scale(0.37);
        set_device_dpi(96, 72);
        ui.answer_message_box(IDOK);
        EXPECT_EQ(to_tiff(c.name, 'C', dir.str("r.tif"), 200, c.zoom), c.result) << c.zoom;
        EXPECT_EQ(active_page_state(), &mine);
        EXPECT_DOUBLE_EQ(get_draw_scale(), 0.37);
        EXPECT_DOUBLE_EQ(device_xdpi(), 96);
        EXPECT_DOUBLE_EQ(device_ydpi(), 72);
    }
    set_active_page_state(nullptr);
}

TEST_F(ColdCopyTiff, KelFormToTiffGivesTheSameFileOnceRegistered)
{
    const std::string name = form("letter.frm", letter_page);
    ErrorWord status = 0;
    EXPECT_EQ(KelFormToTiff(dir.str(), name, "", 'C', 0, 200, 100, dir.str("early.tif"), status), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.str("early.tif")));
    TiffFuncs functions;
    functions.form_to_tiff = cold_form_to_tiff;
    KelTiffRegister(functions);
    ASSERT_EQ(KelFormToTiff(dir.str(), name, "", 'C', 0, 200, 100, dir.str("forward.tif"), status), 1);
    ASSERT_EQ(to_tiff(name, 'C', dir.str("direct.tif")), 1);
    EXPECT_EQ(cold_copy_tiff_read_text(dir.str("forward.tif")), cold_copy_tiff_read_text(dir.str("direct.tif")));
}

// ---- Mapped page count ----

TEST_F(ColdCopyTiff, MappedPagesCountTheirFormPages)
{
    const std::string three = form("three.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\nbox(3, 3, 1, 1, \"s100\")\n");
    const std::string blank = form("blank.frm",
        "box(1, 1, 1, 1, \"s100\")\nformfeed()\nmove(1, 1)\nformfeed()\nbox(3, 3, 1, 1, \"s100\")\n");
    IFile file;
    file.page_type = 'M';
    file.form_group = dir.str();
    file.form_name = three;
    EXPECT_EQ(TasColdCountMapPages(file), 3);
    TasColdRenderViewBack(1);
    EXPECT_EQ(TasColdCountMapPages(file), 3);
    // A form page without any mark is not counted with the view-back flag set.
    file.form_name = blank;
    EXPECT_EQ(TasColdCountMapPages(file), 2);
    TasColdRenderViewBack(0);
    EXPECT_EQ(TasColdCountMapPages(file), 3);
    // A form that cannot be read counts 0 (after its error box).
    ui.answer_message_box(IDOK);
    file.form_name = "missing.frm";
    EXPECT_EQ(TasColdCountMapPages(file), 0);
    EXPECT_EQ(ui.message_boxes().size(), 1u);
}


// ---- MICR lines ----

class SheetSink : public PrintSink {
public:
    explicit SheetSink(std::vector<QImage>& sheets)
        : sheets_(sheets)
    {
    }
    int start_document(const DOCINFO&) override { return 1; }
    int end_page(const QImage& sheet, const PrintSheet&) override
    {
        sheets_.push_back(sheet);
        return 1;
    }
    int end_document() override { return 1; }
    void abort_document() override { }

private:
    std::vector<QImage>& sheets_;
};

// A cheque's MICR line of all fourteen symbols (the layout holds them as they stand), in
// the E-13B face the form names by its file.
const char* const cheque = "typeface(\"GnuMICR\", \"fixed\", \"GnuMICR.ttf\")\n"
                           "micr(0, 0, \"\", \"\", \"\", \"\", \"\", \"0123456789ABCD\", \"\", \"\")\n";

// Checks every symbol of the line on a 300 dpi page: its black box in its 1/8-inch cell
// counted back from the line's right end, 0.117 inch tall on the baseline, with the ink of
// the symbol's shape.
void expect_micr_line(const std::function<bool(int, int)>& black, const std::string& where)
{
    const std::string line = "0123456789ABCD";
    const double dpi = 300;
    // Letter page: baseline 0.1875 + 0.0625 inch above the bottom edge, the line's right end
    // 0.25 inch from the right edge, shifted 0.013 inch right.
    const int baseline = static_cast<int>(std::lround((11 - 0.25) * dpi));
    const double line_end = 8.5 + 0.013 - 0.25;
    const double step = e13b::grid_inches * dpi;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const double cell_left = (line_end - static_cast<double>(line.size() - i) * e13b::pitch_inches) * dpi;
        const int left = static_cast<int>(std::floor(cell_left));
        const int right = static_cast<int>(std::ceil(cell_left + e13b::pitch_inches * dpi));
        int top = 1 << 20, bottom = -1, first = 1 << 20, last = -1, ink = 0;
        // Search a little past the cell (the symbols stand 5 dots inside theirs): ink
        // outside the cell shows as a box past it.
        for (int y = baseline - 80; y < baseline + 20; ++y)
            for (int x = left - 3; x < right + 3; ++x)
                if (black(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    first = std::min(first, x);
                    last = std::max(last, x);
                    ++ink;
                }
        const e13b::Glyph& glyph = *e13b::find(line[i]);
        SCOPED_TRACE(where + " symbol " + std::string(1, line[i]));
        ASSERT_GT(ink, 0);
        EXPECT_GE(first, left);
        EXPECT_LT(last, right);
        EXPECT_NEAR(bottom - top + 1, 35, 1);
        EXPECT_NEAR(bottom, baseline - 1, 1);
        int columns_first = 99, columns_last = -1;
        for (std::string_view row : glyph.shape)
            for (std::size_t c = 0; c < row.size(); ++c)
                if (row[c] == '#') {
                    columns_first = std::min(columns_first, static_cast<int>(c));
                    columns_last = std::max(columns_last, static_cast<int>(c));
                }
        EXPECT_NEAR(last - first + 1, (columns_last - columns_first + 1) * step, 2);
        const double expected_ink = e13b::ink_cells(glyph) * step * step;
        EXPECT_NEAR(ink, expected_ink, expected_ink * 0.15);
    }
}

TEST_F(ColdCopyTiff, MicrLineIsPrintedInTheE13BFace)
{
    const std::string name = form("cheque.frm", cheque);
    const std::string face_file = std::string(KELORA_BINARY_DIR) + "/fonts/GnuMICR.ttf";
    ASSERT_TRUE(std::filesystem::exists(face_file));
    // Without the form's own file the face is found by its name; with it, from the file.
    for (const bool own_file : {false, true}) {
        if (own_file)
            std::filesystem::copy_file(face_file, dir.str("GnuMICR.ttf"));
        const std::string how = own_file ? "form's file" : "face name";

        std::vector<QImage> sheets;
        PrintSheet sheet;
        sheet.printable = {0, 0, 2550, 3300};
        const HDC printer = CreatePrinterDC(sheet, std::make_unique<SheetSink>(sheets));
        set_device_dpi(300, 300);
        DOCINFO doc;
        doc.lpszDocName = "cheque";
        StartDoc(printer, &doc);
        StartPage(printer);
        ASSERT_EQ(TasColdDrawInit(dir.str(), name, "", nullptr, printer, 100, 0, 0, 'C', 0), 1);
        ASSERT_EQ(TasColdDrawForm(dir.str(), name, "", 0, {}, 0), 1);
        EndPage(printer);
        EndDoc(printer);
        DeleteDC(printer);
        set_device_dpi(96, 96);
        ASSERT_EQ(sheets.size(), 1u);
        const QImage& printed = sheets[0];
        expect_micr_line([&](int x, int y) {
            return x >= 0 && y >= 0 && x < printed.width() && y < printed.height()
                && (printed.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        }, "sheet by " + how);

        const std::string out = dir.str("cheque.tif");
        ASSERT_EQ(to_tiff(name, 'C', out, 300), 1);
        TiffFacts facts;
        const Page page = read_tiff(out, facts);
        ASSERT_EQ(page.width, 2550);
        expect_micr_line([&](int x, int y) {
            return x >= 0 && y >= 0 && x < page.width && y < page.height && page.black(x, y);
        }, "TIFF by " + how);
    }
}

} // namespace
