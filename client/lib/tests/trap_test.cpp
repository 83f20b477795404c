#include "client_fixture.h"

#include "client/lib/taswcf/taswcf_ids.h"

#include <gmock/gmock.h>

#include <vector>

using namespace win;

namespace {

// The server's questions come from a test request (46) of the stand-in that sends the
// call-backs given and keeps each answer word and text.
class TrapHandler : public ClientLibTest {
protected:
    // The number is taken out of the answer word with KelErrNo, and the text is what the call-back
    // left in its string.
    struct Answer {
        int number;
        std::string text;
    };

    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        server->handle(ask_request, [this](kelsvr::RequestContext& call) -> ErrorWord {
            for (auto& [question, text] : questions) {
                // The call-back may overwrite its text with the answer, so it works on a copy and
                // the question stays as asked.
                std::string answer_text = text;
                const ErrorWord answer = call.call_back(question, answer_text);
                answers.push_back({KelErrNo(answer), answer_text});
                // The answer is recorded before this check, so a cancelled question still appears
                // in answers while the ones after it are never sent.
                if (call.cancelled() || call.broken())
                    return kelsvr::error_word(252);
            }
            return 0;
        });
        ASSERT_EQ(login(), 0u);
        TasInitTrap(owner, TasHandleError);
    }

    // Sends the request whose call-backs are the questions; its final word.
    ErrorWord ask(std::vector<std::pair<ErrorWord, std::string>> asked)
    {
        // The server's handler reads this member while the request runs, so it must be filled
        // before sending. Clearing answers lets each test index them from 0 for its latest
        // request.
        questions = std::move(asked);
        answers.clear();
        std::optional<std::string> unused;
        return api_send(KelGetServerKel(), ask_request, {0, &unused});
    }

    static constexpr int ask_request = 46;
    std::vector<std::pair<ErrorWord, std::string>> questions;
    std::vector<Answer> answers;
};

TEST_F(TrapHandler, MessageBoxRequestsShowTheirButtonsAndAnswerByTheButton)
{
    struct Case {
        std::string text;
        int button;
        UINT flags;
        std::string caption;
        std::string message;
        int answer;
    };
    // The text reads caption, buttons, default button, message, parted by bars. Button names match
    // in either case, and an unknown one such as ABORT gives a plain OK box. Default 0 or 1 adds
    // no flag. Sets with a Yes button get the question icon, the others the exclamation mark. A
    // message starting with a known key is filled from the fields after it, so SAVE_AS|a.tif|b.tif
    // becomes "Save a.tif as b.tif?", while an unknown key is shown as sent. Answers are 263 OK,
    // 264 Yes, 265 No, 266 Retry and 267 Cancel.
    const Case cases[] = {
        {"Saving|YESNO|2|Replace the file?", IDNO, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Saving",
            "Replace the file?", 265},
        {"Saving|yesno|1|Replace the file?", IDYES, MB_YESNO | MB_ICONQUESTION, "Saving", "Replace the file?", 264},
        {"Copy|okcancel|3|SAVE_AS|a.tif|b.tif", IDOK, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON3, "Copy",
            "Save a.tif as b.tif?", 263},
        {"Copy|OKCANCEL|1|SAVE_AS|a.tif|b.tif", IDCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION, "Copy",
            "Save a.tif as b.tif?", 267},
        {"Copy|RetryCancel|1|NO_SUCH_KEY|x|y", IDRETRY, MB_RETRYCANCEL | MB_ICONEXCLAMATION, "Copy",
            "NO_SUCH_KEY|x|y", 266},
        {"Copy|YESNOCANCEL|0|Well?", IDCANCEL, MB_YESNOCANCEL | MB_ICONQUESTION, "Copy", "Well?", 267},
        {"Note|ABORT|1|Stop", IDOK, MB_OK | MB_ICONEXCLAMATION, "Note", "Stop", 263},
        // A key whose text takes a number is not filled with the server's texts.
        {"Note|OK|1|COUNTED|3|x", IDOK, MB_OK | MB_ICONEXCLAMATION, "Note", "COUNTED|3|x", 263},
        // A character above 127 ends the message.
        {"Note|OK|1|caf\xc3\xa9 au lait", IDOK, MB_OK | MB_ICONEXCLAMATION, "Note", "caf", 263},
        {"Note|OK|1|a%sb", IDOK, MB_OK | MB_ICONEXCLAMATION, "Note", "a%sb", 263},
    };
    for (const Case& c : cases) {
        ui.answer_message_box(c.button);
        // Boxes pile up over the cases, so the check is for exactly one more than before. That
        // also makes back() below the box of this case.
        const std::size_t before = ui.message_boxes().size();
        EXPECT_EQ(ask({{word(262), c.text}}), 0u) << c.text;
        ASSERT_EQ(ui.message_boxes().size(), before + 1) << c.text;
        const MessageBoxRequest& shown = ui.message_boxes().back().request;
        EXPECT_EQ(shown.caption, c.caption) << c.text;
        EXPECT_EQ(shown.type, c.flags) << c.text;
        EXPECT_EQ(shown.text, c.message) << c.text;
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].number, c.answer) << c.text;
    }
}

