// Edit and rich-edit controls. A rich-edit control keeps line ends as CR LF whatever it is
// given (a lone CR is dropped, a lone LF becomes CR LF), so every line end counts two
// character positions, as the rich-edit library of the platform counts them.
#include "platform/win/clipboard.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/state.h"
#include "platform/win/text.h"
#include "platform/win/text_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace win::detail {

namespace {

// Holds the per-control state that the message handler and its helpers share: control_data fetches
// it for a window, WM_NCCREATE fills it in, and later messages read and change the text through
// the buffer. Style bits such as read-only or multi-line are not copied here but read from the
// window when needed. Functions that alter the buffer follow up with changed or notify, so that
// the view and the parent learn of it.
struct EditData : ControlData {
    TextBuffer buffer;
    // Set once at WM_NCCREATE, before any text goes in, because incoming and multiline decide by
    // it.
    bool rich = false;
    // The masking character; 0 means the control has none.
    char password = 0;
    // Starts at 0, so a rich edit sends its parent no EN_UPDATE or EN_CHANGE until EM_SETEVENTMASK
    // asks for them.
    DWORD event_mask = 0;
    CHARFORMAT format;
    COLORREF background = 0xFFFFFF;
    bool key_seen = false;
};

// Reads the style afresh on each call, so a change made through SetWindowLongPtr or EM_SETREADONLY
// counts from the next message on.
DWORD edit_style_of(HWND edit)
{
    return static_cast<DWORD>(GetWindowLongPtr(edit, GWL_STYLE));
}

// A rich edit counts as multi-line even when it was created without ES_MULTILINE.
bool multiline(const EditData& data, HWND edit)
{
    return data.rich || (edit_style_of(edit) & ES_MULTILINE);
}

// Dropping each CR and writing CR LF for each LF leaves existing pairs as they were: "a\r\nb"
// stays the same, "a\nb" grows to "a\r\nb", and "a\rb" shrinks to "ab". Running it twice therefore
// does no harm.
std::string rich_line_ends(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            result += "\r\n";
        else
            result += c;
    }
    return result;
}

// What may go into the control from outside: a rich edit's line ends made uniform, a
// one-line edit's text cut at its first line end.
std::string incoming(const EditData& data, HWND edit, std::string_view text)
{
    if (data.rich)
        return rich_line_ends(text);
    if (!(edit_style_of(edit) & ES_MULTILINE)) {
        // Searching for either character makes the cut right for CR LF, lone CR and lone LF alike:
        // "one\r\ntwo" gives "one", and text that begins with a line end gives an empty string.
        const std::size_t end = text.find_first_of("\r\n");
        if (end != std::string_view::npos)
            return std::string(text.substr(0, end));
    }
    return std::string(text);
}

// To be called after the buffer has been altered, since the parent may read the text while it
// handles the notification. EN_UPDATE goes out before EN_CHANGE. A plain edit sends both; a rich
// edit sends each only if its own bit is set in the event mask.
void changed(EditData& data, HWND edit)
{
    notify(edit, WindowChange::contents);
    if (!data.rich || (data.event_mask & ENM_UPDATE))
        notify_parent(edit, EN_UPDATE);
    if (!data.rich || (data.event_mask & ENM_CHANGE))
        notify_parent(edit, EN_CHANGE);
}

void insert_typed(EditData& data, HWND edit, std::string_view text)
{
    // The copy is compared with the text afterwards, so a key that the limit turns away, or one
    // that types "a" over a selected "a", sends no EN_CHANGE. EN_MAXTEXT is decided separately by
    // whether the text fitted.
    const std::string before = data.buffer.text();
    const bool fits = data.buffer.replace_selection(text);
    if (data.buffer.text() != before)
        changed(data, edit);
    if (!fits)
        notify_parent(edit, EN_MAXTEXT);
}

