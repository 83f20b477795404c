#include "client/viewer/annotation/annotation_dialogs.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_ids.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Builds an error word with the number in the bits above the low 16, the form the server scripts
// take. For example word(110) is 110 * 65536 = 7208960, and its low half stays 0.
ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// The client keeps its handles, tables, environment overlay and login in process-wide state, so
// this runs both before and after a test. Without it a port, a DEBUG setting or a login from one
// test would reach the next one in the same process.
void reset_client()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    dates_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
}

// Members are destroyed in reverse order of declaration, so the temporary directory, declared
// first, outlives the server whose root lies in it. Tests share the one seeded page that
// new_record and stored both use.
class AnnotationDialogs : public ::testing::Test {
protected:
    // The order matters: the environment is set before the server starts, the port can be passed
    // on only once the server runs, and the login must precede the cabinet request. A failing
    // ASSERT here ends the set-up, and the test body is then not run.
    void SetUp() override
    {
        reset_client();
        fs::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "");
        ASSERT_EQ(test_server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        seed = kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        // The server login above does not tell the client library who the user is, so the same
        // name and password are set here too. The dialogs show this user, and stored records carry
        // it as their creator.
        IloginSetUserPassword("admin", "sesame");
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        owner = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
            nullptr, nullptr, nullptr, nullptr);
        // Fixes the time at 9 * 3600 + 7 * 60 + 42 = 32862 seconds after midnight, so the date and
        // time fields can be compared with constants. The 42 seconds do not appear in the dialog,
        // which shows 09:07.
        dates_fix_clock(KelStrToDate("03/04/2025", "MM/DD/YYYY"), 9 * 3600 + 7 * 60 + 42);
        // Help comes from a help file whose map names the dialogs' topics.
        fs::create_directories(dir.path() / "help");
        std::ofstream(dir.str("help/kelora.ini")) << "[Help]\nExt=.hlp\nPath=" << dir.str("help")
                                                  << "\nFile=kelora.hlp\n";
        std::ofstream(dir.str("help/kelora.hm"))
            << "#define ANNINFO 101\n#define ANNINOTE 102\n#define ANNSNOTE 103\n#define ANNSTAMP 104\n";
        zun_putenv("INIFILE=" + dir.str("help/kelora.ini"));
    }
    void TearDown() override
    {
        // The window goes while the server and client state still exist; the resets follow once
        // the server has stopped.
        win::DestroyWindow(owner);
        test_server->stop();
        reset_client();
        log_reset();
    }

    // Makes a record in memory only, on the first seeded page; nothing is sent to the server. The
    // codes depend on the kind: for 'T' the first is the text size, for 'O' the two are width and
    // height in thousandths of an inch, and for 'U' the first is the x of the line's end.
    // Coordinates and codes are narrowed to 16 bits, so values must stay within 32767.
    ann_t new_record(char kind, int x, int y, int code1 = 0, int code2 = 0)
    {
        const image_t& page = seed.pages[0];
        ann_t record;
        record.ann_docid = page.image_docid.view();
        record.ann_docseq = page.image_docseq;
        record.ann_page = page.image_page;
        record.ann_type = kind;
        record.ann_x = static_cast<std::int16_t>(x);
        record.ann_y = static_cast<std::int16_t>(y);
        record.ann_code1 = static_cast<std::int16_t>(code1);
        record.ann_code2 = static_cast<std::int16_t>(code2);
        record.ann_color = 1;
        return record;
    }

    // The page's records as the server keeps them, with their texts.
    std::vector<std::pair<ann_t, std::string>> stored()
    {
        std::vector<std::pair<ann_t, std::string>> out;
        ann_t record = new_record('T', 0, 0);
        // The search record names the page but no kind, so records of different kinds come back in
        // one list; the notes test relies on getting its sticky and insertion notes together.
        record.ann_type = 0;
        std::optional<std::string> text;
        // Reads the first record and then the next ones until a request answers nonzero. The end
        // of the records and a failed request look the same here, so a refusal still scripted for
        // these reads would pass for an empty page.
        for (ErrorWord e = api_send(KelGetServerKel(), SvrRecFirst, {10054, &record, 19, &text}); e == 0;
             e = api_send(KelGetServerKel(), SvrRecNext, {10054, &record, 19, &text})) {
            out.emplace_back(record, text.value_or(""));
            // Cleared before the next read, so that a record without a text cannot show the text
            // of the one before it.
            text.reset();
        }
        return out;
    }

    // Opens DIALOG_ANNINFO on the record, runs the steps against it, and answers its result.
    int info(ann_t& record, std::function<void(win::HWND)> steps)
    {
        // Queued before the opener is called, because the call below blocks until the dialog is
        // closed. The steps must therefore end the dialog themselves, by OK or Cancel.
        ui.then([this, steps] { steps(ui.dialog("DIALOG_ANNINFO")); });
        // The results the tests rely on are 1 for a record added, 2 for one updated, 3 for one
        // deleted, 0 when nothing was stored and -1 when the dialog could not be made.
        return TasAnnotationInfo(owner, record);
    }

    // The help commands asked for so far: topic context numbers, 0 for closing help.
    std::vector<win::ULONG_PTR> help_topics() const
    {
        std::vector<win::ULONG_PTR> out;
        for (const auto& request : ui.help_requests()) {
            // Checks in passing that the request names the help file set up in SetUp, so a wrong
            // path fails in whichever test asks for topics. The list grows over the whole test,
            // which is why later comparisons repeat the earlier topics.
            EXPECT_EQ(request.file, dir.str("help") + "/kelora.hlp");
            out.push_back(request.command == win::HELP_QUIT ? 0 : request.data);
        }
        return out;
    }

    // Reads the whole log as it stands now; a log that does not exist yet gives an empty string.
    // Text from earlier steps of the same test is still in it.
    std::string log_text() const
    {
        std::ifstream in(dir.str("log.txt"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir;
    win::TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::testing::StandardSeed seed;
    cab_t cabinet;
    win::HWND owner = nullptr;
};

TEST_F(AnnotationDialogs, InfoStoresATextAndDeletesItWhenItsTextIsCleared)
{
    ann_t record = new_record('T', 1000, 2000, 12);
    std::string date, time, user;
    EXPECT_EQ(info(record,
                  [&](win::HWND dialog) {
                      date = ui.text(dialog, IDC_INFO_DATE);
                      time = ui.text(dialog, IDC_INFO_TIME);
                      user = ui.text(dialog, IDC_INFO_USER);
                      EXPECT_FALSE(ui.enabled(dialog, IDC_INFO_WIDTH));
                      EXPECT_FALSE(ui.enabled(dialog, IDC_INFO_MARK));
                      EXPECT_EQ(ui.text(dialog, IDC_INFO_SIZE), "12");
                      ui.type(dialog, IDC_INFO_TEXT, "Paid in full");
                      ui.pick(dialog, IDC_INFO_COLOR, 4);
                      // A size of 500 is beyond what the dialog accepts; the record is stored with
                      // 144, as checked below.
                      ui.type(dialog, IDC_INFO_SIZE, "500");
                      ui.click(dialog, IDC_INFO_HELP);
                      ui.click(dialog, win::IDOK);
                  }),
        1);
    // Topic 101 is ANNINFO in the help map written by SetUp. The 0 after it comes from the dialog
    // closing help when it ends.
    EXPECT_EQ(help_topics(), (std::vector<win::ULONG_PTR> {101, 0}));
    EXPECT_EQ(date, "03/04/2025");
    EXPECT_EQ(time, "09:07");
    EXPECT_EQ(user, "admin");
    auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "Paid in full");
    EXPECT_EQ(records[0].first.ann_color, 4);
    EXPECT_EQ(records[0].first.ann_code1, 144);
    // The dialog writes the new sequence number back into the caller's record. That number is what
    // lets a second opening find the stored record, as the next part does by copying it.
    EXPECT_EQ(record.ann_seq, records[0].first.ann_seq);

    // Stored: the text is read again; cleared, OK deletes the record.
    ann_t again = new_record('T', 1000, 2000);
    again.ann_seq = record.ann_seq;
    EXPECT_EQ(info(again,
                  [&](win::HWND dialog) {
                      EXPECT_EQ(ui.text(dialog, IDC_INFO_TEXT), "Paid in full");
                      // Typing replaces what the field holds, so one character followed by a
                      // backspace leaves the field empty.
                      ui.type(dialog, IDC_INFO_TEXT, "x");
                      ui.key(win::VK_BACK);
                      ui.click(dialog, win::IDOK);
                  }),
        3);
    EXPECT_TRUE(stored().empty());

    // A new text left empty stores nothing.
    ann_t empty = new_record('T', 1000, 2000, 12);
    EXPECT_EQ(info(empty, [&](win::HWND dialog) { ui.click(dialog, win::IDOK); }), 0);
    EXPECT_TRUE(stored().empty());
}

TEST_F(AnnotationDialogs, InfoSizesBoxesAndLinesInThousandths)
{
    // Width above 32.767 inches stops at 32767 instead of wrapping.
    ann_t box = new_record('O', 100, 100, 1000, 500);
    EXPECT_EQ(info(box,
                  [&](win::HWND dialog) {
                      EXPECT_EQ(ui.text(dialog, IDC_INFO_WIDTH), "1.000");
                      EXPECT_EQ(ui.text(dialog, IDC_INFO_HEIGHT), "0.500");
                      EXPECT_FALSE(ui.enabled(dialog, IDC_INFO_TEXT));
                      // 40 inches would be 40000 thousandths, more than a signed 16-bit code can
                      // hold; wrapped it would become 40000 - 65536 = -25536. The stored width is
                      // 32767 instead, and the height keeps its 500.
                      ui.type(dialog, IDC_INFO_WIDTH, "40");
                      ui.click(dialog, win::IDOK);
                  }),
        1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].first.ann_code1, 32767);
    EXPECT_EQ(stored()[0].first.ann_code2, 500);

    // Width 0 deletes the stored box.
    EXPECT_EQ(info(box,
                  [&](win::HWND dialog) {
                      ui.type(dialog, IDC_INFO_WIDTH, "0");
                      ui.click(dialog, win::IDOK);
                  }),
        3);
    EXPECT_TRUE(stored().empty());

    // A line drawn right to left and given the length 2 ends 2000 left of its start.
    ann_t line = new_record('U', 5000, 300, 3000);
    EXPECT_EQ(info(line,
                  [&](win::HWND dialog) {
                      // The length is the distance between start and end, here 5000 - 3000 = 2000,
                      // shown as 2.000 without a sign although the line runs to the left.
                      EXPECT_EQ(ui.text(dialog, IDC_INFO_WIDTH), "2.000");
                      ui.type(dialog, IDC_INFO_WIDTH, "2");
                      ui.click(dialog, win::IDOK);
                  }),
        1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].first.ann_code1, 3000);
    EXPECT_EQ(info(line,
                  [&](win::HWND dialog) {
                      ui.type(dialog, IDC_INFO_WIDTH, "1.5");
                      ui.click(dialog, win::IDOK);
                  }),
        2);
    // The line keeps its start and its direction: 5000 - 1500 = 3500. A length applied to the
    // right would have given 6500.
    EXPECT_EQ(stored()[0].first.ann_code1, 3500);
}