TEST_F(TrapHandler, QuestionsAreAskedWithTheirLimitAndAnsweredWithTheTypedText)
{
    // One step is queued for each dialog, in the order the questions arrive. The first question,
    // 5|abc|Enter code, carries the limit, the starting answer and the prompt.
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_ASK");
        EXPECT_EQ(ui.text(dialog, IDC_ASK_PROMPT), "Enter code");
        EXPECT_EQ(ui.text(dialog, IDC_ASK_ANSWER), "abc");
        // Typing replaces the starting abc, and the limit of 5 keeps 12345 out of the seven
        // digits.
        ui.type(dialog, IDC_ASK_ANSWER, "1234567");
        ui.key(VK_RETURN);
    });
    // A maximum past 80 is held at 80; the fields are cut to their buffers.
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_ASK");
        EXPECT_EQ(ui.text(dialog, IDC_ASK_ANSWER), std::string(80, 'd'));
        ui.type(dialog, IDC_ASK_ANSWER, std::string(100, 'y'));
        ui.key(VK_RETURN);
    });
    // Cancel answers 252, which ends the request.
    ui.then([&] { ui.key(VK_ESCAPE); });
    // The third dialog is cancelled, so the fourth question is never sent and three answers
    // remain.
    EXPECT_EQ(KelErrNo(ask({{word(258), "5|abc|Enter code"},
                  {word(258), "900|" + std::string(300, 'd') + "|" + std::string(400, 'p')},
                  {word(258), "5|abc|Enter code"}, {word(258), "never asked"}})),
        252);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].number, 251);
    EXPECT_EQ(answers[0].text, "12345");
    EXPECT_EQ(answers[1].number, 251);
    EXPECT_EQ(answers[1].text, std::string(80, 'y'));
    EXPECT_EQ(answers[2].number, 252);
}

TEST_F(TrapHandler, ConfirmationsAndInformation)
{
    // The answers are used in order: OK for 253, 257 and 273, then Escape for 254. A confirmation
    // turns OK into 251 and Escape into 252, while plain information answers 0. The 252 stops the
    // request before its fifth question.
    ui.answer_message_box(IDOK);
    ui.answer_message_box(IDOK);
    ui.answer_message_box(IDOK);
    ui.escape_message_box();
    EXPECT_EQ(KelErrNo(ask({{word(253), "Overwrite?"}, {word(257), "Done 100%s"},
                  {word(273), "volume A 10 MB"}, {word(254), "Purge?"}, {word(257), "never asked"}})),
        252);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].number, 251);
    EXPECT_EQ(answers[1].number, 0);
    EXPECT_EQ(answers[2].number, 251);
    EXPECT_EQ(answers[3].number, 252);
    const auto& boxes = ui.message_boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].request.caption, "Confirmation");
    // 33 is MB_OKCANCEL (1) plus MB_ICONQUESTION (32).
    EXPECT_EQ(boxes[0].request.type, 33u);
    EXPECT_EQ(boxes[1].request.caption, "Information");
    // The %s comes through as it was sent, so server text must not be used as a format string.
    EXPECT_EQ(boxes[1].request.text, "Done 100%s");
    EXPECT_EQ(boxes[2].request.text, "Low on space: volume A 10 MB");

    // The form refresh notice never reaches the handler over the wire; asked directly it is
    // information answered 0.
    ui.answer_message_box(IDOK);
    std::string text = "stale form";
    EXPECT_EQ(TasHandleError(word(274), text), 0u);
    EXPECT_EQ(ui.message_boxes().back().request.text, "stale form");
}

