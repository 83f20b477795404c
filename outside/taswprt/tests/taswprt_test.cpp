/*
 * Drives the print box through the window layer's test driver and checks which arguments reach a
 * recording table of printer calls. Each test queues its dialog steps first, then opens the box,
 * which blocks until a step closes it, and then prints with "last choice" arguments to see what
 * the box stored. The fixture resets the library's state around each test, so one test's copies
 * and flags don't reach the next.
 */
#include "outside/taswprt/taswprt.h"
#include "outside/taswprt/taswprt_ids.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace win;

namespace {

// A printer function table that records what reached it.
struct Recorded {
    std::vector<std::string> calls;
    std::string printer = "Laser";
    int setups = 0;
    int properties = 0;
};
// The captureless lambdas of the table find the running test's record through this pointer, so it
// must be set before a call is made.
Recorded* recorded = nullptr;

TaswprtPrinterCalls recording_calls()
{
    TaswprtPrinterCalls calls;
    calls.printer_setup = [](HWND) {
        ++recorded->setups;
        // The new name lets a test see whether the box reads the printer again after Setup.
        recorded->printer = "Colour";
        return 1;
    };
    calls.printer_properties = [](HWND) {
        ++recorded->properties;
        return 1;
    };
    calls.get_printer_name = [](std::string& out) {
        out = recorded->printer;
        return 1;
    };
    calls.print_text_file = [](HWND window, const char* path, int copies) -> ErrorWord {
        // The window is written as 1 or 0 for non-null or null, which keeps the expected lines
        // independent of handle values.
        recorded->calls.push_back("text " + std::to_string(window != nullptr) + " " + path + " " + std::to_string(copies));
        return 0;
    };
    calls.print_list = [](HWND window, int list, int copies, int annotations, int identification) -> ErrorWord {
        recorded->calls.push_back("list " + std::to_string(window != nullptr) + " " + std::to_string(list) + " "
            + std::to_string(copies) + " " + std::to_string(annotations) + " " + std::to_string(identification));
        return 0;
    };
    calls.message_text = [](const char* key) -> std::string {
        // Any other key gets an empty text, which sends the caption down its fallback to the key.
        return std::string(key) == "TITLE_PRINT" ? "Print" : "";
    };
    return calls;
}

class Taswprt : public testing::Test {
protected:
    Taswprt()
    {
        recorded = &record;
        taswprt_reset();
        // The table is local to the constructor and gone when the test runs, which works because
        // the library keeps its own copy.
        const TaswprtPrinterCalls calls = recording_calls();
        TaswprtSetPrinterCalls(&calls);
        frame = CreateWindowEx(0, "STATIC", "frame", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    }
    ~Taswprt() override
    {
        DestroyWindow(frame);
        taswprt_reset();
        recorded = nullptr;
    }

    TestDriver ui;
    Recorded record;
    HWND frame = nullptr;
};

TEST_F(Taswprt, BoxChoicesReachTheLaterPrints)
{
    ui.then([&] {
        HWND box = ui.dialog("DIALOG_PRINT_BOX");
        EXPECT_EQ(GetWindowText(box), "Print Display");
        EXPECT_EQ(ui.text(box, IDC_PB_PRINTER), "Laser");
        EXPECT_EQ(ui.text(box, IDC_PB_COPIES), "1");
        EXPECT_TRUE(ui.visible(box, IDC_PB_ANNOTATIONS));
        ui.click(box, IDC_PB_SETUP);
    });
    // This step meets the same box again, still open after Setup and now showing the new printer.
    ui.then([&] {
        HWND box = ui.dialog("DIALOG_PRINT_BOX");
        EXPECT_EQ(ui.text(box, IDC_PB_PRINTER), "Colour");
        ui.click(box, IDC_PB_PROPERTIES);
        ui.type(box, IDC_PB_COPIES, "2");
        ui.click(box, IDC_PB_ANNOTATIONS);
        ui.click(box, IDOK);
    });
    EXPECT_EQ(TasPrintBox(frame, 2, "TITLE_PRINT", "Display"), 1);
    EXPECT_EQ(record.setups, 1);
    EXPECT_EQ(record.properties, 1);

    EXPECT_EQ(TasPrintList(frame, 7, 0, -1, -1), 0u);
    EXPECT_EQ(TasPrintTextFile(frame, "report.txt", 0), 0u);
    // Values other than "the box's choice" are used as given.
    EXPECT_EQ(TasPrintList(frame, 7, 1, 0, 0), 0u);
    EXPECT_EQ(TasPrintTextFile(frame, "report.txt", 3), 0u);
    // In "list 1 7 2 1 0" the window is set, the list is 7, and the box supplied 2 copies,
    // annotations on and identification off. The third line has 1 0 0 because explicit values win
    // over the stored ones.
    EXPECT_THAT(record.calls,
        testing::ElementsAre("list 1 7 2 1 0", "text 1 report.txt 2", "list 1 7 1 0 0", "text 1 report.txt 3"));
}

TEST_F(Taswprt, CancelAnswersZeroAndKeepsTheChoices)
{
    ui.then([&] {
        HWND box = ui.dialog("DIALOG_PRINT_BOX");
        ui.type(box, IDC_PB_COPIES, "5");
        ui.click(box, IDCANCEL);
    });
    EXPECT_EQ(TasPrintBox(frame, 2, "TITLE_PRINT", "Display"), 0);
    // Copies of 0 read the stored choice, which is still the starting 1 and not the 5 typed before
    // Cancel.
    EXPECT_EQ(TasPrintTextFile(frame, "a.txt", 0), 0u);
    EXPECT_THAT(record.calls, testing::ElementsAre("text 1 a.txt 1"));
}

TEST_F(Taswprt, TextBoxOffersNoPageChoicesAndChecksCopies)
{
    ui.then([&] {
        HWND box = ui.dialog("DIALOG_PRINT_BOX");
        EXPECT_EQ(GetWindowText(box), "TITLE_PRINTRPT Scan Report");
        EXPECT_FALSE(ui.visible(box, IDC_PB_ANNOTATIONS));
        EXPECT_FALSE(ui.visible(box, IDC_PB_IDENTIFICATION));
        // 0 is below the allowed range, so OK brings up the message box and leaves the dialog open
        // for the next step.
        ui.type(box, IDC_PB_COPIES, "0");
        ui.click(box, IDOK);
    });
    ui.then([&] {
        HWND box = ui.dialog("DIALOG_PRINT_BOX");
        ui.type(box, IDC_PB_COPIES, "4");
        ui.click(box, IDOK);
    });
    // The answer is queued before the box opens, since the message box appears while TasPrintBox
    // is still running.
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasPrintBox(frame, 1, "TITLE_PRINTRPT", "Scan Report"), 1);
    EXPECT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(TasPrintList(frame, 3, 0, -1, -1), 0u);
    // The 4 copies come from the second try; both flags are 0 because a box of kind 1 stores them
    // as off.
    EXPECT_THAT(record.calls, testing::ElementsAre("list 1 3 4 0 0"));
}

TEST_F(Taswprt, NoPrinterFunctionsGiveAnErrorWord)
{
    // Null disconnects the table that the fixture connected, so both prints must fail before
    // reaching a call.
    TaswprtSetPrinterCalls(nullptr);
    EXPECT_NE(TasPrintTextFile(frame, "a.txt", 1), 0u);
    EXPECT_NE(TasPrintList(frame, 1, 1, 0, 0), 0u);
}

} // namespace
