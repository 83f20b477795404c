/*
 * Runs the display template window against a test server and checks the rules it builds, shows,
 * saves and loads. The OCR, scanner and display neighbours are replaced by callbacks that answer
 * from the fixture's members or record into them, so a test scripts a zone or scan result first
 * and then clicks. Dialog answers are queued before the click that opens the dialog, and ui.pump()
 * lets pending messages finish before results are read. Rules go to the server as lines of
 * template name, code and text. The last test feeds such lines straight to the reader, without a
 * window.
 */
#include "client/viewer/template/display_template.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/template/template_ids.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/sys/system_info.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace win;

namespace {

// Clears process-wide state around each test. The late-bound calls are replaced with an empty set
// because the ones from bind_neighbours hold a pointer to the fixture, which is gone once the test
// ends.
void reset_template_client()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
    display_frame_reset();
    registries_reset();
    TasRegisterLateBound(LateBoundCalls {});
    template_window_reset();
    TasSetDisplayTemplateWnd(nullptr);
}

// The order has to match ZoneTypeRow, because list rows are turned into codes, and codes into
// rows, by index. The callbacks below also have the count of two written out, so a third code
// needs changes there.
const char* const zone_type_codes[] = {"TXT", "DIC"};
// These are row numbers in the kinds list and must follow its order, which the first test checks
// by text. They are not the order in which rules are kept: that goes by the codes CS, DD, PD and
// SA.
enum KindRow { scan_area = 0, content_search = 1, document_description = 2, page_description = 3 };
enum ZoneTypeRow { literal_row = 0, dictionary_row = 1 };

// What the display reports as the drawn zone. In these tests a result of 1 comes with a usable
// zone, 0 leads to TMPL_NOZONE, and -1 with a width of 0.1 leads to TMPL_SMALLZONE. The sides are
// given as top, left, width and height, and rule texts use the same order.
struct ScriptedZone {
    int result = 0;
    double top = 0, left = 0, width = 0, height = 0;
};

