/*
 * Prints through a DC to a printer whose output is a folder, then inspects the PNG sheets and the
 * job log left there. Each test builds a private catalogue, opens the printer by name and goes
 * through StartDoc, StartPage, EndPage and EndDoc or AbortDoc in that order, or only asks for
 * device capabilities. Expected sizes follow from the catalogue's inches times its resolution.
 * Changed settings, aborted jobs, unusable folders and colour output are covered as well.
 */
#include "platform/print/file_printer.h"
#include "platform/print/spooler.h"
#include "platform/win/gdi/gdi.h"
#include "print_fixture.h"

#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace win;
namespace fs = std::filesystem;

namespace {

// The tests take their expected pixels from these values. Those that look only at files or sheet
// size pass 100 dpi, which keeps the images small.
std::string catalogue_for(const std::string& folder, int dpi = 600)
{
    return "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\nresolution="
        + std::to_string(dpi) + "\npaper=8.5x11\nprintable=8x10.5\noffset=0.25,0.25\ncolor=no\n";
}

// Sorted, because directory iteration has no fixed order and the tests compare whole lists.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A sheet that is missing or unreadable comes back as a null image of size 0 x 0, so the size
// checks fail rather than the load.
QImage sheet(const std::string& folder, int job, int number)
{
    return QImage(QString::fromStdString(folder + "/" + print::sheet_file_name(job, number)));
}

DOCINFO display_document()
{
    DOCINFO document;
    document.lpszDocName = "Document Display";
    document.lpszDatatype = "EMF";
    return document;
}

TEST(FilePrinter, TwoSheetJobGivesTwoSheetsAndALogLine)
{
    PrintWorld world;
    const std::string folder = world.folder("laser");
    world.system_catalogue(catalogue_for(folder));
    HDC dc = CreateDC("", "Laser", "", nullptr);
    ASSERT_NE(dc, nullptr);
    const DOCINFO document = display_document();
    const int job = StartDoc(dc, &document);
    ASSERT_GT(job, 0);
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);

    // Job and sheet numbers both start at 1 in a fresh folder, and the log lies beside the sheets,
    // so it shows up in every listing.
    EXPECT_THAT(files_in(folder), testing::ElementsAre("job00001-001.png", "job00001-002.png", "jobs.log"));
    for (int number = 1; number <= 2; ++number) {
        const QImage image = sheet(folder, job, number);
        // 8 x 600 = 4800 and 10.5 x 600 = 6300: the image holds the printable area without the
        // margins.
        EXPECT_EQ(image.width(), 4800);
        EXPECT_EQ(image.height(), 6300);
        EXPECT_EQ(image.depth(), 1) << "a monochrome printer prints 1-bit sheets";
        // The black square covers 0 to 99 both ways from the image's corner, so (10, 10) lies
        // inside it and (200, 200) on blank paper.
        EXPECT_EQ(qGray(image.pixel(10, 10)), 0);
        EXPECT_EQ(qGray(image.pixel(200, 200)), 255);
    }
    const std::string log = read_file(folder + "/jobs.log");
    EXPECT_THAT(log, testing::MatchesRegex(
                         "[0-9-]+ [0-9:]+ job 1 printer \\[Laser\\] document \\[Document Display\\] type \\[EMF\\] "
                         "sheets 2 done\n"));
    // The next job takes the next number.
    dc = CreateDC("", "Laser", "", nullptr);
    EXPECT_EQ(StartDoc(dc, &document), 2);
    AbortDoc(dc);
    DeleteDC(dc);
}

TEST(FilePrinter, DeviceCapsComeFromTheCatalogue)
{
    PrintWorld world;
    const std::string folder = world.folder("laser");
    world.system_catalogue(catalogue_for(folder));
    HDC dc = CreateDC("", "Laser", "", nullptr);
    ASSERT_NE(dc, nullptr);
    // Inches times 600: paper 8.5 x 11 gives 5100 x 6600, the printable 8 x 10.5 gives 4800 x
    // 6300, and the 0.25 offset gives 150.
    struct Case {
        int index;
        int value;
    } cases[] = {{LOGPIXELSX, 600}, {LOGPIXELSY, 600}, {HORZRES, 4800}, {VERTRES, 6300},
        {PHYSICALWIDTH, 5100}, {PHYSICALHEIGHT, 6600}, {PHYSICALOFFSETX, 150}, {PHYSICALOFFSETY, 150}};
    for (const Case& c : cases)
        EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;

    // Landscape settings swap the sheet; another paper keeps the margins.
    DEVMODE settings;
    // Fills settings with the printer's own values first, so that the changes below touch one or
    // two fields of a complete DEVMODE.
    ASSERT_EQ(DocumentProperties(nullptr, nullptr, "Laser", &settings, nullptr, DM_OUT_BUFFER), IDOK);
    settings.dmOrientation = DMORIENT_LANDSCAPE;
    ASSERT_EQ(ResetDC(dc, &settings), dc);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 6300);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 4800);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 6600);
    settings.dmOrientation = DMORIENT_PORTRAIT;
    settings.dmPaperSize = DMPAPER_LEGAL;
    ASSERT_EQ(ResetDC(dc, &settings), dc);
    // Legal is 14 inches high, 14 x 600 = 8400. Letter loses 6600 - 6300 = 300 to the margins, and
    // the same 300 taken off leaves 8100.
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 8100);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 8400);
    DeleteDC(dc);

    // Settings given to CreateDC must work like those given to ResetDC: landscape letter is again
    // 6300 wide.
    settings.dmPaperSize = DMPAPER_LETTER;
    settings.dmOrientation = DMORIENT_LANDSCAPE;
    dc = CreateDC("", "Laser", "", &settings);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 6300);
    DeleteDC(dc);
}

