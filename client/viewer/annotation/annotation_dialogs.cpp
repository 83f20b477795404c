/*
 * Runs the modal dialogs that show, create, change and delete a single annotation record, and
 * stores the outcome through server requests. Each entry point at the end keeps a small state on
 * its stack, pointing to a record, and hands it to a window procedure as the dialog parameter.
 * Opening fills the controls from that record and may already change it, by stamping a new one or
 * loading a stored one. OK reads the controls into a copy, which replaces the record only once the
 * server has accepted it. A sequence number of 0 marks a record not yet stored. The editing
 * dialogs return 0 for nothing stored, 1 for added, 2 for updated, 3 for deleted and -1 when the
 * dialog could not be made.
 */
#include "client/viewer/annotation/annotation_dialogs.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "client/lib/tasutil/file_helpers.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/edit_fields.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_ids.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/message.h"
#include "platform/win/shell.h"
#include "platform/win/window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr int annotation_dialogs_table_read = 10054;
constexpr int table_write = 10053;
constexpr int annotation_dialogs_page_key_bytes = 19;
constexpr int error_no_dialog = 236;

// Sizes and lengths are kept in 16-bit thousandths of an inch: larger figures stop at the
// largest that fits instead of wrapping into a negative size.
std::int16_t clamp_mils(double value)
{
    // Written as a negated comparison so that a value that is not a number ends here too;
    // converting it, or a figure out of range, to 16 bits would be undefined. An entry of 40
    // inches arrives as 40000 and becomes 32767.
    if (!(value > -32768.0))
        return -32768;
    if (value > 32767.0)
        return 32767;
    // The cast cuts towards zero: 1234.9 becomes 1234.
    return static_cast<std::int16_t>(value);
}

// Text that does not begin with a number gives 0, which info_ok treats as an empty width, height
// or length.
double number_of(win::HWND dialog, int id)
{
    return std::atof(win::GetDlgItemText(dialog, id, 7).c_str());
}

// Shows the topic in the help file the settings name; a null topic closes help.
void show_help(win::HWND owner, const char* topic)
{
    TasShowHelp(owner, topic, nullptr);
}

// Formatting the time and reading it back drops the seconds: 14:05:37 becomes 14:05, the same
// precision the dialogs show.
KelTime current_minute()
{
    return KelStrToTime(KelTimeToStr(KelSysTime(), "HH:MM"), "HH:MM");
}

// Meant for records with sequence number 0. It writes straight into the given record, so a
// cancelled dialog leaves the stamp in the caller's record.
void stamp_creation(ann_t& record)
{
    record.ann_cuserid = IloginGetUser();
    record.ann_date = KelSysDate();
    record.ann_time = current_minute();
}

void show_creation(win::HWND dialog, const ann_t& record, int date_id, int time_id, int user_id)
{
    win::SetDlgItemText(dialog, date_id, KelDateToStr(record.ann_date, "MM/DD/YYYY"));
    win::SetDlgItemText(dialog, time_id, KelTimeToStr(record.ann_time, "HH:MM"));
    win::SetDlgItemText(dialog, user_id, record.ann_cuserid.view());
}

// Reports a dialog that could not be made, with the opener's source place; -1.
int dialog_failed(win::HWND owner, const char* source, int line, const char* name)
{
    // Keeps the upper 16 bits of the error word and sets the lower 16 to 0xFFFF: 0x00120034 would
    // become 0x0012FFFF.
    const ErrorWord error = (KelErr(source, line, "", error_no_dialog) & 0xFFFF0000u) | 0xFFFFu;
    TasSystemErr(owner, error, "Can't create %s", name);
    return -1;
}