// The stand-in server with the standard seed and an OCR device whose "Image Type" offers
// three values, "admin" logged in, the OCR zone types TXT and DIC and a scanner label
// bound, and the display's zone scripted.
class DisplayTemplate : public ::testing::Test {
protected:
    // The server must be running before its port is read, and the login needs that port in
    // KELSVR_PORT. The neighbours are bound last, but before a test can open the window, which
    // asks for the scanner label and the zone types as it opens.
    void SetUp() override
    {
        reset_template_client();
        fs::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        test_server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root"), "[Options R]\nImage Type=Bitonal\n[Choices R]\nImage Type=Grey|Bitonal|Colour\n");
        ASSERT_EQ(test_server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        owner = CreateWindowEx(0, "Static", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
            nullptr, nullptr);
        // Checked here because the next line reads the optional without a test of its own. The
        // name is needed to find the template at the server and to build the rule lines the tests
        // expect.
        ASSERT_TRUE(temporary_template_name().has_value());
        name = *temporary_template_name();
        bind_neighbours();
    }
    // The template window is cleared away before its owner is destroyed and while the server still
    // runs. The client reset comes after that, when no window is left that could use the
    // callbacks.
    void TearDown() override
    {
        template_window_reset();
        DestroyWindow(owner);
        test_server->stop();
        reset_template_client();
        log_reset();
    }

    // The callbacks capture the fixture by pointer and read its members when they are called, not
    // when they are bound. A test can therefore change zone or scan_result at any moment before
    // the click that uses it.
    void bind_neighbours()
    {
        LateBoundCalls calls;
        calls.IscanselGetScannerLabel = [this](std::string& label) {
            label = scanner_label;
            return ErrorWord {0};
        };
        calls.IocrInitZoneType = [](HWND dialog, int id) {
            for (const char* code : zone_type_codes)
                SendDlgItemMessage(dialog, id, LB_ADDSTRING, 0, to_lparam(code));
            SendDlgItemMessage(dialog, id, LB_SETCURSEL, 0);
            return 1;
        };
        // A code that is not in the list leaves the selection as it was, and the answer is still
        // 1.
        calls.IocrSetZoneType = [](HWND dialog, int id, const std::string& code) {
            for (int i = 0; i < 2; ++i)
                if (code == zone_type_codes[i])
                    SendDlgItemMessage(dialog, id, LB_SETCURSEL, static_cast<WPARAM>(i));
            return 1;
        };
        // LB_GETCURSEL answers -1 when nothing is selected. That case falls back to DIC, so the
        // index never goes outside the array.
        calls.IocrGetZoneType = [](HWND dialog, int id) {
            const LRESULT at = SendDlgItemMessage(dialog, id, LB_GETCURSEL);
            return std::string(at >= 0 && at < 2 ? zone_type_codes[at] : "DIC");
        };
        // The file is written even when scan_result holds an error, so that a test can tell
        // whether the window removes a blank page. The path is the same for every scan, and a
        // later one overwrites it.
        calls.TasScanFile = [this](HWND, std::string& file, int mode, const std::string&, int) {
            scan_modes.push_back(mode);
            file = dir.str("tmp/scanned.tif");
            std::ofstream(file) << "page";
            return scan_result;
        };
        // The window shows TR1 for this answer: the leading T is taken off before the training's
        // name is used.
        calls.TasSearchTraining = [](HWND) { return std::optional<std::string>("TTR1"); };
        // The label is changed along with the answer, so a window that asks for the scanner's
        // label again gets the same scanner as one that uses the returned text.
        calls.TasSelectScanner = [this](HWND, int) {
            scanner_label = "north!second";
            return std::optional<std::string>("north!second");
        };
        calls.IscanselIsLocalScanner = [] { return 1; };
        calls.TasScannerSetupVirtual = [this](HWND, const std::string& settings) {
            setups.push_back("virtual " + settings);
            return 1;
        };
        calls.TasScannerSetupWin = [this](HWND) {
            setups.push_back("win");
            return 1;
        };
        TasRegisterLateBound(calls);
        DisplayFuncs display;
        display.get_zone = [this](double* top, double* left, double* width, double* height) {
            *top = zone.top;
            *left = zone.left;
            *width = zone.width;
            *height = zone.height;
            return zone.result;
        };
        // Numbers go out in the stream's default form, so 1.0 is recorded as "1" and a zone being
        // reset as "0 0 0 0".
        display.set_zone = [this](double top, double left, double width, double height) {
            std::ostringstream out;
            out << top << " " << left << " " << width << " " << height;
            zones_set.push_back(out.str());
            return 1;
        };
        TasRegisterDisplay(display);
    }

    // With the flag set the call opens the window, or returns the one already open. Pumping
    // afterwards lets messages posted during the opening run before a test looks at the controls.
    HWND open()
    {
        const HWND window = show_template_window(owner, 1, "TRELM.INI");
        ui.pump();
        return window;
    }

    // The zone is set before the click because Add reads it through get_zone at that moment.
    // Afterwards the kind stays selected, so the rules list shows the rules of that kind.
    void add_zone(HWND window, KindRow kind, ZoneTypeRow type, ScriptedZone drawn)
    {
        zone = drawn;
        ui.pick(window, IDC_TMPL_KINDS, kind);
        ui.pick(window, IDC_TMPL_ZONE_TYPES, type);
        ui.click(window, IDC_TMPL_ADD);
        ui.pump();
    }

    // Adds a literal, answering the ask box with the text (nullopt: Cancel).
    void add_literal(HWND window, KindRow kind, std::optional<std::string> text)
    {
        ui.pick(window, IDC_TMPL_KINDS, kind);
        ui.pick(window, IDC_TMPL_ZONE_TYPES, literal_row);
        // Queued before the click: the ask box is modal, and a step queued after it would come too
        // late.
        answer_ask(text);
        ui.click(window, IDC_TMPL_ADD);
        ui.pump();
    }

    // The step runs later, while the ask box is open. The text is copied into it, but prompt and
    // shown are plain pointers, so the strings must live until the step has run and hold nothing
    // useful before that. If no ask box opens, the step stays queued, which is why tests check
    // steps_left().
    void answer_ask(std::optional<std::string> text, std::string* prompt = nullptr, std::string* shown = nullptr)
    {
        ui.then([this, text, prompt, shown] {
            const HWND ask = ui.dialog("DIALOG_ASK");
            if (prompt)
                *prompt = ui.text(ask, IDC_ASK_PROMPT);
            if (shown)
                *shown = ui.text(ask, IDC_ASK_ANSWER);
            if (!text) {
                ui.key(VK_ESCAPE);
                return;
            }
            ui.type(ask, IDC_ASK_ANSWER, *text);
            ui.click(ask, IDOK);
        });
    }

    // Saving ends in a message box both on success and on a refused training, and the box is
    // answered here in advance. Each call therefore adds one text to box_texts().
    void save(HWND window)
    {
        ui.answer_message_box(IDOK);
        ui.click(window, IDC_TMPL_SAVE);
        ui.pump();
    }

    // The stored template's rules file, or nothing when there is no template.
    std::optional<std::string> stored_rules(std::string* training = nullptr)
    {
        std::string template_name = name, description, rules, training_out;
        std::int16_t number = 0;
        // The server's rules come back as a file whose path is put into rules. When the request
        // fails the function returns early and leaves *training untouched, so callers can preset a
        // value to see whether it was written.
        if (api_send(KelGetServerKel(), SvrGetTemplate,
                {char(1), &template_name, &description, std::int16_t(-1), &number, &rules, &training_out})
            != 0)
            return std::nullopt;
        std::ifstream in(rules, std::ios::binary);
        std::string text {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Closed before the removal, since on Windows a file that is still open cannot normally be
        // deleted. Removing it keeps repeated calls from leaving copies behind.
        in.close();
        fs::remove(rules);
        if (training)
            *training = training_out;
        return text;
    }

    void store_rules(const std::string& text, const std::string& training = {})
    {
        // Written in binary, so the line ends reach the server exactly as the test gives them.
        const std::string path = dir.str("tmp/stored-rules.txt");
        std::ofstream(path, std::ios::binary) << text;
        std::string template_name = name, description = "Temporary template", rules = path, train = training;
        // An older template of the same name is removed first. The result is ignored because there
        // may be none to delete; the put that follows is the call that must succeed.
        api_send(KelGetServerKel(), SvrDeleteTemplate, {char(1), &template_name});
        ASSERT_EQ(api_send(KelGetServerKel(), SvrPutTemplate,
                      {char(1), &template_name, &description, std::int16_t(-1), &rules, &train}),
            0u);
    }

    // Boxes add up over the test, so a check after several steps either lists them all or looks at
    // back().
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> out;
        for (const MessageBoxRecord& box : ui.message_boxes())
            out.push_back(box.request.text);
        return out;
    }

    // Counts since the trace was last cleared. A test clears it just before the step it wants to
    // measure, otherwise requests from opening the window or from earlier saves are counted too.
    int sent(int request) const { return test_server->server().trace().count(request); }

    // Declared first so that it outlives the server, whose root folder lies inside it.
    TempDir dir;
    TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    HWND owner = nullptr;
    std::string name;
    std::string scanner_label = "north!scan1";
    ScriptedZone zone;
    std::vector<std::string> zones_set;
    std::vector<int> scan_modes;
    ErrorWord scan_result = 0;
    std::vector<std::string> setups;
};

TEST_F(DisplayTemplate, OpensEmptyWithTheDefaultImageTypeAndClosesAsDone)
{
    const HWND window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(TasGetDisplayTemplateWnd(), window);
    EXPECT_EQ(GetWindowText(window), "Display Template");
    EXPECT_EQ(ui.text(window, IDC_TMPL_SCANNER), IuResToStr('S', "north!scan1"));
    EXPECT_EQ(ui.items(window, IDC_TMPL_IMAGE_TYPE), (std::vector<std::string> {"Grey", "Bitonal", "Colour"}));
    // Row 1 is Bitonal, the value named as default in the server's option text, and not simply the
    // first choice in the list.
    EXPECT_EQ(ui.selection(window, IDC_TMPL_IMAGE_TYPE), 1);
    EXPECT_EQ(ui.items(window, IDC_TMPL_KINDS),
        (std::vector<std::string> {"Scan Area", "Content Search", "Document Description", "Page Description"}));
    EXPECT_EQ(ui.selection(window, IDC_TMPL_KINDS), 0);
    EXPECT_EQ(ui.items(window, IDC_TMPL_ZONE_TYPES), (std::vector<std::string> {"TXT", "DIC"}));
    EXPECT_TRUE(ui.items(window, IDC_TMPL_RULES).empty());
    EXPECT_EQ(ui.text(window, IDC_TMPL_TRAINING), "");
    EXPECT_TRUE(template_rules().empty());
    EXPECT_TRUE(ui.message_boxes().empty());
    EXPECT_EQ(TasIsTimeoutCursorOn(), 0);

    // Opening again focuses the same window; the flag clear closes it as Done does.
    EXPECT_EQ(show_template_window(owner, 1, "TRELM.INI"), window);
    // With the flag clear the result is null whether a window was open or not, so null is no sign
    // of failure here.
    EXPECT_EQ(show_template_window(owner, 0, "TRELM.INI"), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(TasGetDisplayTemplateWnd(), nullptr);
    EXPECT_EQ(show_template_window(owner, 0, "TRELM.INI"), nullptr);

    // Done closes it too; the rules go with it.
    const HWND again = open();
    ASSERT_NE(again, nullptr);
    // A rule is added first so that the empty list after Done shows that closing cleared it.
    // Without one the check would pass in any case.
    add_zone(again, scan_area, dictionary_row, {1, 1, 1, 2, 2});
    EXPECT_EQ(template_rules().size(), 1u);
    ui.click(again, IDCANCEL);
    ui.pump();
    EXPECT_FALSE(IsWindow(again));
    EXPECT_EQ(TasGetDisplayTemplateWnd(), nullptr);
    EXPECT_TRUE(template_rules().empty());
}

TEST_F(DisplayTemplate, ImageTypesThatCannotBeReadCloseTheWindow)
{
    test_server->server().script(SvrGetOptionChoices, kelsvr::RequestScript {{}, kelsvr::error_word(79), {}});
    ui.answer_message_box(IDOK);
    // The scripted failure hits the request for the image type choices, which the window makes
    // while it opens. The caller gets null, as if the window had never been there, and the busy
    // cursor has to be off again on this path as well.
    EXPECT_EQ(show_template_window(owner, 1, "TRELM.INI"), nullptr);
    ui.pump();
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    EXPECT_EQ(TasGetDisplayTemplateWnd(), nullptr);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 0);
}

// Rule texts are kept whole in the window and saved whole; what is read back is cut to the
// rules file's 60 characters.
TEST_F(DisplayTemplate, LongRuleTextsAreSavedWholeAndReadBackCut)
{
    // Takes the calls already bound and replaces one of them, so the other neighbours keep
    // working. This has to happen before the window is opened and the zone added.
    LateBoundCalls calls = registered_late_bound();
    const std::string lexicon(70, 'L');
    calls.IocrGetZoneType = [lexicon](HWND, int) { return lexicon; };
    TasRegisterLateBound(calls);
    HWND window = open();
    add_zone(window, document_description, dictionary_row, {1, 1, 1, 1, 1});
    const std::string whole = "1.000:1.000:1.000:1.000:" + lexicon;
    ASSERT_EQ(template_rules().size(), 1u);
    EXPECT_EQ(template_rules()[0].text, whole);
    save(window);
    EXPECT_EQ(stored_rules(), name + ":IT:Bitonal\n" + name + ":DD:" + whole + "\n");
    ui.click(window, IDCANCEL);
    ui.pump();
    window = open();
    ASSERT_EQ(template_rules().size(), 1u);
    // The four sides take 24 characters, so the cut at 60 leaves 36 of the 70 letters. The
    // shortening happens on loading only: the stored file checked above has the whole text.
    EXPECT_EQ(template_rules()[0].text, whole.substr(0, 60));
}

TEST_F(DisplayTemplate, AddMakesTheRuleTextsOfEachKind)
{
    const HWND window = open();
    ASSERT_NE(window, nullptr);
    // Sides are written with three decimals and joined by colons, so 1.5, 0.25, 2 and 3 become
    // 1.500:0.250:2.000:3.000. What follows depends on the kind: content search and page
    // description add the zone type and a number, document description the zone type alone, and a
    // scan area 0:1 whatever zone type is picked.
    add_zone(window, scan_area, dictionary_row, {1, 1.5, 0.25, 2, 3});
    add_zone(window, content_search, dictionary_row, {1, 0.125, 1, 4, 0.5});
    add_zone(window, document_description, dictionary_row, {1, 2, 2, 1, 1});
    add_zone(window, page_description, dictionary_row, {1, 3, 3, 1, 1});
    std::string prompt;
    ui.pick(window, IDC_TMPL_KINDS, content_search);
    ui.pick(window, IDC_TMPL_ZONE_TYPES, literal_row);
    answer_ask("INVOICE", &prompt);
    ui.click(window, IDC_TMPL_ADD);
    ui.pump();
    EXPECT_EQ(prompt, "Enter text to include in the Content Search:");
    add_literal(window, document_description, "Acme Ltd");
    add_literal(window, page_description, "Page 1");
    add_literal(window, page_description, std::nullopt); // cancelled: nothing added
    // Nothing may be left over: a remaining step would mean that one of the literals never brought
    // up the ask box.
    EXPECT_EQ(ui.steps_left(), 0u);

    // With TXT and Scan Area, Add asks nothing and adds nothing.
    ui.pick(window, IDC_TMPL_KINDS, scan_area);
    ui.pick(window, IDC_TMPL_ZONE_TYPES, literal_row);
    ui.click(window, IDC_TMPL_ADD);
    ui.pump();

    std::vector<std::string> made;
    for (const ZoneRule& rule : template_rules())
        made.push_back(rule.code + " " + rule.text);
    // The rules are kept by code and, within a code, in the order they were added. The scan area
    // was added first but comes last, because SA sorts after CS, DD and PD.
    EXPECT_EQ(made, (std::vector<std::string> {
                        "CS 0.125:1.000:4.000:0.500:DIC:1",
                        "CS \"INVOICE\":1",
                        "DD 2.000:2.000:1.000:1.000:DIC",
                        "DD \"Acme Ltd\"",
                        "PD 3.000:3.000:1.000:1.000:DIC:1",
                        "PD \"Page 1\":1",
                        "SA 1.500:0.250:2.000:3.000:0:1",
                    }));
    ui.pick(window, IDC_TMPL_KINDS, page_description);
    ui.pump();
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES),
        (std::vector<std::string> {"3.000:3.000:1.000:1.000:DIC:1", "\"Page 1\":1"}));
    EXPECT_TRUE(ui.message_boxes().empty());
}