void paste(EditData& data, HWND edit)
{
    if (edit_style_of(edit) & ES_READONLY)
        return;
    const auto text = GetClipboardText();
    if (!text)
        return;
    // Cleaned before it reaches the buffer, so a paste cannot bring a second line into a one-line
    // edit or a lone LF into a rich one.
    const std::string piece = incoming(data, edit, *text);
    const bool fits = data.buffer.replace_selection(piece);
    changed(data, edit);
    if (!fits)
        notify_parent(edit, EN_MAXTEXT);
}

// Returns true only when the text has reached the clipboard. The cut commands rely on this and
// erase only afterwards, so a password edit, an empty selection or a clipboard that will not open
// leaves the text in place.
bool copy_selection(const EditData& data, HWND edit)
{
    if ((edit_style_of(edit) & ES_PASSWORD)
        || data.buffer.selection_start() == data.buffer.selection_end())
        return false;
    if (!OpenClipboard(edit))
        return false;
    EmptyClipboard();
    SetClipboardText(data.buffer.selected_text());
    CloseClipboard();
    return true;
}

// Ctrl with a letter arrives as a control code equal to the letter's place in the alphabet: C is
// 3, V is 0x16 (22), X is 0x18 (24) and Z is 0x1A (26). These codes and the editing keys are
// handled first; what remains is filtered by the style bits and then inserted.
void type_character(EditData& data, HWND edit, char c)
{
    const DWORD style = edit_style_of(edit);
    switch (c) {
    case 0x03:
        copy_selection(data, edit);
        return;
    case 0x16:
        paste(data, edit);
        return;
    case 0x18:
        // The order of the conditions matters: a read-only edit does not touch the clipboard, and
        // nothing is erased unless the copy succeeded.
        if (!(style & ES_READONLY) && copy_selection(data, edit) && data.buffer.erase(true))
            changed(data, edit);
        return;
    case 0x1A:
        if (!(style & ES_READONLY) && data.buffer.undo())
            changed(data, edit);
        return;
    case '\b':
        if (!(style & ES_READONLY) && data.buffer.erase(true))
            changed(data, edit);
        return;
    case '\r':
        // Enter arrives as a lone CR but is stored as CR LF, so it takes two character positions.
        if (!(style & ES_READONLY) && multiline(data, edit))
            insert_typed(data, edit, "\r\n");
        return;
    case '\t':
        if (!(style & ES_READONLY) && multiline(data, edit))
            insert_typed(data, edit, "\t");
        return;
    default:
        break;
    }
    // The cast keeps characters from 0x80 up from comparing as negative where char is signed;
    // without it they would be thrown away with the control codes.
    if (static_cast<unsigned char>(c) < 0x20 || (style & ES_READONLY))
        return;
    if ((style & ES_NUMBER) && !std::isdigit(static_cast<unsigned char>(c)))
        return;
    if (style & ES_UPPERCASE)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (style & ES_LOWERCASE)
        c = lower_ascii(c);
    insert_typed(data, edit, std::string_view(&c, 1));
}

// Handles the keys that yield no character of their own. The movement keys pass the Shift state on
// to move_caret, which is how a selection is extended from the keyboard.
void key_down(EditData& data, HWND edit, WPARAM key)
{
    // GetKeyState reports a held key in the top bit of a signed value, hence the test for
    // negative.
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    TextBuffer& buffer = data.buffer;
    switch (key) {
    case VK_DELETE:
        if (!(edit_style_of(edit) & ES_READONLY) && buffer.erase(false))
            changed(data, edit);
        break;
    case VK_LEFT:
        // The caret is unsigned, so subtracting at position 0 would wrap to a huge number.
        buffer.move_caret(buffer.caret() > 0 ? buffer.caret() - 1 : 0, shift);
        break;
    case VK_RIGHT:
        buffer.move_caret(buffer.caret() + 1, shift);
        break;
    case VK_HOME:
        buffer.move_caret(
            static_cast<std::size_t>(buffer.line_index(buffer.line_from_char(buffer.caret()))),
            shift);
        break;
    case VK_END: {
        const auto start
            = static_cast<std::size_t>(buffer.line_index(buffer.line_from_char(buffer.caret())));
        // line_length_at takes a character position, not a line number. For a line that starts at
        // 10 and holds 5 characters the caret goes to 15.
        buffer.move_caret(start + buffer.line_length_at(start), shift);
        break;
    }
    default:
        DefWindowProc(edit, WM_KEYDOWN, key, 0);
        // Returns at once, because a key left to DefWindowProc has moved nothing that needs
        // redrawing.
        return;
    }
    notify(edit, WindowChange::contents);
}