// Holds the server's lock for the length of a scope. Callers must look at error() before they
// change anything, because the object exists even when the lock was refused; only a lock that was
// obtained is released.
class Lock {
public:
    Lock() { error_ = api_send(KelGetServerKel(), SvrLock, {}); }
    ~Lock()
    {
        if (error_ == 0)
            api_send(KelGetServerKel(), SvrUnlock, {});
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ErrorWord error() const { return error_; }

private:
    ErrorWord error_ = 0;
};

// ---- Object information ----

struct InfoDialog {
    // Points to the entry point's record, not to a copy, so what opening and OK change is seen
    // there.
    ann_t* record = nullptr;
    std::string text;
};

// Kinds without a picture give null, and paint_kind_picture then draws nothing.
const char* picture_of(char kind)
{
    switch (kind) {
    case 'C':
        return "CHECK";
    case 'O':
        return "STRIKE";
    case 'S':
        return "SEETHRU";
    case 'T':
        return "TEXT";
    case 'U':
        return "UNDERLN";
    default:
        return nullptr;
    }
}

void paint_kind_picture(win::HWND dialog, char kind)
{
    const char* name = picture_of(kind);
    const win::HWND control = win::GetDlgItem(dialog, IDC_INFO_PICTURE);
    if (!name || !control)
        return;
    // The bitmap is loaded afresh at each paint and deleted at the end, so nothing is kept between
    // paints.
    const win::HBITMAP picture = win::LoadBitmap(annotation_resources(), name);
    if (!picture)
        return;
    const win::HDC dc = win::GetDC(control);
    const win::HDC memory = win::CreateCompatibleDC(dc);
    const win::HBITMAP old = win::SelectObject(memory, picture);
    win::BitBlt(dc, 5, 4, 18, 18, memory, 3, 3, win::SRCCOPY);
    // The context's own bitmap goes back first, since the picture cannot be deleted while it is
    // selected.
    win::SelectObject(memory, old);
    win::DeleteDC(memory);
    win::ReleaseDC(control, dc);
    win::DeleteObject(picture);
}

void info_open(win::HWND dialog, InfoDialog& state)
{
    ann_t& record = *state.record;
    fill_colour_list(win::GetDlgItem(dialog, IDC_INFO_COLOR));
    fill_checkmark_list(win::GetDlgItem(dialog, IDC_INFO_MARK));
    // A stored record is read again, so that the dialog shows the server's present state and gets
    // the text, which is not part of ann_t. A new one has nothing to read and is stamped instead.
    if (record.ann_seq != 0) {
        std::optional<std::string> text;
        api_send(KelGetServerKel(), SvrRecRead, {annotation_dialogs_table_read, &record, &text});
        state.text = text.value_or("");
    } else {
        stamp_creation(record);
    }
    show_creation(dialog, record, IDC_INFO_DATE, IDC_INFO_TIME, IDC_INFO_USER);

    const char kind = record.ann_type;
    // These two kinds keep a width in ann_code1 and a height in ann_code2. For the others
    // ann_code1 means something else: a list index for 'C', a text size for 'T', an end position
    // for 'U'.
    const bool box = kind == 'O' || kind == 'S';
    const auto enable = [dialog](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            win::EnableWindow(win::GetDlgItem(dialog, id), on);
    };
    // Controls that do not apply to the kind are disabled, not hidden. info_ok chooses by the same
    // kinds which of them it reads.
    enable({IDC_INFO_WIDTH, IDC_INFO_WIDTH_LABEL}, box || kind == 'U');
    enable({IDC_INFO_HEIGHT, IDC_INFO_HEIGHT_LABEL}, box);
    enable({IDC_INFO_MARK, IDC_INFO_MARK_LABEL}, kind == 'C');
    enable({IDC_INFO_SIZE, IDC_INFO_SIZE_LABEL, IDC_INFO_POINT_LABEL, IDC_INFO_TEXT, IDC_INFO_TEXT_LABEL},
        kind == 'T');
    char number[32];
    if (kind == 'C') {
        // The stored code is used directly as a list index, so the order in which
        // fill_checkmark_list adds its marks must not change.
        win::SendDlgItemMessage(dialog, IDC_INFO_MARK, win::CB_SETCURSEL, static_cast<win::WPARAM>(record.ann_code1));
    } else if (box) {
        // Stored thousandths are shown as inches: 1500 appears as "1.500".
        std::snprintf(number, sizeof number, "%.3f", record.ann_code1 / 1000.0);
        win::SetDlgItemText(dialog, IDC_INFO_WIDTH, number);
        std::snprintf(number, sizeof number, "%.3f", record.ann_code2 / 1000.0);
        win::SetDlgItemText(dialog, IDC_INFO_HEIGHT, number);
    } else if (kind == 'T') {
        std::snprintf(number, sizeof number, "%d", record.ann_code1);
        win::SetDlgItemText(dialog, IDC_INFO_SIZE, number);
    } else if (kind == 'U') {
        // An underline stores its two ends, so the length is their distance: 1000 and 3500 give
        // "2.500". The absolute value hides the direction, which info_ok takes from the record
        // again.
        std::snprintf(number, sizeof number, "%.3f", std::abs(record.ann_code1 - record.ann_x) / 1000.0);
        win::SetDlgItemText(dialog, IDC_INFO_WIDTH, number);
    }
    // The colour is stored as a list index as well. The list must already be filled at this point,
    // or there would be no entry to select.
    win::SendDlgItemMessage(dialog, IDC_INFO_COLOR, win::CB_SETCURSEL, static_cast<win::WPARAM>(record.ann_color));
    TasTextSetString(dialog, IDC_INFO_TEXT, state.text);
    if (kind == 'T' && record.ann_seq == 0)
        win::SetFocus(win::GetDlgItem(dialog, IDC_INFO_TEXT));
}

// Reads the controls into the record and stores it: the dialog result, or nullopt when the
// dialog stays open.
std::optional<int> info_ok(win::HWND dialog, InfoDialog& state)
{
    // Work is done on a copy, so a failed request leaves the record untouched and OK can be
    // pressed again.
    ann_t record = *state.record;
    const char kind = record.ann_type;
    // Set when the entries leave nothing to show. A stored annotation is then deleted and a new
    // one is not added.
    bool empty = false;
    if (kind == 'C') {
        record.ann_code1 = static_cast<std::int16_t>(
            win::SendDlgItemMessage(dialog, IDC_INFO_MARK, win::CB_GETCURSEL));
    } else if (kind == 'O' || kind == 'S') {
        record.ann_code1 = clamp_mils(number_of(dialog, IDC_INFO_WIDTH) * 1000.0);
        record.ann_code2 = clamp_mils(number_of(dialog, IDC_INFO_HEIGHT) * 1000.0);
        empty = record.ann_code1 <= 0 || record.ann_code2 <= 0;
    } else if (kind == 'T') {
        record.ann_code1 = static_cast<std::int16_t>(
            TasAnnValidTextSize(win::GetDlgItemText(dialog, IDC_INFO_SIZE, 7)));
        std::optional<std::string> text = TasTextGetString(dialog, IDC_INFO_TEXT);
        // No text could be taken from the control, so the dialog stays open and nothing is sent.
        if (!text)
            return std::nullopt;
        state.text = std::move(*text);
        empty = state.text.empty();
    } else if (kind == 'U') {
        const double length = number_of(dialog, IDC_INFO_WIDTH);
        // An underline keeps the direction it was drawn in; equal ends count as right to left.
        const bool right_to_left = record.ann_x >= record.ann_code1;
        // With ann_x 3000, an old end of 1000 and a length of 1.5, the new end is 3000 - 1500 =
        // 1500. An old end of 5000 would give 4500 instead.
        record.ann_code1 = clamp_mils(record.ann_x + (right_to_left ? -length : length) * 1000.0);
        // The length is tested here and not ann_code1, because ann_code1 is a position and its
        // sign says nothing about the length.
        empty = !(length > 0);
    }
    const int colour = static_cast<int>(win::SendDlgItemMessage(dialog, IDC_INFO_COLOR, win::CB_GETCURSEL));
    // The list answers -1 when nothing is selected, and the record then keeps its colour.
    if (colour >= 0)
        record.ann_color = static_cast<std::int16_t>(colour);

    const bool with_text = kind == 'T';
    Lock lock;
    int result = 0;
    ErrorWord error = lock.error();
    // The number tells the error report which request was due: 266 delete, 277 update, 293 add. It
    // is chosen before the requests because adding changes ann_seq, and it also serves when the
    // lock itself was refused.
    int line = record.ann_seq != 0 ? (empty ? 266 : 277) : 293;
    if (error == 0) {
        // A new and empty annotation matches none of the three cases: nothing is sent, the result
        // stays 0 and the dialog closes normally.
        if (record.ann_seq != 0 && empty) {
            error = api_send(KelGetServerKel(), SvrRecDelete, {table_write, &record});
            result = 3;
        } else if (record.ann_seq != 0) {
            // Only the text kind sends a text; for the other kinds that slot stays empty.
            error = api_send(KelGetServerKel(), SvrRecUpdate,
                {table_write, &record, WireSlot(), with_text ? WireSlot(&state.text) : WireSlot()});
            result = 2;
        } else if (!empty) {
            // The number is fetched and used under the same lock, so that clients honouring the
            // lock cannot pick the same one. It goes into the copy, so after a failed add the
            // record still counts as new.
            record.ann_seq = TasAnnGetNextSeq(record);
            error = api_send(KelGetServerKel(), SvrRecAdd,
                {table_write, &record, with_text ? WireSlot(&state.text) : WireSlot()});
            result = 1;
        }
    }
    if (error) {
        TasErr(dialog, "anninfo", line, nullptr, error);
        return std::nullopt;
    }
    *state.record = record;
    return result;
}

win::INT_PTR info_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer. Messages can arrive before that, which is
    // why WM_PAINT checks it.
    auto* state = reinterpret_cast<InfoDialog*>(win::GetWindowLongPtr(dialog, win::DWLP_USER));
    switch (message) {
    case win::WM_INITDIALOG: {
        // Stored before info_open fills the controls, so that messages sent meanwhile already find
        // the state.
        win::SetWindowLongPtr(dialog, win::DWLP_USER, lParam);
        auto* opened = reinterpret_cast<InfoDialog*>(lParam);
        const bool new_text = opened->record->ann_type == 'T' && opened->record->ann_seq == 0;
        info_open(dialog, *opened);
        // A new text keeps the focus info_open gave its Text control.
        return new_text ? win::FALSE : win::TRUE;
    }
    case win::WM_DRAWITEM:
        // Sent for the owner-drawn controls of the dialog, whose items it must paint itself.
        DrawEntireItem(*reinterpret_cast<const win::DRAWITEMSTRUCT*>(lParam));
        return win::TRUE;
    case win::WM_PAINT:
        if (state)
            paint_kind_picture(dialog, state->record->ann_type);
        // FALSE leaves the message to the default dialog handling, which marks the window as
        // painted. Answering TRUE would make WM_PAINT come again and again.
        return win::FALSE;
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        case win::IDOK:
            // Without a result the dialog stays open with its entries, either because the text
            // could not be read or because a request failed and was reported.
            if (const std::optional<int> result = info_ok(dialog, *state)) {
                show_help(dialog, nullptr);
                win::EndDialog(dialog, *result);
            }
            return win::TRUE;
        case win::IDCANCEL:
            show_help(dialog, nullptr);
            win::EndDialog(dialog, 0);
            return win::TRUE;
        case IDC_INFO_HELP:
            show_help(dialog, "ANNINFO");
            return win::TRUE;
        default:
            return win::FALSE;
        }
    default:
        return win::FALSE;
    }
}