TEST_F(TrapHandler, ProgressDrivesTheWaitBoxAndItsCancelEndsTheRequest)
{
    // The empty third text still answers 251 but leaves the line as it was, so the box goes on
    // showing the second text with the bar at 2. The box also outlives the request and keeps the
    // owner window disabled.
    EXPECT_EQ(ask({{word(251), "Copying 1 of 3"}, {word(251), "Copying 2 of 3"}, {word(251), ""}}), 0u);
    ASSERT_EQ(TasIsWait(), 1);
    const HWND box = ui.dialog("DIALOG_WAIT");
    EXPECT_EQ(ui.text(box, IDC_WAIT_LINE), "Copying 2 of 3");
    EXPECT_EQ(SendDlgItemMessage(box, IDC_WAIT_BAR, PBM_GETPOS), 2);
    EXPECT_FALSE(IsWindowEnabled(owner));
    for (const Answer& a : answers)
        EXPECT_EQ(a.number, 251);

    // Cancel pressed while the box is up: the next progress call-back answers 252, which
    // ends the request with 252.
    ui.click(box, IDCANCEL);
    EXPECT_EQ(KelErrNo(ask({{word(251), "Copying 3 of 3"}, {word(251), "never asked"}})), 252);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].number, 252);
    EXPECT_EQ(TasIsWait(), 0);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(TrapHandler, ProgressFunctionsAreCalledAndRequestsInsideTheHandlerGet245)
{
    std::vector<std::string> scanned, trained;
    std::vector<ErrorWord> nested;
    TasRegisterDocBatchScan([&](const std::string& text) { scanned.push_back(text); });
    // This function sends a request of its own while the outer one is still waiting for its
    // answer. The inner request is refused with 245, and the outer one carries on and gets 251.
    TasRegisterTrainOCR([&](const std::string& text) {
        trained.push_back(text);
        std::string name = "KELBASE_HOST";
        std::optional<std::string> value;
        nested.push_back(api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value}));
    });
    EXPECT_EQ(ask({{word(249), "batch 1"}, {word(250), "training 40%"}, {word(249), "batch 2"}}), 0u);
    EXPECT_THAT(scanned, ::testing::ElementsAre("batch 1", "batch 2"));
    EXPECT_THAT(trained, ::testing::ElementsAre("training 40%"));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(KelErrNo(nested[0]), 245);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].number, 251);
    EXPECT_EQ(answers[1].number, 251);
    EXPECT_EQ(ui.text(ui.dialog("DIALOG_WAIT"), IDC_WAIT_LINE), "Processing");

    // An unknown number closes the wait box and comes back unchanged.
    EXPECT_EQ(ask({{word(270, 9), "odd"}}), 0u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].number, 270);
    EXPECT_EQ(TasIsWait(), 0);
}

TEST_F(TrapHandler, MediaAndPasswordRequestsAnswerThroughTheirDialogSlots)
{
    // Without the dialogs they answer as a dialog that cannot be created.
    EXPECT_EQ(KelErrNo(ask({{word(62), "VOL-001A"}})), 252);
    // at() throws if nothing was recorded, where plain indexing would be undefined.
    EXPECT_EQ(answers.at(0).number, 252);
    EXPECT_EQ(KelErrNo(ask({{word(259), "/media/cd|Insert|the CD"}})), 252);
    EXPECT_EQ(KelErrNo(ask({{word(260), "MAIN|key|pw"}})), 252);

    std::vector<std::string> seen;
    // The returned string becomes the answer text. An empty optional is the other possible result
    // of this slot.
    trap_set_insert_media([&](HWND, const std::string& text) -> std::optional<std::string> {
        seen.push_back(text);
        return "VOL-001A mounted";
    });
    trap_set_insert_cd_media([&](HWND, const std::string& path, const std::string& one, const std::string& two)
                                 -> std::optional<std::string> {
        seen.push_back(path + "/" + one + "/" + two);
        return "/media/cd0";
    });
    // This slot edits its three fields in place and returns 1. They are then joined with bars
    // again to form the answer, so the new password travels back beside the cabinet and the key.
    trap_set_cab_security([&](HWND, std::string& cabinet, std::string& key, std::string& password) {
        seen.push_back(cabinet + "/" + key + "/" + password);
        password = "scrambled";
        return 1;
    });
    // Fields are cut before the slots see them: 50 a's become 31, 50 b's become 40 and 40 k's
    // become 31. The cut key is also the one sent back in the answer.
    EXPECT_EQ(ask({{word(62), "VOL-001A"}, {word(259), "/media/cd|" + std::string(50, 'a') + "|" + std::string(50, 'b')},
                  {word(260), "MAIN|" + std::string(40, 'k') + "|pw"}}),
        0u);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].text, "VOL-001A mounted");
    EXPECT_EQ(answers[1].text, "/media/cd0");
    EXPECT_EQ(answers[2].text, "MAIN|" + std::string(31, 'k') + "|scrambled");
    EXPECT_THAT(seen, ::testing::ElementsAre("VOL-001A",
                          "/media/cd/" + std::string(31, 'a') + "/" + std::string(40, 'b'),
                          "MAIN/" + std::string(31, 'k') + "/pw"));
}

class Hourglass : public ClientLibTest { };

