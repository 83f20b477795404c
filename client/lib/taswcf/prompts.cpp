/*
 * Formats texts and shows them in message boxes, window captions, controls and a one-line question
 * dialog. The templates in the header pack their arguments and call the Args functions here, which
 * format first and then call Windows. TasErr sits on top of them: it picks the box by the kind of
 * error and then writes a log entry. TasAskArgs and its dialog procedure share one static state,
 * filled before the dialog opens and read after it closes, so only one question can be open at a
 * time.
 */
#include "client/lib/taswcf/prompts.h"

#include "base/formatter.h"
#include "base/log.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <algorithm>

using namespace win;

namespace {

constexpr UINT flags_system_error = MB_OK | MB_ICONSTOP; // 16
constexpr UINT flags_error = MB_OK | MB_ICONEXCLAMATION; // 48
constexpr UINT prompts_flags_information = MB_OK | MB_ICONINFORMATION; // 64
constexpr UINT flags_confirm_yes = MB_OKCANCEL | MB_ICONQUESTION; // 33
constexpr UINT flags_confirm_no = MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2; // 289

// What TasAsk's dialog works on: the limit, the prompt and the answer.
struct AskState {
    int maximum = 0;
    std::string prompt;
    std::string answer;
};

AskState& ask_state()
{
    static AskState state;
    return state;
}

std::string box_text(MessageKey key, FormatArgs args)
{
    return format_by_key(box_text_limit, key, args);
}

void log_text(const std::string& text)
{
    // The text goes in as an argument, so a percent sign inside it is not taken for a conversion.
    zun_logerr("%s", text.c_str());
}

INT_PTR AskProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    AskState& state = ask_state();
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, IDC_ASK_PROMPT, state.prompt);
        // A maximum of 0 sends no limit to the control; the answer is then bounded only when it is
        // fetched on OK.
        if (state.maximum != 0)
            SendDlgItemMessage(dialog, IDC_ASK_ANSWER, EM_LIMITTEXT, static_cast<WPARAM>(state.maximum));
        SetDlgItemText(dialog, IDC_ASK_ANSWER, state.answer);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            state.answer = GetDlgItemText(dialog, IDC_ASK_ANSWER, ask_text_limit + 1);
            EndDialog(dialog, IDOK);
            return TRUE;
        // Cancel leaves the default answer in the state, so TasAskArgs must go by the dialog
        // result and not by the text.
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

std::string cut(std::string text, std::size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace

void TasErr(HWND window, const char* file, int line, const char* text, ErrorWord error)
{
    // Both conditions must hold: a busy error without the hourglass is still shown and logged.
    if (TasIsTimeoutCursorOn() && KelErrNo(error) == ERR_BUSY)
        return;
    const std::string given = text ? text : "";
    // The line break belongs to the caller's text, so a null or empty text leaves no blank line
    // after the description.
    const char* separator = given.empty() ? "" : "\n";
    std::string entry;
    if (KelErrInternal(error)) {
        // The caller's text is shown as it stands, never read as a format.
        TasSystemErr(window, error, "%s", given);
        zun_sprintf(nullptr, entry, "System Error%s%s\ntasw \"%s\", line %d\n", separator, given,
            file ? file : "", line);
        log_text(entry);
        return;
    }
    // With a null key the "%s%s%s" becomes the format, so percent signs in the description or the
    // caller's text stay plain characters.
    TasPromptErr(window, nullptr, "%s%s%s", IuPromptErrStr(error), separator, given);
    const ErrorPlace place = KelErrLoc();
    zun_sprintf(nullptr, entry, "%d\nspi \"%s\", line %d\n", KelErrNo(error), place.file, place.line);
    log_text(entry);
}

int TasSystemErrArgs(HWND owner, ErrorWord error, const char* format, FormatArgs args)
{
    const std::string text = IuvSystemErrStr(error, format, args);
    return MessageBox(owner, text, "System Error", flags_system_error);
}

int TasPromptErrArgs(HWND owner, MessageKey key, FormatArgs args)
{
    return MessageBox(owner, box_text(key, args), "Error", flags_error);
}

int TasPromptInfoArgs(HWND owner, MessageKey key, FormatArgs args)
{
    return MessageBox(owner, box_text(key, args), "Information", prompts_flags_information);
}

BOOL TasPromptLineArgs(HWND window, int control, MessageKey key, FormatArgs args)
{
    const std::string text = box_text(key, args);
    if (control == 0)
        return SetWindowText(window, text);
    return SetDlgItemText(window, control, text);
}

int TasConfirmYesArgs(HWND owner, MessageKey key, FormatArgs args)
{
    return MessageBox(owner, box_text(key, args), "Confirmation", flags_confirm_yes) == IDCANCEL ? 0 : 1;
}

int TasConfirmNoArgs(HWND owner, MessageKey key, FormatArgs args)
{
    // The answer is inverted: OK gives 0, while Cancel or a box that could not be shown gives 1. A
    // caller that returns on a nonzero result therefore goes on only after a clear OK.
    return MessageBox(owner, box_text(key, args), "Confirmation", flags_confirm_no) == IDOK ? 0 : 1;
}

int TasMessageBoxArgs(HWND owner, UINT flags, MessageKey key, FormatArgs args)
{
    const std::string text = box_text(key, args);
    // The formatted text is searched, arguments included, so a file name containing a question
    // mark also gives "Question". A mark lost in the cut at 255 characters does not count.
    const char* caption = text.find('?') != std::string::npos ? "Question" : "Message";
    return MessageBox(owner, text, caption, flags);
}

std::optional<std::string> TasAskArgs(
    HWND owner, int maximum, const char* default_answer, MessageKey key, FormatArgs args)
{
    AskState& state = ask_state();
    // Out-of-range limits are pulled in: 200 becomes 80, and -3 becomes 0, which means no limit of
    // its own.
    state.maximum = std::clamp(maximum, 0, ask_text_limit);
    state.answer = cut(default_answer ? default_answer : "", ask_text_limit);
    state.prompt = format_by_key(ask_text_limit, key, args);
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_ASK", owner, AskProc);
    // For "ab  " the last non-blank is at 1, so the length becomes 2. An answer of blanks alone
    // finds none and becomes empty.
    const std::size_t end = state.answer.find_last_not_of(' ');
    state.answer.resize(end == std::string::npos ? 0 : end + 1);
    // A dialog that could not be opened counts as Cancel. An empty answer confirmed with OK comes
    // back as an empty string, not as nullopt.
    if (result != IDOK)
        return std::nullopt;
    return state.answer;
}

void prompts_reset()
{
    ask_state() = AskState {};
}
