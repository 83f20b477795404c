/*
 * Keeps the user's display choices as a set of bits, stores them on the server as a line of key
 * words, and runs the dialog that edits them. Loading and saving go through one record per user,
 * with the conversion in both directions driven by a single table. The dialog changes only the
 * preferences in memory and refreshes the open pages; they reach the server when
 * save_display_prefs is called, which the frame does on a real close.
 */
#include "client/viewer/frame/display_preferences.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_ids.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

using namespace win;

namespace {

constexpr const char* prefs_class = "DISPPREF";
constexpr int display_preferences_table_read = 10001;
constexpr int display_preferences_table_write = 10000;

// Links a preference bit to its stored word. Reading searches for the word anywhere in the text,
// so no word may be contained in another; SHOWLINK is not part of SHOWHASLINK.
struct KeyWord {
    DisplayPrefs bit;
    const char* word;
};
constexpr KeyWord key_words[] = {
    {MULTIWIN, "MULTIWIN"},
    {APPEND, "APPEND"},
    {SHOWANN, "SHOWANN"},
    {SHOWLINK, "SHOWLINK"},
    {SHOWHASLINK, "SHOWHASLINK"},
};

abva_t prefs_record(std::string_view key)
{
    abva_t record;
    record.abva_class = prefs_class;
    record.abva_key = key;
    return record;
}

// The record of the key as the server holds it, or nothing.
std::optional<abva_t> read_record(std::string_view key)
{
    abva_t record = prefs_record(key);
    // The record serves as both request and reply: it goes in with class and key and comes back
    // filled. Any nonzero result counts as no record, so a failed request looks the same as a
    // missing one.
    if (api_send(KelGetServerKel(), SvrRecRead, {display_preferences_table_read, &record, WireSlot()}) != 0)
        return std::nullopt;
    return record;
}

} // namespace

std::string display_prefs_text(DisplayPrefs prefs)
{
    std::string text;
    for (std::size_t i = 0; i < std::size(key_words); ++i) {
        // Once the text has begun, a blank is added for each later table entry, whether or not its
        // bit is set. MULTIWIN with SHOWLINK gives the two words with three blanks between them
        // and one at the end. Reading ignores the spacing.
        if (i > 0 && !text.empty())
            text += ' ';
        if (prefs & key_words[i].bit)
            text += key_words[i].word;
    }
    return text;
}

DisplayPrefs display_prefs_from_text(std::string_view text)
{
    DisplayPrefs prefs = 0;
    for (const KeyWord& key_word : key_words)
        if (text.find(key_word.word) != std::string_view::npos)
            prefs |= key_word.bit;
    return prefs;
}

void load_display_prefs()
{
    // Cleared first, so no earlier choices remain in force if neither read finds a record.
    set_display_prefs(0);
    auto record = read_record(IloginGetUser());
    if (!record)
        record = read_record("");
    set_display_prefs(record ? display_prefs_from_text(record->abva_value.view()) : 0);
}

void save_display_prefs()
{
    // Read again at save time, because the outcome decides between adding a record, updating it
    // and sending nothing.
    const auto stored = read_record(IloginGetUser());
    abva_t record = prefs_record(IloginGetUser());
    record.abva_value = display_prefs_text(display_prefs());
    if (!stored) {
        api_send(KelGetServerKel(), SvrRecAdd, {display_preferences_table_write, &record, WireSlot()});
        return;
    }
    if (record == *stored)
        return;
    // The update sends the record as it was read along with the new one. The copy is needed
    // because stored is const.
    abva_t as_read = *stored;
    api_send(KelGetServerKel(), SvrRecUpdate, {display_preferences_table_write, &record, &as_read, WireSlot()});
}

INT_PTR show_display_prefs(HWND owner)
{
    const INT_PTR result = DialogBoxParam(&taswimag_resources, "DIALOG_DISPPREF", owner, display_prefs_proc);
    if (result != -1)
        return result;
    ErrorWord error = KelErr("Disppref", 30, "", 236);
    // Keeps the upper 16 bits of the error word and puts the dialog result in the lower 16: with a
    // result of -1, 0x12345678 would become 0x1234FFFF.
    error = (error & 0xFFFF0000u) | (static_cast<ErrorWord>(result) & 0xFFFFu);
    TasSystemErr(owner, error, "Can't create DIALOG_DISPPREF");
    return -1;
}

INT_PTR display_prefs_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        const DisplayPrefs prefs = display_prefs();
        CheckRadioButton(dialog, IDC_PREF_SINGLE, IDC_PREF_MULTIPLE,
            prefs & MULTIWIN ? IDC_PREF_MULTIPLE : IDC_PREF_SINGLE);
        CheckDlgButton(dialog, IDC_PREF_APPEND, prefs & APPEND ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_PREF_SHOWANN, prefs & SHOWANN ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_PREF_SHOWLINK, prefs & SHOWLINK ? BST_CHECKED : BST_UNCHECKED);
        // The box for valid links depends on the one for links, so it is enabled and filled in
        // only when links are on.
        if (IsDlgButtonChecked(dialog, IDC_PREF_SHOWLINK)) {
            EnableWindow(GetDlgItem(dialog, IDC_PREF_SHOWHASLINK), TRUE);
            CheckDlgButton(dialog, IDC_PREF_SHOWHASLINK, prefs & SHOWHASLINK ? BST_CHECKED : BST_UNCHECKED);
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PREF_SHOWLINK:
            EnableWindow(GetDlgItem(dialog, IDC_PREF_SHOWHASLINK),
                IsDlgButtonChecked(dialog, IDC_PREF_SHOWLINK) ? TRUE : FALSE);
            return TRUE;
        case IDC_PREF_HELP:
            TasShowHelp(dialog, "DISPPREF", nullptr);
            return TRUE;
        case IDOK: {
            // Starts from the current value, so bits without a control in this dialog survive OK.
            DisplayPrefs prefs = display_prefs();
            auto follow = [&](DisplayPrefs bit, int control) {
                prefs = IsDlgButtonChecked(dialog, control) ? prefs | bit : prefs & ~bit;
            };
            follow(MULTIWIN, IDC_PREF_MULTIPLE);
            follow(APPEND, IDC_PREF_APPEND);
            follow(SHOWANN, IDC_PREF_SHOWANN);
            follow(SHOWLINK, IDC_PREF_SHOWLINK);
            // With links off the valid-links choice cannot be seen, so it keeps its value.
            if (IsDlgButtonChecked(dialog, IDC_PREF_SHOWLINK))
                follow(SHOWHASLINK, IDC_PREF_SHOWHASLINK);
            // Must come before the refresh, because refresh_page_window reads the preferences to
            // decide about link queues.
            set_display_prefs(prefs);
            TasRefreshDisplay(1);
            TasShowHelp(dialog, nullptr, nullptr);
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL:
            TasShowHelp(dialog, nullptr, nullptr);
            // The caller tells the buttons apart by this value: 1 is OK and leads to a repaint, 2
            // is Cancel and leaves the preferences untouched.
            EndDialog(dialog, 2);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}