TEST_F(AnnotationDialogs, InfoReportsAFailedStoreKeepsTheDialogOpenAndReleasesTheLock)
{
    ann_t record = new_record('S', 100, 100, 1000, 1000);
    // A scripted refusal makes the server answer this request type with the given error until an
    // empty script replaces it.
    kelsvr::RequestScript refuse;
    refuse.error = word(110);
    test_server->server().script(SvrRecAdd, refuse);
    ui.answer_message_box(win::IDOK);
    bool still_open = false;
    EXPECT_EQ(info(record,
                  [&](win::HWND dialog) {
                      ui.click(dialog, win::IDOK);
                      // The check is a step of its own, so it runs after the click on OK has been
                      // handled and the error box answered. Cancel then ends the dialog, and since
                      // nothing was stored the opener answers 0.
                      ui.then([&, dialog] {
                          still_open = ui.dialog("DIALOG_ANNINFO") == dialog;
                          ui.click(dialog, win::IDCANCEL);
                      });
                  }),
        0);
    EXPECT_TRUE(still_open);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    test_server->server().script(SvrRecAdd, {});
    // The lock was released: another client's lock succeeds at once.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u);
    EXPECT_EQ(api_send(KelGetServerKel(), SvrUnlock, {}), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(AnnotationDialogs, NotesAreCaptionedByKindAndAPageKeepsOneInsertionNote)
{
    ann_t sticky = new_record('N', 100, 100);
    bool colour_shown = false;
    std::string caption;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        caption = win::GetWindowText(dialog);
        colour_shown = ui.visible(dialog, IDC_NOTE_COLOR);
        ui.click(dialog, IDC_NOTE_HELP);
        ui.type(dialog, IDC_NOTE_TEXT, "Call back");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasAnnotationNote(owner, sticky), 1);
    EXPECT_EQ(caption, "Sticky Note");
    EXPECT_TRUE(colour_shown);
    // The sticky note's topic, then help closed by OK.
    EXPECT_EQ(help_topics(), (std::vector<win::ULONG_PTR> {103, 0}));

    ann_t insertion = new_record('I', 0, 0);
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        caption = win::GetWindowText(dialog);
        colour_shown = ui.visible(dialog, IDC_NOTE_COLOR);
        ui.type(dialog, IDC_NOTE_TEXT, "First");
        ui.click(dialog, IDC_NOTE_HELP);
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasAnnotationNote(owner, insertion), 1);
    EXPECT_EQ(caption, "Insertion Note");
    EXPECT_FALSE(colour_shown);
    // The list covers both notes: 103 is the sticky note's topic and 102 the insertion note's,
    // each followed by the 0 of help being closed.
    EXPECT_EQ(help_topics(), (std::vector<win::ULONG_PTR> {103, 0, 102, 0}));

    // Another new insertion note on the page edits the stored one.
    ann_t another = new_record('I', 0, 0);
    std::string shown;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        shown = ui.text(dialog, IDC_NOTE_TEXT);
        ui.type(dialog, IDC_NOTE_TEXT, "Second");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasAnnotationNote(owner, another), 2);
    EXPECT_EQ(shown, "First");
    // The caller's new record takes over the stored note's sequence number, which shows that the
    // dialog switched to the existing note rather than adding a second one. The count of two below
    // is the sticky note and this one.
    EXPECT_EQ(another.ann_seq, insertion.ann_seq);
    const auto records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].second, "Second");

    // The read-only window shows the note and changes nothing.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE2");
        shown = ui.text(dialog, IDC_NOTE_TEXT);
        caption = win::GetWindowText(dialog);
        ui.click(dialog, win::IDCANCEL);
    });
    EXPECT_EQ(TasAnnotationViewNote(owner, sticky), 0);
    EXPECT_EQ(shown, "Call back");
    EXPECT_EQ(caption, "Sticky Note");
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(AnnotationDialogs, ImportingATextFileRefusesLargeFilesAndInsertsAtTheCaret)
{
    const std::string large = dir.str("large.txt");
    const std::string small = dir.str("small.txt");
    {
        std::ofstream(large, std::ios::binary) << std::string(40000, 'a');
        std::ofstream(small, std::ios::binary) << "xyz";
    }
    ann_t note = new_record('N', 100, 100);
    std::string after_large, after_small;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        ui.type(dialog, IDC_NOTE_TEXT, "AB");
        // The file name and the box answer are queued before the click on import, which needs both
        // of them while it is being handled.
        ui.answer_file_dialog(large);
        ui.answer_message_box(win::IDOK);
        ui.click(dialog, IDC_NOTE_IMPORT);
        // The text is read in a later step, once the refusal has been answered. The small file is
        // imported only after that, so the two results cannot mix.
        ui.then([&, dialog] {
            after_large = ui.text(dialog, IDC_NOTE_TEXT);
            ui.answer_file_dialog(small);
            ui.click(dialog, IDC_NOTE_IMPORT);
            ui.then([&, dialog] {
                after_small = ui.text(dialog, IDC_NOTE_TEXT);
                ui.click(dialog, win::IDCANCEL);
            });
        });
    });
    EXPECT_EQ(TasAnnotationNote(owner, note), 0);
    EXPECT_EQ(after_large, "AB");
    // After typing AB the caret stands at the end, so the imported xyz follows the typed text
    // instead of replacing it.
    EXPECT_EQ(after_small, "ABxyz");
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "DISP_LARGEFILE");
    ASSERT_FALSE(ui.file_dialogs().empty());
    EXPECT_EQ(ui.file_dialogs()[0].lpstrTitle, "Insert Text File");
    EXPECT_TRUE(stored().empty());
}

