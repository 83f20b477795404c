/*
 * Keeps the login and the open cabinet in two statics, built on first use, which the functions
 * below read and change. Getters that return references point into that state, so a later setter
 * changes what the caller holds. Idle checking has two halves that share the stored minutes: a
 * window timer that ticks once a minute, and a test of the time since the last server call.
 */
#include "client/lib/tasutil/login_state.h"

#include "api/core/requests/api_send.h"
#include "base/env_overlay.h"
#include "platform/sys/system_info.h"
#include "platform/win/message.h"

#include <algorithm>

namespace {

constexpr std::size_t user_limit = 8;
constexpr std::size_t password_limit = 20;
constexpr win::UINT idle_period_ms = 60000;

// Overwrites a secret before its storage is given up.
void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

struct LoginState {
    std::string user;
    std::string password;
    int timeout_minutes = 0;
    win::UINT_PTR timer = 0;
    ~LoginState() { wipe(password); }
};

struct CurrentCabinet {
    cab_t record {};
    std::string name; // the record's name, as the callers read it
};

LoginState& login()
{
    static LoginState state;
    return state;
}

CurrentCabinet& cabinet()
{
    static CurrentCabinet state;
    return state;
}

} // namespace

const std::string& IloginGetUser()
{
    LoginState& state = login();
    // The name found below is stored as well, so a later change of USER goes unseen until the
    // login is set again or reset.
    if (!state.user.empty())
        return state.user;
    std::optional<std::string> name = zun_getenv("USER");
    if (!name)
        name = sys::user_name();
    state.user = name ? name->substr(0, user_limit) : std::string();
    return state.user;
}

const std::string& IloginGetPassword()
{
    return login().password;
}

void IloginSetUserPassword(const char* user, const char* password)
{
    LoginState& state = login();
    state.user.clear();
    wipe(state.password);
    if (user)
        state.user = std::string(user).substr(0, user_limit);
    if (password) {
        // With room for all 20 characters made first, the assignment need not move the buffer, and
        // strnlen reads no further than 20.
        state.password.reserve(password_limit);
        state.password.assign(password, ::strnlen(password, password_limit));
    }
}

int IloginGetTimeoutInMin()
{
    return login().timeout_minutes;
}

int IloginSetTimeoutInMin(int minutes)
{
    login().timeout_minutes = minutes;
    return minutes;
}

void ISetTimeoutTimer(win::HWND window, int on)
{
    LoginState& state = login();
    if (state.timer) {
        // The window must be the one the timer was set on, or Windows does not find the timer.
        win::KillTimer(window, state.timer);
        state.timer = 0;
    }
    if (on && IloginGetTimeoutInMin() > 0)
        state.timer = win::SetTimer(window, idle_timer_id, idle_period_ms);
}

int IIsTimedOut()
{
    const std::uint32_t ended = KelLastSvrCallEndInMS();
    if (ended == 0xFFFFFFFFu)
        return 0;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 0x200, 512 ms.
    const std::uint32_t elapsed = sys::tick_count() - ended;
    // Fractions are kept: 90000 ms is 1.5 minutes, which does not reach a time-out of 2.
    const double minutes = static_cast<double>(elapsed) / 1000.0 / 60.0;
    return minutes >= IloginGetTimeoutInMin() ? 1 : 0;
}

const std::string& IuGetCabName()
{
    CurrentCabinet& state = cabinet();
    // Rebuilt on each call, because IuGetCurrentCab hands out the record for writing.
    state.name = state.record.cab_cabid.str();
    return state.name;
}

int IuGetCabSeq()
{
    return cabinet().record.cab_cabno;
}

cab_t& IuGetCurrentCab()
{
    return cabinet().record;
}

int IuIsOpticalCab()
{
    const cab_t& record = cabinet().record;
    // Without this test a cleared record, whose flag is not 'H', would count as optical.
    if (record.cab_cabid.empty())
        return 0;
    return record.cab_flag != 'H' ? 1 : 0;
}

void IuSetCurrentCab(const cab_t* given)
{
    CurrentCabinet& state = cabinet();
    if (!given) {
        state.record = cab_t {};
        return;
    }
    state.record = *given;
    if (state.record.cab_path.empty()) {
        // Only the name and sequence were given: the server has the rest. On failure the
        // record stays as given.
        cab_t read = state.record;
        if (api_send(KelGetServerKel(), SvrRecRead, {10003, &read, WireSlot()}) == 0)
            state.record = read;
    }
}

void login_state_reset()
{
    LoginState& state = login();
    state.user.clear();
    wipe(state.password);
    state.timeout_minutes = 0;
    state.timer = 0;
    cabinet() = CurrentCabinet {};
}
