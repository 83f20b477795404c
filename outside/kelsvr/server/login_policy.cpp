/*
 * Decides who is locked out at login and who may write or see the setup rows that carry password
 * policy. login_limits reads the limits from the host's setup rows, and login_locked compares them
 * with the failed count and login date in base.secrets, which the two count functions maintain.
 * The row rules rest on policy_row_user, which names the owner of a row, and on the administrator
 * and policy account in the host's settings.
 */
#include "outside/kelsvr/server/login_policy.h"

#include "api/core/services/dates.h"
#include "outside/kelsvr/server/rights.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelsvr {

namespace {

constexpr std::string_view policy_row = "SSPASSOPT";
constexpr std::string_view lockout_row = "SSLOCKOUT";
constexpr std::string_view expiry_row = "SSPASSEXP";
constexpr std::string_view history_row = "SSPASSHIST";
constexpr int memberships_by_user = 10018;
constexpr std::string_view preference_row_prefix = "PREF_";
constexpr std::string_view secured_preference_right = "scansecure";

std::optional<LoginLimits> limits_of(std::string_view value)
{
    // A value such as "0:0:0:0:0:3:30" gives 3 failed logins and 30 days. An empty field counts as
    // 0, and a value of fewer than seven fields gives no limits at all.
    std::vector<int> fields;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = value.find(':', start);
        fields.push_back(std::atoi(std::string(value.substr(start, end - start)).c_str()));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (fields.size() < 7)
        return std::nullopt;
    return LoginLimits {fields[5], fields[6]};
}

std::optional<std::string> row_value(Host& base, std::string_view key)
{
    for (const abva_t& row : base.tables->setup_rows(policy_row))
        if (row.abva_key.view() == key)
            return row.abva_value.str();
    return std::nullopt;
}

std::vector<std::string> groups_of(Host& base, std::string_view user)
{
    std::vector<std::string> groups;
    if (!base.store)
        return groups; // tables without a store (kept in memory) list no memberships
    ssusrg_t key;
    key.ssusrg_userid = user;
    // The walk record is the search key on entry and the found membership afterwards. The std::get
    // in the loop relies on its holding an ssusrg_t, and the first non-zero result ends the walk.
    tables::StaticRecord walk = key;
    tables::TableStore& store = *base.store;
    const tables::Scope scope {base.table_handle, -1, 0};
    const int prefix = static_cast<int>(decltype(ssusrg_t::ssusrg_userid)::capacity + 1);
    for (int rc = store.first(scope, memberships_by_user, walk, prefix, nullptr); rc == 0;
         rc = store.next(scope, memberships_by_user, walk, prefix, nullptr))
        groups.emplace_back(std::get<ssusrg_t>(walk).ssusrg_group.view());
    return groups;
}

std::string failed_key(std::string_view user)
{
    return "failed:" + std::string(user);
}

std::string last_key(std::string_view user)
{
    return "last-login:" + std::string(user);
}

} // namespace

std::optional<LoginLimits> login_limits(Host& base, std::string_view user)
{
    // The user's own row decides alone once it exists: if it is too short to give limits, the
    // answer is nullopt and neither the groups nor the system row are asked.
    if (auto own = row_value(base, "U:" + std::string(user)))
        return limits_of(*own);
    std::optional<LoginLimits> merged;
    for (const std::string& group : groups_of(base, user)) {
        const auto value = row_value(base, "G:" + group);
        const auto limits = value ? limits_of(*value) : std::nullopt;
        // A group without a row, or with a short one, takes no part in the merge, so the system
        // row is still reached when no group gives limits.
        if (!limits)
            continue;
        if (!merged) {
            merged = limits;
            continue;
        }
        merged->failed_logins = std::max(merged->failed_logins, limits->failed_logins);
        merged->inactive_days = std::max(merged->inactive_days, limits->inactive_days);
    }
    if (merged)
        return merged;
    if (auto system = row_value(base, "S"))
        return limits_of(*system);
    return std::nullopt;
}

