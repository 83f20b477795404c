// The dialogs of the output library's printing through the window layer's test driver,
// against the main-server stand-in: Print Documents on its three roads and the printer
// defaults.
#include "outside/taswprt/taswprt.h"
#include "outside/taswprt/taswprt_ids.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"
#include "spi/output/keloutput/print_jobs.h"
#include "spi/output/keloutput/tests/output_fixture.h"

#include <gmock/gmock.h>

namespace {

using namespace win;

// The connected calls are plain function pointers, so their lambdas can't capture the fixture.
// They reach the running test's vector and the chosen answer through these two globals.
std::vector<std::string>* viewer_prints = nullptr;
int sheaf_answer = 0;

// Prepares a selected printer and a list with one selected page, and gives each test two places to
// look: viewer for prints that took the viewer's road, and record for the arguments of a program
// run by the sheaf road.
class PrintDialogs : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        taswprt_reset();
        viewer_prints = &viewer;
        std::filesystem::create_directories(omra + "/bin");
        // The recorder stands under the print program's name, so a print that runs it leaves its
        // arguments in record.txt instead of reaching a printer.
        std::filesystem::create_symlink(PROGRAM_RECORDER_PATH, omra + "/bin/quire_print");
        record = dir.str("record.txt");
        variables.push_back(std::make_unique<ScopedProcessEnv>("PROGRAM_RECORD", record.c_str()));
        variables.push_back(std::make_unique<ScopedProcessEnv>("KELTMP", dir.str("tmp").c_str()));
        zun_putenv("WAITFORSHEAF=1");
        std::string laser = "north!laser";
        // Print Documents shows the current printer, and print_documents expects exactly this name
        // in the box.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {'P', &laser}), 0u);
        frame = CreateWindowEx(0, "STATIC", "frame", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
            nullptr);
        const doc_t document = add_document("printed");
        list = -1;
        ASSERT_EQ(SpiListOpen(LIST_PAGES, list, 1, -1, 0), 0u);
        IPage element;
        element.docid = document.doc_docid.view();
        element.docseq = document.doc_docseq;
        element.page = add_page(document, 1, 'T', kelsvr::testing::tiff_page()).image_page;
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
        // TasPrintPageList prints the selected pages, so an element that was merely added would
        // not be printed.
        ASSERT_EQ(SpiListSelectAll(list), 0u);
    }
    void TearDown() override
    {
        DestroyWindow(frame);
        // The connected lambda writes through viewer_prints, so the calls are dropped before that
        // pointer is cleared. The environment variables are put back last, after the base fixture
        // has finished with them.
        taswprt_reset();
        viewer_prints = nullptr;
        OutputTest::TearDown();
        while (!variables.empty())
            variables.pop_back(); // the last set first, so each one puts back what it found
    }

    // Connects the viewer's printing, and the sheaf printing answer unless told not to.
    void connect(bool sheaf_printing, int answer = 0)
    {
        // With sheaf_printing false the is_sheaf_printing pointer stays null, which is a different
        // case from a connected call answering 0: the road then depends on whether the printer is
        // local.
        TaswprtPrinterCalls calls;
        calls.print_list = [](HWND, int printed, int copies, int, int) -> ErrorWord {
            viewer_prints->push_back("list " + std::to_string(printed) + " copies " + std::to_string(copies));
            return 0;
        };
        sheaf_answer = answer;
        if (sheaf_printing)
            calls.is_sheaf_printing = [] { return sheaf_answer; };
        TaswprtSetPrinterCalls(&calls);
    }

    // Opens Print Documents, types the copies and presses the button.
    ErrorWord print_documents(const char* copies, int button)
    {
        // The step has to be queued before TasPrintPageList, because that call doesn't return
        // until the dialog is closed. Null copies leave the field as the dialog filled it.
        ui.then([this, copies, button] {
            HWND dialog = ui.dialog("DIALOG_PRINT_DOCUMENTS");
            EXPECT_EQ(GetWindowText(dialog), "Print Documents");
            EXPECT_EQ(ui.text(dialog, IDC_PD_PRINTER), "north!laser");
            if (copies)
                ui.type(dialog, IDC_PD_COPIES, copies);
            ui.click(dialog, button);
        });
        return TasPrintPageList(frame, list);
    }

    // A missing record file reads as "", so an empty result means that no program was run.
    std::string recorded() const { return std::filesystem::exists(record) ? read_file(record) : ""; }

    TestDriver ui;
    HWND frame = nullptr;
    std::int16_t list = -1;
    std::string record;
    std::vector<std::string> viewer;
    std::vector<std::unique_ptr<ScopedProcessEnv>> variables;
};