TEST(FilePrinter, ResetBetweenPagesChangesTheNextSheet)
{
    PrintWorld world;
    const std::string folder = world.folder("laser");
    world.system_catalogue(catalogue_for(folder, 100));
    HDC dc = CreateDC("", "Laser", "", nullptr);
    const DOCINFO document = display_document();
    const int job = StartDoc(dc, &document);
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    DEVMODE settings;
    DocumentProperties(nullptr, nullptr, "Laser", &settings, nullptr, DM_OUT_BUFFER);
    settings.dmOrientation = DMORIENT_LANDSCAPE;
    // The reset comes after EndPage and before the next StartPage, while the job stays open. Sheet
    // 1 is already finished and keeps 800 x 1050; sheet 2 takes the swapped size.
    ASSERT_EQ(ResetDC(dc, &settings), dc);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_EQ(sheet(folder, job, 1).size(), QSize(800, 1050));
    EXPECT_EQ(sheet(folder, job, 2).size(), QSize(1050, 800));
}

TEST(FilePrinter, AbortedJobKeepsNoSheets)
{
    PrintWorld world;
    const std::string folder = world.folder("laser");
    world.system_catalogue(catalogue_for(folder, 100));
    HDC dc = CreateDC("", "Laser", "", nullptr);
    const DOCINFO document = display_document();
    ASSERT_GT(StartDoc(dc, &document), 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    // The first sheet is on disk as soon as its page ends, so the abort has a real file to remove.
    ASSERT_EQ(files_in(folder).size(), 1u);
    // A second page is left open, so the abort also comes in the middle of a page.
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_GT(AbortDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_THAT(files_in(folder), testing::ElementsAre("jobs.log"));
    // The log line outlives the job and counts the sheets kept, not the one that had been written.
    EXPECT_THAT(read_file(folder + "/jobs.log"), testing::EndsWith("sheets 0 aborted\n"));
}

TEST(FilePrinter, FolderThatCannotBeWrittenFailsTheJob)
{
    PrintWorld world;
    write_file(world.dir().path() / "plain", "not a folder");
    // Three ways to be unusable: a plain file in place of the folder, a path below that file, and
    // a folder that does not exist, which the printer is expected not to create.
    for (const std::string& folder : {world.dir().str("plain"), world.dir().str("plain/below"), world.dir().str("missing")}) {
        SCOPED_TRACE(folder);
        world.system_catalogue(catalogue_for(folder));
        HDC dc = CreateDC("", "Laser", "", nullptr);
        ASSERT_NE(dc, nullptr);
        const DOCINFO document = display_document();
        EXPECT_EQ(StartDoc(dc, &document), SP_ERROR);
        DeleteDC(dc);
    }
}

TEST(FilePrinter, ColourSheetsOnAColourPrinter)
{
    PrintWorld world;
    const std::string folder = world.folder("colour");
    // Leaves out kind, paper and printable, so the defaults are tested too: 400 x 525 at 50 dpi is
    // 8 x 10.5 inches.
    world.system_catalogue("[Devices]\nColour=kelora,FILE:\n[Printer Colour]\nfolder=" + folder
        + "\nresolution=50\ncolor=yes\ncolormode=color\n");
    HDC dc = CreateDC("", "Colour", "", nullptr);
    const DOCINFO document = display_document();
    const int job = StartDoc(dc, &document);
    ASSERT_GT(job, 0);
    StartPage(dc);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const QImage image = sheet(folder, job, 1);
    EXPECT_EQ(image.size(), QSize(400, 525));
    EXPECT_FALSE(image.isGrayscale() && image.depth() == 1);
    EXPECT_EQ(image.depth(), 32);
}

} // namespace
