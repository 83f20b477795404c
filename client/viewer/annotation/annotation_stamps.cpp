// Stamps: "ANN_STAMP" setup rows (key the stamp ID, value the text, second value empty or
// the colour index and text size) offered by the toolbar's stamp list, laid by the text
// tool, and maintained in DIALOG_ANNSTAMP.
#include "client/viewer/annotation/annotation_dialogs.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/wire/list_objects.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/viewer/annotation/annotation_ids.h"
#include "platform/win/dialog.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int table_stamps_by_name = 10001;
// The same table annotation_store.cpp writes through, since a laid stamp is an ordinary annotation
// record.
constexpr int table_annotations_write = 10053;
constexpr int stamp_class_bytes = 11;
constexpr const char* stamp_class = "ANN_STAMP";
// process_annstamp recognises these two entries by their text, so the list must be filled from the
// same constants.
constexpr const char* no_stamp = "(None)";
constexpr const char* maintain = "(Maintain)";
constexpr std::size_t stamp_size_limit = 15;

// The text of the selected entry, or an empty string when nothing is selected or its length cannot
// be had.
std::string current_text(win::HWND list)
{
    const int at = static_cast<int>(win::SendMessage(list, win::CB_GETCURSEL));
    if (at < 0)
        return {};
    const win::LRESULT length = win::SendMessage(list, win::CB_GETLBTEXTLEN, static_cast<win::WPARAM>(at));
    if (length < 0)
        return {};
    // CB_GETLBTEXT also writes a terminating null, so the buffer has one byte more than the
    // length; the resize below drops it.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    win::SendMessage(list, win::CB_GETLBTEXT, static_cast<win::WPARAM>(at), reinterpret_cast<win::LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}


// Sets the toolbar from a stamp's attributes: a colour outside the eight leaves the colour
// list alone.
void apply_attributes(std::string_view attributes)
{
    const StampAttributes read = stamp_attributes_of(attributes);
    if (!read.colour)
        return;
    if (*read.colour >= 0 && *read.colour <= 7)
        TasAnnSetColor(*read.colour);
    if (read.size)
        TasAnnSetTextSize(*read.size);
}

KelTime current_minute()
{
    // Formatting and parsing again drops the seconds: 14:35:52 becomes 14:35:00.
    return KelStrToTime(KelTimeToStr(KelSysTime(), "HH:MM"), "HH:MM");
}

} // namespace

// Reads a colour number and then a size word: "3 14" gives colour 3 and size "14", "3" gives a
// colour alone, and "abc" gives neither. The size stays text, so each caller decides what counts
// as a number.
StampAttributes stamp_attributes_of(std::string_view text)
{
    StampAttributes read;
    // Spelled out because isspace depends on the locale and is undefined for negative char values.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t at = 0;
    while (at < text.size() && blank(text[at]))
        ++at;
    // A sign as a C conversion takes it; a number too large for the field counts as no colour.
    const std::size_t sign = at < text.size() && (text[at] == '+' || text[at] == '-') ? 1 : 0;
    // from_chars skips no blanks and takes no plus sign, so both are stepped over by hand.
    const char* first = text.data() + at + sign;
    const char* last = text.data() + text.size();
    long long number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // No digits were found, so there is no colour, and the size is not looked for either.
    if (end == first)
        return read;
    if (text[at] == '-')
        number = -number;
    // A number too large gives -1 rather than no colour, so the size after it is still read:
    // "99999999999 14" gives -1 and "14". On overflow from_chars still moves its end past the
    // digits.
    read.colour = error == std::errc() && number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : -1;
    at = static_cast<std::size_t>(end - text.data());
    while (at < text.size() && blank(text[at]))
        ++at;
    // Takes at most 15 characters up to the next blank; the rest of the text is ignored.
    std::size_t word = at;
    while (word < text.size() && word - at < stamp_size_limit && !blank(text[word]))
        ++word;
    if (word > at)
        read.size = std::string(text.substr(at, word - at));
    return read;
}