// ---- Notes ----

constexpr std::int64_t note_file_limit = 32768;

// The text starts empty; note_find fills it before the controls are set.
struct NoteDialog {
    ann_t* record = nullptr;
    std::string text;
};

const char* note_help(const ann_t& record)
{
    return record.ann_type == 'I' ? "ANNINOTE" : "ANNSNOTE";
}

// Finds what the note dialogs show: a new insertion note edits the page's existing one;
// a stored note is read again with its text; a new one gets its creation data.
void note_find(NoteDialog& state)
{
    ann_t& record = *state.record;
    if (record.ann_type == 'I' && record.ann_seq == 0) {
        // The walk reads into its own copy, so the caller's record stays intact when the page has
        // no insertion note.
        ann_t walk = record;
        walk.ann_seq = 0;
        std::optional<std::string> text;
        bool found = false;
        for (ErrorWord error = api_send(KelGetServerKel(), SvrRecFirst, {annotation_dialogs_table_read, &walk, annotation_dialogs_page_key_bytes, &text});
             error == 0; error = api_send(KelGetServerKel(), SvrRecNext, {annotation_dialogs_table_read, &walk, annotation_dialogs_page_key_bytes, &text})) {
            if (walk.ann_type == 'I') {
                found = true;
                break;
            }
            // Drops the text of a note of another kind, so that it cannot end up in the insertion
            // note.
            text.reset();
        }
        if (found) {
            // The caller's new record becomes the stored one, sequence number included, so OK
            // updates that note instead of adding a second insertion note to the page.
            record = walk;
            state.text = text.value_or("");
        } else {
            record.ann_seq = 0;
            record.ann_type = 'I';
        }
    }
    if (record.ann_seq == 0) {
        // Reached by a new sticky note, and by an insertion note when the walk found none.
        stamp_creation(record);
    } else if (state.text.empty()) {
        // An insertion note found with its text above is not read a second time; other stored
        // notes get their text here.
        std::optional<std::string> text;
        api_send(KelGetServerKel(), SvrRecRead, {annotation_dialogs_table_read, &record, &text});
        state.text = text.value_or("");
    }
}