bool login_locked(const Host& base, std::string_view user, const LoginLimits& limits)
{
    const int failed = std::atoi(base.secrets.get(failed_key(user)).value_or("0").c_str());
    // With a limit of 3 the account locks once the third failure is counted; a missing count reads
    // as 0.
    if (limits.failed_logins > 0 && failed >= limits.failed_logins)
        return true;
    const std::optional<std::string> last = base.secrets.get(last_key(user));
    // A user with no stamped login is not locked for inactivity, since there is no date to count
    // from.
    if (limits.inactive_days > 0 && last) {
        const KelDate since = std::atoi(last->c_str());
        if (since > 0 && KelSysDate() >= KelAddToDate(since, limits.inactive_days))
            return true;
    }
    return false;
}

void count_failed_login(Host& base, std::string_view user)
{
    const int failed = std::atoi(base.secrets.get(failed_key(user)).value_or("0").c_str());
    base.secrets.set(failed_key(user), std::to_string(failed + 1));
}

void count_successful_login(Host& base, std::string_view user)
{
    // The empty value removes the failed count. Both changes go in one write, so the file cannot
    // hold the new date beside the old count.
    base.secrets.set({{failed_key(user), ""}, {last_key(user), std::to_string(KelSysDate())}});
}

std::optional<std::string> policy_row_user(const abva_t& row)
{
    const std::string_view name = row.abva_class.view();
    const std::string_view key = row.abva_key.view();
    if (name == lockout_row || name == expiry_row)
        return std::string(key);
    // The key "ann:3" belongs to "ann"; a key without a colon is taken whole, because find then
    // returns npos.
    if (name == history_row)
        return std::string(key.substr(0, key.find(':')));
    return std::nullopt;
}

bool host_administrator(const Host& base, std::string_view user)
{
    // When no administrator is configured nobody matches; without the first test an empty user
    // name would.
    return !base.settings.administrator.empty() && user == base.settings.administrator;
}

bool policy_account(const Host& base, std::string_view user)
{
    const std::string account = base.settings.policy_account();
    return !account.empty() && user == account;
}

bool policy_row_guarded(const abva_t& row, std::string_view writer)
{
    if (row.abva_class.view() == policy_row)
        return true;
    const std::optional<std::string> owner = policy_row_user(row);
    return owner && *owner != writer;
}

bool secured_preference(const abva_t& row)
{
    return row.abva_class.view().starts_with(preference_row_prefix)
        && row.abva_value.view().starts_with('S');
}

bool may_write_secured_preferences(const Host& base, std::string_view user)
{
    return host_administrator(base, user)
        || (fold_rights(*base.tables, user, "P", secured_preference_right) & 1) != 0;
}

bool policy_row_writable(const Host& base, const abva_t& row, std::string_view writer)
{
    // This test has to come first: a preference row has no owner in policy_row_user and so is not
    // guarded, and the next test would let every writer through.
    if (secured_preference(row) && !may_write_secured_preferences(base, writer))
        return false;
    if (host_administrator(base, writer) || !policy_row_guarded(row, writer))
        return true;
    return policy_account(base, writer) && row.abva_class.view() == lockout_row;
}

bool policy_row_hidden(const abva_t& row, std::string_view viewer, const Host& base)
{
    if (row.abva_class.view() != history_row)
        return false;
    return !host_administrator(base, viewer) && policy_row_user(row) != viewer;
}

void hide_policy_value(abva_t& row, std::string_view viewer, const Host& base)
{
    if (policy_row_hidden(row, viewer, base))
        row.abva_value = "";
}

bool password_remembered(Host& base, std::string_view user, std::string_view form)
{
    // An empty form would otherwise match a history row whose value is empty.
    if (form.empty())
        return false;
    for (const abva_t& row : base.tables->setup_rows(history_row))
        if (policy_row_user(row) == user && row.abva_value.view() == form)
            return true;
    return false;
}

} // namespace kelsvr
