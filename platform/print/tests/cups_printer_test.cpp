/*
 * Sends jobs through a printer DC to a CUPS-type printer and checks what comes out at the far end.
 * One test starts a local IPP printer, names its address in a private catalogue, draws three
 * sheets with GDI calls, then stops the printer and decodes the spooled raster file page by page.
 * The other has no server to reach and expects the DC to open but the job not to start.
 */
#include "ipp_printer.h"
#include "platform/print/spooler.h"
#include "platform/win/gdi/gdi.h"
#include "print_fixture.h"

#include <cups/raster.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace win;

namespace {

struct RasterPage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned dpi = 0;
    unsigned black_bytes = 0; // bytes of the first line with a black dot
};

std::vector<RasterPage> raster_pages(const std::string& path)
{
    std::vector<RasterPage> pages;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    // A stream that cannot be opened as raster skips the loop and gives no pages, just as a
    // missing file does, so the caller sees it as a wrong page count.
    while (raster && cupsRasterReadHeader2(raster, &header)) {
        RasterPage page {header.cupsWidth, header.cupsHeight, header.HWResolution[0], 0};
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        // Every line is read although only the first is counted, because the next page header
        // comes after the last line in the stream.
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine);
            // Counts whole 0xff bytes. At one bit per dot, the 24-dot bar of sheet 3 makes 3 of
            // them.
            if (y == 0)
                page.black_bytes = static_cast<unsigned>(std::count(line.begin(), line.end(), 0xff));
        }
        pages.push_back(page);
    }
    if (raster)
        cupsRasterClose(raster);
    // cupsRasterClose leaves the descriptor open, so it is closed separately.
    close(fd);
    return pages;
}

TEST(CupsPrinter, ThreeSheetJobArrivesAsOneJob)
{
    PrintWorld world;
    IppPrinter printer(world.dir().str("ipp"), "image/png,image/pwg-raster,application/octet-stream");
    // Debian's test printer sometimes fails at start ("Unable to initialize DNS-SD") when
    // the machine is busy; that says nothing of our printer layer.
    if (!printer.running())
        GTEST_SKIP() << "the IPP test printer did not start on this machine";
    world.system_catalogue("[Devices]\nNet=cups,ipp:\n[Printer Net]\nkind=cups\nuri=" + printer.uri()
        + "\nresolution=100\npaper=8.5x11\nprintable=8x10.5\noffset=0.25,0.25\n");

    HDC dc = CreateDC("", "Net", "", nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFO document;
    document.lpszDocName = "Three";
    document.lpszDatatype = "EMF";
    ASSERT_GT(StartDoc(dc, &document), 0);
    for (int sheet = 1; sheet <= 3; ++sheet) {
        ASSERT_GT(StartPage(dc), 0);
        PatBlt(dc, 0, 0, 8 * sheet, 10, BLACKNESS);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);

    // The test printer takes one document per job, so the sheets are the pages of one
    // raster document.
    printer.stop();
    const auto files = printer.job_files();
    ASSERT_EQ(files.size(), 1u) << world.log();
    EXPECT_THAT(files[0], testing::StartsWith("1-"));
    const auto pages = raster_pages(printer.spool() + "/" + files[0]);
    ASSERT_EQ(pages.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // The raster covers the printable area, not the paper: 8 x 100 = 800 dots by 10.5 x 100 =
        // 1050.
        EXPECT_EQ(pages[i].width, 800u);
        EXPECT_EQ(pages[i].height, 1050u);
        EXPECT_EQ(pages[i].dpi, 100u);
        EXPECT_EQ(pages[i].black_bytes, i + 1) << "sheet " << i + 1;
    }
}

TEST(CupsPrinter, AbsentServerMakesNoPrinter)
{
    PrintWorld world;
    world.system_catalogue("[Devices]\nNet=cups,ipp:\n[Printer Net]\nkind=cups\ndestination=office\n");
    HDC dc = CreateDC("", "Net", "", nullptr);
    ASSERT_NE(dc, nullptr) << "the catalogue's printer exists";
    DOCINFO document;
    // The catalogue entry is enough for CreateDC; the missing server shows only when a job starts.
    EXPECT_EQ(StartDoc(dc, &document), SP_ERROR);
    DeleteDC(dc);
    EXPECT_EQ(CreateDC("", "office", "", nullptr), nullptr);
}

} // namespace
