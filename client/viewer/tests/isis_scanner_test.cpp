// The ISIS scanner driver through Taswcf's forwards: a scripted kit driver for exact cases,
// and SANE's "test" backend end to end. The display frame loads the kit's scanning modules
// from where the build puts them; the stand-in server answers the blank limit.
#include "platform/imaging/tests/kit_pages.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/drivers/isis_scanner.h"
#include "client/viewer/drivers/scan_dialog_ids.h"
#include "client/viewer/drivers/scan_steps.h"
#include "client/viewer/kit/kit_start.h"
#include "platform/imaging/isis.h"
#include "platform/imaging/kit.h"
#include "outside/kelsvr/testing/test_server.h"
#include "outside/kellist/kellist.h"
#include "platform/twain/testing/sane_test_env.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "base/profile_folders.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"
#include "platform/win/controls.h"
#include "platform/win/window.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

namespace {

using imaging::IsisScript;

// Gives 0 when the file can't be opened or carries no compression tag. TIFF has no scheme numbered
// 0, so a comparison with a real scheme then fails instead of passing by accident.
std::uint16_t isis_page_compression(const std::string& path)
{
    // The deleter is TIFFClose, which unique_ptr skips for a null handle, so a failed open needs
    // no branch of its own.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    std::uint16_t compression = 0;
    if (tiff)
        TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    return compression;
}

// Builds a one-bit page for the script to hand out. With black false the raster stays as
// make_raster left it, which is what the blank page case scans. The result of make_raster is
// dereferenced unchecked, so pass sizes it accepts.
imaging::PipelinePage scripted_page(int width, int height, bool black)
{
    imaging::PipelinePage page;
    page.raster = *imaging::make_raster(imaging::PixelForm::bilevel, width, height);
    // 0xA5 is 10100101 in bits, so half the pixels are set and the rows are a pattern, not one
    // solid colour.
    if (black)
        std::fill(page.raster.bytes.begin(), page.raster.bytes.end(), 0xA5);
    // Both axes get the same word, 200 over 1, so the page has square pixels.
    page.tags[imaging::tag_x_resolution] = page.tags[imaging::tag_y_resolution] = imaging::resolution_word(200, 1);
    return page;
}

// Fixture for both the scripted and the SANE tests. SetUp puts the process-wide state back and
// makes the scripted driver current, open_frame() brings up server, login and display, and scan()
// runs one scan and unpacks its error. A test that changes what the frame loads, such as the
// module folder, does so before open_frame().
class IsisDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resets come before the zun_putenv calls below, so the test's own folders are set on
        // a cleared overlay. TearDown resets the same state again, so nothing is handed on to the
        // next test in the process.
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
        temp_names_reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        ::chmod(dir.str("tmp").c_str(), 0700);
        std::filesystem::create_directories(dir.path() / "win");
        // Temporary files and the profile both go under the test's own folder; the profile folders
        // are reset after this so that they are worked out from the new values.
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        imaging::kit_reset();
        imaging::isis_reset();
        kit_start_reset();
        isis_scanner_reset();
        imaging::isis_set_module_folder(ISIS_MODULE_FOLDER);
        script = std::make_shared<IsisScript>();
        // The starting state is paper source 3, the feeder, on a one-bit driver. The script is
        // shared with the driver made from it, so a test can change these values after the driver
        // is loaded and the next call sees them.
        script->integers = {{imaging::isis_tag_paper_source, 3}, {imaging::isis_tag_feeder_flags, 2},
            {imaging::tag_samples_per_pixel, 1}, {imaging::tag_bits_per_sample, 1}, {imaging::isis_tag_batch, 0}};
        // Value 1 is left out on purpose for the tests: positions and values then differ, and code
        // that mixes them up sets the wrong source.
        script->allowed[imaging::isis_tag_paper_source] = {{0, "Auto"}, {2, "Flat"}, {3, "ADF"}, {4, "Duplex"}};
        // The lambda captures the fixture and reads script when a driver is made, so the
        // registration must not outlive the test; isis_reset() in TearDown comes before the
        // fixture is destroyed.
        imaging::isis_register_driver("Scripted", [this] { return imaging::make_scripted_driver(script); });
        imaging::isis_set_current_driver("Scripted");
    }
    void TearDown() override
    {
        // The display goes first, while the scanner, kit and server state that it was built on is
        // still there. This runs for tests that opened no frame too.
        TasDestroyDisplay();
        display_frame_reset();
        isis_scanner_reset();
        registries_reset();
        pcscan_reset();
        show_reset();
        imaging::isis_reset();
        imaging::kit_reset();
        // Null in tests that never call open_frame(), such as the one on paper source names.
        if (server)
            server->stop();
        server_handles_reset();
        api_send_reset();
        SpiSetLocalList(0);
        env_overlay_reset();
        profile_folders_reset();
        errors_reset();
        temp_names_reset();
        temp_name_reset();
    }

    // The display frame (which loads the scanning modules) over the stand-in server.
    void open_frame(const std::string& scanner_options = "BlankLimit=0\n")
    {
        // The options land under [Options S] in the server's configuration, so each entry passed
        // in must be a whole line with its line break.
        server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "[Options S]\n" + scanner_options);
        ASSERT_EQ(server->start(), "");
        // The port is known once the server has started, and it must be in the environment before
        // the login below, which has to find the server.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        // The folder has to exist before the display is created, as the driver settings are later
        // written to TRELM.INI inside it.
        make_profile_folder();
        frame = TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 0);
        ASSERT_NE(frame, nullptr);
    }

    // Creates the parent of the path that settings_file() returns, not the file itself, so tests
    // start with no saved settings.
    static void make_profile_folder()
    {
        std::filesystem::create_directories(
            std::filesystem::path(KelGetINIPathAppend(2, "TRELM.INI").value_or("")).parent_path());
    }
    std::string settings_file() const { return KelGetINIPathAppend(2, "TRELM.INI").value_or(""); }

    // An ErrorWord taken apart: the error number, the line the driver recorded for it and the low
    // 16 bits as detail. Success leaves all three at 0.
    struct Outcome {
        int number = 0;
        int line = 0;
        int detail = 0;
    };
    // Runs one scan on the fixture's frame. The path comes back in the member file, which is kept
    // between calls, so a test that wants to know whether this scan wrote it must clear it first.
    Outcome scan(int mode, const ScanAreaItem& area = {})
    {
        const ErrorWord error = IpcscanScanFile(frame, file, mode, &area);
        Outcome outcome {KelErrNo(error), 0, static_cast<int>(error & 0xFFFF)};
        if (error) {
            const ErrorPlace place = KelErrLoc();
            EXPECT_EQ(place.file, "pixmscan");
            outcome.line = place.line;
        }
        return outcome;
    }

    win::TestDriver ui;
    // SANE, once started in the process, knows the "test" backend only (a chooser lists the
    // SANE devices too).
    SaneTestEnv sane;
    // Must stay above windir, whose initializer takes a path from it. Members are destroyed in
    // reverse, so the folder also outlives the environment entry that points into it.
    TempDir dir;
    // The kit's settings (its current driver) live in the Windows folder.
    ScopedProcessEnv windir {"WINDIR", dir.str("win").c_str()};
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::shared_ptr<IsisScript> script;
    // Null until open_frame() succeeds; a test that destroys the display has to assign the new one
    // here, because scan() uses it.
    win::HWND frame = nullptr;
    std::string file;
};

