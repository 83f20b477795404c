/*
 * Sends bytes straight to a printer through the spooler calls, with no DC and no drawing, and
 * checks that they arrive unchanged. A handle from OpenPrinterA carries one or more documents,
 * each framed by StartDocPrinterA and EndDocPrinter with page calls around the writes. The tests
 * cover a folder printer with its log, the errors for calls out of order or made to fail on
 * purpose, and a local IPP printer that must receive everything as a single job.
 */
#include "ipp_printer.h"
#include "platform/print/job_log.h"
#include "platform/print/raw_printing.h"
#include "print_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace win;

namespace {

// No resolution or paper is given, since raw bytes are never rendered into sheets.
std::string file_catalogue(const std::string& folder)
{
    return "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\n";
}

// A write that succeeds but takes fewer bytes than offered counts as a failure too.
bool write_all(HANDLE printer, std::string_view bytes)
{
    DWORD written = 0;
    return WritePrinter(printer, bytes.data(), static_cast<DWORD>(bytes.size()), &written)
        && written == bytes.size();
}

TEST(RawPrinting, FilePrinterKeepsEachDocumentAsOneFileAndLogsItsBytes)
{
    PrintWorld world;
    const std::string folder = world.folder("out");
    world.system_catalogue(file_catalogue(folder));
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA("Laser", &printer, nullptr));
    // Both documents go through the same handle, which shows that ending one leaves it ready for
    // the next.
    for (const std::string_view data : {std::string_view("\033E first\f"), std::string_view("second")}) {
        const DOC_INFO_1 document {"report.pcl", "", "RAW"};
        ASSERT_GT(StartDocPrinterA(printer, 1, &document), 0u);
        ASSERT_TRUE(StartPagePrinter(printer));
        // Split in two so that the second write must append to the first: 3 + 6 bytes make the 9
        // in the log, 3 + 3 the 6.
        ASSERT_TRUE(write_all(printer, data.substr(0, 3)));
        ASSERT_TRUE(write_all(printer, data.substr(3)));
        ASSERT_TRUE(EndPagePrinter(printer));
        ASSERT_TRUE(EndDocPrinter(printer));
    }
    ClosePrinter(printer);
    EXPECT_EQ(read_file(folder + "/job00001.raw"), "\033E first\f");
    EXPECT_EQ(read_file(folder + "/job00002.raw"), "second");
    const std::string log = read_file(print::job_log_path(folder));
    EXPECT_THAT(log, testing::HasSubstr("job 1 printer [Laser] document [report.pcl] type [RAW] bytes 9 done"));
    EXPECT_THAT(log, testing::HasSubstr("job 2 printer [Laser] document [report.pcl] type [RAW] bytes 6 done"));
}

TEST(RawPrinting, CallsOutOfOrderAndInjectedFailuresReportTheirErrors)
{
    PrintWorld world;
    const std::string folder = world.folder("out");
    world.system_catalogue(file_catalogue(folder));
    HANDLE printer = nullptr;
    EXPECT_FALSE(OpenPrinterA("Nobody", &printer, nullptr));
    EXPECT_EQ(GetLastError(), 1801u);
    ASSERT_TRUE(OpenPrinterA("Laser", &printer, nullptr));
    EXPECT_FALSE(StartPagePrinter(printer));
    EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
    const DOC_INFO_1 emf {"x", "", "EMF"};
    // Only the data type differs from the document accepted below, and the refusal leaves the
    // handle usable.
    EXPECT_EQ(StartDocPrinterA(printer, 1, &emf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATATYPE);

    const DOC_INFO_1 document {"x", "", "RAW"};
    raw_printing_fail_next(RawPrintCall::start_doc, 5);
    EXPECT_EQ(StartDocPrinterA(printer, 1, &document), 0u);
    EXPECT_EQ(GetLastError(), 5u);
    ASSERT_GT(StartDocPrinterA(printer, 1, &document), 0u) << "the hook fails one call only";
    raw_printing_fail_next(RawPrintCall::write, ERROR_HANDLE_DISK_FULL);
    // The injected failure does not end the document: the same write goes through straight after
    // it.
    EXPECT_FALSE(write_all(printer, "abc"));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_DISK_FULL);
    EXPECT_TRUE(write_all(printer, "abc"));
    raw_printing_fail_next(RawPrintCall::end_doc, 6);
    EXPECT_FALSE(EndDocPrinter(printer));
    // The failed end left the document open, so a second call can still finish it.
    EXPECT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
    raw_printing_reset();
}

TEST(RawPrinting, CupsPrinterGetsOneJobWithTheBytesUnchanged)
{
    PrintWorld world;
    // The test printer types an octet stream by its first bytes and refuses one it cannot
    // type, so the raw bytes here are PostScript.
    IppPrinter ipp(world.dir().str("ipp"), "application/octet-stream,application/postscript");
    if (!ipp.running())
        GTEST_SKIP() << "the IPP test printer did not start on this machine";
    world.system_catalogue("[Devices]\nNet=cups,ipp:\n[Printer Net]\nkind=cups\nuri=" + ipp.uri() + "\n");
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA("Net", &printer, nullptr));
    const DOC_INFO_1 document {"raw job", "", "RAW"};
    ASSERT_GT(StartDocPrinterA(printer, 1, &document), 0u) << world.log();
    ASSERT_TRUE(StartPagePrinter(printer));
    const std::string page1 = "%!PS-Adobe-3.0\n(page one) show showpage\n";
    // Much longer than the first page, and plain filler, as the type is told from the opening
    // bytes.
    const std::string page2(5000, 'x');
    ASSERT_TRUE(write_all(printer, page1));
    ASSERT_TRUE(EndPagePrinter(printer));
    ASSERT_TRUE(StartPagePrinter(printer));
    ASSERT_TRUE(write_all(printer, page2));
    ASSERT_TRUE(EndPagePrinter(printer));
    ASSERT_TRUE(EndDocPrinter(printer)) << world.log();
    ClosePrinter(printer);
    // The printer has to end before its files are read, or the job file might not be complete yet.
    ipp.stop();
    const auto files = ipp.job_files();
    ASSERT_EQ(files.size(), 1u) << world.log();
    // The page calls add no bytes of their own: the file is the two writes joined, nothing between
    // them.
    EXPECT_EQ(read_file(ipp.spool() + "/" + files[0]), page1 + page2);
}

} // namespace