TEST_F(DisplayTemplate, ASecondScanAreaReplacesTheFirst)
{
    const HWND window = open();
    add_zone(window, scan_area, dictionary_row, {1, 1, 1, 2, 2});
    add_zone(window, content_search, dictionary_row, {1, 0.5, 0.5, 1, 1});
    add_zone(window, scan_area, dictionary_row, {1, 0.25, 0.5, 7, 9});
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES), (std::vector<std::string> {"0.250:0.500:7.000:9.000:0:1"}));
    // The total is 2 after three additions, because a template holds a single scan area. It is at
    // index 1, as CS sorts before SA.
    ASSERT_EQ(template_rules().size(), 2u);
    EXPECT_EQ(template_rules()[1].code, "SA");
    EXPECT_EQ(template_rules()[1].text, "0.250:0.500:7.000:9.000:0:1");
}

TEST_F(DisplayTemplate, RefusesColonsMissingAndSmallZones)
{
    const HWND window = open();
    // A colon separates the fields of a rule line, so it cannot appear in a literal. The ask box
    // closes first and the refusal comes in a message box after it, so both answers are queued
    // before Add is clicked.
    ui.answer_message_box(IDOK);
    add_literal(window, content_search, "A:B");
    ui.answer_message_box(IDOK);
    add_zone(window, content_search, dictionary_row, {0});
    ui.answer_message_box(IDOK);
    add_zone(window, content_search, dictionary_row, {-1, 1, 1, 0.1, 3});
    EXPECT_EQ(box_texts(), (std::vector<std::string> {"Colon not allowed.", "TMPL_NOZONE", "TMPL_SMALLZONE"}));
    EXPECT_TRUE(template_rules().empty());
    EXPECT_TRUE(ui.items(window, IDC_TMPL_RULES).empty());
}

