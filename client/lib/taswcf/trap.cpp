/*
 * Answers requests that arrive as an error word with a text, mostly by showing the user a box.
 * TasHandleError chooses by the word's number, may overwrite the text with what the user entered,
 * and returns a new word saying go on, cancelled or which button was pressed; a number it does not
 * handle comes back unchanged. One shared state holds the owner window, the hourglass depth and
 * the replaceable dialogs. The dialogs have to be set before requests 62, 259 and 260 arrive,
 * since without them these are answered as cancelled.
 */
#include "client/lib/taswcf/trap.h"

#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/wait_box.h"
#include "platform/win/win.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace win;

namespace {

constexpr const char* source = "trap";

// Answers of a trap request.
enum TrapAnswer : int {
    // These numbers travel back to the requester inside the answer word, so they must not be
    // renumbered.
    ANSWER_GO_ON = 251,
    ANSWER_CANCELLED = 252,
    ANSWER_OK = 263,
    ANSWER_YES = 264,
    ANSWER_NO = 265,
    ANSWER_RETRY = 266,
    ANSWER_CANCEL = 267,
};

// Sizes of the fields read from a request's text (the buffers' sizes less their ends).
constexpr std::size_t answer_text_limit = 255;
constexpr std::size_t ask_default_limit = 255;
constexpr std::size_t ask_prompt_limit = 255;
constexpr std::size_t cd_path_limit = 255;
constexpr std::size_t cd_line1_limit = 31;
constexpr std::size_t cd_line2_limit = 40;
constexpr std::size_t security_field_limit = 31;
constexpr std::size_t caption_limit = 639;
constexpr std::size_t button_set_limit = 15;
constexpr std::size_t default_button_limit = 7;
constexpr std::size_t message_argument_limit = 255;

struct TrapState {
    // Parent of the boxes shown here, set by TasInitTrap and again by the outermost
    // TasTimeoutCursor call that switches the cursor on.
    HWND owner = nullptr;
    // Depth of nested TasTimeoutCursor calls, never below 0.
    int hourglass = 0;
    HCURSOR wait_cursor = nullptr;
    // Kept apart from replaced_cursor because SetCursor returns null when there was no cursor
    // before, and that null must be restored too.
    bool cursor_kept = false;
    HCURSOR replaced_cursor = nullptr;
    InsertMediaDialog insert_media;
    InsertCDMediaDialog insert_cd_media;
    CabSecurityDialog cab_security;
};

TrapState& trap_state()
{
    // Built on first use, so the setters work before TasInitTrap has been called.
    static TrapState state;
    return state;
}

ErrorWord answer(int line, int number)
{
    // The callers pass fixed numbers as the line, not __LINE__, so moving code does not change the
    // answer words. Keep each number with its branch.
    return KelErr(source, line, {}, number);
}

std::string cut(std::string_view text, std::size_t limit)
{
    return std::string(text.substr(0, limit));
}

// The fields of a text, each ended by '|' (the last by the end of the text), each cut to
// its limit. A field that is not there is empty.
std::vector<std::string> bar_fields(std::string_view text, std::initializer_list<std::size_t> limits)
{
    // The result has one entry per limit, so callers may index it unchecked: "a|b" with three
    // limits gives "a", "b" and "". The bar is found before the cut, so the excess of a long field
    // is dropped and does not spill into the next one.
    std::vector<std::string> fields;
    for (std::size_t limit : limits) {
        const std::size_t bar = text.find('|');
        fields.push_back(cut(text.substr(0, bar), limit));
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    }
    return fields;
}

// As "%d" reads a number; 0 when there is none.
int leading_number(const std::string& text)
{
    // The clamp keeps the value within int whatever the text holds; "12abc" gives 12.
    return static_cast<int>(std::clamp(std::strtol(text.c_str(), nullptr, 10), -100000L, 100000L));
}

bool same_without_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// True when every conversion of the format prints a text ("%s", with flags, width or
// precision), so that the server's texts can fill it.
bool only_text_conversions(std::string_view format)
{
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // "%%" prints a percent sign and takes no argument, so both characters are passed over.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // '*' is left out of the set on purpose of the check: "%*s" would take a number as its
        // width and is refused, while "%-20s" passes. A lone '%' at the end is refused as well.
        while (j < format.size() && std::strchr("-+ #0123456789.", format[j]))
            ++j;
        if (j >= format.size() || format[j] != 's')
            return false;
        i = j;
    }
    return true;
}