TEST_F(Hourglass, NestsAndTheLastOffRestoresTheCursorAndClosesTheWaitBox)
{
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    SetCursor(arrow);
    const HWND other = CreateWindowEx(0, "Static", "other", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
        nullptr, nullptr);
    // The calls are counted together and not per window, so two calls with 1 need two with 0, and
    // both of those may name the same window. The first window stays the trap owner while the
    // second call is nested.
    TasTimeoutCursor(owner, 1);
    TasTimeoutCursor(other, 1);
    EXPECT_EQ(trap_owner(), owner);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 1);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    ASSERT_EQ(TasWait(owner, nullptr, "%s", "working"), 1);

    // One call is still open, so the hourglass and the wait box both stay.
    TasTimeoutCursor(owner, 0);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 1);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    EXPECT_EQ(TasIsWait(), 1);

    TasTimeoutCursor(owner, 0);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 0);
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_EQ(TasIsWait(), 0);

    // An extra call with 0 must not push the count below zero. If it did, the next call with 1
    // would merely bring it back to zero and the hourglass would stay off.
    TasTimeoutCursor(owner, 0);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 0);
    TasTimeoutCursor(other, 1);
    EXPECT_EQ(TasIsTimeoutCursorOn(), 1);
    EXPECT_EQ(trap_owner(), other);
    TasTimeoutCursor(other, 0);
}

class CancelPolling : public ClientLibTest { };

// A poll is due once the given number of seconds has passed since the last one. After a at 1000, b
// at 1004 is skipped and c at 1005 goes through. An interval of 0 polls on each call, so d and e
// both pass at the same second. From f at 86397 to g at 0 the clock runs backwards, which counts
// as due even though just 3 seconds have passed over midnight.
TEST_F(CancelPolling, PollsAtMostEveryFewSecondsAndAgainAfterMidnight)
{
    std::vector<std::string> polled;
    ErrorWord reply = word(251);
    // The handler captures reply by reference, so changing the variable later changes the answer
    // to the next poll.
    KelInitTrap([&](ErrorWord asked, std::string& text) {
        EXPECT_EQ(KelErrNo(asked), 251);
        polled.push_back(text);
        return reply;
    });
    dates_fix_clock(0, 1000);
    EXPECT_EQ(IuCheckCancel("a", 5), 0u);
    dates_fix_clock(0, 1004);
    EXPECT_EQ(IuCheckCancel("b", 5), 0u);
    dates_fix_clock(0, 1005);
    EXPECT_EQ(IuCheckCancel("c", 5), 0u);
    EXPECT_EQ(IuCheckCancel("d", 0), 0u);
    EXPECT_EQ(IuCheckCancel("e", 0), 0u);
    dates_fix_clock(0, 86397);
    EXPECT_EQ(IuCheckCancel("f", 5), 0u);
    dates_fix_clock(0, 0);
    EXPECT_EQ(IuCheckCancel("g", 5), 0u);
    EXPECT_THAT(polled, ::testing::ElementsAre("a", "c", "d", "e", "f", "g"));

    reply = word(252);
    // The clock moves on well past the interval before each check from here on, since a skipped
    // poll would return 0 without asking the handler.
    dates_fix_clock(0, 100);
    EXPECT_EQ(KelErrNo(IuCheckCancel("h", 5)), 252);

    // The key's text and the report line.
    reply = word(251);
    dates_fix_clock(0, 200);
    EXPECT_EQ(IuCheckCancelProcess("SCANNING"), 0u);
    dates_fix_clock(0, 300);
    EXPECT_EQ(IuCheckCancelReport(42), 0u);
    EXPECT_EQ(polled.back(), "Record 42");
    // The process check came before the report check, so its text is the last but one.
    EXPECT_EQ(polled[polled.size() - 2], "Scanning");

    // With an empty handler there is nothing to ask, and the check returns 0 even with an interval
    // of 0.
    KelInitTrap({});
    dates_fix_clock(0, 400);
    EXPECT_EQ(IuCheckCancel("i", 0), 0u);
}

// The handler is reached here through the polling functions, with no server request involved. The
// interval of 0 makes both calls poll. Escape is pressed between them, so the second call is the
// one that returns 252 and takes the box down.
TEST_F(CancelPolling, ThroughTheTrapHandlerTheWaitBoxShowsTheLineAndItsCancel)
{
    TasInitTrap(owner, TasHandleError);
    EXPECT_EQ(IuCheckCancel("Record 1 of 4", 0), 0u);
    const HWND box = ui.dialog("DIALOG_WAIT");
    EXPECT_EQ(ui.text(box, IDC_WAIT_LINE), "Record 1 of 4");
    ui.key(VK_ESCAPE);
    EXPECT_EQ(KelErrNo(IuCheckCancel("Record 2 of 4", 0)), 252);
    EXPECT_EQ(TasIsWait(), 0);
}

} // namespace