using IsisScripted = IsisDriverTest;

// Follows one set of sources through the combo box, the setter and the dialog. The driver allows
// 0, 2, 3 and 4, but with feeder flags 2 three names are shown, so shown position 1 is value 3 and
// not the second supported value, 2.
TEST_F(IsisScripted, PaperSourcesAreListedNamedAndChosenByPosition)
{
    open_frame();
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_ISIS);
    EXPECT_EQ(IpcscanLoadScannerName(frame), 0);
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_loaded);
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    EXPECT_EQ(name, "Scripted");
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_can_duplex, nullptr), 1) << "value 4 is supported";
    // The list has seven fixed slots; 255 marks the unused ones.
    EXPECT_EQ(isis_supported_sources(), (SupportedSourceList {0, 2, 3, 4, 255, 255, 255}));

    const win::HWND combo = win::CreateWindowEx(0, "COMBOBOX", "", win::WS_CHILD | win::CBS_DROPDOWNLIST, 0, 0, 100,
        100, frame, nullptr, nullptr, nullptr);
    EXPECT_EQ(IpcscanScannerOptions(combo, scanner_option_fill_scan_types, nullptr), 2) << "the feeder flags";
    std::vector<std::string> shown;
    for (int i = 0; i < static_cast<int>(win::SendMessage(combo, win::CB_GETCOUNT, 0, 0)); ++i)
        shown.push_back(win::ComboBox_GetLBText(combo, i));
    EXPECT_EQ(shown, (std::vector<std::string> {"Flatbed", "Feeder (Front Only)", "Feeder (Front Back)"}));
    // The current source is 3, and the shown list stands for values 2, 3, 4, so the selection is
    // position 1.
    EXPECT_EQ(win::SendMessage(combo, win::CB_GETCURSEL, 0, 0), 1);

    // Moves the driver off the feeder first; otherwise the 3 expected below would already be there
    // and the setter would prove nothing.
    script->integers[imaging::isis_tag_paper_source] = 2;
    EXPECT_EQ(IpcscanSetScanType(1), 0);
    EXPECT_EQ(script->integers[imaging::isis_tag_paper_source], 3);
    EXPECT_EQ(ini_get_int("Scripted", "Tag1300", 0, settings_file()), 3) << "saved in the driver settings file";
    // Past the supported sources: nothing is read beyond the list, nothing set.
    for (int choice : {6, 7, 100, -5}) {
        // The choices are the last of the seven slots, the first past them, one far out and a
        // negative. The answer is still 0, so the caller can't tell from it that nothing was set.
        EXPECT_EQ(IpcscanSetScanType(choice), 0);
        EXPECT_EQ(script->integers[imaging::isis_tag_paper_source], 3) << choice;
    }

    // The Scanning Options dialog lists the same names and sets the chosen position.
    script->integers[imaging::isis_tag_paper_source] = 4;
    // The step is queued before the call that opens the dialog, because that call does not return
    // until the dialog closes. The steps_left() check at the end shows that it really ran.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANOPT");
        EXPECT_EQ(ui.items(dialog, IDC_SCANOPT_LIST),
            (std::vector<std::string> {"Flatbed", "Feeder (Front Only)", "Feeder (Front Back)"}));
        // Source 4 was set just above and is the third shown name, position 2. Picking position 1
        // must then bring the driver back to 3.
        EXPECT_EQ(ui.selection(dialog, IDC_SCANOPT_LIST), 2);
        ui.pick(dialog, IDC_SCANOPT_LIST, 1);
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_dialog, nullptr), 0);
    EXPECT_EQ(script->integers[imaging::isis_tag_paper_source], 3);
    EXPECT_EQ(ui.steps_left(), 0u);
}

