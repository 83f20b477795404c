/*
 * Carries out the host's calls around a load: it prepares the settings, trap handler, form,
 * options and server login, passes a data file on to the load loop, and takes the result down
 * again. All of it works on the one LoaderModule record, so set_options has to come before warm_up
 * to influence the login. The form that warm_up stores there is what cool_down tests to see
 * whether there is anything to undo. release_hooks stands apart, because cool_down leaves the trap
 * handler installed.
 */
#include "cold/loader_entry.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/setup_env.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "cold/load_loop.h"
#include "cold/loader_module.h"
#include "platform/sys/private_file.h"

#include <cstdio>

namespace loader {

namespace {

constexpr std::size_t owner_width = 255;
constexpr const char* product_text = "rptloader";
// The error number of a login on a connection that is already there; log_in takes it as success.
constexpr int error_already_connected = 55;

// The first of FILTERQUEUE, KELTMP and LOGFILE that is not set, after qx.ini's environment
// is loaded; empty when all are. No check at all when LOGFILE is set already.
int check_settings(void* window)
{
    (void)window; // the message box belongs to whatever window the host made active
    if (zun_getenv("LOGFILE"))
        return 0;
    if (KelSetupWinEnv("qx.ini") != 0)
        return 1;
    for (const char* name : {"FILTERQUEUE", "KELTMP", "LOGFILE"}) {
        if (zun_getenv(name))
            continue;
        char text[128];
        std::snprintf(text, sizeof text, "Can't find %s in %s", name, "qx.ini");
        show_message_box(text, "rptloader");
        return 1;
    }
    return 0;
}

// The password of the login: from set-options, else from the file LOADER_PASSWORD_FILE
// names when it is a regular file of this user that no one else can read or write.
std::optional<std::string> login_password(const LoaderModule& m)
{
    // An empty password from set_options counts as none and leads on to the file.
    if (m.login_password && !m.login_password->empty())
        return m.login_password;
    const auto file = zun_getenv("LOADER_PASSWORD_FILE");
    if (!file || file->empty())
        return std::nullopt;
    sys::PrivateFileText read = sys::read_private_file(*file);
    if (!read.refusal.empty()) {
        zun_logerr("Loader password file %s refused: %s", file->c_str(), read.refusal.c_str());
        return std::nullopt;
    }
    // Only the first line counts: "abc\r\nxyz" gives "abc". Without a line end the search yields
    // npos and the whole text is kept.
    std::string password = read.text.substr(0, read.text.find_first_of("\r\n"));
    if (password.empty())
        return std::nullopt;
    return password;
}

bool log_in()
{
    LoaderModule& m = loader_module();
    ServerHandle* server = KelGetServerKel();
    // Needed even when no login follows. The variable is looked up again after the read, because
    // kelsvr.ini can be read without error and still not define it.
    if (!zun_getenv("OMRA")) {
        const ErrorWord setup = KelSetupWinEnv("kelsvr.ini");
        if (setup != 0 || !zun_getenv("OMRA")) {
            zun_logerr("Error reading KELSVR.INI.  OMRA not defined under [Environment].");
            return false;
        }
    }
    // A host taken from KELBASE_HOST is written back to the module. An empty user counts as unset
    // and goes on to LOADER_USER, then to root.
    if (!m.logged_in) {
        if (!m.login_host)
            m.login_host = zun_getenv("KELBASE_HOST");
        std::string host = m.login_host.value_or("");
        std::string user = m.login_user.value_or("");
        if (user.empty()) {
            const auto configured = zun_getenv("LOADER_USER");
            user = configured && !configured->empty() ? *configured : "root";
        }
        std::optional<std::string> password = login_password(m);
        if (!password) {
            zun_logerr("No loader password configured");
            return false;
        }
        std::string product = product_text;
        const ErrorWord error = api_send(server, SvrLogin,
            {m.login_host ? WireSlot(&host) : WireSlot(), &product, &user, &*password, 0});
        if (error != 0 && KelErrNo(error) != error_already_connected) {
            zun_logerr("Error openning server %s", LoaderErrorDetail(error).c_str());
            return false;
        }
    }
    // Reached with or without a login, so the counts start from zero at each successful warm-up.
    m.folders_created = 0;
    m.documents_created = 0;
    m.pages_stored = 0;
    m.logged_in = true;
    return true;
}

void write_counts_line(LoaderModule& m)
{
    // The path is looked up once; an empty one is remembered as "no log", so a later change of the
    // setting has no effect until the module is reset.
    if (!m.counts_log_path)
        m.counts_log_path = zun_getenv("LOAD_COUNTS_LOG").value_or("");
    if (m.counts_log_path->empty())
        return;
    std::FILE* log = std::fopen(m.counts_log_path->c_str(), "a");
    if (!log)
        return;
    std::fprintf(log, "%s %s: Documents=%-10lu Pages=%lu\n",
        KelDateToStr(KelSysDate(), "MM/DD/YY").c_str(), KelTimeToStr(KelSysTime(), "HH:MM").c_str(),
        static_cast<unsigned long>(m.documents_created), static_cast<unsigned long>(m.pages_stored));
    std::fclose(log);
}

} // namespace

const char* identify_extension()
{
    return "---";
}

int set_options(int connect, const char* host, const char* user, const char* password)
{
    LoaderModule& m = loader_module();
    m.owner_override = std::string(user ? user : "").substr(0, owner_width);
    // Tested before connect is looked at, so the call that passes connect 0 still stores its host,
    // user and password.
    if (m.logged_in)
        return 1;
    if (connect == 0)
        m.logged_in = true;
    // Null is kept as no value and "" as an empty one. For the host this matters at the login,
    // where only null leads to KELBASE_HOST.
    m.login_host = host ? std::optional<std::string>(host) : std::nullopt;
    m.login_user = user ? std::optional<std::string>(user) : std::nullopt;
    m.login_password = password ? std::optional<std::string>(password) : std::nullopt;
    return 1;
}

int warm_up(void* window, const char* options, const char* extra)
{
    if (check_settings(window) != 0)
        return 1;
    if (KelInitTrap(rptloader_trap_cb) != 0) {
        const ErrorWord error = kel_fail(1);
        zun_logerr("Error intializing trap %s", LoaderErrorText(error).c_str());
        return KelErrNo(error);
    }
    LoaderModule& m = loader_module();
    m.trap_installed = true;
    m.form.reset();
    m.options = parse_load_options(options ? options : "");
    const FormLocation location = form_location(m.options);
    KelForm* opened = nullptr;
    ErrorWord error = KelFormOpen(&opened);
    // The pointer owns the handle from here on, so the error return below releases it.
    KelFormPtr form(opened);
    if (error == 0)
        error = KelFormRead(form.get(), location.group, location.file);
    if (error != 0) {
        zun_logerr("Error openning form handle %s", LoaderErrorText(error).c_str());
        return KelErrNo(error);
    }
    form->render_callback = rptloader_render_cb;
    form->page_type = 'C';
    // Stored before the login, because cool_down does nothing without a form and could not clean
    // up after a failed login.
    m.form = std::move(form);
    m.extra = extra ? extra : "";
    AdvanceGroup(nullptr, nullptr, nullptr);
    if (!log_in()) {
        cool_down(options, extra);
        return 1;
    }
    return 0;
}

int load(const char* data_file, const char* options)
{
    return load_data_file(data_file, options);
}

int cool_down(const char*, const char*)
{
    LoaderModule& m = loader_module();
    // A second call finds no form and returns 0 at once.
    if (!m.form)
        return 0;
    m.form.reset();
    m.extra.reset();
    // A non-empty id marks an open cabinet. It is cleared after the close, or the next load would
    // take the cabinet as still open.
    if (!m.open_cabinet.cab_cabid.empty()) {
        api_send(KelGetServerKel(), SvrCloseCab, {});
        m.open_cabinet = cab_t {};
    }
    filing_engine().CoolDown();
    if (m.logged_in)
        write_counts_line(m);
    AdvanceGroup(nullptr, nullptr, nullptr);
    return 0;
}

void release_hooks()
{
    LoaderModule& m = loader_module();
    // An empty handler replaces the loader's own, and only when warm_up got as far as installing
    // it.
    if (m.trap_installed)
        KelInitTrap({});
    m.trap_installed = false;
}

ErrorWord rptloader_trap_cb(ErrorWord, std::string&)
{
    return 0;
}

int rptloader_render_cb(KelForm*, const CFD*)
{
    return 0;
}

} // namespace loader