// Refills the list with "(None)", the stored stamps and "(Maintain)", and selects the first entry.
// The count returned covers the stored stamps only, not the two fixed entries.
int load_annstamp(win::HWND list)
{
    win::SendMessage(list, win::CB_RESETCONTENT);
    win::SendMessage(list, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(no_stamp));
    int count = 0;
    abva_t row;
    row.abva_class = stamp_class;
    // The walk ends at the first error of whatever kind, or at the first row of another class.
    for (ErrorWord error = api_send(KelGetServerKel(), SvrRecFirst,
             {table_stamps_by_name, &row, stamp_class_bytes, WireSlot()});
         error == 0 && row.abva_class.view() == stamp_class;
         error = api_send(KelGetServerKel(), SvrRecNext, {table_stamps_by_name, &row, stamp_class_bytes, WireSlot()})) {
        // The message needs a terminated string, which a view does not promise, so the key is
        // copied first.
        const std::string key(row.abva_key.view());
        win::SendMessage(list, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(key.c_str()));
        ++count;
    }
    win::SendMessage(list, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(maintain));
    win::SendMessage(list, win::CB_SETCURSEL, 0);
    return count;
}

// Acts on the list's selection. The result is 0 for "(None)" and for refused maintenance,
// otherwise 1, also when the chosen stamp could not be read.
int process_annstamp(win::HWND list)
{
    const std::string chosen = current_text(list);
    if (chosen == no_stamp)
        return 0;
    const win::HWND frame = win::GetParent(list);
    if (chosen == maintain) {
        std::string object_class = "P", object = "annstamp";
        if (ErrorWord error = api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &object, 1})) {
            TasErr(frame, "annstamp", 79, nullptr, error);
            return 0;
        }
        run_stamp_maintenance(frame);
        // The dialog may have added or deleted stamps, so the list is built anew, which puts the
        // selection back on "(None)".
        load_annstamp(list);
        return 1;
    }
    abva_t row;
    row.abva_class = stamp_class;
    row.abva_key = chosen;
    // A stamp without attributes leaves the toolbar's colour and size as they are.
    if (api_send(KelGetServerKel(), SvrRecRead, {table_stamps_by_name, &row, WireSlot()}) == 0
        && !row.abva_value2.view().empty())
        apply_attributes(row.abva_value2.view());
    return 1;
}

// Stores the current stamp as an annotation. The caller must have filled the page key, which the
// next sequence number is looked up by, as well as the kind and position. Only sequence, user,
// date and time are set here; the stamp's text travels beside the record.
int apply_annstamp(ann_t& record)
{
    abva_t stamp;
    if (!TasAnnGetStamp(stamp))
        return 0;
    const win::HWND frame = annotation_toolbar() ? win::GetParent(annotation_toolbar()) : nullptr;
    std::string text(stamp.abva_value.view());
    record.ann_seq = TasAnnGetNextSeq(record);
    record.ann_cuserid = IloginGetUser();
    record.ann_date = KelSysDate();
    record.ann_time = current_minute();
    ErrorWord error = api_send(KelGetServerKel(), SvrLock, {});
    if (error == 0) {
        error = api_send(KelGetServerKel(), SvrRecAdd, {table_annotations_write, &record, WireSlot(&text)});
        // Sent whether or not the add worked, or the server would stay locked. Its own result is
        // dropped so that the add's error is the one reported.
        api_send(KelGetServerKel(), SvrUnlock, {});
    }
    if (error) {
        TasErr(frame, "annstamp", 130, nullptr, error);
        return 0;
    }
    return 1;
}

// ---- DIALOG_ANNSTAMP ----

