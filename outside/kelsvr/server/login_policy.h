// The password policy as the server enforces it at login: the user's "SSPASSOPT" setup row
// ("U:<user>"), else the merged rows of the user's groups ("G:<group>", the more lenient
// limit of each), else the system row ("S"); its sixth field is the failed-login limit and
// its seventh the inactivity in days (0 or less: none). The server keeps its own count of
// failed logins and its own date of the last successful login per user in the host's
// private store, so a client that skips its own checks gains nothing.
//
// Who writes the policy rows: "SSPASSOPT" rows, and the "SSLOCKOUT", "SSPASSEXP" and
// "SSPASSHIST" rows of another user, only the administrator; the policy account, whose
// password every client holds, besides its own rows only other users' "SSLOCKOUT" rows (the
// failed logins the clients count). "SSPASSHIST" values are shown only to their own user
// and the administrator. Secured scanner preferences ("PREF_" rows whose value begins with
// 'S') are written only by holders of the right "scansecure".
#pragma once

#include "api/core/wire/static_records.h"
#include "outside/kelsvr/server/server.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelsvr {

struct LoginLimits {
    int failed_logins = 0; // locked at this count; 0 or less: never
    int inactive_days = 0; // locked this many days after the last login; 0 or less: never
};

// The limits that apply to the user on the host whose tables hold the user; nullopt when
// no policy applies.
std::optional<LoginLimits> login_limits(Host& base, std::string_view user);

// True when the account is locked: failed logins at the limit, or inactive too long.
bool login_locked(const Host& base, std::string_view user, const LoginLimits& limits);
// A wrong password of a known user.
void count_failed_login(Host& base, std::string_view user);
// A successful login (or the administrator's reset): the count cleared, today stamped.
void count_successful_login(Host& base, std::string_view user);

// The user a policy row belongs to ("SSLOCKOUT", "SSPASSEXP": the key; "SSPASSHIST": the
// key up to its colon); nullopt for other rows.
std::optional<std::string> policy_row_user(const abva_t& row);
// True for a row that only the administrator (or, for a lockout row, the policy account) may
// write.
bool policy_row_guarded(const abva_t& row, std::string_view writer);
// True when the writer may write the row: the administrator any, the policy account also
// other users' lockout rows, anyone else only rows that are not guarded; a secured scanner
// preference only a holder of "scansecure".
bool policy_row_writable(const Host& base, const abva_t& row, std::string_view writer);
// True for a scanner preference row kept secured.
bool secured_preference(const abva_t& row);
// True when the user may add, replace or delete secured scanner preferences: the
// administrator, or a user whom a permission record allows "scansecure" (class P, mask 1).
bool may_write_secured_preferences(const Host& base, std::string_view user);
// True when the row's value is kept from the viewer (another user's password history).
bool policy_row_hidden(const abva_t& row, std::string_view viewer, const Host& base);
// True for the administrator of the host.
bool host_administrator(const Host& base, std::string_view user);
// True for the policy account of the host.
bool policy_account(const Host& base, std::string_view user);

// Hides what the viewer may not see of a setup row in place.
void hide_policy_value(abva_t& row, std::string_view viewer, const Host& base);

// True when the stored password form is one of the user's remembered ones.
bool password_remembered(Host& base, std::string_view user, std::string_view form);

} // namespace kelsvr