// Calls the naming function directly with made-up lists, so it needs no frame, server or loaded
// driver.
TEST_F(IsisScripted, PaperSourceNamesFollowTheFeederBits)
{
    struct Case {
        SupportedSourceList sources;
        std::uint32_t flags;
        std::vector<std::string> names;
    };
    // Names depend on the whole list as well as the flags. Row two has no flatbed, so the feeder
    // names lose their "Feeder" prefix, and value 0 is not listed. Row three puts the flatbed
    // first although 3 precedes 2, and its single feeder value is named without a side. A list of
    // nothing but 255 gives no names.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6}, 3,
            {"Automatic", "Transparency unit", "Flatbed", "Feeder (Front Only)", "Feeder (Front Back)",
                "Feeder (Back Front)", "Feeder (Back Only)"}},
        {{0, 3, 4, 5, 6, 255, 255}, 1, {"Front Only", "Front Back", "Back Front", "Back Only"}},
        {{3, 2, 255, 255, 255, 255, 255}, 2, {"Flatbed", "Feeder"}},
        {{255, 255, 255, 255, 255, 255, 255}, 3, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const PaperSourceEntry& entry : isis_paper_source_list(c.sources, c.flags))
            names.push_back(entry.name);
        EXPECT_EQ(names, c.names) << c.flags;
    }
}

TEST_F(IsisScripted, MoreAllowedSourcesThanTheListHoldsKeepTheFirstSeven)
{
    script->allowed[imaging::isis_tag_paper_source].clear();
    // Nine values for seven slots. Value 4 is among the first seven, which is why duplex is still
    // reported below; 9 and 8 are the ones dropped.
    for (int value : {6, 5, 4, 3, 2, 1, 0, 9, 8})
        script->allowed[imaging::isis_tag_paper_source].push_back({value, "v"});
    open_frame();
    ASSERT_EQ(IpcscanLoadScannerName(frame), 0);
    // Loading the driver may ask for allowed values too, so the record is emptied to count just
    // the reads made by the next call.
    script->messages.clear();
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_can_duplex, nullptr), 1);
    EXPECT_EQ(isis_supported_sources(), (SupportedSourceList {6, 5, 4, 3, 2, 1, 0}));
    int asked = 0;
    for (const auto& [message, tag] : script->messages)
        asked += message == imaging::isis_message_allowed_value;
    EXPECT_EQ(asked, 7) << "no value past the seventh is read";
}

