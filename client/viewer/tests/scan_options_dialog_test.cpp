#include "client/viewer/drivers/scan_options_dialog.h"

#include "client/viewer/drivers/scan_dialog_ids.h"
#include "platform/win/constants.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class ScanOptionsDialog : public ::testing::Test {
protected:
    ScanOptionsDialog()
    {
        choice.fill = [this](win::HWND, win::HWND list) {
            for (const char* name : {"ADF Front/Back", "ADF Front", "Flatbed"})
                win::SendMessage(list, win::LB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name));
            if (preselect >= 0)
                win::SendMessage(list, win::LB_SETCURSEL, static_cast<win::WPARAM>(preselect));
        };
        choice.apply = [this](win::HWND, int position) { applied.push_back(position); };
    }

    win::TestDriver ui;
    ScanOptionsChoice choice;
    // Zero-based list position that fill selects; -1 leaves the list without a selection.
    int preselect = -1;
    std::vector<int> applied;
};

TEST_F(ScanOptionsDialog, OkAndDoubleClickApplyTheSelectedPositionAndEndTheDialog)
{
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANOPT");
        EXPECT_EQ(ui.items(dialog, IDC_SCANOPT_LIST),
            (std::vector<std::string> {"ADF Front/Back", "ADF Front", "Flatbed"}));
        EXPECT_EQ(ui.selection(dialog, IDC_SCANOPT_LIST), -1);
        ui.click(dialog, win::IDOK); // nothing chosen: the dialog stays
    });
    // Finding the dialog again here shows that OK without a selection left it open.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANOPT");
        EXPECT_TRUE(applied.empty());
        ui.pick(dialog, IDC_SCANOPT_LIST, 1);
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(scan_options_dialog(nullptr, choice), 0);
    EXPECT_EQ(applied, (std::vector<int> {1}));

    ui.then([&] { ui.double_pick(ui.dialog("DIALOG_SCANOPT"), IDC_SCANOPT_LIST, 2); });
    EXPECT_EQ(scan_options_dialog(nullptr, choice), 0);
    // applied keeps growing across both runs: 1 from OK, then 2 from the double click.
    EXPECT_EQ(applied, (std::vector<int> {1, 2}));
}

TEST_F(ScanOptionsDialog, CancelEndsWithoutApplyingTheDriversSelection)
{
    preselect = 2;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANOPT");
        EXPECT_EQ(ui.selection(dialog, IDC_SCANOPT_LIST), 2);
        ui.click(dialog, win::IDCANCEL);
    });
    EXPECT_EQ(scan_options_dialog(nullptr, choice), 0);
    EXPECT_TRUE(applied.empty());
    // A leftover step would mean that the dialog ended before the script did.
    EXPECT_EQ(ui.steps_left(), 0u);
}

} // namespace