TEST_F(DisplayTemplate, SelectingEditingAndRemovingRules)
{
    // The literal in the page description has the number 7, while Add writes 1. That shows whether
    // an edit keeps the number or makes a new one.
    store_rules(name + ":CS:\"ABC\":1\n" + name + ":CS:1.000:2.000:3.000:4.000:DIC:1\n" + name
        + ":PD:\"XYZ\":7\n");
    const HWND window = open();
    ui.pick(window, IDC_TMPL_KINDS, content_search);
    ui.pump();
    ASSERT_EQ(ui.items(window, IDC_TMPL_RULES),
        (std::vector<std::string> {"\"ABC\":1", "1.000:2.000:3.000:4.000:DIC:1"}));

    // A zone rule shows its zone and zone type; a literal selects TXT.
    ui.pick(window, IDC_TMPL_RULES, 1);
    ui.pump();
    EXPECT_EQ(ui.selection(window, IDC_TMPL_ZONE_TYPES), dictionary_row);
    // The rule's text is turned back into numbers for the display: 1.000:2.000:3.000:4.000 arrives
    // as top 1, left 2, width 3 and height 4.
    EXPECT_EQ(zones_set, (std::vector<std::string> {"1 2 3 4"}));
    ui.pick(window, IDC_TMPL_RULES, 0);
    ui.pump();
    EXPECT_EQ(ui.selection(window, IDC_TMPL_ZONE_TYPES), literal_row);

    // Editing "ABC" with number 1 to DEF keeps the number; an unchanged answer and a colon
    // change nothing; zone rules are not edited.
    std::string shown;
    answer_ask("DEF", nullptr, &shown);
    ui.double_pick(window, IDC_TMPL_RULES, 0);
    ui.pump();
    // The ask box is offered the bare words. The quotes and the number are taken off for editing
    // and put back round the new text.
    EXPECT_EQ(shown, "ABC");
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES),
        (std::vector<std::string> {"\"DEF\":1", "1.000:2.000:3.000:4.000:DIC:1"}));
    EXPECT_EQ(template_rules()[0].text, "\"DEF\":1");
    // The same answer again is accepted in silence. No message box is queued here, and the list of
    // texts checked below has room only for the one about the colon.
    answer_ask("DEF");
    ui.double_pick(window, IDC_TMPL_RULES, 0);
    ui.pump();
    ui.answer_message_box(IDOK);
    answer_ask("D:F");
    ui.double_pick(window, IDC_TMPL_RULES, 0);
    ui.pump();
    // No answer is queued for this row, because double-clicking a zone rule must not open the ask
    // box.
    ui.double_pick(window, IDC_TMPL_RULES, 1);
    ui.pump();
    EXPECT_EQ(ui.steps_left(), 0u);
    EXPECT_EQ(box_texts(), (std::vector<std::string> {"Colon not allowed."}));
    EXPECT_EQ(template_rules()[0].text, "\"DEF\":1");

    ui.pick(window, IDC_TMPL_KINDS, page_description);
    ui.pump();
    answer_ask("QRS");
    ui.double_pick(window, IDC_TMPL_RULES, 0);
    ui.pump();
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES), (std::vector<std::string> {"\"QRS\":7"}));

    // Remove takes the selected rule out and resets the zone.
    ui.pick(window, IDC_TMPL_KINDS, content_search);
    ui.pump();
    ui.pick(window, IDC_TMPL_RULES, 0);
    // Cleared after the row is picked, so what is recorded next comes from Remove alone.
    zones_set.clear();
    ui.click(window, IDC_TMPL_REMOVE);
    ui.pump();
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES), (std::vector<std::string> {"1.000:2.000:3.000:4.000:DIC:1"}));
    EXPECT_EQ(zones_set, (std::vector<std::string> {"0 0 0 0"}));
    ASSERT_EQ(template_rules().size(), 2u);
    EXPECT_EQ(template_rules()[0].text, "1.000:2.000:3.000:4.000:DIC:1");
    // The edited rule has kept its 7. It has moved up to index 1 because the removed content
    // search rule stood before it.
    EXPECT_EQ(template_rules()[1].text, "\"QRS\":7");
}