TEST_F(IsisScripted, WithoutTheFirstScanningModuleNothingLoads)
{
    // Points the kit at a folder without modules. It has to happen before open_frame(), since the
    // frame is what loads them.
    imaging::isis_set_module_folder(dir.str("tmp"));
    open_frame();
    EXPECT_EQ(IpcscanLoadScannerName(frame), isis_load_failed);
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_not_loaded);
    // The chooser reports a missing entry, not a failed load: callers see two different codes for
    // the same absent module.
    EXPECT_EQ(IpcscanSelectScannerISIS(frame), isis_entry_missing);
    // Modes and operations that need a driver answer without one.
    const win::HWND combo = win::CreateWindowEx(0, "COMBOBOX", "", win::WS_CHILD, 0, 0, 10, 10, frame, nullptr,
        nullptr, nullptr);
    EXPECT_EQ(IpcscanScannerOptions(combo, scanner_option_fill_scan_types, nullptr), 0);
    EXPECT_EQ(static_cast<int>(win::SendMessage(combo, win::CB_GETCOUNT, 0, 0)), 0);
    std::string text = "kept";
    EXPECT_LT(IpcscanGetBarData(text, 0), 0);
    EXPECT_EQ(IpcscanSetScanType(2), 0);
    EXPECT_EQ(IpcscanScannerOptions(frame, 99, nullptr), -1);
    // The text is emptied even though there is no driver to ask, so a caller never reads a stale
    // source.
    EXPECT_EQ(IpcscanGetPaperSource(text), 0);
    EXPECT_EQ(text, "");
    // The scripted driver is registered and current throughout, so a count of 0 shows that loading
    // stopped before reaching it.
    EXPECT_EQ(script->initializations, 0);
    EXPECT_TRUE(ui.message_boxes().empty());
}

// Checks when a feeder source is reported as "Adf": with bit 0 of the flags set it is, whatever
// the status; with bit 16 set it depends on paper being present; with neither it is not. Sources 0
// and 2 give "Flatbed" in the rows here.
TEST_F(IsisScripted, PaperSourceTextFollowsTheFeederFlagsAndStatus)
{
    struct Case {
        std::int32_t source;
        std::int32_t flags;
        std::int32_t status;
        const char* text;
        int result;
    };
    const Case cases[] = {
        {3, 0x2, 2, "", 0}, // a feeder value, bits 16 and 0 clear
        {3, 0x3, 0, "Adf", 1}, // bit 0 set
        {0, 0x2, 0, "Flatbed", 1}, // automatic falls back to the flatbed
        {2, 0x10002, 0, "Flatbed", 1},
        {3, 0x10002, 2, "Adf", 1}, // paper present
        {4, 0x10002, 0, "", 0},
    };
    open_frame();
    for (const Case& c : cases) {
        script->integers[imaging::isis_tag_paper_source] = c.source;
        script->integers[imaging::isis_tag_feeder_flags] = c.flags;
        script->feeder_status = c.status;
        // Starts with text in the buffer, so the rows expecting an empty string show that it was
        // cleared.
        std::string text = "before";
        EXPECT_EQ(IpcscanGetPaperSource(text), c.result) << c.source << " " << c.flags;
        EXPECT_EQ(text, c.text) << c.source << " " << c.flags;
    }
    // The flags are still 0x10002 from the last row, so bit 16 makes the driver ask for the feeder
    // status and meet this fault. Reordering the rows can take that away.
    script->faults.insert({imaging::isis_message_feeder_status, -1});
    script->integers[imaging::isis_tag_paper_source] = 3;
    ui.answer_message_box(win::IDOK);
    std::string text;
    const int answer = IpcscanGetPaperSource(text);
    // On failure the int result carries a whole error word, so it has to be unpacked before it is
    // compared.
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(answer)), 236);
    EXPECT_EQ(KelErrLoc().line, 621);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ISIS Error");
}