TEST_F(AnnotationDialogs, DialogsThatCannotBeMadeAreSystemErrorsOfTheirOpener)
{
    // A viewer whose dialogs are missing.
    static const win::ResourceModule empty {"empty", {}, {}, {}, {}, {}, {}, {}};
    set_annotation_resources(&empty);
    fs::create_directories(dir.path() / "mod/res/en");
    std::ofstream(dir.str("mod/res/en/AppMsgDB")) << "SYSERR: System trouble: %s\n";
    zun_putenv("MOD=" + dir.str("mod"));
    zun_putenv("KELLANG=en");
    ann_t record = new_record('O', 100, 100, 1000, 1000);
    ann_t note = new_record('N', 100, 100);
    for (int i = 0; i < 3; ++i)
        ui.answer_message_box(win::IDOK);
    // No dialog steps are queued, since no dialog appears; each opener only shows its error box,
    // for which one of the three answers above is used.
    EXPECT_EQ(TasAnnotationInfo(owner, record), -1);
    EXPECT_EQ(TasAnnotationNote(owner, note), -1);
    EXPECT_EQ(TasAnnotationViewNote(owner, note), -1);
    // Put back before the first ASSERT, so that a failing check cannot leave the empty module in
    // place for later tests.
    set_annotation_resources(nullptr);
    ASSERT_EQ(ui.message_boxes().size(), 3u);
    const char* names[] = {"DIALOG_ANNINFO", "DIALOG_ANNNOTE", "DIALOG_ANNNOTE2"};
    for (int i = 0; i < 3; ++i) {
        const auto& box = ui.message_boxes()[static_cast<std::size_t>(i)].request;
        EXPECT_EQ(box.caption, "System Error");
        // rfind with position 0 tests only the start of the string, so this means "begins with".
        // The prefix comes from the message file written above, and the end must name the dialog
        // that failed.
        EXPECT_EQ(box.text.rfind("System trouble: 236 - ", 0), 0u) << box.text;
        EXPECT_TRUE(box.text.ends_with(std::string("Can't create ") + names[i])) << box.text;
    }
    // The error is the list-box failure 236 recorded at the opener's place.
    const std::string log = log_text();
    EXPECT_NE(log.find("236 - "), std::string::npos) << log;
    // The source names and line numbers are compared as text in the log. Whoever changes the place
    // an opener reports has to change these strings with it.
    EXPECT_NE(log.find("\"anninfo\", line 36"), std::string::npos) << log;
    EXPECT_NE(log.find("\"annnote\", line 38"), std::string::npos) << log;
    EXPECT_NE(log.find("\"annnote2\", line 33"), std::string::npos) << log;
    EXPECT_TRUE(stored().empty());
}