namespace {

constexpr int table_stamps_write = 10000;
constexpr int stamp_field_limit = 69; // the record's fields hold 69 characters and the end

// Lives on the stack of run_stamp_maintenance and is reached through the dialog's DWLP_USER value.
// The list is null until opened and again once closed, which keeps it from being closed twice. The
// ID is the one last shown or looked up.
struct StampDialog {
    PagedList* list = nullptr;
    std::string shown_id;
};

// Formats one list row: the ID padded to 14 columns, a space, then the text. A longer ID pushes
// the text to the right, and snprintf cuts the row at 159 characters.
std::string stamp_row(std::span<const std::byte> record)
{
    ISetup row;
    // Copied because the bytes need not be aligned for the struct, and never more than either side
    // holds.
    std::memcpy(&row, record.data(), std::min(record.size(), sizeof row));
    char text[160];
    std::snprintf(text, sizeof text, "%-14s %s", std::string(row.key.view()).c_str(),
        std::string(row.value.view()).c_str());
    return text;
}

// Removes spaces at the end only; leading ones stay part of the value.
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void enable_attributes(win::HWND dialog)
{
    const bool on = win::IsDlgButtonChecked(dialog, IDC_STAMP_ATTRIBUTES) == win::BST_CHECKED;
    for (int id : {IDC_STAMP_COLOR, IDC_STAMP_COLOR_LABEL, IDC_STAMP_SIZE, IDC_STAMP_SIZE_LABEL})
        win::EnableWindow(win::GetDlgItem(dialog, id), on);
}

// Fills the fields from a stored stamp. Attributes "2 14" tick the box and show colour 2 and size
// 14; "2" alone, or a size that is no number, leaves the box clear.
void show_stamp(win::HWND dialog, StampDialog& state, const abva_t& row)
{
    state.shown_id = std::string(row.abva_key.view());
    win::SetDlgItemText(dialog, IDC_STAMP_ID, row.abva_key.view());
    win::SetDlgItemText(dialog, IDC_STAMP_TEXT, row.abva_value.view());
    // Both a colour and a size number, or the stamp sets no attributes.
    const StampAttributes read = stamp_attributes_of(row.abva_value2.view());
    int size = 0;
    bool with = read.colour && read.size;
    if (with) {
        const std::string& word = *read.size;
        // The word has at least one character, as stamp_attributes_of sets no empty size, so its
        // first one can be read.
        const std::size_t sign = word[0] == '+' || word[0] == '-' ? 1 : 0;
        const auto [end, error] = std::from_chars(word.data() + sign, word.data() + word.size(), size);
        // Digits at the start are enough: "14pt" counts as 14.
        with = end != word.data() + sign && error == std::errc();
        if (word[0] == '-')
            size = -size;
    }
    const int colour = read.colour.value_or(-1);
    win::CheckDlgButton(dialog, IDC_STAMP_ATTRIBUTES, with ? win::BST_CHECKED : win::BST_UNCHECKED);
    if (with) {
        // A colour outside the eight has no entry, so the list keeps its earlier selection.
        if (colour >= 0 && colour <= 7)
            win::SendDlgItemMessage(dialog, IDC_STAMP_COLOR, win::CB_SETCURSEL, static_cast<win::WPARAM>(colour));
        win::SetDlgItemText(dialog, IDC_STAMP_SIZE, std::to_string(size));
    }
    // Setting the box from code sends no click command, so the controls must be brought in line
    // here.
    enable_attributes(dialog);
}

// Has the server fill the list and then redraws it. The list must be open, as its handle goes into
// the request. After a failed fill the display is not refreshed.
bool fill_stamp_list(win::HWND dialog, StampDialog& state, int how)
{
    abva_t key;
    key.abva_class = stamp_class;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListFill,
            {state.list->handle, table_stamps_by_name, &key, stamp_class_bytes})) {
        TasErr(dialog, "annstamp", 251, nullptr, error);
        return false;
    }
    TasRefreshList(state.list, how);
    return true;
}

