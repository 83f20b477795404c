/*
 * Checks a user's password for a cabinet, or sets a new one, in two modal dialogs. TasCabSecurity
 * puts the cabinet name, the key and a pointer to the caller's buffer into one shared state, runs
 * the password dialog and clears the state when it returns. The change dialog opens on top of the
 * password dialog and works on that same state. Passwords are compared only in the form
 * cab_password_form makes, and the caller's buffer is written only after an accepted change.
 */
#include "client/lib/taswcf/cab_security.h"

#include "api/core/wire/password_scramble.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <algorithm>

using namespace win;

namespace {

constexpr int password_limit = 128;
constexpr int change_limit = 20;
constexpr int security_code_limit = 15;
constexpr UINT flags_warning = MB_OK | MB_ICONEXCLAMATION;

// What the running password dialogs work on: the cabinet, its key and the caller's
// stored-form buffer.
struct SecurityState {
    // Cabinet and key are copies, but stored points at the caller's own string. It is valid only
    // while TasCabSecurity is running, and null at other times.
    std::string cabinet;
    std::string key;
    std::string* stored = nullptr;
};

SecurityState& security_state()
{
    // A single instance serves both dialog procedures, which get no parameter of their own. A
    // second TasCabSecurity call made while a dialog is open would replace the state under it.
    static SecurityState state;
    return state;
}

// Overwrites a text that held a password before it is let go.
void wipe(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// Reads a password field; the dialogs empty their fields before they close, so no typed
// password outlives them.
std::string take_field(HWND dialog, int id, int limit)
{
    // The size passed counts the ending NUL, hence one more than the characters the field accepts.
    return GetDlgItemText(dialog, id, limit + 1);
}

void clear_fields(HWND dialog, std::initializer_list<int> ids)
{
    for (int id : ids)
        SetDlgItemText(dialog, id, "");
}

// A refused change leaves the dialog open for another try; only an accepted one writes the new
// form and ends with IDOK, which the password dialog takes as success.
INT_PTR ChangeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    SecurityState& state = security_state();
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, IDC_PW_CABINET, state.cabinet);
        SendDlgItemMessage(dialog, IDC_CHANGEPW_OLD, EM_LIMITTEXT, change_limit);
        SendDlgItemMessage(dialog, IDC_CHANGEPW_NEW, EM_LIMITTEXT, change_limit);
        SendDlgItemMessage(dialog, IDC_CHANGEPW_AGAIN, EM_LIMITTEXT, change_limit);
        SendDlgItemMessage(dialog, IDC_CHANGEPW_CODE, EM_LIMITTEXT, security_code_limit);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            std::string old_password = take_field(dialog, IDC_CHANGEPW_OLD, change_limit);
            std::string new_password = take_field(dialog, IDC_CHANGEPW_NEW, change_limit);
            std::string again = take_field(dialog, IDC_CHANGEPW_AGAIN, change_limit);
            std::string code = take_field(dialog, IDC_CHANGEPW_CODE, security_code_limit);
            const char* refusal = nullptr;
            // The form of the new password serves twice: as the value a security code must match,
            // and as the value stored on success.
            std::string form = cab_password_form(state.key, new_password);
            // The checks run in order. The two new entries must agree first. Without a security
            // code the old password must then yield the stored form. With a code the old password
            // is not looked at: the code must equal the new password's form under this key.
            if (new_password != again)
                refusal = "Please retype your new password twice.";
            else if (code.empty()) {
                std::string old_form = cab_password_form(state.key, old_password);
                if (!state.stored || old_form != *state.stored)
                    refusal = "Incorrect old password.";
                wipe(old_form);
            } else if (code != form)
                refusal = "Incorrect security code or password.";
            // The typed texts are wiped before the message box, which would otherwise hold them in
            // memory until the user answers. The refusal points to a literal, so it survives this.
            wipe(old_password);
            wipe(new_password);
            wipe(again);
            wipe(code);
            if (refusal) {
                wipe(form);
                MessageBox(dialog, refusal, nullptr, flags_warning);
                return TRUE;
            }
            if (state.stored)
                *state.stored = form;
            wipe(form);
            clear_fields(dialog, {IDC_CHANGEPW_OLD, IDC_CHANGEPW_NEW, IDC_CHANGEPW_AGAIN, IDC_CHANGEPW_CODE});
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            clear_fields(dialog, {IDC_CHANGEPW_OLD, IDC_CHANGEPW_NEW, IDC_CHANGEPW_AGAIN, IDC_CHANGEPW_CODE});
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

INT_PTR run_change(HWND owner)
{
    return DialogBoxParam(&taswcf_resources, "DIALOG_CHANGEPW", owner, ChangeProc);
}

// Success means either a typed password whose form equals the stored one, or a completed change
// dialog. Cancelling a change started from the button returns to this dialog, while cancelling one
// started at opening closes it.
INT_PTR PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    SecurityState& state = security_state();
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, IDC_PW_CABINET, state.cabinet);
        SendDlgItemMessage(dialog, IDC_PW_PASSWORD, EM_LIMITTEXT, password_limit);
        // A cabinet without a password yet goes straight to choosing one.
        if (!state.stored || state.stored->empty())
            EndDialog(dialog, run_change(dialog) == IDOK ? IDOK : IDCANCEL);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            std::string typed = take_field(dialog, IDC_PW_PASSWORD, password_limit);
            std::string form = cab_password_form(state.key, typed);
            // With no stored buffer nothing matches, so the answer is a refusal.
            const bool right = state.stored && form == *state.stored;
            wipe(typed);
            wipe(form);
            SetDlgItemText(dialog, IDC_PW_PASSWORD, "");
            if (!right) {
                MessageBox(dialog, "Incorrect password.", nullptr, flags_warning);
                return TRUE;
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            SetDlgItemText(dialog, IDC_PW_PASSWORD, "");
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_PW_CHANGE:
            // After a change the user isn't asked for the new password again, since the caller's
            // buffer already holds its form.
            if (run_change(dialog) == IDOK) {
                SetDlgItemText(dialog, IDC_PW_PASSWORD, "");
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

std::string cab_password_form(const std::string& key, const std::string& password)
{
    // The key goes in front, so one password gives different input under different keys: key "K1"
    // and password "abc" are scrambled as "K1 abc". Changing the order or the blank would make
    // every form stored so far stop matching.
    std::string joined = key + " " + password;
    std::string form = KelEncrypt(joined);
    wipe(joined);
    return form;
}

int TasCabSecurity(HWND owner, const std::string& cabinet, const std::string& key, std::string& stored)
{
    SecurityState& state = security_state();
    state = SecurityState {cabinet, key, &stored};
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_PASSWORD", owner, PasswordProc);
    // The state is dropped before any result is handled, so no pointer to the caller's string
    // outlives the call.
    state = SecurityState {};
    if (result == -1) {
        MessageBox(nullptr, "Can't create DIALOG_PASSWORD", nullptr, MB_OK);
        return -1;
    }
    // Any end other than IDOK counts as a cancel.
    return result == IDOK ? 1 : 2;
}

void cab_security_install()
{
    // The slot passes its texts as changeable references; of these, only stored can be altered by
    // the dialogs.
    trap_set_cab_security(
        [](HWND owner, std::string& cabinet, std::string& key, std::string& stored) {
            return TasCabSecurity(owner, cabinet, key, stored);
        });
}