TEST_F(AnnotationDialogs, RefusedWritesNameTheDialogsSourceAndLine)
{
    // With DEBUG on every error is reported as internal, with the reporting place logged.
    zun_putenv("DEBUG=y");
    errors_reset();
    // One refused write. The kind picks the dialog, 'T' the object info and 'N' the note;
    // stored_first and text together decide which request OK sends: a new record is added, a
    // changed text updates, an emptied one deletes.
    struct Case {
        char kind;
        bool stored_first; // the record exists before the dialog opens
        const char* text; // typed into the text or width field; "" empties it
        int request;
        const char* place;
    };
    const Case cases[] = {
        {'T', false, "words", SvrRecAdd, "\"anninfo\", line 293"},
        {'T', true, "other words", SvrRecUpdate, "\"anninfo\", line 277"},
        {'T', true, "", SvrRecDelete, "\"anninfo\", line 266"},
        {'N', false, "words", SvrRecAdd, "\"annnote\", line 221"},
        {'N', true, "other words", SvrRecUpdate, "\"annnote\", line 210"},
        {'N', true, "", SvrRecDelete, "\"annnote\", line 231"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        ann_t record = new_record(c.kind, 100, 100, 12);
        if (c.stored_first) {
            std::string text = "stored";
            // The record is stored here directly, without a dialog to number it, so it needs a
            // sequence number of its own. With that number the dialog opened below treats it as
            // stored.
            record.ann_seq = TasAnnGetNextSeq(record);
            ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &record, &text}), 0u);
        }
        kelsvr::RequestScript refuse;
        refuse.error = word(110);
        test_server->server().script(c.request, refuse);
        const int field = c.kind == 'T' ? IDC_INFO_TEXT : IDC_NOTE_TEXT;
        const char* name = c.kind == 'T' ? "DIALOG_ANNINFO" : "DIALOG_ANNNOTE";
        // The driver's list of boxes runs over all cases, so the count before the step is kept and
        // exactly one more is expected afterwards.
        const std::size_t boxes = ui.message_boxes().size();
        ui.answer_message_box(win::IDOK);
        ui.then([&] {
            const win::HWND dialog = ui.dialog(name);
            ui.type(dialog, field, *c.text ? c.text : "x");
            if (!*c.text)
                ui.key(win::VK_BACK);
            ui.click(dialog, win::IDOK);
            ui.then([&, dialog] { ui.click(dialog, win::IDCANCEL); });
        });
        EXPECT_EQ(c.kind == 'T' ? TasAnnotationInfo(owner, record) : TasAnnotationNote(owner, record), 0);
        // Lifted before the checks, and before the cleaning up below, which sends a delete request
        // itself.
        test_server->server().script(c.request, {});
        ASSERT_EQ(ui.message_boxes().size(), boxes + 1);
        EXPECT_EQ(ui.message_boxes().back().request.caption, "System Error");
        // The log also runs over all cases, but the check still tells them apart because the six
        // expected places differ from one another.
        EXPECT_NE(log_text().find(c.place), std::string::npos);
        // Nothing was changed, and the lock was let go.
        const auto records = stored();
        ASSERT_EQ(records.size(), c.stored_first ? 1u : 0u);
        if (c.stored_first) {
            EXPECT_EQ(records[0].second, "stored");
        }
        EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u);
        EXPECT_EQ(api_send(KelGetServerKel(), SvrUnlock, {}), 0u);
        if (c.stored_first) {
            // Removes the record stored for this case, so that the next one starts with an empty
            // page and its count of records holds.
            ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10053, &record}), 0u);
        }
    }
}