TEST_F(PrintDialogs, OkPrintsAndCancelPrintsNothing)
{
    // Cancel goes first, while the record is still empty; after the OK print an empty record could
    // no longer show that Cancel printed nothing.
    connect(true, 1);
    EXPECT_EQ(print_documents("2", IDCANCEL), 0u);
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(print_documents("2", IDOK), 0u) << KelErrMsg();
    // Only the start of the file name is compared, so the rest of it may differ from run to run.
    EXPECT_THAT(recorded(), testing::HasSubstr("run\narg -p\narg -c2\narg " + dir.str("tmp") + "/~pp"));
    // The copies chosen are the printer's copies from now on.
    std::string option = "Copies", value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value}), 0u);
    EXPECT_EQ(value, "2");
    EXPECT_TRUE(viewer.empty());
}

// Each step changes what decides the road and then checks both places, so a print that went the
// wrong way, or both ways, is noticed.
TEST_F(PrintDialogs, TheRoadByPrinterAndSheafPrinting)
{
    // Not connected: a local printer takes the viewer's printing.
    connect(false);
    EXPECT_EQ(print_documents("3", IDOK), 0u);
    EXPECT_EQ(viewer, (std::vector<std::string> {"list " + std::to_string(list) + " copies 3"}));
    EXPECT_EQ(recorded(), "");
    // Connected and answering 1: the sheaf road.
    connect(true, 1);
    EXPECT_EQ(print_documents("4", IDOK), 0u);
    EXPECT_THAT(recorded(), testing::HasSubstr("arg -c4\n"));
    // The one entry is from the first print, so the viewer was not called again.
    EXPECT_EQ(viewer.size(), 1u);
    // A server printer: its one request, whose answer comes back.
    std::string option = "Local", off;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'P', &option, &off}), 0u);
    connect(false);
    // Clearing the trace makes the count below cover this print alone, without the requests of the
    // set-up and the earlier prints.
    test_server->server().trace().clear();
    // The server's error comes back as the result of TasPrintPageList, and the viewer's printing
    // is not tried in its place.
    EXPECT_EQ(print_documents(nullptr, IDOK), error_number(261));
    EXPECT_EQ(test_server->server().trace().count(146), 1);
    EXPECT_EQ(viewer.size(), 1u);
}

TEST_F(PrintDialogs, PrinterDefaultsShowAndStoreTheOptions)
{
    // The value is stored before the dialog opens, so finding it there shows that the boxes are
    // filled from the printer's options.
    std::string duplex = "Duplex", long_edge = "Long Edge";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'P', &duplex, &long_edge}), 0u);
    ui.then([this] {
        HWND dialog = ui.dialog("DIALOG_PAGE_SETUP");
        EXPECT_EQ(ui.text(dialog, IDC_PS_LABEL), "Annotation:");
        // Row n has its label at 1300 + n and its value at 1400 + n. Copies is row 2 (1302 and
        // 1402), Duplex is row 3 (1403), and the last of the 23 rows is row 22 (1322).
        EXPECT_EQ(ui.text(dialog, IDC_PS_LABEL + 2), "Copies:");
        EXPECT_EQ(ui.text(dialog, IDC_PS_LABEL + 22), "Caption:");
        EXPECT_EQ(ui.items(dialog, IDC_PS_VALUE + 3), (std::vector<std::string> {"None", "Long Edge", "Short Edge"}));
        EXPECT_EQ(ui.text(dialog, IDC_PS_VALUE + 3), "Long Edge");
        ui.type(dialog, IDC_PS_VALUE + 2, "2");
        ui.click(dialog, IDOK);
    });
    EXPECT_EQ(TasPageSetup(frame), 1);
    std::string option = "Copies", value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value}), 0u);
    EXPECT_EQ(value, "2");
    // Duplex was left alone in the dialog, so OK must have kept its value while storing the new
    // copies.
    option = "Duplex";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value}), 0u);
    EXPECT_EQ(value, "Long Edge");
    // Cancel stores nothing.
    ui.then([this] {
        // Copies is 2 from the first round; typing 5 before Cancel makes a wrongly stored value
        // visible in the last check.
        HWND dialog = ui.dialog("DIALOG_PAGE_SETUP");
        ui.type(dialog, IDC_PS_VALUE + 2, "5");
        ui.click(dialog, IDCANCEL);
    });
    EXPECT_EQ(TasPageSetup(frame), 0);
    option = "Copies";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value}), 0u);
    EXPECT_EQ(value, "2");
}

} // namespace
