/*
 * Shows three modal dialogs built from templates in memory and turns the way each ends into an
 * optional result. A public function puts a struct on its stack and passes the address to the
 * dialog procedure, which fills the controls from it on WM_INITDIALOG. The profile choice comes
 * back as the dialog's end code, while the address book and compose procedures write the edited
 * texts into the struct on OK. The struct can live on the stack because the call returns only once
 * the dialog has ended.
 */
#include "platform/mapi/client/client_dialogs.h"

#include "platform/win/win.h"

namespace mapi {

namespace {

using namespace win;

// ES_AUTOHSCROLL lets a recipient list grow beyond the visible width of its field.
constexpr DWORD edit_style = WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD button_style = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

// Sizes are in dialog units, like the item positions, so they scale with the dialog's font and are
// not pixels.
DialogTemplate dialog_of(
    std::string_view caption, short cx, short cy, std::span<const DialogItemTemplate> items)
{
    DialogTemplate dialog;
    dialog.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog.cx = cx;
    dialog.cy = cy;
    dialog.caption = caption;
    dialog.items = items;
    return dialog;
}

// Choose Profile

constexpr DialogItemTemplate profile_items[] = {
    {"STATIC", "Profile Name:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 7, 150, 9, 0},
    {"LISTBOX", "", profile_list_id, LBS_NOTIFY | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
        0, 7, 18, 150, 80, 0},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 165, 18, 50, 14, 0},
    {"BUTTON", "Cancel", IDCANCEL, button_style, 0, 165, 36, 50, 14, 0},
};

// The names are borrowed from the caller of choose_profile for as long as the dialog runs.
struct ProfileChoice {
    const std::vector<std::string>* names;
    std::size_t selected;
};

INT_PTR ChooseProfileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The struct is needed only here, so its address is not stored in the window as the other
        // two dialogs do.
        const auto* choice = reinterpret_cast<const ProfileChoice*>(lParam);
        HWND list = GetDlgItem(dialog, profile_list_id);
        for (const std::string& name : *choice->names)
            ListBox_AddString(list, name);
        SendMessage(list, LB_SETCURSEL, choice->selected, 0);
        // TRUE leaves it to the dialog manager to put the focus on the first control that can take
        // it.
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wParam);
    // A double click on a name counts as OK; the list reports it because of its LBS_NOTIFY style.
    if (id == IDOK || (id == profile_list_id && HIWORD(wParam) == LBN_DBLCLK)) {
        const auto index = SendDlgItemMessage(dialog, profile_list_id, LB_GETCURSEL, 0, 0);
        // With nothing selected the index is negative and the dialog stays open. The index goes
        // out plus one because 0 stands for cancel: the first profile ends the dialog with 1.
        if (index >= 0)
            EndDialog(dialog, index + 1);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

// Address Book

constexpr DialogItemTemplate book_items[] = {
    {"STATIC", "Names:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 7, 160, 9, 0},
    {"LISTBOX", "", book_entries_id, LBS_NOTIFY | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
        0, 7, 18, 160, 120, 0},
    {"BUTTON", "&To ->", book_add_to_id, button_style, 0, 175, 18, 40, 14, 0},
    {"EDIT", "", book_to_id, edit_style, 0, 220, 18, 160, 14, 0},
    {"BUTTON", "&Cc ->", book_add_cc_id, button_style, 0, 175, 40, 40, 14, 0},
    {"EDIT", "", book_cc_id, edit_style, 0, 220, 40, 160, 14, 0},
    {"BUTTON", "&Bcc ->", book_add_bcc_id, button_style, 0, 175, 62, 40, 14, 0},
    {"EDIT", "", book_bcc_id, edit_style, 0, 220, 62, 160, 14, 0},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 275, 124, 50, 14, 0},
    {"BUTTON", "Cancel", IDCANCEL, button_style, 0, 330, 124, 50, 14, 0},
};

// The book is borrowed, but the texts are the run's own copy: the starting texts at first, the
// edited ones after OK.
struct BookRun {
    const std::vector<Mailbox>* book;
    RecipientTexts texts;
};

// Adding "Bob" to a field that holds "Ann" gives "Ann; Bob"; an empty field gets no separator.
// Text the user typed is kept, and a name added twice appears twice.
void add_to_field(HWND dialog, int field, const std::string& text)
{
    std::string now = GetDlgItemText(dialog, field);
    if (!now.empty())
        now += "; ";
    SetDlgItemText(dialog, field, now + text);
}

INT_PTR AddressBookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Only WM_INITDIALOG carries the address in lParam, so it is stored in the window for the
        // commands that follow.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        const auto* run = reinterpret_cast<const BookRun*>(lParam);
        HWND list = GetDlgItem(dialog, book_entries_id);
        for (const Mailbox& entry : *run->book)
            ListBox_AddString(list, mailbox_field_text(entry));
        SetDlgItemText(dialog, book_to_id, run->texts.to);
        SetDlgItemText(dialog, book_cc_id, run->texts.cc);
        SetDlgItemText(dialog, book_bcc_id, run->texts.bcc);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    // Read only for commands, since other messages can arrive before WM_INITDIALOG has stored the
    // address.
    auto* run = reinterpret_cast<BookRun*>(GetWindowLongPtr(dialog, DWLP_USER));
    const int id = LOWORD(wParam);
    // Maps each add button to the edit field beside it; 0 means that the command came from some
    // other control.
    const int field = id == book_add_to_id ? book_to_id
        : id == book_add_cc_id             ? book_cc_id
        : id == book_add_bcc_id            ? book_bcc_id
                                           : 0;
    if (field != 0) {
        // The row number serves directly as an index into the book. This holds because the entries
        // were added in book order and the list has no LBS_SORT style; sorting it would pick the
        // wrong mailbox. With no row selected the button does nothing.
        const auto index = SendDlgItemMessage(dialog, book_entries_id, LB_GETCURSEL, 0, 0);
        if (index >= 0 && static_cast<std::size_t>(index) < run->book->size())
            add_to_field(
                dialog, field, mailbox_field_text((*run->book)[static_cast<std::size_t>(index)]));
        return TRUE;
    }
    if (id == IDOK) {
        // The texts must be taken before the dialog ends, while its controls still exist.
        run->texts = {GetDlgItemText(dialog, book_to_id), GetDlgItemText(dialog, book_cc_id),
            GetDlgItemText(dialog, book_bcc_id)};
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// Compose

constexpr DialogItemTemplate compose_items[] = {
    {"STATIC", "To:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 9, 40, 9, 0},
    {"EDIT", "", compose_to_id, edit_style, 0, 50, 7, 280, 14, 0},
    {"STATIC", "Cc:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 27, 40, 9, 0},
    {"EDIT", "", compose_cc_id, edit_style, 0, 50, 25, 280, 14, 0},
    {"STATIC", "Bcc:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 45, 40, 9, 0},
    {"EDIT", "", compose_bcc_id, edit_style, 0, 50, 43, 280, 14, 0},
    {"STATIC", "Subject:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 63, 40, 9, 0},
    {"EDIT", "", compose_subject_id, edit_style, 0, 50, 61, 280, 14, 0},
    {"EDIT", "", compose_note_id,
        WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL
            | ES_WANTRETURN,
        0, 7, 81, 323, 110, 0},
    {"STATIC", "Attachments:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 197, 60, 9, 0},
    {"LISTBOX", "", compose_attachments_id, WS_VISIBLE | WS_VSCROLL | WS_BORDER, 0, 7, 208, 323, 40,
        0},
    {"BUTTON", "&Send", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 225, 254, 50, 14, 0},
    {"BUTTON", "Cancel", IDCANCEL, button_style, 0, 280, 254, 50, 14, 0},
};

// Works on the copy made by run_compose: fills the controls from it, and writes recipients,
// subject and note back on OK. The attachments are never read back, so they return as they came
// in.
INT_PTR ComposeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        const auto* fields = reinterpret_cast<const ComposeFields*>(lParam);
        SetDlgItemText(dialog, compose_to_id, fields->recipients.to);
        SetDlgItemText(dialog, compose_cc_id, fields->recipients.cc);
        SetDlgItemText(dialog, compose_bcc_id, fields->recipients.bcc);
        SetDlgItemText(dialog, compose_subject_id, fields->subject);
        SetDlgItemText(dialog, compose_note_id, fields->note);
        HWND list = GetDlgItem(dialog, compose_attachments_id);
        for (const std::string& name : fields->attachments)
            ListBox_AddString(list, name);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wParam);
    if (id == IDOK) {
        // Fetched only on OK, as cancelling leaves the struct alone.
        auto* fields = reinterpret_cast<ComposeFields*>(GetWindowLongPtr(dialog, DWLP_USER));
        fields->recipients = {GetDlgItemText(dialog, compose_to_id),
            GetDlgItemText(dialog, compose_cc_id), GetDlgItemText(dialog, compose_bcc_id)};
        fields->subject = GetDlgItemText(dialog, compose_subject_id);
        fields->note = GetDlgItemText(dialog, compose_note_id);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// Gives an index into names. If the second of three names is chosen, the list reports 1, the
// dialog ends with 2 and the result is 1. With no names there is nothing to select, so OK cannot
// end the dialog.
std::optional<std::size_t> choose_profile(
    HWND owner, const std::vector<std::string>& names, std::size_t selected)
{
    ProfileChoice choice {&names, selected};
    const INT_PTR answer = DialogBoxIndirectParam(nullptr,
        dialog_of(choose_profile_caption, 222, 104, profile_items), owner, ChooseProfileProc,
        reinterpret_cast<LPARAM>(&choice));
    // 0 is a cancel and -1 a dialog that could not be shown; both give nullopt, as does a number
    // beyond the list.
    if (answer <= 0 || static_cast<std::size_t>(answer) > names.size())
        return std::nullopt;
    return static_cast<std::size_t>(answer - 1);
}

std::optional<RecipientTexts> run_address_book(
    HWND owner, const std::vector<Mailbox>& book, const RecipientTexts& start)
{
    // The dialog edits this copy, so the caller's start texts stay as they were whatever the user
    // does.
    BookRun run {&book, start};
    const INT_PTR answer
        = DialogBoxIndirectParam(nullptr, dialog_of(address_book_caption, 387, 145, book_items),
            owner, AddressBookProc, reinterpret_cast<LPARAM>(&run));
    // Covers a failure to show the dialog as well as a cancel; the caller cannot tell them apart.
    if (answer != IDOK)
        return std::nullopt;
    return run.texts;
}

std::optional<ComposeFields> run_compose(HWND owner, const ComposeFields& start)
{
    // Copying the whole struct also carries the attachments through to the result, since the
    // dialog only shows them.
    ComposeFields fields = start;
    const INT_PTR answer
        = DialogBoxIndirectParam(nullptr, dialog_of(compose_caption, 337, 275, compose_items),
            owner, ComposeProc, reinterpret_cast<LPARAM>(&fields));
    if (answer != IDOK)
        return std::nullopt;
    return fields;
}

} // namespace mapi