TEST_F(DisplayTemplate, SaveStoresTheRulesGroupedAndReopeningLoadsThem)
{
    HWND window = open();
    add_zone(window, page_description, dictionary_row, {1, 3, 3, 1, 1});
    add_literal(window, content_search, "SECOND");
    add_zone(window, scan_area, dictionary_row, {1, 0, 0, 8.5, 11});
    add_literal(window, document_description, "Acme");
    add_zone(window, content_search, dictionary_row, {1, 1, 1, 1, 1});
    // Row 1 is the default, so a different choice is needed to show that the image type is really
    // stored and loaded.
    ui.pick(window, IDC_TMPL_IMAGE_TYPE, "Colour");
    test_server->server().trace().clear();
    save(window);
    EXPECT_EQ(sent(SvrCheckTraining), 0);
    EXPECT_EQ(sent(SvrPutTemplate), 1);
    EXPECT_EQ(box_texts(), (std::vector<std::string> {"TMPL_SAVE"}));
    // Preset to a text the server would not send, so the comparison below fails if stored_rules()
    // never filled it in.
    std::string training = "unset";
    // The image type comes first as an IT line, and the rules follow grouped by code. The two CS
    // lines keep the order in which they were added, although a page description was added before
    // either of them.
    EXPECT_EQ(stored_rules(&training),
        name + ":IT:Colour\n" + name + ":CS:\"SECOND\":1\n" + name + ":CS:1.000:1.000:1.000:1.000:DIC:1\n" + name
            + ":DD:\"Acme\"\n" + name + ":PD:3.000:3.000:1.000:1.000:DIC:1\n" + name
            + ":SA:0.000:0.000:8.500:11.000:0:1\n");
    EXPECT_EQ(training, "");

    // Reopened, the window shows what was saved.
    ui.click(window, IDCANCEL);
    ui.pump();
    window = open();
    EXPECT_EQ(ui.selection(window, IDC_TMPL_IMAGE_TYPE), 2);
    // The scan area appears without a pick because a freshly opened window starts on the first
    // kind.
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES), (std::vector<std::string> {"0.000:0.000:8.500:11.000:0:1"}));
    ui.pick(window, IDC_TMPL_KINDS, content_search);
    ui.pump();
    EXPECT_EQ(ui.items(window, IDC_TMPL_RULES),
        (std::vector<std::string> {"\"SECOND\":1", "1.000:1.000:1.000:1.000:DIC:1"}));
    // Five rules for six stored lines: the IT line sets the image type and is not counted as a
    // rule.
    EXPECT_EQ(template_rules().size(), 5u);

    // A known training is checked and stored; an unknown one stops the save.
    ui.click(window, IDC_TMPL_PICK_TRAINING);
    ui.pump();
    EXPECT_EQ(ui.text(window, IDC_TMPL_TRAINING), "TR1");
    test_server->server().trace().clear();
    save(window);
    // The training is checked at the server only when there is one; the save above, without a
    // training, sent no such request.
    EXPECT_EQ(sent(SvrCheckTraining), 1);
    stored_rules(&training);
    EXPECT_EQ(training, "TR1");
    ui.type(window, IDC_TMPL_TRAINING, "NOPE");
    ui.pump();
    test_server->server().trace().clear();
    save(window);
    // The check comes before the template is written, so a refused training leaves the copy saved
    // earlier in place at the server.
    EXPECT_EQ(sent(SvrPutTemplate), 0);
    EXPECT_EQ(box_texts().back(), "BAD_TRAIN");

    // Clear empties the window but leaves the server's template alone.
    ui.click(window, IDC_TMPL_CLEAR);
    ui.pump();
    EXPECT_TRUE(template_rules().empty());
    EXPECT_TRUE(ui.items(window, IDC_TMPL_RULES).empty());
    EXPECT_EQ(ui.text(window, IDC_TMPL_TRAINING), "");
    // Clearing goes back to the server's default in row 1, and not to the Colour that was saved
    // and loaded.
    EXPECT_EQ(ui.selection(window, IDC_TMPL_IMAGE_TYPE), 1);
    EXPECT_TRUE(stored_rules().has_value());
}

