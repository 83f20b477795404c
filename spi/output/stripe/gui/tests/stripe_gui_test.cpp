// stripe_print_gui run in-process through the window layer's driver, with the real
// stripe_print installed as $OMRA/bin/stripe_print and a file printer in the catalogue.
#include "spi/output/stripe/gui/stripe_gui.h"
#include "spi/output/stripe/gui/stripe_gui_ids.h"

#include "api/core/services/setup_env.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/profile_folders.h"
#include "platform/print/job_log.h"
#include "platform/print/tests/print_fixture.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/qt/qt_view.h"
#include "stripe_print_gui.rc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace win;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// A directory iterator gives its entries in no fixed order, so the names are sorted and
// ElementsAre can compare them by position. Folders count as entries too.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the whole program in this process. A test first queues steps (ui.then) and answers for the
// dialogs and message boxes, then calls run(), which works through them in its message loop and
// gives the exit code. What the driver recorded is checked afterwards.
class StripePrintGui : public testing::Test {
protected:
    StripePrintGui()
        : keltmp_("KELTMP", world_.dir().str("tmp").c_str())
        , settings_("SETTINGS", world_.dir().str("settings").c_str())
        , common_("XDG_CONFIG_DIRS", world_.dir().str("common").c_str())
        , queue_("KELQUEUE_PATH", world_.dir().str("queue").c_str())
    {
        fs::create_directories(tmp());
        fs::permissions(tmp(), fs::perms::owner_all);
        fs::create_directories(world_.dir().path() / "common");
        fs::create_directories(world_.dir().path() / "omra" / "bin");
        profile_folders_reset();
        reset_process_state();
        // The program under test is the built stripe_print, linked at the path where the front end
        // looks for it below OMRA.
        fs::create_symlink(STRIPE_PRINT_PATH, program());
        laser_ = world_.folder("laser");
        world_.system_catalogue(
            "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + laser_ + "\n");
        // LOGFILE lets the tests read the log from log.txt in the world's folder. Some tests write
        // this file again with other text.
        trelm_ini("[Environment]\nKELTMP=" + tmp() + "\nLOGFILE=" + world_.dir().str("log.txt") + "\n");
    }
    ~StripePrintGui() override
    {
        // The destructor body runs before the members are destroyed, so these resets still see the
        // environment overlays.
        reset_process_state();
        profile_folders_reset();
    }
    // Several tests start the program more than once in one process. Without this call between the
    // runs, the next start would find the settings state of the one before.
    static void reset_process_state()
    {
        zun_clearenv();
        setup_env_reset();
        temp_name_reset();
        stripe_print_gui_reset();
    }
    void trelm_ini(const std::string& text)
    {
        // The path is asked for at each call, so it follows the settings folders that the overlays
        // name. The file is replaced whole, not added to.
        const std::string path = KelGetINIPathAppend(2, "trelm.ini").value_or("");
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, text);
    }
    std::string tmp() const { return world_.dir().str("tmp"); }
    std::string program() const { return world_.dir().str("omra") + "/bin/stripe_print"; }
    std::string csv(const std::string& name, std::string_view text = "alpha,beta\ngamma\n")
    {
        const std::string path = world_.dir().str(name);
        // The name may hold folders of its own, which are made first.
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, text);
        return path;
    }
    HWND dialog() const { return ui.dialog(DIALOG_PRINT_INDEX_PAGE); }
    // Types the path, presses Print and then Done.
    void print_then_done(const std::string& typed)
    {
        // The step runs later, inside run(), so the text is captured by value: a caller may pass a
        // temporary such as records + "   ".
        ui.then([this, typed] {
            ui.type(dialog(), IDC_CSV_FILE, typed);
            ui.click(dialog(), IDC_PRINT_INDEX);
        });
        // Done carries IDCANCEL and ends the dialog. Without this step the message loop would have
        // nothing to end it.
        ui.then([this] { ui.click(dialog(), IDCANCEL); });
    }
    // An answer for the print dialog: true accepts it with the device set here, while an answer of
    // false stands for Cancel.
    static std::function<bool(PRINTDLG&)> choose(const std::string& printer)
    {
        return [printer](PRINTDLG& request) {
            EXPECT_THAT(request.printers, testing::Contains(printer));
            // Both bits must be set, so the dialog offers neither page numbers nor a selection;
            // other flags are left open.
            EXPECT_EQ(request.Flags & (PD_NOPAGENUMS | PD_NOSELECTION), PD_NOPAGENUMS | PD_NOSELECTION);
            request.device = printer;
            return true;
        };
    }
    std::vector<std::string> boxes() const
    {
        // The driver keeps its records for the whole test, so after a second run the list holds
        // the boxes of both.
        std::vector<std::string> shown;
        for (const MessageBoxRecord& box : ui.message_boxes())
            shown.push_back(box.request.caption + ": " + box.request.text);
        return shown;
    }
    int run() { return stripe_print_gui_main(&stripe_print_gui_resources); }

    // Declared first because the overlays below take their paths from it; it is therefore also
    // destroyed after them.
    PrintWorld world_;
    ScopedProcessEnv keltmp_;
    ScopedProcessEnv settings_;
    ScopedProcessEnv common_;
    ScopedProcessEnv queue_;
    std::string laser_;
    TestDriver ui;
};