TEST_F(AnnotationDialogs, ScreenshotOfTheObjectInfoOfATextWithItsColourList)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads the platform choice when the application object is made, so the variable has to be
    // set before this call. It goes into the real environment because Qt does not look at the
    // client's overlay.
    ASSERT_TRUE(win::ensure_widget_application());
    win::QtView view(&ui);
    ann_t record = new_record('T', 1000, 2000, 18);
    record.ann_color = 4; // blue
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/viewer/annotation_info_text.png";
    std::optional<QImage> colour_list;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNINFO");
        win::SetDlgItemText(dialog, IDC_INFO_TEXT, "Paid in full");
        // Brings the widgets up to date with the text just set, before the picture is taken.
        view.sync();
        ui.screenshot(dialog, path);
        // If the list has no widget, the image stays empty and the ASSERT after the dialog reports
        // it; the step still goes on to cancel, so the opener can return.
        if (QWidget* shown = view.widget(ui.item(dialog, IDC_INFO_COLOR)))
            colour_list = shown->grab().toImage();
        ui.click(dialog, win::IDCANCEL);
    });
    EXPECT_EQ(TasAnnotationInfo(owner, record), 0);
    EXPECT_GT(fs::file_size(path), 0u);
    // The list shows the chosen colour as its owner drew it.
    ASSERT_TRUE(colour_list);
    // Counts pure blue pixels. The mask drops the alpha byte, so an opaque 0xFF0000FF becomes
    // 0x0000FF and matches; more than 50 such pixels are taken as the painted colour entry.
    int blue = 0;
    for (int y = 0; y < colour_list->height(); ++y)
        for (int x = 0; x < colour_list->width(); ++x)
            blue += (colour_list->pixel(x, y) & 0xFFFFFF) == 0x0000FF;
    EXPECT_GT(blue, 50);
}