TEST_F(IsisScripted, AnUnchangedDriverIsNeitherReloadedNorWaitedFor)
{
    open_frame();
    EXPECT_EQ(ScanMaybeLoad(frame), 0);
    EXPECT_EQ(trap_owner(), frame) << "the first load showed the wait cursor";
    EXPECT_EQ(TasIsTimeoutCursorOn(), 0);
    EXPECT_EQ(script->initializations, 1);
    // A null window is passed on purpose: had the second call shown the wait cursor, the trap
    // owner would no longer be frame.
    EXPECT_EQ(ScanMaybeLoad(nullptr), 0);
    EXPECT_EQ(script->initializations, 1);
    EXPECT_EQ(trap_owner(), frame) << "no wait cursor for the second";

    // Another current driver is loaded in its place; one that fails leaves nothing loaded.
    auto other = std::make_shared<IsisScript>(*script);
    // The copy was taken after the first load and carries its count of 1, so it is set back to 0
    // to count this driver's own attempts.
    other->initializations = 0;
    other->fail_initialize = true;
    imaging::isis_register_driver("Other", [other] { return imaging::make_scripted_driver(other); });
    imaging::isis_set_current_driver("Other");
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(ScanMaybeLoad(frame), isis_load_failed);
    EXPECT_EQ(other->initializations, 1);
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_load_failed);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ISIS Error");
    // No driver of this name is registered, so loading fails before any driver code runs. The
    // state is the same as after a failed initialization; the missing message box is the
    // difference.
    imaging::isis_set_current_driver("Nobody");
    EXPECT_EQ(ScanMaybeLoad(frame), isis_load_failed);
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_load_failed);
    EXPECT_EQ(ui.message_boxes().size(), 1u) << "a driver that cannot be loaded shows no box";
}

TEST_F(IsisScripted, TheKitsChooserPicksTheDriverThatIsLoaded)
{
    auto other = std::make_shared<IsisScript>(*script);
    imaging::isis_register_driver("Other", [other] { return imaging::make_scripted_driver(other); });
    open_frame();
    ASSERT_EQ(IpcscanLoadScannerName(frame), 0);
    std::vector<std::string> shown;
    // Queued first because the chooser is modal. The lambda writes to shown, which is compared
    // after the chooser has returned.
    ui.then([&] {
        const win::HWND dialog = ui.window(win::DIALOG_CLASS, "Select Scanner");
        shown = ui.items(dialog, 101);
        // The list is in name order, not registration order: "Scripted" was registered first but
        // stands at position 1, after "Other".
        EXPECT_EQ(ui.selection(dialog, 101), 1) << "the current driver";
        ui.pick(dialog, 101, "Other");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(IpcscanSelectScannerISIS(frame), 0);
    EXPECT_EQ(shown, (std::vector<std::string> {"Other", "Scripted", "SANE test:0", "SANE test:1"}))
        << "single drivers, then the SANE devices";
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    EXPECT_EQ(name, "Other");
    EXPECT_EQ(other->initializations, 1);

    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, "Select Scanner"), win::IDCANCEL); });
    EXPECT_EQ(IpcscanSelectScannerISIS(frame), 1) << "the chooser's answer as it stands";
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_not_loaded) << "the driver was let go before the chooser";
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(IsisScripted, PaperSizeNamesAreFoundInAnyCase)
{
    // "Letter Wide" comes before "us LeTTer" and would match too, but its code 130 is not below
    // 128, so the search has to pass over it.
    script->allowed[imaging::isis_tag_paper_size] = {{1, "A4"}, {130, "Letter Wide"}, {2, "us LeTTer"},
        {3, "LEGAL 14in"}, {4, "Tabloid"}};
    open_frame();
    std::string text;
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_letter_size, &text), 1);
    EXPECT_EQ(text, "us LeTTer") << "spelled as the driver spells it; codes of 128 and above are skipped";
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_legal_size, &text), 1);
    EXPECT_EQ(text, "LEGAL 14in");
    // The driver is already loaded, so this shows that the sizes are asked for at each query and
    // not remembered; a name not found empties the text.
    script->allowed[imaging::isis_tag_paper_size] = {{1, "A4"}};
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_letter_size, &text), 0);
    EXPECT_EQ(text, "");

    // The shift binds tighter than the or, so the key is the tag in the low 16 bits with index 128
    // in the high ones. Setting the size below writes under the bare tag, index 0.
    script->texts[imaging::isis_tag_paper_size | 128 << 16] = "A4";
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_paper_size, &text), 0);
    EXPECT_EQ(text, "A4");
    text = "B5";
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_set_paper_size, &text), 0);
    EXPECT_EQ(script->texts[imaging::isis_tag_paper_size], "B5");
    // Two words are known, with values 0 and -2; any other word, here "x", gives -1.
    for (const auto& [word, value] : std::vector<std::pair<std::string, int>> {{"darken", 0}, {"lighten", -2}, {"x", -1}}) {
        text = word;
        EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_brightness, &text), 0);
        EXPECT_EQ(script->integers[imaging::isis_tag_brightness], value);
    }
    text = "1";
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_set_duplex, &text), 0);
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_duplex_on, nullptr), 1);
    EXPECT_EQ(IpcscanScannerOptions(frame, scanner_option_barcodes, &text), 0);
    EXPECT_EQ(script->integers[imaging::isis_tag_barcode_kind], 19);
    // The driver's own settings dialog: confirmed settings are saved, cancelled ones are not.
    script->integers[imaging::isis_tag_paper_source] = 2;
    // Answer 1 is the cancelled dialog. The driver holds 2 while the file keeps the 4 saved when
    // duplex was switched on, so reading 4 shows that nothing was written. Answer 0 confirms, and
    // the 2 then reaches the file.
    script->dialog_answer = 1;
    EXPECT_EQ(IpcscanScannerSettings(frame, 0), 0);
    EXPECT_EQ(ini_get_int("Scripted", "Tag1300", 0, settings_file()), 4) << "the last save, by mode 3";
    script->dialog_answer = 0;
    EXPECT_EQ(IpcscanScannerSettings(frame, 0), 0);
    EXPECT_EQ(script->dialogs, 2);
    EXPECT_EQ(ini_get_int("Scripted", "Tag1300", 0, settings_file()), 2);
    // The index sits above the low 16 bits of the tag, and it matches the 2 passed to
    // IpcscanGetBarData. The leading zeros must survive, as the value is text.
    script->texts[imaging::isis_tag_barcode_text | 2 << 16] = "0042";
    EXPECT_EQ(IpcscanGetBarData(text, 2), 0);
    EXPECT_EQ(text, "0042");
}