// The message of request 262: a key and up to four texts ("KEY|a|b|c|d"), formatted by the
// key's text when a file holds it and it takes only texts; else the message as it came.
std::string box_message(const std::string& message)
{
    std::vector<std::string> parts;
    std::string_view rest = message;
    while (parts.size() < 5) {
        const std::size_t bar = rest.find('|');
        std::string_view field = rest.substr(0, bar);
        // The fifth part, the last argument, ends at its first space; the earlier ones may contain
        // spaces.
        if (parts.size() == 4)
            field = field.substr(0, field.find(' '));
        // An empty field ends the list, so "KEY|a||c" yields the key and one argument.
        if (field.empty())
            break; // a scan set matches no empty field
        parts.emplace_back(cut(field, message_argument_limit));
        if (bar == std::string_view::npos || parts.size() == 5)
            break;
        rest = rest.substr(bar + 1);
    }
    // Without a key and at least one argument this is an ordinary message.
    if (parts.size() < 2)
        return message;
    const std::optional<std::string> format = find_message(parts[0].c_str());
    if (!format || !only_text_conversions(*format))
        return message;
    // The key itself is not an argument. The count passed below is parts.size() - 1, which leaves
    // out the blank element added at the end.
    std::vector<FormatArg> arguments(parts.begin() + 1, parts.end());
    arguments.emplace_back();
    return format_within(box_text_limit, format->c_str(), FormatArgs(arguments.data(), parts.size() - 1));
}

// The text is "caption|buttons|default button|message". For "Save|YESNO|2|KEY|a" the box has the
// caption Save, Yes and No with No as the default, and the message made from "KEY|a".
ErrorWord message_box_request(HWND owner, const std::string& text)
{
    const std::vector<std::string> head
        = bar_fields(text, {caption_limit, button_set_limit, default_button_limit});
    // The message: the rest after the third bar, up to the first character outside 1-127.
    std::string message;
    std::size_t bars = 0;
    // With fewer than three bars the start stays at the end of the text and the message is empty.
    // Bars after the third belong to the message, where box_message splits on them.
    std::size_t start = text.size();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '|' && ++bars == 3) {
            start = i + 1;
            break;
        }
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 127)
            break;
        message += static_cast<char>(c);
    }
    message = box_message(message);

    const std::string& buttons = head[1];
    // A button set that matches none of the names below gets a single OK button.
    UINT flags = MB_OK | MB_ICONEXCLAMATION;
    if (same_without_case(buttons, "OKCANCEL"))
        flags = MB_OKCANCEL | MB_ICONEXCLAMATION;
    else if (same_without_case(buttons, "RETRYCANCEL"))
        flags = MB_RETRYCANCEL | MB_ICONEXCLAMATION;
    else if (same_without_case(buttons, "YESNO"))
        flags = MB_YESNO | MB_ICONQUESTION;
    else if (same_without_case(buttons, "YESNOCANCEL"))
        flags = MB_YESNOCANCEL | MB_ICONQUESTION;
    // Any number other than 2 or 3 leaves the first button as the default.
    const int default_button = leading_number(head[2]);
    if (default_button == 2)
        flags |= MB_DEFBUTTON2;
    else if (default_button == 3)
        flags |= MB_DEFBUTTON3;

    // box_message may return the message unformatted and so at its full length, hence the cut
    // here.
    switch (MessageBox(owner, cut(message, box_text_limit), head[0].c_str(), flags)) {
    case IDOK: return answer(129, ANSWER_OK);
    case IDRETRY: return answer(131, ANSWER_RETRY);
    case IDCANCEL: return answer(133, ANSWER_CANCEL);
    case IDYES: return answer(135, ANSWER_YES);
    case IDNO: return answer(137, ANSWER_NO);
    default: return answer(139, 1);
    }
}

} // namespace

// The owner is stored before the handler is installed, so a request arriving right away already
// finds its window.
int TasInitTrap(HWND window, TrapHandler handler)
{
    // Common controls need no start and no system box asks about failing drives here.
    trap_state().owner = window;
    return KelInitTrap(std::move(handler));
}

