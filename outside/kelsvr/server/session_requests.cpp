// Logins, logouts, rights and the environment a client asks of its host.

#include "api/core/wire/password_scramble.h"
#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/login_policy.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/server.h"

namespace kelsvr {

namespace {

// SvrLogin: host, product text, user, password or none, flags. The user must have a
// record and credentials on the host's base host. Without a password the login is taken
// only when the same client machine holds a live session of the user (a client logging
// in to a further host); that session's scramble is carried over.
ErrorWord login(RequestContext& call)
{
    Host& base = call.server.base_host_of(call.host);
    const std::string user = call.request.text(2) ? *call.request.text(2) : std::string();
    const std::string* password = call.request.text(3);
    const std::optional<ssuser_t> record = base.tables->find_user(user);
    std::string scramble;
    // A locked account is refused whatever the password.
    const std::optional<LoginLimits> limits
        = record ? login_limits(base, user) : std::nullopt;
    const bool locked = limits && login_locked(base, user, *limits);
    if (!password) {
        const Session* live = call.server.live_session(call.session.peer, user, call.session.id);
        if (!record || !live || locked)
            return error_word(ERR_LOGIN_REFUSED);
        scramble = live->scramble;
    } else {
        scramble = KelEncrypt(*password);
        // Checked even for an unknown user, so that the time taken tells nothing.
        const bool matches = base.passwords.check(user, scramble);
        if (!record || locked)
            return error_word(ERR_LOGIN_REFUSED);
        if (!matches) {
            count_failed_login(base, user);
            return error_word(ERR_LOGIN_REFUSED);
        }
        count_successful_login(base, user);
    }
    Session& session = call.session;
    session.logged_in = true;
    session.user = user;
    session.product = call.request.text(1) ? *call.request.text(1) : std::string();
    session.login_flags = call.request.word(4);
    session.scramble = std::move(scramble);
    return 0;
}

// SvrLogout: ends the session; the client closes the connection after the reply.
ErrorWord logout(RequestContext& call)
{
    call.server.end_session(call.session);
    call.session.closing = true;
    return 0;
}

// SvrCheckPerm: object class, object name, the rights asked. The administrator holds the
// rights that only a record grants anyway.
ErrorWord check_permission(RequestContext& call)
{
    const std::string* object_class = call.request.text(0);
    const std::string* object = call.request.text(1);
    if (!object_class || !object)
        return error_word(ERR_OUT_OF_STEP);
    Host& base = call.server.base_host_of(call.host);
    if (granted_only_by_record(*object_class, *object)
        && host_administrator(base, call.session.user))
        return 0;
    return check_rights(*base.tables, call.session.user, *object_class, *object,
        static_cast<std::uint32_t>(call.request.word(2)));
}

// SvrGetEnv: a host (ours, else the connection's), a name, the value out.
ErrorWord get_environment(RequestContext& call)
{
    const std::string* name = call.request.text(1);
    auto* value = call.request.value<std::optional<std::string>>(2);
    if (!name || !value)
        return error_word(ERR_OUT_OF_STEP);
    Host* target = &call.host;
    if (const std::string* host = call.request.text(0); host && !host->empty())
        if (Host* named = call.server.find_host(*host))
            target = named;
    std::optional<std::string> found = target->settings.environment(*name);
    if (!found && *name == "KELBASE_HOST")
        found = target->settings.base_host();
    if (!found && *name == "CABINET_PATH")
        found = target->settings.root + "/cabinets";
    if (!found)
        return error_word(ERR_NOT_FOUND);
    *value = std::move(found);
    return 0;
}

} // namespace

void register_session_requests(KelServer& server)
{
    server.handle(SvrLogin, login);
    server.handle(SvrLogout, logout);
    server.handle(SvrCheckPerm, check_permission);
    server.handle(SvrGetEnv, get_environment);
}

} // namespace kelsvr