// Copies the text with its terminator and returns the length without it. The size of the target is
// not known here, so the caller must have room for size + 1 characters. A null target gets nothing
// and the result is 0.
LRESULT copy_out(const std::string& text, LPARAM buffer)
{
    if (!buffer)
        return 0;
    std::memcpy(from_lparam<char>(buffer), text.c_str(), text.size() + 1);
    return static_cast<LRESULT>(text.size());
}

// Returns the position of the first match in the search direction, or -1. The direction follows
// from the range alone: an end below the start searches backwards, and a negative end means the
// end of the text. In "cat dog cat" (length 11), "cat" is found at 0 with the range 0 to -1, and
// at 8 with the range 11 to 0, where the first place tried is 11 - 3.
LRESULT find_text(const EditData& data, WPARAM flags, FINDTEXTEX* request, bool extended)
{
    if (!request || !request->lpstrText)
        return -1;
    const std::string& text = data.buffer.text();
    const std::string_view wanted = request->lpstrText;
    const auto length = static_cast<long>(text.size());
    long from = std::clamp<long>(request->chrg.cpMin, 0, length);
    long to = request->chrg.cpMax < 0 ? length : std::clamp<long>(request->chrg.cpMax, 0, length);
    const bool backwards = to < from;
    const bool match_case = (flags & FR_MATCHCASE) != 0;
    const bool whole_word = (flags & FR_WHOLEWORD) != 0;
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto matches_at = [&](long at) {
        // Bounds are checked before the view is built, so no comparison reads outside the text.
        if (at < 0 || at + static_cast<long>(wanted.size()) > length)
            return false;
        const std::string_view here(text.data() + at, wanted.size());
        if (match_case ? here != wanted : !equal_no_case(here, wanted))
            return false;
        if (!whole_word)
            return true;
        // The start and end of the text count as word boundaries. "cat" in "cats" is refused
        // because the character at position 3 is a letter.
        const long end = at + static_cast<long>(wanted.size());
        return (at == 0 || !is_word(text[static_cast<std::size_t>(at - 1)]))
            && (end == length || !is_word(text[static_cast<std::size_t>(end)]));
    };
    // An empty search text would otherwise match at the first place tried.
    if (wanted.empty())
        return -1;
    if (!backwards) {
        // The whole match must lie inside the range: "cat" at position 0 is not found with the
        // range 0 to 2, since it ends at 3.
        for (long at = from; at + static_cast<long>(wanted.size()) <= to; ++at) {
            if (matches_at(at)) {
                if (extended)
                    request->chrgText = {static_cast<LONG>(at),
                        static_cast<LONG>(at + static_cast<long>(wanted.size()))};
                return at;
            }
        }
    } else {
        // Starts one match length below the upper end, so the match ends at or before it, and
        // stops at the lower end.
        for (long at = from - static_cast<long>(wanted.size()); at >= to; --at) {
            if (matches_at(at)) {
                if (extended)
                    request->chrgText = {static_cast<LONG>(at),
                        static_cast<LONG>(at + static_cast<long>(wanted.size()))};
                return at;
            }
        }
    }
    return -1;
}