// The text is both input and output: requests 62, 258, 259 and 260 replace it, and only when the
// user did not cancel. Otherwise the caller keeps the request's own text.
ErrorWord TasHandleError(ErrorWord word, std::string& text)
{
    TrapState& state = trap_state();
    const HWND owner = state.owner;
    switch (KelErrNo(word)) {
    case 62: {
        std::optional<std::string> volume;
        if (state.insert_media)
            volume = state.insert_media(owner, text);
        if (!volume)
            return answer(172, ANSWER_CANCELLED);
        text = cut(*volume, answer_text_limit);
        return answer(169, ANSWER_GO_ON);
    }
    case 249:
        // The progress function is optional and cannot stop the work; the result of TasWait alone
        // decides between going on and cancelling.
        if (const BatchScanProgressFunction& progress = registered_batch_scan_progress())
            progress(text);
        if (TasWait(owner, "PROCESSING"))
            return answer(225, ANSWER_GO_ON);
        return answer(227, ANSWER_CANCELLED);
    case 250:
        if (const TrainOCRProgressFunction& progress = registered_train_ocr_progress())
            progress(text);
        return answer(219, ANSWER_GO_ON);
    case 251:
        // The request's text is passed as an argument of "%s", never as the format, so a percent
        // sign in it is not read as a conversion.
        if (TasWait(owner, nullptr, "%s", text))
            return answer(50, ANSWER_GO_ON);
        return answer(52, ANSWER_CANCELLED);
    case 253:
    case 254:
        if (TasConfirmYes(owner, nullptr, "%s", text))
            return answer(62, ANSWER_GO_ON);
        return answer(64, ANSWER_CANCELLED);
    case 257:
    case 274:
        // These only inform the user and return 0 instead of an answer word.
        TasPromptInfo(owner, nullptr, "%s", text);
        return 0;
    case 258: {
        // The fields are the longest reply, the default reply and the prompt, as in "40|abc|Name".
        const std::vector<std::string> fields = bar_fields(text, {32, ask_default_limit, ask_prompt_limit});
        const int maximum = std::clamp(leading_number(fields[0]), 0, ask_text_limit);
        const std::optional<std::string> reply
            = TasAsk(owner, maximum, fields[1].c_str(), nullptr, "%s", fields[2]);
        if (!reply)
            return answer(158, ANSWER_CANCELLED);
        text = *reply;
        return answer(155, ANSWER_GO_ON);
    }
    case 259: {
        const std::vector<std::string> fields
            = bar_fields(text, {cd_path_limit, cd_line1_limit, cd_line2_limit});
        std::optional<std::string> path;
        if (state.insert_cd_media)
            path = state.insert_cd_media(owner, fields[0], fields[1], fields[2]);
        if (!path)
            return answer(193, ANSWER_CANCELLED);
        text = cut(*path, answer_text_limit);
        return answer(190, ANSWER_GO_ON);
    }
    case 260: {
        // Not const, because the text is rebuilt from these fields after the dialog has been given
        // them.
        std::vector<std::string> fields
            = bar_fields(text, {security_field_limit, security_field_limit, security_field_limit});
        // Only a result of exactly 1 accepts; a missing dialog counts as cancelled.
        if (!state.cab_security || state.cab_security(owner, fields[0], fields[1], fields[2]) != 1)
            return answer(212, ANSWER_CANCELLED);
        // Three fields of at most 31 characters and two bars make at most 95, so the outer cut
        // does not shorten the result.
        text = cut(cut(fields[0], security_field_limit) + "|" + cut(fields[1], security_field_limit) + "|"
                + cut(fields[2], security_field_limit),
            answer_text_limit);
        return answer(209, ANSWER_GO_ON);
    }
    case 262:
        return message_box_request(owner, text);
    case 273:
        TasPromptInfo(owner, "FREESPACE", text);
        return answer(232, ANSWER_GO_ON);
    default:
        // An open wait box is closed before the word goes back, so it does not stay up while the
        // caller deals with the error.
        if (TasIsWait())
            TasWaitClose();
        return word;
    }
}

// Calls nest, and only the outermost pair touches the cursor. On, on, off, off takes the depth
// through 1, 2, 1, 0: the first call sets the wait cursor and the last one restores the old
// cursor. An extra off stays at 0, leaves the cursor alone and still closes the wait box.
void TasTimeoutCursor(HWND window, int on)
{
    TrapState& state = trap_state();
    state.hourglass = std::max(0, state.hourglass + (on ? 1 : -1));
    // Skips an inner on (depth now above 1) and an off that leaves an outer call active.
    if (state.hourglass > 1 || (state.hourglass == 1 && !on))
        return;
    if (on) {
        state.owner = window;
        if (!state.wait_cursor)
            state.wait_cursor = LoadCursor(nullptr, IDC_WAIT);
        state.replaced_cursor = SetCursor(state.wait_cursor);
        state.cursor_kept = true;
        return;
    }
    if (state.cursor_kept) {
        SetCursor(state.replaced_cursor);
        state.cursor_kept = false;
        state.replaced_cursor = nullptr;
    }
    TasWaitClose();
}

int TasIsTimeoutCursorOn()
{
    return trap_state().hourglass > 0 ? 1 : 0;
}

// Setting an empty dialog makes request 62 answer as cancelled again.
void trap_set_insert_media(InsertMediaDialog dialog)
{
    trap_state().insert_media = std::move(dialog);
}

void trap_set_insert_cd_media(InsertCDMediaDialog dialog)
{
    trap_state().insert_cd_media = std::move(dialog);
}

void trap_set_cab_security(CabSecurityDialog dialog)
{
    trap_state().cab_security = std::move(dialog);
}

HWND trap_owner()
{
    return trap_state().owner;
}

void trap_reset()
{
    // Drops the owner, the depth and the three dialogs. It neither restores a replaced cursor nor
    // closes a wait box, and the handler given to KelInitTrap is not touched.
    trap_state() = TrapState {};
}