TEST_F(StripePrintGui, TrailingBlanksAreCutAndTheProgramLiesBelowBin)
{
    EXPECT_EQ(cut_trailing_blanks("/data/my records.csv  \t "), "/data/my records.csv");
    EXPECT_EQ(cut_trailing_blanks("   "), "");
    EXPECT_EQ(cut_trailing_blanks(" lead"), " lead");
    EXPECT_EQ(stripe_print_program("/opt/kelora/"), "/opt/kelora/bin/stripe_print");
}

TEST_F(StripePrintGui, DialogHoldsItsControlsAndFillsTheHiddenMainWindow)
{
    ui.then([this] {
        HWND index = dialog();
        EXPECT_EQ(GetWindowText(index), "Generate Index Pages");
        EXPECT_EQ(ui.text(index, IDC_BROWSE_CSV), "&Browse...");
        EXPECT_EQ(ui.text(index, IDC_PRINT_INDEX), "&Print");
        EXPECT_EQ(ui.text(index, IDCANCEL), "Done");
        EXPECT_EQ(ui.text(index, IDC_CSV_FILE), "");
        HWND main = ui.window("STRIPE_PRINT_GUI", "STRIPE_PRINT_GUI");
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_TRUE(IsWindowVisible(index));
        EXPECT_EQ(GetParent(index), main);
        // Resizing the main window must resize the dialog with it. A client rectangle starts at 0,
        // 0, so its right and bottom are the width and height compared below.
        SetWindowPos(main, nullptr, 0, 0, 500, 300, SWP_NOZORDER);
        RECT client;
        RECT box;
        GetClientRect(main, &client);
        GetWindowRect(index, &box);
        EXPECT_EQ(box.right - box.left, client.right);
        EXPECT_EQ(box.bottom - box.top, client.bottom);
        // This click opens the file dialog, which takes the answer queued below. The next step
        // then finds the chosen path in the edit box.
        ui.click(index, IDC_BROWSE_CSV);
    });
    ui.answer_file_dialog(world_.dir().str("chosen.csv"));
    ui.then([this] {
        EXPECT_EQ(ui.text(dialog(), IDC_CSV_FILE), world_.dir().str("chosen.csv"));
        ui.click(dialog(), IDCANCEL);
    });
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(ui.file_dialogs().size(), 1u);
    // The filter holds null characters, so its length is given: 9 + 1 for the label and 5 + 1 for
    // the pattern make 16. Without it the string would end after "CSV files".
    EXPECT_EQ(ui.file_dialogs()[0].lpstrFilter, std::string("CSV files\0*.csv\0", 16));
    EXPECT_EQ(ui.file_dialogs()[0].nMaxFile, 256u);
    EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(StripePrintGui, PrintRefusesAMissingOrUnreadableDataFile)
{
    // A path through a file: no folder to open it in.
    const std::string beneath_a_file = csv("plain.csv") + "/inner.csv";
    // Four blanks are cut to an empty text, so they get the same message as no text at all.
    const std::string cases[][2] = {
        {"", "Error: Please specify a data file"},
        {"    ", "Error: Please specify a data file"},
        {world_.dir().str("missing.csv"), "Error: Cannot open file"},
        {beneath_a_file, "Error: Cannot open file"},
    };
    // Counts the boxes of the earlier runs, so that shown is the index of the box the current run
    // adds.
    std::size_t shown = 0;
    for (const auto& [typed, message] : cases) {
        print_then_done(typed);
        ui.answer_message_box(IDOK);
        EXPECT_EQ(run(), 0) << typed;
        ASSERT_EQ(boxes().size(), shown + 1) << typed;
        EXPECT_EQ(boxes()[shown++], message) << typed;
        EXPECT_THAT(files_in(laser_), IsEmpty());
        reset_process_state();
    }
}

TEST_F(StripePrintGui, CancelledPrintDialogRunsNothingAndShowsNothing)
{
    const std::string records = csv("records.csv");
    // False is the user's Cancel, so the run must end without a message of success or failure.
    ui.answer_print_dialog([](PRINTDLG&) { return false; });
    print_then_done(records);
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(boxes(), IsEmpty());
    EXPECT_THAT(files_in(laser_), IsEmpty());
    EXPECT_THAT(files_in(tmp()), IsEmpty()) << "no output files were made";
}

TEST_F(StripePrintGui, PathWithBlanksAndQuotesReachesStripePrintWhole)
{
    // Typed with trailing blanks; the blanks and quotes inside belong to the path.
    const std::string records = csv("index \"data\" 'q'/my records.csv", "alpha,beta\ngamma\n");
    // The three blanks added to the path below must be gone before the file is opened, while those
    // inside stay.
    ui.answer_print_dialog(choose("Laser"));
    print_then_done(records + "   ");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(boxes(), ElementsAre("Successful: Indexing pages have been submitted for printing"))
        << read_file(world_.dir().str("log.txt"));
    // One raw file for two CSV records: both pages go out in a single job.
    ASSERT_THAT(files_in(laser_), ElementsAre("job00001.raw", "jobs.log"));
    // The printer's job log names the job by the CSV path stripe_print was given.
    EXPECT_THAT(read_file(print::job_log_path(laser_)), HasSubstr("document [" + records + "]"));
    const std::string job = read_file(laser_ + "/job00001.raw");
    // The form prints upper(field), so alpha in the file appears as ALPHA. GAMMA comes from the
    // second record.
    EXPECT_THAT(job, HasSubstr("ALPHA"));
    EXPECT_THAT(job, HasSubstr("GAMMA"));
    EXPECT_THAT(files_in(tmp()), IsEmpty()) << "the output files of a run that worked are deleted";
}

TEST_F(StripePrintGui, RefusedFileShowsTheExitCodeAndKeepsTheOutput)
{
    // stripe_print looks for "csv" anywhere in the path, so the file is refused only as long as
    // the folders above it do not hold those letters either.
    const std::string report = csv("report.txt");
    ui.answer_print_dialog(choose("Laser"));
    print_then_done(report);
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(boxes(), ElementsAre("Error: Program failed with error code [1]"));
    EXPECT_THAT(files_in(laser_), IsEmpty());
    // stripe_print's messages stay in the temporary folder, and the log names the files.
    const std::vector<std::string> kept = files_in(tmp());
    ASSERT_EQ(kept.size(), 2u);
    std::string messages;
    // The two files are joined before the comparison. One of them is empty, so the result is the
    // same whichever name sorts first.
    for (const std::string& name : kept) {
        EXPECT_TRUE(name.starts_with("~pb")) << name;
        messages += read_file(tmp() + "/" + name);
        EXPECT_THAT(read_file(world_.dir().str("log.txt")), HasSubstr(tmp() + "/" + name));
    }
    EXPECT_EQ(messages, "datafile [" + report + "] not csv file\n");
}

TEST_F(StripePrintGui, EachStartFailureShowsItsBoxAndEndsWithOne)
{
    // Holds the overlay that takes OMRA away. It lives outside the cases so that the loop can lift
    // it again before the next one.
    std::optional<ScopedProcessEnv> no_omra;
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"settings", [this] { trelm_ini("[Environment]\n" + std::string(300, 'K') + "=1\n"); },
            "Could not setup environment from trelm.ini"},
        {"omra", [&] { no_omra.emplace("OMRA", nullptr); }, "OMRA environment is not set"},
        {"program", [this] { fs::remove(program()); },
            "Cannot find barcode printing program [" + program() + "]"},
    };
    std::size_t shown = 0;
    for (const Case& c : cases) {
        // Does nothing in the first two rounds. In the third it brings OMRA back, so that the run
        // gets as far as looking for the program.
        no_omra.reset();
        c.arrange();
        ui.answer_message_box(IDOK);
        EXPECT_EQ(run(), 1) << c.name;
        ASSERT_EQ(ui.message_boxes().size(), shown + 1) << c.name;
        EXPECT_EQ(ui.message_boxes()[shown].request.text, c.message);
        EXPECT_EQ(ui.message_boxes()[shown++].request.caption, "Error");
        reset_process_state();
        // Puts a loadable file in place of the one the first case spoiled; otherwise the later
        // cases would stop at the settings.
        trelm_ini("[Environment]\nKELTMP=" + tmp() + "\n");
    }
    // The last case removed the link, and the starts below must get past the check for the
    // program.
    fs::create_symlink(STRIPE_PRINT_PATH, program());

    // The window class taken already, and a module without the dialog.
    WNDCLASS taken;
    // A class of the same name registered here first makes the program's own registration fail.
    taken.lpfnWndProc = DefWindowProc;
    taken.lpszClassName = "STRIPE_PRINT_GUI";
    ASSERT_NE(RegisterClass(taken), 0);
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run(), 1);
    // The name must be free again, or the next start would fail at the class and not at the
    // dialog.
    ASSERT_TRUE(UnregisterClass("STRIPE_PRINT_GUI", nullptr));
    reset_process_state();
    static const ResourceModule no_dialogs {"none", {}, {}, {}, {}, {}, {}, {}};
    ui.answer_message_box(IDOK);
    EXPECT_EQ(stripe_print_gui_main(&no_dialogs), 1);
    // Three boxes came from the loop and two from the starts above, which makes five.
    ASSERT_EQ(ui.message_boxes().size(), shown + 2);
    EXPECT_EQ(ui.message_boxes()[shown].request.text, "Error registering window ");
    EXPECT_EQ(ui.message_boxes()[shown + 1].request.text, "Can't create DIALOG_PRINT_INDEX_PAGE");
    EXPECT_EQ(ui.message_boxes()[shown + 1].request.type & MB_ICONWARNING, MB_ICONWARNING);
    EXPECT_THROW(ui.window("STRIPE_PRINT_GUI"), DriverError) << "the main window went with the failure";
    // The class is free again for the next start.
    reset_process_state();
    // A normal start that gets to the print dialog shows that neither failure left the window
    // class registered.
    print_then_done(csv("records.csv"));
    ui.answer_print_dialog([](PRINTDLG&) { return false; });
    EXPECT_EQ(run(), 0);
}

TEST_F(StripePrintGui, DialogScreenshot)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform when the application object is made, so the variable is set before
    // this call.
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    const std::string path = std::string(KELORA_BINARY_DIR) + "/spi/output/stripe/gui/generate_index_pages.png";
    // An old picture is removed first, so the size check at the end can only be met by one that
    // this run wrote.
    std::filesystem::remove(path);
    ui.then([&] {
        ui.type(dialog(), IDC_CSV_FILE, "/data/index/records.csv");
    });
    ui.then([&] {
        // The typed path has to be in the Qt widgets before the picture is taken.
        view.sync();
        ui.screenshot(dialog(), path);
        ui.click(dialog(), IDCANCEL);
    });
    EXPECT_EQ(run(), 0);
    // file_size throws when the file is missing, so this also fails if no picture was written.
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

} // namespace