TEST_F(DisplayTemplate, LoadingReadsOnlyThisTemplatesLinesWithinTheirLimits)
{
    const std::string long_text(80, 'x');
    store_rules("OTHER:CS:\"NOT MINE\":1\n" + name + ":IT:bit\n" + name + ":SA\n" + name + ":CS:" + long_text + "\n"
            + "no colon at all\n" + name + ":CSXX:\"CUT CODE\"\n" + name + ":DD:" + std::string(300, 'y') + "\n",
        "TR1");
    const HWND window = open();
    EXPECT_EQ(ui.text(window, IDC_TMPL_TRAINING), "TR1");
    EXPECT_EQ(ui.selection(window, IDC_TMPL_IMAGE_TYPE), 1); // "bit" begins "Bitonal"
    std::vector<std::string> loaded;
    for (const ZoneRule& rule : template_rules())
        loaded.push_back(rule.code + " " + rule.text);
    // Three of the seven lines become rules. The line for OTHER, the one without a colon and the
    // SA line without a text are passed over, and the IT line only picks the image type. Texts are
    // cut to 60 characters and codes to 3, so CSXX is kept as CSX.
    EXPECT_EQ(loaded,
        (std::vector<std::string> {"CS " + long_text.substr(0, 60), "CSX \"CUT CODE\"", "DD " + std::string(60, 'y')}));
}