void note_open(win::HWND dialog, NoteDialog& state)
{
    ann_t& record = *state.record;
    win::SetWindowText(dialog, record.ann_type == 'I' ? "Insertion Note" : "Sticky Note");
    if (const win::HWND colours = win::GetDlgItem(dialog, IDC_NOTE_COLOR)) {
        fill_colour_list(colours);
        // An insertion note offers no colour choice. The hidden list still gets the record's
        // colour selected below, so note_ok reads the same value back.
        if (record.ann_type == 'I') {
            win::ShowWindow(colours, win::SW_HIDE);
            win::ShowWindow(win::GetDlgItem(dialog, IDC_NOTE_COLOR_LABEL), win::SW_HIDE);
        }
    }
    // Must come before the creation data and the colour are shown, because it may replace the
    // record with the stored one or stamp it.
    note_find(state);
    show_creation(dialog, record, IDC_NOTE_DATE, IDC_NOTE_TIME, IDC_NOTE_USER);
    win::SendDlgItemMessage(dialog, IDC_NOTE_COLOR, win::CB_SETCURSEL, static_cast<win::WPARAM>(record.ann_color));
    TasTextSetString(dialog, IDC_NOTE_TEXT, state.text);
}

void note_import(win::HWND dialog)
{
    win::OPENFILENAME request;
    request.hwndOwner = dialog;
    // The filter is a list of zero-terminated strings closed by an extra zero, so the length is
    // given explicitly; without it the string would end after "Text (*.txt)". The four strings
    // take 13 + 6 + 16 + 4 = 39 characters, and the literal's own terminator is the 40th.
    request.lpstrFilter = std::string("Text (*.txt)\0*.txt\0All Files (*.*)\0*.*\0", 40);
    request.lpstrTitle = "Insert Text File";
    request.Flags = win::OFN_FILEMUSTEXIST;
    if (!win::GetOpenFileName(&request))
        return;
    const std::string path = request.lpstrFile;
    struct stat info {};
    // A file of 32768 bytes is already refused, one of 32767 passes. If the size cannot be read,
    // the import goes on and the read below reports the failure.
    if (::stat(path.c_str(), &info) == 0 && info.st_size >= note_file_limit) {
        TasPromptErr(dialog, "DISP_LARGEFILE");
        return;
    }
    std::optional<std::string> text;
    TasTimeoutCursor(dialog, 1);
    const ErrorWord error = IuFileToDesc(text, path.c_str());
    // The cursor is set back before either outcome is handled, so the error prompt does not appear
    // under the waiting cursor.
    TasTimeoutCursor(dialog, 0);
    if (error) {
        TasPromptErr(dialog, "NO_FILE", path.c_str());
        return;
    }
    const std::string inserted = text.value_or("");
    // Replaces the selected text, or inserts at the caret when nothing is selected, and can be
    // undone. The message is handled before the call returns, so the local string lives long
    // enough.
    win::SendDlgItemMessage(dialog, IDC_NOTE_TEXT, win::EM_REPLACESEL, win::TRUE,
        reinterpret_cast<win::LPARAM>(inserted.c_str()));
}