// Checks the fields, looks the ID up to choose between update and add, writes, and refreshes the
// list. Each failed check reports and returns before any request is sent.
void stamp_save(win::HWND dialog, StampDialog& state)
{
    const std::string id = trimmed(win::GetDlgItemText(dialog, IDC_STAMP_ID, stamp_field_limit + 1));
    // The field takes 70 characters; the record keeps 69 of them.
    const std::string text = trimmed(win::GetDlgItemText(dialog, IDC_STAMP_TEXT, stamp_field_limit + 1));
    if (id.empty()) {
        TasPromptErr(dialog, "BAD_KEYFLD", "Stamp ID");
        return;
    }
    if (!IuValidID(id.c_str())) {
        TasPromptErr(dialog, "BAD_ID");
        return;
    }
    if (text.empty()) {
        TasPromptErr(dialog, "BAD_KEYFLD", "Stamp Text");
        return;
    }
    abva_t row;
    row.abva_class = stamp_class;
    row.abva_key = id;
    // The lookup reads into a copy. Read into the row itself, the stored attributes would come
    // along and survive a save with the box cleared.
    abva_t found = row;
    const bool stored = api_send(KelGetServerKel(), SvrRecRead, {table_stamps_by_name, &found, WireSlot()}) == 0;
    row.abva_value = text;
    if (win::IsDlgButtonChecked(dialog, IDC_STAMP_ATTRIBUTES) == win::BST_CHECKED) {
        char attributes[32];
        // Written in the form stamp_attributes_of reads. With no colour selected the list gives
        // -1, so "-1 14" later sets the size and leaves the colour alone.
        std::snprintf(attributes, sizeof attributes, "%d %d",
            static_cast<int>(win::SendDlgItemMessage(dialog, IDC_STAMP_COLOR, win::CB_GETCURSEL)),
            TasAnnValidTextSize(win::GetDlgItemText(dialog, IDC_STAMP_SIZE, 4)));
        row.abva_value2 = attributes;
    }
    const ErrorWord error = stored
        ? api_send(KelGetServerKel(), SvrRecUpdate, {table_stamps_write, &row, WireSlot(), WireSlot()})
        : api_send(KelGetServerKel(), SvrRecAdd, {table_stamps_write, &row, WireSlot()});
    if (error) {
        TasErr(dialog, "annstamp", stored ? 429 : 421, nullptr, error);
        return;
    }
    TasPromptInfo(dialog, stored ? "REC_UPD" : "REC_ADD");
    // The stamp now stored is the one shown, so leaving the ID field does not read it again.
    state.shown_id = id;
    fill_stamp_list(dialog, state, 0);
}

void stamp_delete(win::HWND dialog, StampDialog& state)
{
    abva_t row;
    row.abva_class = stamp_class;
    row.abva_key = trimmed(win::GetDlgItemText(dialog, IDC_STAMP_ID, stamp_field_limit + 1));
    // The read shows that the stamp exists before the user is asked, and fills the row that is
    // handed to the delete.
    if (api_send(KelGetServerKel(), SvrRecRead, {table_stamps_by_name, &row, WireSlot()}) != 0) {
        TasPromptErr(dialog, "NO_REC");
        return;
    }
    if (!TasConfirmYes(dialog, "CONFIRM_DEL"))
        return;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecDelete, {table_stamps_write, &row})) {
        TasErr(dialog, "annstamp", 474, nullptr, error);
        return;
    }
    TasPromptInfo(dialog, "REC_DEL");
    // The fields keep their contents, so Save would add the deleted stamp again.
    fill_stamp_list(dialog, state, 0);
}

void stamp_clear(win::HWND dialog, StampDialog& state)
{
    // Matches the emptied ID field, so leaving it blank looks nothing up. The colour and size keep
    // their values and are only disabled.
    state.shown_id.clear();
    win::SetDlgItemText(dialog, IDC_STAMP_ID, "");
    win::SetDlgItemText(dialog, IDC_STAMP_TEXT, "");
    win::CheckDlgButton(dialog, IDC_STAMP_ATTRIBUTES, win::BST_UNCHECKED);
    enable_attributes(dialog);
}

// Leaving the Stamp ID field with another ID shows that ID's record.
void stamp_id_left(win::HWND dialog, StampDialog& state)
{
    const std::string id = trimmed(win::GetDlgItemText(dialog, IDC_STAMP_ID, stamp_field_limit + 1));
    // Trailing spaces were removed, so adding some does not count as another ID.
    if (id == state.shown_id)
        return;
    abva_t row;
    row.abva_class = stamp_class;
    row.abva_key = id;
    // An ID with no stored stamp keeps what was typed, so a new stamp can be written.
    if (api_send(KelGetServerKel(), SvrRecRead, {table_stamps_by_name, &row, WireSlot()}) == 0)
        show_stamp(dialog, state, row);
    else
        state.shown_id = id;
}

