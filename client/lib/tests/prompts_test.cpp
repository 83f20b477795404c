/*
 * Runs the error, prompt, confirmation, ask and wait boxes against a scripted user interface and
 * checks what a user would see. The reply to a blocking box is queued on ui first, because the
 * call that shows the box returns only once it is answered. A prompt name selects a stored text; a
 * null or empty name makes the next argument the format. The wait box differs: TasWait returns at
 * once, and the box stays up between calls until it is closed or cancelled.
 */
#include "client_fixture.h"

#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/qt/qt_view.h"

#include <gmock/gmock.h>

using namespace win;
using ::testing::HasSubstr;

namespace {

class Prompts : public ClientLibTest { };

TEST_F(Prompts, ErrorsShowAsSystemErrorsOrErrorsAndLogTheirPlace)
{
    // An ordinary error: the "Error" box with its text; the log names where it was recorded.
    const ErrorWord missing = KelErr("/src/slist.cpp", 77, {}, 105);
    ui.answer_message_box(IDOK);
    TasErr(owner, "combo.cpp", 12, "CABINET.1", missing);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    EXPECT_EQ(ui.message_boxes()[0].request.type, 48u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Record not found\nCABINET.1");
    EXPECT_THAT(log_text(), HasSubstr("105\nspi \"slist.cpp\", line 77\n"));

    // An internal error: "System Error" framed by SYSERR; the log names the given place. The
    // caller's text is shown as written, never read as a format.
    const ErrorWord internal = KelErr("/src/pref.cpp", 5, {}, 3);
    ui.answer_message_box(IDOK);
    // Read as a format with no arguments behind it, %s would fetch and %n would write through a
    // value nobody passed.
    TasErr(owner, "combo.cpp", 12, "100%s done %n", internal);
    ASSERT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_EQ(ui.message_boxes()[1].request.caption, "System Error");
    EXPECT_EQ(ui.message_boxes()[1].request.type, 16u);
    // The caller's text follows the error text directly here, whereas the ordinary error above
    // puts it on a line of its own.
    EXPECT_EQ(ui.message_boxes()[1].request.text, "System trouble: 3 - Cannot open file100%s done %n");
    EXPECT_THAT(log_text(), HasSubstr("System Error\n100%s done %n\ntasw \"combo.cpp\", line 12\n"));

    // Null and empty texts give the same box, without a trailing line.
    ui.answer_message_box(IDOK);
    // Two boxes follow, so two answers wait in the queue and each box takes one.
    ui.answer_message_box(IDOK);
    TasErr(owner, "combo.cpp", 1, nullptr, missing);
    TasErr(owner, "combo.cpp", 1, "", missing);
    ASSERT_EQ(ui.message_boxes().size(), 4u);
    EXPECT_EQ(ui.message_boxes()[2].request.text, "Record not found");
    EXPECT_EQ(ui.message_boxes()[3].request.text, "Record not found");
}

TEST_F(Prompts, BusyErrorIsSilentOnlyUnderTheHourglass)
{
    const ErrorWord busy = word(245);
    // No answer is queued for this part: while the timeout cursor is on, error 245 must give
    // neither a box nor a log entry.
    TasTimeoutCursor(owner, 1);
    TasErr(owner, "trap", 1, nullptr, busy);
    EXPECT_TRUE(ui.message_boxes().empty());
    EXPECT_EQ(log_text(), "");
    // The cursor has to be off before the second call, since the error word is the same and only
    // the cursor state decides whether the box appears.
    TasTimeoutCursor(owner, 0);

    ui.answer_message_box(IDOK);
    TasErr(owner, "trap", 1, nullptr, busy);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Request already running");
}

TEST_F(Prompts, BoxesHaveTheirFlagsCaptionsAndAnswers)
{
    // One box: answer queues the user's reply, show opens the box and returns its result, and the
    // remaining fields are what the box and the caller must get.
    struct Case {
        std::function<int()> show;
        std::function<void()> answer;
        const char* caption;
        UINT flags;
        std::string text;
        int result;
    };
    // The flags are Win32 message box bits: 33 is a question icon (32) with OK and Cancel (1), and
    // 289 adds the second button as default (256). TasConfirmYes gives 1 for OK and 0 for Escape;
    // TasConfirmNo turns this round, so Escape gives 1 and OK gives 0. TasMessageBox returns the
    // button itself and takes its caption from the flags, "Question" for MB_YESNO and "Message"
    // for MB_OK.
    const Case cases[] = {
        {[&] { return TasPromptErr(owner, "BOTH"); }, [&] { ui.answer_message_box(IDOK); }, "Error", 48,
            "from the suite", IDOK},
        {[&] { return TasPromptInfo(owner, "SAVE_AS", "a", "b"); }, [&] { ui.answer_message_box(IDOK); },
            "Information", 64, "Save a as b?", IDOK},
        {[&] { return TasConfirmYes(owner, nullptr, "%d of %s", 3, "x"); },
            [&] { ui.answer_message_box(IDOK); }, "Confirmation", 33, "3 of x", 1},
        {[&] { return TasConfirmYes(owner, "", "Go?"); }, [&] { ui.escape_message_box(); }, "Confirmation",
            33, "Go?", 0},
        {[&] { return TasConfirmNo(owner, nullptr, "Delete?"); }, [&] { ui.escape_message_box(); },
            "Confirmation", 289, "Delete?", 1},
        {[&] { return TasConfirmNo(owner, nullptr, "Delete?"); }, [&] { ui.answer_message_box(IDOK); },
            "Confirmation", 289, "Delete?", 0},
        {[&] { return TasMessageBox(owner, MB_YESNO, nullptr, "Really? %s", "yes"); },
            [&] { ui.answer_message_box(IDNO); }, "Question", MB_YESNO, "Really? yes", IDNO},
        {[&] { return TasMessageBox(owner, MB_OK, nullptr, "Done"); }, [&] { ui.answer_message_box(IDOK); },
            "Message", MB_OK, "Done", IDOK},
        // Conversions without arguments print nothing rather than reading past them.
        {[&] { return TasPromptErr(owner, "COUNTED"); }, [&] { ui.answer_message_box(IDOK); }, "Error", 48,
            " pages into ", IDOK},
    };
    for (const Case& c : cases) {
        c.answer();
        // The list of boxes grows over all cases, so each case is measured against the count
        // before it.
        const std::size_t before = ui.message_boxes().size();
        EXPECT_EQ(c.show(), c.result) << c.text;
        // This must stop the test on failure, or back() below would read the box of an earlier
        // case.
        ASSERT_EQ(ui.message_boxes().size(), before + 1);
        const MessageBoxRequest& shown = ui.message_boxes().back().request;
        EXPECT_EQ(shown.caption, c.caption) << c.text;
        EXPECT_EQ(shown.type, c.flags) << c.text;
        EXPECT_EQ(shown.text, c.text);
    }

    // Texts are cut at 255 characters.
    ui.answer_message_box(IDOK);
    TasPromptInfo(owner, nullptr, "%s", std::string(400, 'x'));
    EXPECT_EQ(ui.message_boxes().back().request.text, std::string(255, 'x'));

    // A prompt line goes into the control, or into the window itself for control 0.
    const HWND edit = CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10, owner, control_id(7),
        nullptr, nullptr);
    ASSERT_TRUE(edit);
    TasPromptLine(owner, 7, "SAVE_AS", "a", "b");
    EXPECT_EQ(GetWindowText(edit), "Save a as b?");
    TasPromptLine(owner, 0, nullptr, "title %d", 2);
    EXPECT_EQ(GetWindowText(owner), "title 2");
}

TEST_F(Prompts, AskLimitsReadsBackAndTrimsTheAnswer)
{
    // A limit of 0 stands for the default of 80 characters. An expected nullopt means cancelled,
    // which differs from an empty answer.
    struct Case {
        int maximum;
        const char* typed; // nullptr: Cancel
        std::optional<std::string> expected;
    };
    const std::string eighty_nine(89, 'z');
    // With limit 3, "abcdef" is held to "abc"; with limit 0, 89 letters are held to 80. Three
    // blanks trim to "", still a given answer, and "ok  " loses its trailing blanks.
    const Case cases[] = {
        {3, "abcdef", "abc"},
        {0, eighty_nine.c_str(), std::string(80, 'z')},
        {80, "   ", ""},
        {120, "ok  ", "ok"},
        {5, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // This step runs while TasAsk has the dialog open, so it must be registered before the
        // call. Capturing by reference works because the step ends before the loop moves on.
        ui.then([&] {
            const HWND ask = ui.dialog("DIALOG_ASK");
            EXPECT_EQ(GetWindowText(ask), "Prompt");
            EXPECT_EQ(ui.text(ask, IDC_ASK_PROMPT), "Enter code 1");
            EXPECT_EQ(ui.text(ask, IDC_ASK_ANSWER), "abc");
            // Escape ends the dialog, so the step returns before it would type into it or click
            // OK.
            if (!c.typed) {
                ui.key(VK_ESCAPE);
                return;
            }
            // Typing replaces the initial "abc": the fourth case expects "ok", not "abcok".
            ui.type(ask, IDC_ASK_ANSWER, c.typed);
            ui.click(ask, IDOK);
        });
        EXPECT_EQ(TasAsk(owner, c.maximum, "abc", nullptr, "Enter code %d", 1), c.expected) << c.maximum;
    }
}

// Reads the wait box back through its window controls, so the tests compare what is displayed
// rather than what was passed in.
class WaitBox : public ClientLibTest {
protected:
    HWND box() const { return ui.dialog("DIALOG_WAIT"); }
    // Gives position and total as the control holds them, or nullopt while the bar is hidden.
    std::optional<WaitProgress> bar() const
    {
        const HWND control = GetDlgItem(box(), IDC_WAIT_BAR);
        if (!IsWindowVisible(control))
            return std::nullopt;
        // FALSE asks PBM_GETRANGE for the upper limit; TRUE would return the lower one.
        const int total = static_cast<int>(SendMessage(control, PBM_GETRANGE, FALSE, 0));
        return WaitProgress {static_cast<int>(SendMessage(control, PBM_GETPOS)), total};
    }
};

TEST_F(WaitBox, TheLineDrivesTheProgressBar)
{
    struct Case {
        const char* line;
        std::optional<WaitProgress> shown;
    };
    // A count needs a number on both sides of "of", above zero and not above the total; otherwise
    // the bar is hidden. A percentage is out of 100 and wins over a count in the same line. Totals
    // above 65535 are scaled down to it: 35000 of 70000 becomes 35000 * 65535 / 70000 = 32767.5,
    // cut to 32767.
    const Case cases[] = {
        {"Page 3 of 10", WaitProgress {3, 10}},
        {"Loading 40%", WaitProgress {40, 100}},
        {"0 of 5", std::nullopt},
        {"6 of 5", std::nullopt},
        {"copy 2 of 10, 40% done", WaitProgress {40, 100}},
        {"nothing to count", std::nullopt},
        {"page of 7", std::nullopt},
        {"35000 of 70000", WaitProgress {32767, 65535}},
        {"70000 of 70000", WaitProgress {65535, 65535}},
        {"99999999999 of 5", std::nullopt},
    };
    ASSERT_EQ(TasWait(owner, nullptr, "%s", "Starting"), 1);
    // The owner stays disabled for as long as the box is up, which makes the box act as modal
    // although TasWait has returned.
    EXPECT_FALSE(IsWindowEnabled(owner));
    EXPECT_EQ(TasIsWait(), 1);
    EXPECT_EQ(GetWindowText(box()), "Working");
    for (const Case& c : cases) {
        ASSERT_EQ(TasWait(owner, nullptr, "%s", c.line), 1);
        EXPECT_EQ(ui.text(box(), IDC_WAIT_LINE), c.line);
        EXPECT_EQ(bar(), c.shown) << c.line;
        // The parser is checked against the same table, so the text rules and the bar cannot drift
        // apart unnoticed.
        EXPECT_EQ(wait_progress_of(c.line), c.shown) << c.line;
    }
    // An empty line keeps the text and the bar.
    ASSERT_EQ(TasWait(owner, nullptr, "%s", "Page 3 of 10"), 1);
    ASSERT_EQ(TasWait(owner, nullptr, "%s", ""), 1);
    EXPECT_EQ(ui.text(box(), IDC_WAIT_LINE), "Page 3 of 10");
    EXPECT_EQ(bar(), (WaitProgress {3, 10}));
    // Here the second argument is a prompt name, and its stored text "Processing" is shown.
    EXPECT_EQ(TasWait(owner, "PROCESSING"), 1);
    EXPECT_EQ(ui.text(box(), IDC_WAIT_LINE), "Processing");

    TasWaitClose();
    EXPECT_EQ(TasIsWait(), 0);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(WaitBox, CancelByButtonOrEscapeEndsTheNextWait)
{
    for (bool by_button : {true, false}) {
        // On the second round this also shows that the earlier cancel is not carried over to a new
        // box.
        ASSERT_EQ(TasWait(owner, nullptr, "%s", "Page 1 of 4"), 1);
        EXPECT_FALSE(ui.close(box())); // Close is greyed
        if (by_button)
            ui.click(box(), IDCANCEL);
        else
            ui.key(VK_ESCAPE);
        // The cancel reaches the caller as the 0 from this call. By then the box is gone and the
        // owner enabled, so no TasWaitClose follows.
        EXPECT_EQ(TasWait(owner, nullptr, "%s", "Page 2 of 4"), 0);
        EXPECT_EQ(TasIsWait(), 0);
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
}

TEST_F(WaitBox, ScreenshotAtThreeOfTen)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads QT_QPA_PLATFORM when the application object is created, so the variable has to be
    // set before this call.
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    ASSERT_EQ(TasWait(owner, nullptr, "Page %d of %d", 3, 10), 1);
    view.sync();
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/lib/wait_box_3_of_10.png";
    ui.screenshot(box(), path);
    // The picture is not compared with anything; a missing file makes file_size throw, which also
    // fails the test.
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    TasWaitClose();
}

} // namespace