// The text decides what happens: an empty one deletes a stored note and adds nothing for a new
// one, any other text adds or updates. Returns nullopt to keep the dialog open.
std::optional<int> note_ok(win::HWND dialog, NoteDialog& state)
{
    std::optional<std::string> text = TasTextGetString(dialog, IDC_NOTE_TEXT);
    if (!text)
        return std::nullopt;
    ann_t record = *state.record;
    const int colour = static_cast<int>(win::SendDlgItemMessage(dialog, IDC_NOTE_COLOR, win::CB_GETCURSEL));
    if (colour >= 0)
        record.ann_color = static_cast<std::int16_t>(colour);
    Lock lock;
    ErrorWord error = lock.error();
    int result = 0;
    int line = 0;
    if (text->empty()) {
        // The place number is set outside the error test in each branch, so that a refused lock is
        // also reported with the step it prevented.
        line = 231;
        if (error == 0 && record.ann_seq != 0) {
            error = api_send(KelGetServerKel(), SvrRecDelete, {table_write, &record});
            result = 3;
        }
    } else if (record.ann_seq == 0) {
        line = 221;
        if (error == 0) {
            record.ann_seq = TasAnnGetNextSeq(record);
            error = api_send(KelGetServerKel(), SvrRecAdd, {table_write, &record, WireSlot(&*text)});
            result = 1;
        }
    } else {
        line = 210;
        if (error == 0) {
            // The record and its text travel in one request, so colour and text change together.
            error = api_send(KelGetServerKel(), SvrRecUpdate, {table_write, &record, WireSlot(), WireSlot(&*text)});
            result = 2;
        }
    }
    if (error) {
        TasErr(dialog, "annnote", line, nullptr, error);
        return std::nullopt;
    }
    *state.record = record;
    return result;
}

