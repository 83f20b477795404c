// Scanner preference values: both layouts built, loaded and applied to the scanner options
// of the stand-in server, and a chosen preference put into effect on the scripted TWAIN
// source (whose log shows what the driver settings set) or the server's scanner.
#include "scan_fixture.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "client/scan/taswscan/scanner_pref_values.h"
#include "outside/kelsvr/server/server.h"
#include "platform/win/constants.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using ScannerPrefValues = ScanTest;

// Asks the server instead of any client state, so a test sees what was really stored. A failed
// request is reported with the option's name and the test goes on.
std::string option_value(const char* option)
{
    std::string name = option, value;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'S', &name, &value}), 0u) << option;
    return value;
}

// Sends the preference with request 5: its values as text, and a file with the driver settings.
// The strings are passed by address, hence the local copies. Each call overwrites the same
// pref.ini, and the caller has to check the returned error word.
ErrorWord store_preference(std::string id, const std::string& value, const std::string& file_text, const TempDir& dir)
{
    const std::string file = dir.str("pref.ini");
    write_file(file, file_text);
    std::string path = file, description = "Desk", text = value;
    return api_send(KelGetServerKel(), 5, {&id, 'S', &path, &description, &text});
}

TEST_F(ScannerPrefValues, ServerValuesLoadInBothLayouts)
{
    struct Case {
        const char* value;
        ServerScannerPrefValues loaded;
    };
    // In the first value N gives false, 1 0 1 the next three flags, and the ten numbers after
    // "unix" the options. The number after those (0 here, 1 in the second value) is not loaded,
    // and the last word is the blank limit.
    const Case cases[] = {
        {"N 1 0 1  unix 2 1 1 2 0 0 0 0 1 1 0 1500", {false, true, false, true, {2, 1, 1, 2, 0, 0, 0, 0, 1, 1}, "1500"}},
        // The earlier layout, without "unix": word 5 is the first option's number.
        {"S 0 1 0 3 1 1 2 0 0 0 0 1 1 1 2000", {true, false, true, false, {3, 1, 1, 2, 0, 0, 0, 0, 1, 1}, "2000"}},
        // Words missing at the end leave the defaults.
        {"N 1 1", {false, true, true, false, {}, "1500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(load_server_scanner_pref(c.value), c.loaded);
    }
}

TEST_F(ScannerPrefValues, BuildersAndLoadersRoundTripEveryField)
{
    // The second set uses ten different numbers, one of them with two digits, so options that
    // changed places would show.
    const ServerScannerPrefValues servers[] = {
        {false, true, false, true, {2, 1, 1, 2, 0, 0, 0, 0, 1, 1}, "1500"},
        {true, false, true, false, {9, 8, 7, 6, 5, 4, 3, 2, 1, 10}, "3000"},
    };
    for (const ServerScannerPrefValues& values : servers) {
        std::string value;
        ASSERT_EQ(build_server_scanner_pref(values, value), 0u);
        EXPECT_EQ(load_server_scanner_pref(value), values) << value;
    }
    std::string spelled;
    ASSERT_EQ(build_server_scanner_pref(servers[0], spelled), 0u);
    // A round trip would also pass if builder and loader shared the same mistake. The exact
    // spelling, with two spaces before "unix" and a 0 before the limit, rules that out.
    EXPECT_EQ(spelled, "N 1 0 1  unix 2 1 1 2 0 0 0 0 1 1 0 1500");

    // The second label has spaces and ends in a number; the loader must not take that 3 for one of
    // the option places that follow it.
    const LocalScannerPrefValues locals[] = {
        {false, false, "Fast_Scan_3", false, "1600", true, 2},
        {true, true, "Fast Scan 3", true, "500", false, -1},
    };
    for (const LocalScannerPrefValues& values : locals) {
        std::string value;
        ASSERT_EQ(build_local_scanner_pref(values, value), 0u);
        EXPECT_EQ(load_local_scanner_pref(value), values) << value;
    }
    ASSERT_EQ(build_local_scanner_pref(locals[0], spelled), 0u);
    EXPECT_EQ(spelled, "N 0 Fast_Scan_3 0 0 0 0 0 0 0 0 0 0 0 1600 1 2");
}

TEST_F(ScannerPrefValues, AValueLongerThanTheRecordIsRefusedNotCut)
{
    LocalScannerPrefValues local {false, true, std::string(40, 'L'), true, "1500", true, 10};
    // A marker for the output: a refused value must leave the string alone. It is passed to both
    // local calls and the server call, so the last check covers all three.
    std::string value = "untouched";
    EXPECT_EQ(KelErrNo(build_local_scanner_pref(local, value)), 1) << "40 + 34 characters";
    EXPECT_EQ(value, "untouched");
    local.label = std::string(41, 'L');
    EXPECT_EQ(KelErrNo(build_local_scanner_pref(local, value)), 1);
    ServerScannerPrefValues server;
    // Five digits are refused as well, where the four-digit limits of the round trip pass.
    server.blank_limit = "15000";
    EXPECT_EQ(KelErrNo(build_server_scanner_pref(server, value)), 1);
    EXPECT_EQ(value, "untouched");
}

TEST_F(ScannerPrefValues, LocalValuesSetTheScannerOptions)
{
    struct Case {
        const char* name;
        const char* value;
        ScanPrefReader reader;
        // "Display on Scan", "DiscardBackIfBlank", "BlankLimit", "DuplexRetainBinding"
        std::array<const char*, 4> options;
    };
    // In "display on" the 1 after N turns the display on, the last place before the limit (1) sets
    // the discard flag, 1600 is the limit, and the 0 after it turns the binding option off. On is
    // stored as "*", off as an empty text.
    const Case cases[] = {
        {"batch", "N 0 Fast_Scan_3 0 0 0 0 0 0 0 0 0 0 0 1600 1 2", ScanPrefReader::batch, {"", "", "1600", "*"}},
        {"a label of three words", "N 0 Fast Scan 3 0 0 0 0 0 0 0 0 0 0 0 1600 1 2", ScanPrefReader::batch,
            {"", "", "1600", "*"}},
        {"display on", "N 1 Fast_Scan_3 0 0 0 0 0 0 0 0 0 0 1 1600 0 2", ScanPrefReader::template_scan,
            {"*", "*", "1600", ""}},
        // One option place: the batch reader takes it as the discard flag, the template
        // reader finds no flag and no limit.
        {"one place, batch", "N 1 Fast_Scan_3 1", ScanPrefReader::batch, {"*", "*", "999", "kept"}},
        {"one place, template", "N 1 Fast_Scan_3 1", ScanPrefReader::template_scan, {"*", "kept", "999", "kept"}},
        // No blank limit: the template reader stops there.
        {"template without a limit", "N 0 Fast_Scan_3 0 0 0 0 0 0 0 0 0 0 1", ScanPrefReader::template_scan,
            {"", "*", "999", "kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These values mark options that were not written: "kept" or "999" afterwards means that
        // the reader stopped before that option. They are set again for each case, because the
        // options stay on the server between cases.
        set_option("Display on Scan", "kept");
        set_option("DiscardBackIfBlank", "kept");
        set_option("BlankLimit", "999");
        set_option("DuplexRetainBinding", "kept");
        apply_local_scanner_pref(c.value, c.reader);
        EXPECT_EQ(option_value("Display on Scan"), c.options[0]);
        EXPECT_EQ(option_value("DiscardBackIfBlank"), c.options[1]);
        EXPECT_EQ(option_value("BlankLimit"), c.options[2]);
        EXPECT_EQ(option_value("DuplexRetainBinding"), c.options[3]);
    }
}

TEST_F(ScannerPrefValues, NoChoiceAndTheCurrentSettingsSendNothing)
{
    // Logging in has already sent requests, so the trace must be emptied for the check below to
    // mean anything.
    clear_trace();
    for (const char* choice : {"", " (Current)"})
        EXPECT_EQ(put_scanner_pref_into_effect(nullptr, choice, ScanPrefReader::batch), 0u) << choice;
    EXPECT_TRUE(requests().empty());
}

TEST_F(ScannerPrefValues, ALocalPreferenceReachesTheDriverAndItsFileIsGone)
{
    // The source starts at a resolution of 200 and the preference's file asks for 150, so a 150 in
    // the log can only come from that file.
    script("cap ICAP_XRESOLUTION onevalue FIX32 200\nflatbed 1 40 20 100 grid\n");
    ASSERT_EQ(store_preference("DESK-1", "N 1 Fast_Scan_3 0 0 0 0 0 0 0 0 0 0 1 2200 1 0",
                  "[Fast_Scan_3]\nScanType=2\nUSEOEM=0\n4376=7,150\n", dir),
        0u);
    EXPECT_EQ(put_scanner_pref_into_effect(nullptr, "DESK-1", ScanPrefReader::batch), 0u);
    EXPECT_THAT(script_log(), HasSubstr("ICAP_XRESOLUTION onevalue FIX32 150\n"));
    EXPECT_EQ(option_value("BlankLimit"), "2200");
    EXPECT_EQ(option_value("Display on Scan"), "*");
    // Loading needs the settings in a file on the client. The search goes by content, so a
    // leftover copy is found under whatever name it was given.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "tmp"))
        if (entry.is_regular_file()) {
            EXPECT_THAT(read_file(entry.path()), Not(HasSubstr("4376=7,150"))) << entry.path();
        }
}

TEST_F(ScannerPrefValues, AFailedFetchLoadsTheDriversDefaultsAndIsShown)
{
    script("cap ICAP_XRESOLUTION onevalue FIX32 200\nflatbed 1 40 20 100 grid\n");
    // The driver's defaults: its section of the client settings file in the Windows folder.
    write_file(dir.path() / "win" / "TRELM.INI", "[Fast_Scan_3]\n4376=7,300\n");
    struct Case {
        const char* id;
        std::optional<int> scripted; // the answer of request 78, else the server's own
        const char* caption;
        const char* text;
    };
    // The first id was not stored, so the server's own answer, error 105, comes back. In the
    // second case the server is told to answer 261; its message text is not compared.
    const Case cases[] = {
        {"NOSUCH", std::nullopt, "Error", "The chosen scanner setting no longer exists. Choose another setting."},
        {"DESK-2", 261, "Error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.scripted) {
            kelsvr::RequestScript refuse;
            // The error number sits in the upper 16 bits of the error word, which is where
            // KelErrNo finds the 261 again.
            refuse.error = static_cast<ErrorWord>(*c.scripted) << 16;
            server->server().script(78, refuse);
        }
        // The list of boxes grows over the cases, so the check is for exactly one more than before
        // the call.
        const std::size_t shown = ui.message_boxes().size();
        ui.answer_message_box(win::IDOK);
        const ErrorWord error = put_scanner_pref_into_effect(nullptr, c.id, ScanPrefReader::template_scan);
        EXPECT_EQ(KelErrNo(error), c.scripted.value_or(105));
        ASSERT_EQ(ui.message_boxes().size(), shown + 1);
        EXPECT_EQ(ui.message_boxes().back().request.caption, c.caption);
        if (c.text) {
            EXPECT_EQ(ui.message_boxes().back().request.text, c.text);
        }
        // 300 stands in TRELM.INI, while the script starts at 200: after a failed fetch the
        // driver's section is loaded instead of leaving the source as it was.
        EXPECT_THAT(script_log(), HasSubstr("ICAP_XRESOLUTION onevalue FIX32 300\n")) << "the driver's defaults";
        // Without this the second case could pass on the line that the first one logged.
        fs::remove(dir.str("source.script.log"));
    }
}

TEST_F(ScannerPrefValues, OnTheServersScannerTheStoredValueIsApplied)
{
    use_server_scanner();
    // The value is in the server's layout, with "unix", and the settings file is empty: on this
    // scanner the test looks at the options alone. The 1 after N turns the display on and 1700
    // becomes the blank limit.
    ASSERT_EQ(store_preference("SERVER-1", "N 1 0 0  unix 0 0 0 0 0 0 0 0 0 0 0 1700", "", dir), 0u);
    EXPECT_EQ(put_scanner_pref_into_effect(nullptr, "SERVER-1", ScanPrefReader::batch), 0u);
    EXPECT_EQ(option_value("Display on Scan"), "*");
    EXPECT_EQ(option_value("BlankLimit"), "1700");
}

} // namespace