// Adds the toolbar controls that the stamp code reads and sets: colour list, text size and stamp
// list. They are plain child windows of the owner, with the control numbers the toolbar code looks
// for.
class AnnotationStamps : public AnnotationDialogs {
protected:
    void SetUp() override
    {
        AnnotationDialogs::SetUp();
        toolbar = win::CreateWindowEx(0, "STATIC", "toolbar", win::WS_CHILD, 0, 0, 400, 40, owner,
            nullptr, nullptr, nullptr);
        const win::DWORD owner_drawn
            = win::WS_CHILD | win::CBS_DROPDOWNLIST | win::CBS_OWNERDRAWFIXED | win::WS_VSCROLL;
        fill_colour_list(win::CreateWindowEx(0, "COMBOBOX", "", owner_drawn, 0, 0, 60, 200, toolbar,
            win::control_id(toolbar_colour_list), nullptr, nullptr));
        // Entry 1 is the second in the list and stands for colour 2, as colours count from 1. With
        // the size 14 below, this is where the "2 14" saved by the maintenance test comes from.
        win::SendDlgItemMessage(toolbar, toolbar_colour_list, win::CB_SETCURSEL, 1);
        win::CreateWindowEx(0, "EDIT", "14", win::WS_CHILD, 120, 0, 30, 20, toolbar,
            win::control_id(toolbar_text_size), nullptr, nullptr);
        stamps = win::CreateWindowEx(0, "COMBOBOX", "", win::WS_CHILD | win::CBS_DROPDOWNLIST, 160, 0,
            100, 200, toolbar, win::control_id(toolbar_stamp_list), nullptr, nullptr);
        set_annotation_toolbar(toolbar);
        // The stamps are added out of key order, so a list in insertion order would not pass the
        // order check. The attributes are colour and text size: none for VOID, both usable for
        // PAID, and a colour outside the list for ODD.
        add_stamp("VOID", "Void - do not pay", "");
        add_stamp("PAID", "Paid in full", "4 24");
        add_stamp("ODD", "Odd", "9 30");
    }
    void TearDown() override
    {
        // The toolbar is a child of the owner and is destroyed with it, so the annotation code has
        // to let go of it first.
        set_annotation_toolbar(nullptr);
        AnnotationDialogs::TearDown();
    }

    void add_stamp(const char* id, const char* text, const char* attributes)
    {
        abva_t row;
        row.abva_class = "ANN_STAMP";
        row.abva_key = id;
        row.abva_value = text;
        row.abva_value2 = attributes;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10000, &row, WireSlot()}), 0u);
    }

    // Selects the entry by its text, searching from the top because of the -1, and then calls the
    // handler directly, without a notification from the list. The result is 0 for "(None)" or a
    // refused maintenance, and 1 for a stamp or a maintenance dialog that ran.
    int choose(const char* text)
    {
        win::SendMessage(stamps, win::CB_SELECTSTRING, static_cast<win::WPARAM>(-1),
            reinterpret_cast<win::LPARAM>(text));
        return process_annstamp(stamps);
    }

    std::vector<std::string> list_items()
    {
        std::vector<std::string> out;
        const int count = static_cast<int>(win::SendMessage(stamps, win::CB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            // The list copies an entry without being told the buffer's size, so entries must stay
            // below 128 characters including the final zero.
            char text[128] = {};
            win::SendMessage(stamps, win::CB_GETLBTEXT, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(text));
            out.emplace_back(text);
        }
        return out;
    }

    win::HWND toolbar = nullptr;
    win::HWND stamps = nullptr;
};