TEST_F(IsisScripted, PipeTagListsFollowTheDriversImageForm)
{
    open_frame();
    script->pages.push_back(scripted_page(64, 48, true));
    EXPECT_EQ(scan(scan_single_page).number, 0);
    // Held by reference across both drivers: the list is rebuilt in place, so the later checks see
    // the colour driver's tags through the same name.
    const auto& tags = isis_pipe_tags();
    EXPECT_EQ(tags[0], 4);
    // 259 is TIFF's compression tag and the next slot holds its value, 4 for Group 4, which agrees
    // with the file checked below.
    EXPECT_EQ(tags[7], 259);
    EXPECT_EQ(tags[8], 4);
    EXPECT_TRUE(isis_pipe_text().ends_with("|PIXFPACK")) << isis_pipe_text();
    EXPECT_EQ(isis_page_compression(file), COMPRESSION_CCITTFAX4);
    TasDestroyDisplay();

    // A colour driver named "FCPA".
    auto colour = std::make_shared<IsisScript>(*script);
    // Three samples of 8 bits make it a 24-bit colour driver, where the first was one sample of 1
    // bit; the longer tag list follows from this.
    colour->integers[imaging::tag_samples_per_pixel] = 3;
    colour->integers[imaging::tag_bits_per_sample] = 8;
    imaging::isis_register_driver("FCPA", [colour] { return imaging::make_scripted_driver(colour); });
    imaging::isis_set_current_driver("FCPA");
    frame = TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 0);
    std::string text;
    // Called for its side effect of loading the new current driver, which refreshes the tag list;
    // neither the text nor the answer matters here.
    IpcscanGetPaperSource(text);
    EXPECT_EQ(tags[0], 8);
    EXPECT_EQ(tags[11], 262);
    EXPECT_EQ(tags[12], 120);
    EXPECT_EQ(tags[13], 259);
    EXPECT_EQ(tags[14], 6);
}