// Dialog procedure of the stamp maintenance. The list control sees each message first, and a
// nonzero answer from it ends the handling.
win::INT_PTR stamp_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer.
    auto* state = reinterpret_cast<StampDialog*>(win::GetWindowLongPtr(dialog, win::DWLP_USER));
    if (state && state->list)
        if (const win::LRESULT answer = TasHandleList(state->list, message, wParam, lParam))
            return answer;
    switch (message) {
    case win::WM_INITDIALOG: {
        // Stored before the controls are touched, because they can send commands back here while
        // they are being set up.
        win::SetWindowLongPtr(dialog, win::DWLP_USER, lParam);
        state = reinterpret_cast<StampDialog*>(lParam);
        state->list = TasOpenList(LIST_SETUP_VALUES, 0, 0, 0, stamp_row, dialog, IDC_STAMP_LIST,
            IDC_STAMP_SCROLL, 4, 0);
        win::SendDlgItemMessage(dialog, IDC_STAMP_ID, win::EM_LIMITTEXT, stamp_field_limit);
        win::SendDlgItemMessage(dialog, IDC_STAMP_TEXT, win::EM_LIMITTEXT, stamp_field_limit + 1);
        win::SetDlgItemText(dialog, IDC_STAMP_SIZE, "14");
        fill_colour_list(win::GetDlgItem(dialog, IDC_STAMP_COLOR));
        // Size 14 and this colour are what the user finds on first ticking the attributes box.
        win::SendDlgItemMessage(dialog, IDC_STAMP_COLOR, win::CB_SETCURSEL, 2);
        enable_attributes(dialog);
        // If the list could not be opened the dialog still comes up, without any rows.
        if (state->list)
            fill_stamp_list(dialog, *state, 2);
        return win::TRUE;
    }
    case win::WM_DRAWITEM:
        DrawEntireItem(*reinterpret_cast<const win::DRAWITEMSTRUCT*>(lParam));
        return win::TRUE;
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        case IDC_STAMP_LIST:
            if (win::HIWORD(wParam) == win::LBN_SELCHANGE && state->list) {
                ISetup row;
                if (TasListGetItem(state->list, -1, std::as_writable_bytes(std::span(&row, 1)))) {
                    // The list's row and the stamp record name the same four values differently.
                    // Copying them lets show_stamp serve both a click in the list and a typed ID.
                    abva_t stamp;
                    stamp.abva_class = row.class_name.view();
                    stamp.abva_key = row.key.view();
                    stamp.abva_value = row.value.view();
                    stamp.abva_value2 = row.value2.view();
                    show_stamp(dialog, *state, stamp);
                }
            }
            return win::TRUE;
        case IDC_STAMP_ID:
            // Acts on leaving the field, not on each keystroke. A clicked button takes the focus
            // before its own command arrives, so a typed ID is looked up before Save or Delete
            // runs.
            if (win::HIWORD(wParam) == win::EN_KILLFOCUS)
                stamp_id_left(dialog, *state);
            return win::TRUE;
        case IDC_STAMP_ATTRIBUTES:
            enable_attributes(dialog);
            return win::TRUE;
        case IDC_STAMP_SAVE:
            stamp_save(dialog, *state);
            return win::TRUE;
        case IDC_STAMP_DELETE:
            stamp_delete(dialog, *state);
            return win::TRUE;
        case IDC_STAMP_CLEAR:
            stamp_clear(dialog, *state);
            return win::TRUE;
        case IDC_STAMP_HELP:
            TasShowHelp(dialog, "ANNSTAMP", nullptr);
            return win::TRUE;
        case win::IDOK:
        case win::IDCANCEL:
            TasShowHelp(dialog, nullptr, nullptr);
            // EndDialog only marks the dialog for closing and returns, so the state can still be
            // used below.
            win::EndDialog(dialog, 0);
            TasCloseList(state->list);
            // Keeps later messages away from the closed list and tells run_stamp_maintenance that
            // nothing is left to close.
            state->list = nullptr;
            return win::TRUE;
        default:
            return win::FALSE;
        }
    default:
        return win::FALSE;
    }
}

} // namespace

int run_stamp_maintenance(win::HWND owner)
{
    // DialogBoxParam returns only after the dialog is gone, so this local outlives every use of
    // its address.
    StampDialog state;
    const win::INT_PTR result = win::DialogBoxParam(annotation_resources(), "DIALOG_ANNSTAMP", owner,
        stamp_procedure, reinterpret_cast<win::LPARAM>(&state));
    // Still set only when the dialog ended without passing through OK or Cancel.
    if (state.list)
        TasCloseList(state.list);
    return static_cast<int>(result);
}
