// The login check of the password policy and the user's "Change Password" dialog.
#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "api/core/wire/password_scramble.h"
#include "base/formatter.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/password_policy.h"
#include "client/lib/taswcf/policy_account.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <algorithm>

using namespace win;

namespace {

// Decides before a login whether a user's password may still be used, and runs the dialog that
// changes it. TasCheckPasswdOpts works through up to two sessions on the base host: one under the
// policy account to read policy and lockout, then one under the login state's user to try the
// password. After that it resets the lockout record and hands over to check_expiry, which can open
// the change dialog while that second session is still open. The dialog procedure loads the policy
// into a shared static state, change() reads it from there, and TasUserChangePassword empties it
// once the dialog has closed.
constexpr const char* source = "passopts";
constexpr int login_flags = 1;
constexpr int users_read = 10016;
constexpr int users_write = 10015;
constexpr int setup_read = 10001;
constexpr int password_limit = 20;
constexpr int wrong_password = 78;
constexpr int login_success = 21;
constexpr int cancelled = 252;
constexpr UINT flags_stop = MB_OK | MB_ICONSTOP;
constexpr UINT flags_warning = MB_OK | MB_ICONEXCLAMATION;
constexpr UINT flags_information = MB_OK | MB_ICONINFORMATION;
constexpr const char* change_caption = "Change Password";

ServerHandle* server()
{
    return KelGetServerKel();
}

// Overwrites the characters before clearing, because clear() just sets the length to zero and
// leaves the old bytes in the buffer.
void wipe(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// A login may answer with a non-zero word whose number is 21 and still have succeeded, so a plain
// test against 0 is not enough here.
bool failed(ErrorWord error)
{
    return error != 0 && KelErrNo(error) != login_success;
}

// The request takes pointers to writable strings, hence the local copies; the copy of the password
// is wiped whatever the outcome. A success word of number 21 becomes 0, so callers can test the
// result directly.
ErrorWord login(const std::string& host, const std::string& user, const std::string& password)
{
    std::string target = host, product, user_text = user, password_text = password;
    const ErrorWord error
        = api_send(server(), SvrLogin, {&target, &product, &user_text, &password_text, login_flags});
    wipe(password_text);
    return failed(error) ? error : 0;
}

void logout(const std::string& host)
{
    std::string target = host;
    api_send(server(), SvrLogout, {&target});
}

// Logs in under the policy account. A configuration that cannot be read is refused with a
// word of number 45 whose text says why.
ErrorWord policy_login(const std::string& host)
{
    const PolicyAccount account = read_policy_account();
    if (!account.refusal.empty())
        return KelErr(source, __LINE__, account.refusal, ERR_ENVIRONMENT);
    return login(host, account.user, account.password);
}

// The error's text: the account's refusal for a word this module raised, else the text of
// its number.
std::string login_error_text(ErrorWord error)
{
    const ErrorPlace place = KelErrLoc();
    if (KelErrNo(error) == ERR_ENVIRONMENT && place.file == source && !place.text.empty())
        return place.text;
    return KelErrStr(error);
}

// The days until the expiry date as the warning counts them.
int days_left(KelDate expiry, KelDate today)
{
    const int days = KelDateDiff(expiry, today);
    if (days <= 366)
        return days;
    return KelDaysInYear(KelYear(today)) - KelDayOfYear(today) + KelDayOfYear(expiry);
}

// Steps 5 to 8 of the check: the expiry record, the warning or the demand to change.
ErrorWord check_expiry(HWND owner, const std::string& user, const abva_t& policy)
{
    abva_t expiry;
    expiry.abva_class = "SSPASSEXP";
    expiry.abva_key = user;
    if (ErrorWord error = api_send(server(), SvrRecRead, {setup_read, &expiry, WireSlot()}))
        return error;
    // A non-empty second value is the demand to change the password. It overrides both a later
    // expiry date and a policy without a lifetime; write_expiry ends it by writing the value
    // empty.
    const KelDate expires = KelStrToDate(expiry.abva_value.view(), "YYYYJJJ");
    const bool forced = !expiry.abva_value2.empty();
    const KelDate today = KelSysDate();
    int lifetime = 0, warning = 0;
    TasParsePasswdOpts(policy, &lifetime, &warning, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The expiry day itself counts as expired. With a warning of 10, a password expiring in 10
    // days is announced and one expiring in 11 is not.
    if (!forced && today < expires) {
        if (warning > 0 && lifetime > 0 && KelAddToDate(today, warning) >= expires) {
            const int days = days_left(expires, today);
            std::string text;
            zun_sprintf(nullptr, text, "Your password will expire in %d day%s.\n\n%s", days, days == 1 ? "" : "s",
                "Do you want to change your password now?");
            // The outcome of this change is ignored: the password is still valid, so the login
            // goes on even after Cancel or an error.
            if (MessageBox(owner, text, "Kelora(tm) Password Notice", MB_YESNO | MB_ICONINFORMATION) == IDYES)
                TasUserChangePassword(owner);
        }
        return 0;
    }
    if (lifetime <= 0 && !forced)
        return 0;
    const int answer = MessageBox(owner, "Your password has expired.\nDo you want to change your password now?",
        "Password Notice", MB_YESNO | MB_ICONINFORMATION);
    // Here just a completed change, result 0, lets the login go on. No, Cancel and a failed dialog
    // all end in the plain value 252, not an error word.
    if (answer == IDYES && TasUserChangePassword(owner) == 0)
        return 0;
    return cancelled;
}

} // namespace

// Without a base host the requests run in whatever session the caller has, and the lockout test
// and password trial are skipped; the lockout reset and expiry check still happen. The user name
// picks the policy, lockout and expiry records, while the password trial uses the login state's
// user, so both should name the same user.
ErrorWord TasCheckPasswdOpts(HWND owner, const char* base_host, const char* user_name, abva_t* policy_out)
{
    if (!user_name || !*user_name)
        return KelErr(source, 425, "", 1);
    const std::string user = user_name;
    abva_t policy;
    if (!base_host) {
        // Without a policy nothing is enforced, here as with a base host.
        if (!TasGetPasswordSettings(user_name, policy))
            return 0;
        if (policy_out)
            *policy_out = policy;
    } else {
        const std::string host = base_host;
        if (ErrorWord error = policy_login(host)) {
            MessageBox(owner, login_error_text(error), "Unable to connect to KELBASE_HOST.", flags_stop);
            logout(host);
            return error;
        }
        if (!TasGetPasswordSettings(user_name, policy)) {
            logout(host);
            return 0;
        }
        if (policy_out)
            *policy_out = policy;
        // The lockout is tested before the password is tried, so a locked account gets no login
        // attempt. The word carries the same number as a wrong password, 78.
        if (TasCheckLockoutInfo(user_name, policy)) {
            MessageBox(owner, "User account is locked.", "Error", flags_stop);
            logout(host);
            return KelErr(source, 450, "", wrong_password);
        }
        // Ends the policy account's session before the user's own login to the same host.
        logout(host);
        if (ErrorWord error = login(host, IloginGetUser(), IloginGetPassword())) {
            // Errors other than 78 say nothing about the password, so they go back to the caller
            // without being counted as a failed login.
            if (KelErrNo(error) != wrong_password) {
                logout(host);
                return error;
            }
            // The server keeps its own count; this one shows the policy's state to clients.
            if (policy_login(host) == 0 && TasCheckUser(user_name))
                TasBumpLockoutInfo(user_name);
            logout(host);
            MessageBox(owner, KelErrStr(error), "Unable to validate password.", flags_stop);
            return error;
        }
    }
    // Must come after the password trial: it sets the count to 0 and stores today's date, from
    // which the inactivity rule counts.
    TasResetLockoutInfo(user_name);
    const ErrorWord result = check_expiry(owner, user, policy);
    // Closes the session opened above; without a base host the session belongs to the caller and
    // is left alone.
    if (base_host)
        logout(base_host);
    return result;
}

namespace {

// What the change dialog works on while it is open.
struct ChangeState {
    // Filled at WM_INITDIALOG; change() uses it for the compliance check and for the history depth
    // and lifetime.
    abva_t policy;
};

// One static instance serves the dialog procedure, which is given no context pointer, so two
// change dialogs open at once would share the policy.
ChangeState& change_state()
{
    static ChangeState state;
    return state;
}

std::string take_field(HWND dialog, int id)
{
    return GetDlgItemText(dialog, id, password_limit + 1);
}

void clear_fields(HWND dialog, std::initializer_list<int> ids)
{
    for (int id : ids)
        SetDlgItemText(dialog, id, "");
}

void clear_all(HWND dialog)
{
    clear_fields(dialog, {IDC_USERPW_OLD, IDC_USERPW_NEW, IDC_USERPW_AGAIN});
}

// Refuses the new password: the box, both new fields emptied, the focus on the first.
void refuse_new(HWND dialog, const char* text, bool prompt)
{
    if (prompt)
        TasPromptErr(dialog, nullptr, "%s", text);
    else
        MessageBox(dialog, text, change_caption, flags_warning);
    clear_fields(dialog, {IDC_USERPW_NEW, IDC_USERPW_AGAIN});
    SetFocus(GetDlgItem(dialog, IDC_USERPW_NEW));
}

// Maps the codes of TasCheckPasswordCompliance. Code 3 is handled by the default branch, so the
// function must not be called with 0.
const char* compliance_text(int result)
{
    switch (result) {
    case 1:
        return "Password is too short.";
    case 2:
        return "Password requires at least one numeric character.";
    default:
        return "Password has been used. ";
    }
}

// OK: the checks in their order; true when the password was changed.
bool change(HWND dialog)
{
    const std::string user = IloginGetUser();
    std::string old_password = take_field(dialog, IDC_USERPW_OLD);
    std::string new_password = take_field(dialog, IDC_USERPW_NEW);
    std::string again = take_field(dialog, IDC_USERPW_AGAIN);
    // Each return below goes through this lambda so that the three plain-text copies are wiped on
    // success and failure alike; a new exit must do the same.
    const auto done = [&](bool result) {
        wipe(old_password);
        wipe(new_password);
        wipe(again);
        return result;
    };
    // The two comparisons that need no server come first; the compliance check and the record read
    // below send requests.
    if (new_password != again) {
        refuse_new(dialog, "New passwords don't match.  Please type them in again.", true);
        return done(false);
    }
    if (old_password == new_password) {
        refuse_new(dialog, "New and old passwords cannot be the same.\nPlease type them in again.", true);
        return done(false);
    }
    if (const int compliance = TasCheckPasswordCompliance(user.c_str(), new_password, change_state().policy)) {
        refuse_new(dialog, compliance_text(compliance), false);
        return done(false);
    }
    ssuser_t record;
    record.ssuser_userid = user;
    if (ErrorWord error = api_send(server(), SvrRecRead, {users_read, &record, WireSlot()})) {
        TasErr(dialog, source, 910, nullptr, error);
        return done(false);
    }
    // The record holds the encrypted form, so the typed password is encrypted and the two forms
    // are compared; this relies on KelEncrypt giving the same form for the same password.
    std::string old_form = KelEncrypt(old_password);
    if (record.ssuser_text2.view() != old_form) {
        wipe(old_form);
        TasPromptErr(dialog, nullptr, "%s", "Incorrect old password.  Please type it in again.");
        clear_fields(dialog, {IDC_USERPW_OLD});
        SetFocus(GetDlgItem(dialog, IDC_USERPW_OLD));
        return done(false);
    }
    // The update request takes the record as it was read alongside the changed one, so this copy
    // must be made before the new form is stored.
    ssuser_t before = record;
    std::string new_form = KelEncrypt(new_password);
    record.ssuser_text2 = new_form;
    wipe(new_form);
    const ErrorWord written = api_send(server(), SvrRecUpdate, {users_write, &record, &before, WireSlot()});
    record.ssuser_text2 = "";
    before.ssuser_text2 = "";
    if (written) {
        wipe(old_form);
        TasErr(dialog, source, 930, nullptr, written);
        return done(false);
    }
    // The replaced password goes into the history, not the new one. The server has already
    // accepted the change, so a failure here is reported without undoing it or returning false.
    if (TasAddToPasswordHistory(user.c_str(), old_form, change_state().policy) != 0)
        MessageBox(dialog, "Unable to save password history record.", change_caption, flags_stop);
    wipe(old_form);
    MessageBox(dialog, "Password changed.", "Kelora Login", flags_information);
    // Brings the login state in line with the server's new password; it has to run before done()
    // wipes new_password.
    IloginSetUserPassword(user.c_str(), new_password.c_str());
    return done(true);
}

INT_PTR UserPasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetDlgItemText(dialog, IDC_USERPW_USER, IloginGetUser());
        for (int id : {IDC_USERPW_OLD, IDC_USERPW_NEW, IDC_USERPW_AGAIN})
            SendDlgItemMessage(dialog, id, EM_LIMITTEXT, password_limit);
        abva_t& policy = change_state().policy;
        // Without a policy an empty record is used, whose seven numbers all parse as 0: no minimum
        // length, no required digit, no history depth.
        if (!TasGetPasswordSettings(IloginGetUser().c_str(), policy))
            policy = abva_t {};
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // A refused change leaves the dialog open for another try; success clears the fields
            // and ends it with 0.
            if (change(dialog)) {
                clear_all(dialog);
                TasShowHelp(dialog, nullptr, nullptr);
                EndDialog(dialog, 0);
            }
            return TRUE;
        case IDCANCEL:
            clear_all(dialog);
            TasShowHelp(dialog, nullptr, nullptr);
            // The dialog result is a whole error word of number 252. It becomes the return value
            // of TasUserChangePassword, where check_expiry tests it against 0.
            EndDialog(dialog, static_cast<INT_PTR>(KelErr(source, 946, "", cancelled)));
            return TRUE;
        case IDC_USERPW_HELP:
            TasShowHelp(dialog, "CHPASSWD", nullptr);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

int TasUserChangePassword(HWND owner)
{
    std::string object_class = "P", program = "usrsetup";
    if (ErrorWord error = api_send(server(), SvrCheckPerm, {&object_class, &program, 1})) {
        TasErr(owner, source, 819, nullptr, error);
        return -1;
    }
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_USERPASSWD", owner, UserPasswordProc);
    // The state is emptied on each path after the dialog call, so one user's policy does not
    // linger until the next opening.
    change_state() = ChangeState {};
    if (result == -1) {
        TasSystemErr(owner, KelErr(source, 826, "", 236) | 0xFFFF, "%s", "Can't create DIALOG_USERPASSWD");
        return static_cast<int>(KelErr(source, 827, "", 1));
    }
    return static_cast<int>(result);
}
