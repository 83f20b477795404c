/*
 * Checks drawing by the images it leaves behind: printed pages handed to a sink, and window paints
 * kept in a picture. The printing tests give the printer context a RecordingSink, which notes each
 * call in a Printed that the test itself holds. The window test routes a view's contexts to
 * WindowSurfaces, forces a paint and reads pixels back.
 */
#include "platform/win/driver/test_driver.h"
#include "surface.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace win;
using namespace win::testing;

struct Printed {
    std::vector<std::string> documents;
    std::vector<QImage> sheets;
    int ended = 0;
    int aborted = 0;
};

// The sink is moved into CreatePrinterDC, so the test can't ask it for results later. It writes
// through a reference instead, and the Printed must outlive it.
class RecordingSink : public PrintSink {
public:
    explicit RecordingSink(Printed& printed)
        : printed_(printed)
    {
    }
    int start_document(const DOCINFO& document) override
    {
        printed_.documents.push_back(document.lpszDocName);
        // An unusual value, so that the test can tell StartDoc passes on the sink's own result.
        return 7;
    }
    int end_page(const QImage& sheet, const PrintSheet&) override
    {
        printed_.sheets.push_back(sheet);
        return 1;
    }
    int end_document() override { return ++printed_.ended; }
    void abort_document() override { ++printed_.aborted; }

private:
    Printed& printed_;
};

PrintSheet letter_at_100_dpi()
{
    PrintSheet sheet;
    sheet.dpi_x = sheet.dpi_y = 100;
    sheet.paper_width = 850;
    sheet.paper_height = 1100;
    // Edges rather than sizes: 825 - 25 gives the 800 pixels of HORZRES, and 1075 - 25 the sheet
    // height of 1050.
    sheet.printable = {25, 25, 825, 1075};
    return sheet;
}

BOOL give_up(HDC, int)
{
    return FALSE;
}

TEST(Printing, PagesReachTheSinkAsSheetsOfThePrintableArea)
{
    Printed printed;
    const HDC printer
        = CreatePrinterDC(letter_at_100_dpi(), std::make_unique<RecordingSink>(printed));
    ASSERT_TRUE(printer);
    EXPECT_EQ(GetDeviceCaps(printer, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(printer, LOGPIXELSY), 100);
    EXPECT_EQ(GetDeviceCaps(printer, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(printer, PHYSICALWIDTH), 850);
    EXPECT_EQ(GetDeviceCaps(printer, PHYSICALOFFSETX), 25);

    EXPECT_EQ(StartPage(printer), SP_ERROR); // no document yet
    DOCINFO document;
    document.lpszDocName = "Document Display";
    EXPECT_EQ(StartDoc(printer, &document), 7);
    for (int page = 0; page < 2; ++page) {
        EXPECT_GT(StartPage(printer), 0);
        SelectObject(printer, GetStockBrush(BLACK_BRUSH));
        // The box moves with the page, to columns 0 to 49 and then 100 to 149. Pixel (10, 10) must
        // therefore be black on the first sheet and white on the second, which shows that nothing
        // carries over between pages.
        Rectangle(printer, 100 * page, 0, 100 * page + 50, 50);
        EXPECT_GT(EndPage(printer), 0);
    }
    EXPECT_GT(EndDoc(printer), 0);
    ASSERT_EQ(printed.sheets.size(), 2u);
    EXPECT_EQ(printed.documents, std::vector<std::string> {"Document Display"});
    EXPECT_EQ(printed.sheets[0].size(), QSize(800, 1050));
    EXPECT_EQ(printed.sheets[0].pixel(10, 10) & 0xFFFFFF, 0u);
    EXPECT_EQ(printed.sheets[1].pixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(printed.sheets[1].pixel(110, 10) & 0xFFFFFF, 0u);
    EXPECT_EQ(printed.ended, 1);
    DeleteDC(printer);
}

TEST(Printing, AnAbortProcedureThatGivesUpCancelsTheJob)
{
    Printed printed;
    const HDC printer
        = CreatePrinterDC(letter_at_100_dpi(), std::make_unique<RecordingSink>(printed));
    SetAbortProc(printer, give_up);
    DOCINFO document;
    StartDoc(printer, &document);
    StartPage(printer);
    // The refusal surfaces here: the sink is told to abort, the sheet is not delivered, and EndDoc
    // then finds no document to end.
    EXPECT_EQ(EndPage(printer), SP_APPABORT);
    EXPECT_EQ(printed.aborted, 1);
    EXPECT_TRUE(printed.sheets.empty());
    EXPECT_EQ(EndDoc(printer), SP_ERROR);
    DeleteDC(printer);
}

// A host whose windows paint into pictures, as a view's do.
class PaintingDriver : public TestDriver {
public:
    HDC window_dc(HWND window) override { return surfaces.get_dc(window); }
    void release_dc(HWND window, HDC dc) override { surfaces.release_dc(window, dc); }
    WindowSurfaces surfaces;
};

LRESULT PaintRed(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    const HBRUSH brush = CreateSolidBrush(red);
    // The right and bottom edges are left out, so pixels 10 to 19 turn red; the test looks at 15
    // inside and 25 outside.
    RECT box {10, 10, 20, 20};
    FillRect(dc, &box, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
}

TEST(WindowPictures, PaintingThroughTheHostDrawsIntoTheWindowsPicture)
{
    PaintingDriver ui;
    WNDCLASS view_class;
    view_class.lpfnWndProc = PaintRed;
    view_class.lpszClassName = "PaintedView";
    ASSERT_TRUE(RegisterClass(view_class));
    // A popup without border or caption has a client area as large as the window, which the
    // picture size check relies on.
    const HWND view = CreateWindowEx(0, "PaintedView", "View", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48,
        nullptr, nullptr, nullptr, nullptr);
    // UpdateWindow sends WM_PAINT at once, but only when part of the window is invalid, so this
    // must come first.
    InvalidateRect(view, nullptr, TRUE);
    UpdateWindow(view);
    const auto picture = ui.surfaces.picture(view);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(64, 48));
    EXPECT_EQ(picture->pixel(15, 15) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture->pixel(25, 25) & 0xFFFFFF, 0xFFFFFFu);
}

} // namespace