TEST_F(AnnotationStamps, TheListOffersTheStampsInKeyOrderAndChoosingOneSetsTheToolbar)
{
    // Counts only the stamps from the server; the two fixed entries "(None)" and "(Maintain)" are
    // not included, so 3 goes with five list items.
    EXPECT_EQ(load_annstamp(stamps), 3);
    EXPECT_EQ(list_items(), (std::vector<std::string> {"(None)", "ODD", "PAID", "VOID", "(Maintain)"}));
    EXPECT_EQ(win::SendMessage(stamps, win::CB_GETCURSEL), 0);
    EXPECT_EQ(choose("(None)"), 0);

    EXPECT_EQ(choose("PAID"), 1);
    EXPECT_EQ(TasAnnGetColor(), 4);
    EXPECT_EQ(win::GetDlgItemText(toolbar, toolbar_text_size), "24");
    // A colour outside the eight leaves the colour list as it is.
    EXPECT_EQ(choose("ODD"), 1);
    // Still 4 from PAID: the unusable colour 9 is passed over, while the size 30 of the same stamp
    // is applied.
    EXPECT_EQ(TasAnnGetColor(), 4);
    EXPECT_EQ(win::GetDlgItemText(toolbar, toolbar_text_size), "30");
    // No attributes: nothing changes.
    EXPECT_EQ(choose("VOID"), 1);
    EXPECT_EQ(TasAnnGetColor(), 4);
    EXPECT_EQ(win::GetDlgItemText(toolbar, toolbar_text_size), "30");
}

TEST_F(AnnotationStamps, ApplyingAStampAddsATextRecordWithTheStampText)
{
    load_annstamp(stamps);
    ann_t record = new_record('T', 1000, 1000, 24);
    // The stamp is taken from the list's current selection, so right after loading there is
    // nothing to apply and no record is sent.
    EXPECT_EQ(apply_annstamp(record), 0); // "(None)"
    choose("PAID");
    EXPECT_EQ(apply_annstamp(record), 1);
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "Paid in full");
    EXPECT_EQ(records[0].first.ann_cuserid.view(), "admin");
    EXPECT_EQ(records[0].first.ann_code1, 24);
}

TEST_F(AnnotationStamps, MaintainingNeedsTheRight)
{
    load_annstamp(stamps);
    kelsvr::RequestScript refuse;
    refuse.error = word(28);
    test_server->server().script(SvrCheckPerm, refuse);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(choose("(Maintain)"), 0); // no dialog: the driver has no step to run one
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    test_server->server().script(SvrCheckPerm, {});
}

TEST_F(AnnotationStamps, RefusedStampRequestsNameTheirLines)
{
    zun_putenv("DEBUG=y");
    errors_reset();
    load_annstamp(stamps);
    kelsvr::RequestScript refuse;
    refuse.error = word(110);
    // Holds a refusal for just the length of the action and lifts it afterwards. The server
    // variable is shared, so an action that runs a dialog can script further request types inside
    // it.
    auto refused = [&](int request, const std::function<void()>& action) {
        test_server->server().script(request, refuse);
        action();
        test_server->server().script(request, {});
    };
    // No right to maintain stamps; a stamp that cannot be stored.
    ui.answer_message_box(win::IDOK);
    refused(SvrCheckPerm, [&] { EXPECT_EQ(choose("(Maintain)"), 0); });
    choose("PAID");
    ann_t record = new_record('T', 1000, 1000, 24);
    ui.answer_message_box(win::IDOK);
    refused(SvrRecAdd, [&] { EXPECT_EQ(apply_annstamp(record), 0); });
    EXPECT_TRUE(stored().empty());

    // In the maintenance dialog: the list, a new stamp, a stored one and a delete.
    for (int i = 0; i < 5; ++i)
        ui.answer_message_box(win::IDOK);
    // The five answers queued above go, in order, to the refused list, the refused new stamp, the
    // refused update, the delete question and the refused delete. Each nested step first lifts the
    // refusal before it and then sets the next one.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNSTAMP");
        ui.type(dialog, IDC_STAMP_TEXT, "Text");
        test_server->server().script(SvrRecAdd, refuse);
        ui.type(dialog, IDC_STAMP_ID, "NEW_1");
        ui.click(dialog, IDC_STAMP_SAVE);
        ui.then([&, dialog] {
            test_server->server().script(SvrRecAdd, {});
            test_server->server().script(SvrRecUpdate, refuse);
            // PAID is already stored, so this save is sent as an update, where NEW_1 was sent as
            // an add.
            ui.type(dialog, IDC_STAMP_ID, "PAID");
            ui.type(dialog, IDC_STAMP_TEXT, "Paid");
            ui.click(dialog, IDC_STAMP_SAVE);
            ui.then([&, dialog] {
                test_server->server().script(SvrRecUpdate, {});
                test_server->server().script(SvrRecDelete, refuse);
                ui.click(dialog, IDC_STAMP_DELETE); // CONFIRM_DEL, then the refusal
                ui.then([&, dialog] {
                    test_server->server().script(SvrRecDelete, {});
                    ui.click(dialog, win::IDOK);
                });
            });
        });
    });
    // The refused list does not keep the dialog from opening: the steps run in it and OK ends it,
    // so the result is 1.
    refused(SvrListFill, [&] { EXPECT_EQ(choose("(Maintain)"), 1); });
    const std::string log = log_text();
    // Six refusals and six places: the right to maintain, the stamp applied to the page, and the
    // list, add, update and delete of the maintenance dialog.
    for (int line : {79, 130, 251, 421, 429, 474})
        EXPECT_NE(log.find("\"annstamp\", line " + std::to_string(line)), std::string::npos) << line;
    // Nothing was changed: the three stamps are as they were.
    EXPECT_EQ(load_annstamp(stamps), 3);
    abva_t paid;
    paid.abva_class = "ANN_STAMP";
    paid.abva_key = "PAID";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10001, &paid, WireSlot()}), 0u);
    EXPECT_EQ(paid.abva_value.view(), "Paid in full");
}