// Breaks one stage of a scan per row and checks the error number, the recorded line and whether a
// message box appears. The rows share one frame, so each iteration restores the script, the kit
// and the current driver before arranging its fault.
TEST_F(IsisScripted, ScanFileFaultsGiveTheirLineAndNumber)
{
    struct Case {
        const char* name;
        std::function<void(IsisScript&)> arrange;
        int mode;
        int line;
        int number;
        bool box;
    };
    const Case cases[] = {
        {"no driver", [](IsisScript&) { imaging::isis_set_current_driver("Nobody"); }, scan_single_page, 652, 236, false},
        {"pipeline", [](IsisScript&) { imaging::kit_fail_module_load("PIXFPACK"); }, scan_single_page, 668, 236, true},
        {"batch tag", [](IsisScript& s) { s.faults.insert({imaging::kit_message_integer, imaging::isis_tag_batch}); },
            scan_first_feeder_page, 685, 236, true},
        {"no paper", [](IsisScript& s) { s.feeder_status = 0; }, scan_next_feeder_page, 700, 67, false},
        {"feeder status", [](IsisScript& s) { s.faults.insert({imaging::isis_message_feeder_status, -1}); },
            scan_next_feeder_page, 697, 252, true},
        {"zone run", [](IsisScript& s) { s.fail_scan = true; }, scan_single_page, 727, 252, true},
        {"blank page", [](IsisScript& s) { s.pages.push_back(scripted_page(8, 8, false)); }, scan_first_feeder_page,
            769, 28, false},
    };
    // With a limit this high a small scripted page that gets through counts as blank. The other
    // rows fail at an earlier stage and never reach that check.
    open_frame("BlankLimit=100000\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *script = IsisScript {};
        // The script's content was replaced, not the pointer, since a driver already loaded holds
        // the same object. That wiped the tag values, so they are filled in again.
        script->integers = {{imaging::isis_tag_paper_source, 3}, {imaging::isis_tag_feeder_flags, 2},
            {imaging::tag_samples_per_pixel, 1}, {imaging::tag_bits_per_sample, 1}, {imaging::isis_tag_batch, 0}};
        script->pages.push_back(scripted_page(32, 32, true));
        imaging::kit_fail_module_load("");
        imaging::isis_set_current_driver("Scripted");
        // The driver is loaded before the fault is arranged, so the fault strikes the scan and not
        // the load.
        ASSERT_EQ(ScanMaybeLoad(frame), 0);
        const int modules = imaging::kit_loaded_modules();
        c.arrange(*script);
        // Message boxes add up over the rows, so the count is taken before the scan and compared
        // as a difference.
        const std::size_t boxes = ui.message_boxes().size();
        if (c.box)
            ui.answer_message_box(win::IDOK);
        const int pages = isis_pages_scanned();
        // Emptied so that a path found after a blank page must come from this scan.
        file.clear();
        const Outcome outcome = scan(c.mode);
        EXPECT_EQ(outcome.number, c.number);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(ui.message_boxes().size(), boxes + (c.box ? 1 : 0));
        if (c.box) {
            EXPECT_EQ(ui.message_boxes().back().request.caption, "ISIS Error");
        }
        if (c.number == 28) {
            EXPECT_FALSE(file.empty());
            EXPECT_TRUE(std::filesystem::exists(file)) << "a blank page stays, its path in the buffer";
            EXPECT_EQ(isis_pages_scanned(), pages + 1);
        }
        if (c.line == 727) {
            EXPECT_EQ(isis_pipe_text(), "PIXISG4|PIXFPACK");
            EXPECT_EQ(imaging::kit_loaded_modules(), modules) << "torn down in mode 0";
        }
        // The detail is the low word of the error, so 0xFFFF is what a -1 leaves there.
        if (c.line == 652) {
            EXPECT_EQ(outcome.detail, 0xFFFF);
        }
        // Ends the run even after a failure, so an unfinished feeder batch or pipeline doesn't
        // reach the next row.
        scan(scan_end_of_run);
    }
    imaging::kit_fail_module_load("");
    script->pages.push_back(scripted_page(8, 8, false));
    const int before = isis_pages_scanned();
    ASSERT_EQ(ScanMaybeLoad(frame), 0);
    EXPECT_EQ(scan(scan_first_feeder_page).line, 769);
    EXPECT_EQ(isis_pages_scanned(), before + 1) << "the page counter is never reset";
    scan(scan_end_of_run);
}

// The same fixture with a SANE device as the current driver, so real settings, pages and paper
// limits replace the scripted ones.
class IsisSane : public IsisDriverTest {
protected:
    void SetUp() override
    {
        IsisDriverTest::SetUp();
        // Has to follow the base SetUp, which resets the kit and makes "Scripted" current.
        imaging::isis_set_current_driver(device);
    }
    // The feeder at 100 dpi, 1 bit, from a settings file of the test's own (mode 6).
    void set_up_feeder()
    {
        // The section is named after the driver, and the file lies apart from TRELM.INI, so
        // loading it does not by itself put anything in the driver's own settings file. Call this
        // after open_frame(), as it passes frame.
        const std::string path = dir.str("scan.ini");
        const std::string section = device;
        for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>> {
                 {"Source", "Automatic Document Feeder"}, {"Mode", "Gray"}, {"Depth", "1"}, {"Resolution", "100"}})
            ASSERT_EQ(ini_write_string(section.c_str(), key, value, path), 1);
        std::string text = path;
        ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_load_settings, &text), 0);
    }

    const std::string device = std::string("SANE ") + sane_test_device;
};