win::INT_PTR note_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    auto* state = reinterpret_cast<NoteDialog*>(win::GetWindowLongPtr(dialog, win::DWLP_USER));
    switch (message) {
    case win::WM_INITDIALOG:
        // The state is stored first, since note_open fills controls and can cause messages that
        // look for it.
        win::SetWindowLongPtr(dialog, win::DWLP_USER, lParam);
        note_open(dialog, *reinterpret_cast<NoteDialog*>(lParam));
        return win::TRUE;
    case win::WM_DRAWITEM:
        DrawEntireItem(*reinterpret_cast<const win::DRAWITEMSTRUCT*>(lParam));
        return win::TRUE;
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        case win::IDOK:
            if (const std::optional<int> result = note_ok(dialog, *state)) {
                show_help(dialog, nullptr);
                win::EndDialog(dialog, *result);
            }
            return win::TRUE;
        case win::IDCANCEL:
            show_help(dialog, nullptr);
            win::EndDialog(dialog, 0);
            return win::TRUE;
        case IDC_NOTE_IMPORT:
            note_import(dialog);
            return win::TRUE;
        case IDC_NOTE_HELP:
            show_help(dialog, note_help(*state->record));
            return win::TRUE;
        default:
            return win::FALSE;
        }
    default:
        return win::FALSE;
    }
}

win::INT_PTR note_view_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // The state is needed only while opening, so it is not kept in the window. Nothing here writes
    // to the server.
    switch (message) {
    case win::WM_INITDIALOG: {
        auto* state = reinterpret_cast<NoteDialog*>(lParam);
        win::SetWindowText(dialog, state->record->ann_type == 'I' ? "Insertion Note" : "Sticky Note");
        // For a new insertion note this shows the one the page already has, just as the editing
        // dialog does.
        note_find(*state);
        show_creation(dialog, *state->record, IDC_NOTE_DATE, IDC_NOTE_TIME, IDC_NOTE_USER);
        TasTextSetString(dialog, IDC_NOTE_TEXT, state->text);
        return win::TRUE;
    }
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        // Both buttons end with the same result, as there is nothing to accept or discard.
        case win::IDOK:
        case win::IDCANCEL:
            show_help(dialog, nullptr);
            win::EndDialog(dialog, 0);
            return win::TRUE;
        case IDC_NOTE_HELP:
            show_help(dialog, "ANNSNOTE");
            return win::TRUE;
        default:
            return win::FALSE;
        }
    default:
        return win::FALSE;
    }
}

} // namespace

int TasAnnotationInfo(win::HWND owner, ann_t& record)
{
    // The dialog call returns only after the dialog has ended, so a state on the stack lives long
    // enough for the window procedure.
    InfoDialog state;
    state.record = &record;
    const win::INT_PTR result = win::DialogBoxParam(annotation_resources(), "DIALOG_ANNINFO", owner,
        info_procedure, reinterpret_cast<win::LPARAM>(&state));
    // The window procedure ends with 0 to 3 only, so -1 can be taken as a dialog that could not be
    // made.
    if (result == -1)
        return dialog_failed(owner, "anninfo", 36, "DIALOG_ANNINFO");
    return static_cast<int>(result);
}

// For a new insertion note the caller's record may come back as the page's existing note, even
// after Cancel, because note_find writes into it.
int TasAnnotationNote(win::HWND owner, ann_t& record)
{
    NoteDialog state;
    state.record = &record;
    const win::INT_PTR result = win::DialogBoxParam(annotation_resources(), "DIALOG_ANNNOTE", owner,
        note_procedure, reinterpret_cast<win::LPARAM>(&state));
    if (result == -1)
        return dialog_failed(owner, "annnote", 38, "DIALOG_ANNNOTE");
    return static_cast<int>(result);
}

int TasAnnotationViewNote(win::HWND owner, ann_t& record)
{
    // Finding the note can replace or stamp the record, so a copy is shown and the caller's record
    // stays as it was.
    ann_t shown = record;
    NoteDialog state;
    state.record = &shown;
    const win::INT_PTR result = win::DialogBoxParam(annotation_resources(), "DIALOG_ANNNOTE2", owner,
        note_view_procedure, reinterpret_cast<win::LPARAM>(&state));
    if (result == -1)
        return dialog_failed(owner, "annnote2", 33, "DIALOG_ANNNOTE2");
    return 0;
}