TEST_F(AnnotationStamps, TheMaintenanceDialogChecksSavesAndDeletesStamps)
{
    load_annstamp(stamps);
    std::vector<std::string> rows, rows_after_save;
    abva_t saved;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNSTAMP");
        rows = ui.items(dialog, IDC_STAMP_LIST);
        EXPECT_FALSE(ui.enabled(dialog, IDC_STAMP_COLOR));
        ui.click(dialog, IDC_STAMP_HELP);
        // The blank makes this identifier invalid, and nothing is saved. NEW_1 in the next step,
        // with an underscore, is accepted, while the long text typed here stays in its field.
        ui.type(dialog, IDC_STAMP_ID, "NEW ONE");
        ui.type(dialog, IDC_STAMP_TEXT, std::string(70, 'x'));
        ui.answer_message_box(win::IDOK); // BAD_ID
        ui.click(dialog, IDC_STAMP_SAVE);
        ui.then([&, dialog] {
            ui.type(dialog, IDC_STAMP_ID, "NEW_1");
            // Turns on the stamp's colour and size, whose colour field was disabled when the
            // dialog opened. The values saved are those the toolbar shows, colour 2 and 14 points.
            ui.click(dialog, IDC_STAMP_ATTRIBUTES);
            ui.answer_message_box(win::IDOK); // REC_ADD
            ui.answer_message_box(win::IDOK); // REC_UPD
            ui.click(dialog, IDC_STAMP_SAVE);
            // The second save finds the stamp already stored and updates it, which is why a second
            // answer, for REC_UPD, was queued.
            ui.click(dialog, IDC_STAMP_SAVE);
            ui.then([&, dialog] {
                rows_after_save = ui.items(dialog, IDC_STAMP_LIST);
                abva_t row;
                row.abva_class = "ANN_STAMP";
                row.abva_key = "NEW_1";
                EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10001, &row, WireSlot()}), 0u);
                // Copied out while the dialog is still open, because the stamp is deleted a few
                // lines further on and could not be read afterwards.
                saved = row;
                ui.answer_message_box(win::IDOK); // CONFIRM_DEL
                ui.answer_message_box(win::IDOK); // REC_DEL
                ui.click(dialog, IDC_STAMP_DELETE);
                ui.then([&, dialog] { ui.click(dialog, win::IDOK); });
            });
        });
    });
    EXPECT_EQ(choose("(Maintain)"), 1);
    ASSERT_EQ(rows.size(), 3u);
    // The row begins with the identifier padded by blanks: ODD and 12 blanks make 15 characters.
    EXPECT_EQ(rows[0].substr(0, 15), "ODD            ");
    std::vector<std::string> boxes;
    for (const auto& box : ui.message_boxes())
        boxes.push_back(box.request.text);
    EXPECT_EQ(boxes, (std::vector<std::string> {"BAD_ID", "REC_ADD", "REC_UPD", "CONFIRM_DEL", "REC_DEL"}));
    // The 70th character of the text is cut: the record keeps 69. Attributes: red, 14 points.
    EXPECT_EQ(saved.abva_value.view(), std::string(69, 'x'));
    EXPECT_EQ(saved.abva_value2.view(), "2 14");
    ASSERT_EQ(rows_after_save.size(), 4u);
    // The new row is sorted in by key, and NEW_1 comes before ODD.
    EXPECT_EQ(rows_after_save[0].substr(0, 5), "NEW_1");
    // Deleted again, and the frame's list filled again.
    EXPECT_EQ(list_items().size(), 5u);
    EXPECT_EQ(help_topics(), (std::vector<win::ULONG_PTR> {104, 0}));
}

} // namespace