TEST_F(IsisSane, FeederRunGivesGroup4PagesUntilNoPaper)
{
    open_frame();
    ASSERT_EQ(IpcscanLoadScannerName(frame), 0);
    EXPECT_EQ(isis_supported_sources()[0], 2) << "the flatbed";
    EXPECT_EQ(isis_supported_sources()[1], 3) << "the feeder";
    set_up_feeder();
    std::string text;
    ASSERT_EQ(IpcscanGetPaperSource(text), 1);
    EXPECT_EQ(text, "Adf");
    ASSERT_EQ(scan(scan_first_feeder_page).number, 0);
    int pages = 1;
    EXPECT_EQ(isis_page_compression(file), COMPRESSION_CCITTFAX4);
    // 314 pixels at 100 dpi are 3.14 inches, or about 80 mm. A different width would mean that the
    // resolution from the settings file was not applied.
    EXPECT_EQ(read_bilevel(file).width, 314) << "the test device's page at 100 dpi";
    Outcome outcome;
    // The first page was counted above, so nine more successes make ten and the following call
    // ends the loop with 67. The bound of 20 stops the loop if the feeder never reports that it is
    // empty.
    for (outcome = scan(scan_next_feeder_page); outcome.number == 0 && pages < 20; outcome = scan(scan_next_feeder_page)) {
        ++pages;
        EXPECT_EQ(isis_page_compression(file), COMPRESSION_CCITTFAX4);
    }
    EXPECT_EQ(pages, 10) << "the test device's feeder holds ten pages";
    EXPECT_EQ(outcome.number, 67);
    EXPECT_EQ(outcome.line, 700);
    EXPECT_EQ(scan(scan_end_of_run).number, 0);
    EXPECT_TRUE(ui.message_boxes().empty());
}

TEST_F(IsisSane, SettingsAreSavedAndLoadedThroughTheDriverSettingsFile)
{
    open_frame();
    set_up_feeder();
    // A null text means the driver's own settings file; a path in the text, as further down, means
    // that file instead.
    ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_save_settings, nullptr), 0);
    std::string resolution, source;
    ini_get_string(device.c_str(), "Resolution", "", resolution, 32, settings_file());
    ini_get_string(device.c_str(), "Source", "", source, 64, settings_file());
    EXPECT_EQ(resolution, "100");
    EXPECT_EQ(source, "Automatic Document Feeder");

    // Another file given by path, then the driver's own file again.
    const std::string other = dir.str("other.ini");
    std::string text = "0";
    ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_set_duplex, &text), 0);
    text = other;
    ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_save_settings, &text), 0);
    ini_get_string(device.c_str(), "Resolution", "", resolution, 32, other);
    EXPECT_EQ(resolution, "100");
    // Changes the source in the second file alone. The two files now disagree, so the source read
    // after each load tells which of them was used.
    ASSERT_EQ(ini_write_string(device.c_str(), "Source", "Flatbed", other), 1);
    ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_load_settings, &text), 0);
    // This overwrites text, which held the path until now, so a further load from the other file
    // would need it assigned again.
    ASSERT_EQ(IpcscanGetPaperSource(text), 1);
    EXPECT_EQ(text, "Flatbed");
    ASSERT_EQ(IpcscanScannerOptions(frame, scanner_option_load_settings, nullptr), 0);
    ASSERT_EQ(IpcscanGetPaperSource(text), 1);
    EXPECT_EQ(text, "Adf") << "the driver settings file still names the feeder";
}

TEST_F(IsisSane, ShownPagesOpenOneWindowAndThenFillItWithTheLiveImage)
{
    open_frame();
    set_up_feeder();
    ScanAreaItem area;
    area.display = 1;
    ASSERT_EQ(scan(scan_first_feeder_page, area).number, 0);
    ASSERT_EQ(page_window_count(), 1);
    // Kept across the later scans on purpose: they must reuse this window, so its state has to
    // show the new image without being fetched again.
    const PageState* window = last_created_page_state();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(win::GetWindowText(window->page_window), "Scanned Image");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(scan(scan_next_feeder_page, area).number, 0);
    EXPECT_EQ(page_window_count(), 1);
    // The live image is attached to the existing page state, one bit deep and at the feeder's 100
    // dpi width.
    ASSERT_TRUE(window->kit.page);
    EXPECT_EQ(window->kit.page->raster.width, 314) << "the live image";
    EXPECT_EQ(window->kit.page->raster.form, imaging::PixelForm::bilevel);
    EXPECT_EQ(scan(scan_end_of_run, area).number, 0);
    EXPECT_TRUE(ui.message_boxes().empty());
}

} // namespace