TEST_F(DisplayTemplate, ScannerButtonsReachTheScanningLibrary)
{
    const HWND window = open();
    ui.click(window, IDC_TMPL_SELECT_SCANNER);
    ui.pump();
    EXPECT_EQ(ui.text(window, IDC_TMPL_SCANNER), IuResToStr('S', "north!second"));

    ui.click(window, IDC_TMPL_SETUP);
    ui.pump();
    // Setup chooses between two dialogs by the API type at the moment of the click. The first
    // click went to the window setup; after this call the same button goes to the virtual one,
    // which also receives the settings file name given when the window was opened.
    IpcscanSetAPIType(SCANNER_VIRTUAL);
    ui.click(window, IDC_TMPL_SETUP);
    ui.pump();
    EXPECT_EQ(setups, (std::vector<std::string> {"win", "virtual TRELM.INI"}));

    // A scanned page resets the zone; a blank page is deleted.
    ui.click(window, IDC_TMPL_SCAN);
    ui.pump();
    EXPECT_EQ(zones_set, (std::vector<std::string> {"0 0 0 0"}));
    scan_result = KelErr("scan", 1, "", 28);
    ui.answer_message_box(IDOK);
    ui.click(window, IDC_TMPL_SCAN);
    ui.pump();
    EXPECT_FALSE(fs::exists(dir.path() / "tmp/scanned.tif"));
    scan_result = KelErr("scan", 1, "", 67);
    ui.answer_message_box(IDOK);
    ui.click(window, IDC_TMPL_SCAN);
    ui.pump();
    EXPECT_EQ(box_texts(), (std::vector<std::string> {"BLANK_PAGE", "NO_PAPER"}));
    EXPECT_EQ(scan_modes, (std::vector<int> {0, 0, 0}));

    // Help shows the window's topic.
    fs::create_directories(dir.path() / "help");
    std::ofstream(dir.str("help/kelora.ini")) << "[Help]\nExt=.hlp\nPath=" << dir.str("help")
                                              << "\nFile=kelora.hlp\n";
    std::ofstream(dir.str("help/kelora.hm")) << "#define DISPTMPL 112\n";
    // The window has been open since the start of the test, so the help settings must be looked up
    // when the button is clicked and not when the window is made.
    zun_putenv("INIFILE=" + dir.str("help/kelora.ini"));
    ui.click(window, IDC_TMPL_HELP);
    ui.pump();
    ASSERT_FALSE(ui.help_requests().empty());
    EXPECT_EQ(ui.help_requests().back().data, 112u);
}

