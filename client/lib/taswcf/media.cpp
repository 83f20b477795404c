/*
 * Runs three modal dialogs: one picks the host for a missing optical volume, one asks for the
 * folder of a cabinet on CD, one takes a user and password. The two media questions share one
 * static state: the entry function fills it, the dialog procedure reads it and writes the answer
 * back, and the entry function returns a pointer into it. Such a pointer therefore holds good
 * until the next question of the same kind. The login dialog leaves that state alone and hands its
 * fields to the login state.
 */
#include "client/lib/taswcf/media.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/static_records.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/message_texts.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/controls.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <cctype>
#include <cstdlib>
#include <vector>

using namespace win;

namespace {

constexpr std::size_t volume_limit = 14;
constexpr std::size_t host_limit = 69;
constexpr int cd_path_limit = 255;
constexpr int login_user_limit = 8;
constexpr int login_password_limit = 20;
constexpr int setup_rows_by_key = 10001;
constexpr int setup_class_length = 11;

struct OpticalHost {
    std::string host;
    std::string description;
};

// What the media dialogs work on.
struct MediaState {
    VolumeQuestion question;
    std::vector<OpticalHost> hosts;
    std::string chosen_host;
    std::string cd_path;
    std::string cd_id;
    std::string cd_name;
};

// One instance serves both media dialogs, so a second question of the same kind started while the
// first is open would overwrite its data.
MediaState& media_state()
{
    static MediaState state;
    return state;
}

std::string cut(std::string text, std::size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The optical resources (setup rows RESOURCE_O: the host, and its description).
ErrorWord optical_hosts(std::vector<OpticalHost>& hosts)
{
    // Emptied first, so that a repeated question does not list the hosts of the previous one
    // again.
    hosts.clear();
    abva_t row {};
    row.abva_class = "RESOURCE_O";
    // The same row carries the class into the first request and each found entry out of it, and
    // then serves as the starting point for the next request.
    ErrorWord rc = api_send(KelGetServerKel(), SvrRecFirst, {setup_rows_by_key, &row, setup_class_length, WireSlot()});
    for (; rc == 0;
         rc = api_send(KelGetServerKel(), SvrRecNext, {setup_rows_by_key, &row, setup_class_length, WireSlot()}))
        hosts.push_back({std::string(row.abva_key.view()), std::string(row.abva_value.view())});
    // The loop ends on a nonzero result, so the regular end of the rows arrives as an error too.
    // Numbers 105 and 230 count as that end and leave the hosts gathered so far, possibly none;
    // other errors go back to the caller.
    const int number = KelErrNo(rc);
    return number == 105 || number == 230 ? 0 : rc;
}

// Shows the question and the hosts from the shared state and leaves the pick in chosen_host. The
// index of a list row doubles as the index into state.hosts, so the list must keep the order in
// which rows are added; a sorting list box would return the wrong host.
INT_PTR InsertProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    MediaState& state = media_state();
    switch (message) {
    case WM_INITDIALOG: {
        TasListSetFont(dialog, IDC_INSERT_HOSTS);
        const ErrorWord error = state.question.error;
        SetDlgItemText(dialog, IDC_INSERT_ERROR,
            KelErrInternal(error) ? IuErrDetailStr(error, true) : IuTrapErrStr(error));
        const HWND list = GetDlgItem(dialog, IDC_INSERT_HOSTS);
        char row[160];
        for (std::size_t at = 0; at < state.hosts.size(); ++at) {
            // A long description is cut at 159 characters, which affects the display alone: the
            // answer is taken from state.hosts, not from the row text.
            std::snprintf(row, sizeof row, "%-8s %s", state.hosts[at].host.c_str(),
                state.hosts[at].description.c_str());
            ListBox_AddString(list, row);
            // Preselects the host named in the question. The comparison is exact, so a host that
            // differs in case or is not listed leaves the list without a selection.
            if (!state.question.host.empty() && state.hosts[at].host == state.question.host)
                SendMessage(list, LB_SETCURSEL, at);
        }
        if (!state.question.volume.empty())
            SetWindowText(dialog, "Can't find volume " + state.question.volume);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_INSERT_HOSTS:
            // A double click on a row falls through and acts as OK; other notifications of the
            // list are left unhandled.
            if (HIWORD(wParam) != LBN_DBLCLK)
                return FALSE;
            [[fallthrough]];
        case IDOK: {
            // Without a selection the answer is LB_ERR, which is negative, so the sign is tested
            // before the cast to an unsigned index. OK still closes the dialog then, with an empty
            // host.
            const LRESULT at = SendDlgItemMessage(dialog, IDC_INSERT_HOSTS, LB_GETCURSEL);
            state.chosen_host = at >= 0 && static_cast<std::size_t>(at) < state.hosts.size()
                ? cut(state.hosts[static_cast<std::size_t>(at)].host, host_limit)
                : std::string();
            EndDialog(dialog, IDOK);
            return TRUE;
        }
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

// cd_path is both the offered path and the answer. It is replaced on OK alone, so after Cancel it
// still holds the path that was offered.
INT_PTR InsertCDProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    MediaState& state = media_state();
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, IDC_INSERTCD_ID, state.cd_id);
        SetDlgItemText(dialog, IDC_INSERTCD_NAME, state.cd_name);
        // The limit applies to what the user types, not to text set by the program, which is why
        // TasInsertCDMedia cuts the offered path itself.
        SendDlgItemMessage(dialog, IDC_INSERTCD_PATH, EM_LIMITTEXT, cd_path_limit);
        SetDlgItemText(dialog, IDC_INSERTCD_PATH, state.cd_path);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            const std::string path = GetDlgItemText(dialog, IDC_INSERTCD_PATH, cd_path_limit + 1);
            // Returning without EndDialog keeps the dialog open, so an accepted path has at least
            // one character.
            if (path.empty()) {
                MessageBox(dialog, "Please enter a path.", nullptr, MB_OK);
                return TRUE;
            }
            state.cd_path = path;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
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

// Takes its host from the environment and its user and password from the fields; the result
// reaches the caller just as IDOK or IDCANCEL.
INT_PTR LoginProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        const std::optional<std::string> host = zun_getenv("KELBASE_HOST");
        // With no host there is nothing to log in to, so the dialog ends during its own
        // initialisation and TasUserLogin answers 2, as for Cancel.
        if (!host || host->empty()) {
            MessageBox(nullptr, "Bad or missing .INI file", nullptr, MB_OK);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        SetDlgItemText(dialog, IDC_LOGIN_HOST, *host);
        SendDlgItemMessage(dialog, IDC_LOGIN_USER, EM_LIMITTEXT, login_user_limit);
        SendDlgItemMessage(dialog, IDC_LOGIN_PASSWORD, EM_LIMITTEXT, login_password_limit);
        // Cut here because EM_LIMITTEXT does not shorten text set by the program: a USER of ten
        // characters fills in its first eight.
        if (const std::optional<std::string> user = zun_getenv("USER"))
            SetDlgItemText(dialog, IDC_LOGIN_USER, cut(*user, login_user_limit));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            // Enter in the user field arrives as IDOK, so it moves on to the password instead of
            // logging in. A click on the OK button has already moved the focus there and goes
            // straight through.
            if (GetFocus() == GetDlgItem(dialog, IDC_LOGIN_USER)) {
                SetFocus(GetDlgItem(dialog, IDC_LOGIN_PASSWORD));
                return TRUE;
            }
            const std::string user = GetDlgItemText(dialog, IDC_LOGIN_USER, login_user_limit + 1);
            std::string password = GetDlgItemText(dialog, IDC_LOGIN_PASSWORD, login_password_limit + 1);
            // Must come before the blanking below, since it is given the buffer that is then
            // overwritten with zeros.
            IloginSetUserPassword(user.c_str(), password.c_str());
            std::fill(password.begin(), password.end(), '\0');
            SetDlgItemText(dialog, IDC_LOGIN_PASSWORD, "");
            TasShowHelp(dialog, nullptr, nullptr);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            SetDlgItemText(dialog, IDC_LOGIN_PASSWORD, "");
            TasShowHelp(dialog, nullptr, nullptr);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_LOGIN_HELP:
            TasShowHelp(dialog, "LOGIN", nullptr);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

// Splits at the first two colons: "VOL7:62:north" has its first colon at 4, leaving "62:north",
// whose colon at 2 separates 62 from north. Each missing colon ends the work early, so "VOL7"
// alone keeps error 0 and an empty host, and a null text gives an empty question.
VolumeQuestion parse_volume_question(const char* text)
{
    VolumeQuestion question;
    if (!text)
        return question;
    const std::string_view all(text);
    const std::size_t first = all.find(':');
    question.volume = cut(std::string(all.substr(0, first)), volume_limit);
    if (first == std::string_view::npos)
        return question;
    const std::string_view rest = all.substr(first + 1);
    const std::size_t second = rest.find(':');
    const std::string number(rest.substr(0, second));
    // strtol needs a terminated string, hence the copy into number. It stops at the first
    // character that is no digit, so "62x" counts as 62.
    question.error = static_cast<ErrorWord>(std::strtol(number.c_str(), nullptr, 10));
    if (second == std::string_view::npos)
        return question;
    // The host is one word, as a scan with %s reads it.
    std::string_view host = rest.substr(second + 1);
    // Leading blanks are skipped and the word ends at the next blank: " north wing" gives "north".
    // The casts matter because isspace is undefined for negative char values.
    std::size_t start = 0;
    while (start < host.size() && std::isspace(static_cast<unsigned char>(host[start])))
        ++start;
    host.remove_prefix(start);
    std::size_t end = 0;
    while (end < host.size() && !std::isspace(static_cast<unsigned char>(host[end])))
        ++end;
    question.host = cut(std::string(host.substr(0, end)), host_limit);
    return question;
}

// The question, the cleared answer and the hosts must be in place before the dialog opens, because
// InsertProc reads them while it initialises. A failed host request is reported and answered with
// null, which the caller cannot tell from Cancel.
const char* TasInsertMedia(HWND owner, const char* text)
{
    MediaState& state = media_state();
    state.question = parse_volume_question(text);
    state.chosen_host.clear();
    if (const ErrorWord error = optical_hosts(state.hosts)) {
        TasErr(owner, "insert", __LINE__, nullptr, error);
        return nullptr;
    }
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_INSERT", owner, InsertProc);
    if (result == -1) {
        TasSystemErr(owner, KelErr("insert", __LINE__, {}, 236), "%s", "Can't create DIALOG_INSERT");
        return nullptr;
    }
    return result == IDOK ? state.chosen_host.c_str() : nullptr;
}

const char* TasInsertCDMedia(HWND owner, const char* path, const char* cabinet_id, const char* cabinet_name)
{
    MediaState& state = media_state();
    // The path is copied into a new string before the assignment, so a pointer returned by an
    // earlier call may be passed in again.
    state.cd_path = cut(path ? path : "", cd_path_limit);
    state.cd_id = cabinet_id ? cabinet_id : "";
    state.cd_name = cabinet_name ? cabinet_name : "";
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_INSERTCD", owner, InsertCDProc);
    if (result == -1) {
        MessageBox(nullptr, "Can't create DIALOG_INSERTCD", nullptr, MB_OK);
        return nullptr;
    }
    return result == IDOK ? state.cd_path.c_str() : nullptr;
}

int TasUserLogin(HWND owner)
{
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_LOGIN", owner, LoginProc);
    if (result == -1) {
        MessageBox(nullptr, "Can't create DIALOG_LOGIN", nullptr, MB_OK);
        return -1;
    }
    return result == IDOK ? 1 : 2;
}

void media_install()
{
    // The host is copied out of the shared state at once, so the receiver does not depend on a
    // later question. An empty string (OK without a selection) stays distinct from no value
    // (Cancel or failure).
    trap_set_insert_media([](HWND owner, const std::string& text) -> std::optional<std::string> {
        if (const char* host = TasInsertMedia(owner, text.c_str()))
            return std::string(host);
        return std::nullopt;
    });
    trap_set_insert_cd_media([](HWND owner, const std::string& path, const std::string& id,
                                 const std::string& name) -> std::optional<std::string> {
        if (const char* chosen = TasInsertCDMedia(owner, path.c_str(), id.c_str(), name.c_str()))
            return std::string(chosen);
        return std::nullopt;
    });
}