// Serves both window classes. Messages common to both are handled in the first switch; the second
// is entered only for a rich edit, so a plain edit leaves those messages to DefWindowProc.
LRESULT edit_messages(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, bool rich)
{
    if (message == WM_NCCREATE) {
        EditData& data = control_data<EditData>(edit);
        // Must come before the initial text is assigned, because incoming chooses its line-end
        // treatment by this flag.
        data.rich = rich;
        const auto* create = from_lparam<const CREATESTRUCT>(lParam);
        if (create && (create->style & ES_PASSWORD))
            data.password = '*';
        if (create)
            data.buffer.assign(incoming(data, edit, create->lpszName));
        return TRUE;
    }
    if (!get(edit))
        return 0;
    EditData& data = control_data<EditData>(edit);
    TextBuffer& buffer = data.buffer;
    switch (message) {
    case WM_SETTEXT: {
        buffer.assign(incoming(data, edit, lParam ? from_lparam<const char>(lParam) : ""));
        notify(edit, WindowChange::text);
        // A plain multi-line edit does not tell its parent about text set by the program, while a
        // one-line edit does. For a rich edit the ENM_CHANGE bit alone decides both notifications
        // here.
        if (rich ? (data.event_mask & ENM_CHANGE) : !(edit_style_of(edit) & ES_MULTILINE)) {
            notify_parent(edit, EN_UPDATE);
            notify_parent(edit, EN_CHANGE);
        }
        return TRUE;
    }
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        // wParam counts the terminator: with 10 characters of text and room for 4, three are
        // copied, the fourth place takes the zero, and 3 is returned.
        const std::size_t count = std::min<std::size_t>(buffer.size(), wParam - 1);
        std::memcpy(from_lparam<char>(lParam), buffer.text().data(), count);
        from_lparam<char>(lParam)[count] = '\0';
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(buffer.size());
    case WM_CHAR:
        type_character(data, edit, static_cast<char>(wParam));
        // Sent for every character, since a copy or a refused key does not go through changed.
        notify(edit, WindowChange::contents);
        return 0;
    case WM_KEYDOWN:
        key_down(data, edit, wParam);
        return 0;
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        if (multiline(data, edit)) {
            code |= DLGC_WANTALLKEYS;
            // A dialog asks with the key message in hand. For Esc, Tab, and Enter without
            // ES_WANTRETURN the claim on all keys is withdrawn, so the dialog can close, move the
            // focus or press its default button even while a multi-line edit has the focus.
            const MSG* msg = from_lparam<const MSG>(lParam);
            if (msg && msg->message == WM_KEYDOWN
                && ((msg->wParam == VK_RETURN && !(edit_style_of(edit) & ES_WANTRETURN))
                    || msg->wParam == VK_ESCAPE || msg->wParam == VK_TAB))
                code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
        }
        return code;
    }
    case WM_SETFOCUS:
        notify_parent(edit, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notify_parent(edit, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(edit);
        // The click position is not used: a click puts the caret at the end of the text and drops
        // the selection.
        buffer.move_caret(buffer.size(), false);
        return 0;
    case WM_CUT:
        if (!(edit_style_of(edit) & ES_READONLY) && copy_selection(data, edit) && buffer.erase(true))
            changed(data, edit);
        return 0;
    case WM_COPY:
        copy_selection(data, edit);
        return 0;
    case WM_PASTE:
        paste(data, edit);
        return 0;
    case WM_CLEAR:
        // The selection must be tested first, because erase(true) is also what Backspace calls and
        // could take a character when nothing is selected.
        if (!(edit_style_of(edit) & ES_READONLY) && buffer.selection_start() != buffer.selection_end()
            && buffer.erase(true))
            changed(data, edit);
        return 0;
    case WM_UNDO:
    case EM_UNDO:
        if (!buffer.undo())
            return FALSE;
        changed(data, edit);
        return TRUE;
    case EM_CANUNDO:
        return buffer.can_undo();
    case EM_EMPTYUNDOBUFFER:
        buffer.forget_undo();
        return 0;
    case EM_GETSEL: {
        const auto start = static_cast<DWORD>(buffer.selection_start());
        const auto end = static_cast<DWORD>(buffer.selection_end());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *from_lparam<DWORD>(lParam) = end;
        // The result packs both ends into 16 bits each, 3 and 7 giving 0x00070003. Beyond 0xFFFF
        // it is -1, and the caller has to use the two pointers, which receive the full values.
        return (start > 0xFFFF || end > 0xFFFF) ? -1 : MAKELONG(start, end);
    }
    case EM_SETSEL:
        // Narrowing wParam to int first turns 0xFFFFFFFF back into -1 where WPARAM is 64 bits
        // wide.
        buffer.select(static_cast<long>(static_cast<int>(wParam)), static_cast<long>(lParam));
        notify(edit, WindowChange::contents);
        return 0;
    case EM_REPLACESEL: {
        const bool fits = buffer.replace_selection(
            incoming(data, edit, lParam ? from_lparam<const char>(lParam) : ""));
        // With wParam zero the replacement cannot be undone, and the earlier undo history is
        // dropped too.
        if (!wParam)
            buffer.forget_undo();
        changed(data, edit);
        if (!fits)
            notify_parent(edit, EN_MAXTEXT);
        return 0;
    }
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, which differs between multi-line and one-line edits.
        buffer.set_limit(wParam ? wParam : (multiline(data, edit) ? 0xFFFFFFFFu : 0x7FFFFFFEu));
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(buffer.limit());
    case EM_SETREADONLY: {
        const DWORD style = edit_style_of(edit);
        // The style bit is the only record of the read-only state; typing, pasting and cutting
        // test it. EM_REPLACESEL and WM_SETTEXT do not, so the program can still change the text.
        SetWindowLongPtr(edit, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
        return TRUE;
    }
    case EM_GETMODIFY:
        return buffer.modified();
    case EM_SETMODIFY:
        buffer.set_modified(wParam != 0);
        return 0;
    case EM_GETLINECOUNT:
        return buffer.line_count();
    case EM_LINEINDEX:
        // An index of -1 means the line with the caret, whereas EM_LINEFROMCHAR and EM_LINELENGTH
        // take -1 as the start of the selection.
        return buffer.line_index(static_cast<int>(wParam) == -1
                ? buffer.line_from_char(buffer.caret())
                : static_cast<int>(wParam));
    case EM_LINEFROMCHAR:
        return buffer.line_from_char(static_cast<int>(wParam) == -1
                ? buffer.selection_start()
                : static_cast<std::size_t>(wParam));
    case EM_EXLINEFROMCHAR:
        return buffer.line_from_char(static_cast<std::size_t>(std::max<LPARAM>(0, lParam)));
    case EM_LINELENGTH:
        return static_cast<LRESULT>(buffer.line_length_at(static_cast<int>(wParam) == -1
                ? buffer.selection_start()
                : static_cast<std::size_t>(wParam)));
    case EM_GETLINE: {
        if (!lParam)
            return 0;
        const std::string line = buffer.line(static_cast<int>(wParam));
        WORD room = 0;
        // On entry the first WORD of the caller's buffer holds its size, so it has to be read
        // before the line is copied over it. With room for 3, "hello" gives "hel" and 3; no
        // terminator is written.
        std::memcpy(&room, from_lparam<char>(lParam), sizeof room);
        const std::size_t count = std::min<std::size_t>(line.size(), room);
        std::memcpy(from_lparam<char>(lParam), line.data(), count);
        return static_cast<LRESULT>(count);
    }
    case EM_SCROLLCARET:
        notify(edit, WindowChange::contents);
        return TRUE;
    case EM_GETFIRSTVISIBLELINE:
        return 0;
    case EM_LINESCROLL:
    case EM_SETMARGINS:
    case EM_SETTABSTOPS:
        return TRUE;
    case EM_SETPASSWORDCHAR:
        data.password = static_cast<char>(wParam);
        return 0;
    case EM_GETPASSWORDCHAR:
        return static_cast<unsigned char>(data.password);
    default:
        break;
    }
    if (rich) {
        switch (message) {
        case EM_EXGETSEL:
            if (auto* range = from_lparam<CHARRANGE>(lParam))
                *range = {static_cast<LONG>(buffer.selection_start()),
                    static_cast<LONG>(buffer.selection_end())};
            return 0;
        case EM_EXSETSEL:
            if (const auto* range = from_lparam<const CHARRANGE>(lParam))
                buffer.select(range->cpMin, range->cpMax);
            notify(edit, WindowChange::contents);
            return static_cast<LRESULT>(buffer.selection_end());
        case EM_EXLIMITTEXT:
            // Zero restores the buffer's default limit here, unlike EM_LIMITTEXT, where it asks
            // for the maximum.
            buffer.set_limit(lParam ? static_cast<std::size_t>(lParam) : TextBuffer::default_limit);
            return 0;
        case EM_FINDTEXT:
            // EM_FINDTEXT callers pass the shorter FINDTEXT, which has no chrgText. The false
            // keeps find_text from writing past its end; the members it reads lie at the same
            // place in both structures.
            return find_text(data, wParam, from_lparam<FINDTEXTEX>(lParam), false);
        case EM_FINDTEXTEX:
            return find_text(data, wParam, from_lparam<FINDTEXTEX>(lParam), true);
        case EM_GETSELTEXT:
            return copy_out(buffer.selected_text(), lParam);
        case EM_GETTEXTRANGE: {
            auto* range = from_lparam<TEXTRANGE>(lParam);
            if (!range || !range->lpstrText)
                return 0;
            const auto length = static_cast<long>(buffer.size());
            const long from = std::clamp<long>(range->chrg.cpMin, 0, length);
            // A negative end means the end of the text. The lower bound of the clamp is the start,
            // so a reversed range such as 5 to 2 becomes 5 to 5 and yields an empty string instead
            // of a negative length.
            const long to = range->chrg.cpMax < 0
                ? length
                : std::clamp<long>(range->chrg.cpMax, from, length);
            return copy_out(buffer.text().substr(static_cast<std::size_t>(from),
                                static_cast<std::size_t>(to - from)),
                to_lparam(range->lpstrText));
        }
        case EM_SETCHARFORMAT:
            if (const auto* format = from_lparam<const CHARFORMAT>(lParam))
                data.format = *format;
            notify(edit, WindowChange::contents);
            return TRUE;
        case EM_GETCHARFORMAT:
            if (auto* format = from_lparam<CHARFORMAT>(lParam))
                *format = data.format;
            return static_cast<LRESULT>(data.format.dwMask);
        case EM_SETEVENTMASK: {
            // The old mask is returned so that a caller can silence notifications for a while and
            // then put it back.
            const DWORD old = data.event_mask;
            data.event_mask = static_cast<DWORD>(lParam);
            return static_cast<LRESULT>(old);
        }
        case EM_GETEVENTMASK:
            return static_cast<LRESULT>(data.event_mask);
        case EM_SETBKGNDCOLOR: {
            const COLORREF old = data.background;
            if (!wParam)
                data.background = static_cast<COLORREF>(lParam);
            return static_cast<LRESULT>(old);
        }
        case EM_HIDESELECTION:
            return 0;
        case EM_CANPASTE:
            return IsClipboardFormatAvailable(CF_TEXT);
        default:
            break;
        }
    }
    return DefWindowProc(edit, message, wParam, lParam);
}

} // namespace

LRESULT edit_procedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    return edit_messages(edit, message, wParam, lParam, false);
}

LRESULT rich_edit_procedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    return edit_messages(edit, message, wParam, lParam, true);
}

} // namespace win::detail