TEST_F(DisplayTemplate, DestroyingTheFrameDeletesTheTemplateAtTheServer)
{
    store_rules(name + ":SA:0.000:0.000:1.000:1.000:0:1\n");
    ASSERT_NE(TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1), nullptr);
    // Read between creation and destruction, so the later absence can only come from
    // TasDestroyDisplay and not from opening the frame.
    ASSERT_TRUE(stored_rules().has_value());
    TasDestroyDisplay();
    EXPECT_FALSE(stored_rules().has_value());
}

TEST_F(DisplayTemplate, ReaderCutsAndSkipsAsTheLimitsSay)
{
    struct Case {
        std::string text;
        // Written as code, sequence and text. The sequence counts the accepted rules in file order
        // over all codes, while the list itself is sorted by code: PD b, CS a, PD a comes out as
        // CS 2, PD 1, PD 3.
        std::vector<std::string> rules;
        // Stays empty when the file has no IT line. When it has several, the last one counts, cut
        // to 40 characters.
        std::optional<std::string> image_type;
    };
    // Stands for another template's name. Its line is skipped without using up a number, so the
    // rule after it still gets 1. That rule also ends the file without a line break and must be
    // read all the same.
    const std::string long_name(20, 'n');
    // The case with 246 letters is measured exactly: "~HOST:CS:" has 9 characters, so the z's end
    // at 255 and "~HOST:SA:1" begins right after. A reader that continued with the rest as a new
    // line would find a valid scan area there. A line must have a second colon to count, but its
    // code may be empty, as the last case shows.
    const Case cases[] = {
        {"~HOST:PD:b\n~HOST:CS:a\n~HOST:PD:a\n", {"CS 2 a", "PD 1 b", "PD 3 a"}, std::nullopt},
        {"~HOST:IT:one\n~HOST:IT:" + std::string(50, 'i') + "\n", {}, std::string(40, 'i')},
        {"~HOST\n~HOST:\n:CS:x\n\n", {}, std::nullopt},
        {"~HOST:CS:" + std::string(300, 'z') + "\n~HOST:CS:next\n", {"CS 1 " + std::string(60, 'z'), "CS 2 next"},
            std::nullopt},
        // The part of a long line past 255 characters is not read as a line of its own.
        {"~HOST:CS:" + std::string(246, 'z') + "~HOST:SA:1\n", {"CS 1 " + std::string(60, 'z')}, std::nullopt},
        {long_name + ":CS:x\n~HOST:CS:x", {"CS 1 x"}, std::nullopt},
        {"~HOST::empty code\n", {" 1 empty code"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // The reader takes a stream and a name, so these cases need neither the window nor a
        // stored template.
        const TemplateRulesFile read = read_template_rules(in, "~HOST");
        std::vector<std::string> rules;
        for (const ZoneRule& rule : read.rules)
            rules.push_back(rule.code + " " + std::to_string(rule.sequence) + " " + rule.text);
        EXPECT_EQ(rules, c.rules) << c.text;
        EXPECT_EQ(read.image_type, c.image_type) << c.text;
    }
}

} // namespace
