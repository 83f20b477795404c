// The policy's records: reading the policy that applies to a user, the compliance of a new
// password, the password history, the lockout record and the expiry record. Setup records
// are read from table 10001 and written to table 10000.
#include "client/lib/taswcf/password_policy.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "api/core/wire/password_scramble.h"
#include "base/formatter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Turns policy records into decisions and keeps the per-user records those decisions rest on. A
// policy travels as its whole setup record, and the functions that need its numbers parse the
// colon-separated value again. TasGetPasswordSettings finds the record, which callers then pass to
// the compliance, history and lockout functions. Requests go through the one server handle and
// need a session the caller has opened. History, expiry and lockout are linked by the user name in
// their keys, and adding to the history also renews the expiry.
constexpr int password_policy_setup_read = 10001;
constexpr int setup_write = 10000;
constexpr int password_policy_users_read = 10016;
constexpr int memberships_by_user = 10018;
constexpr int name_field_bytes = 11;
constexpr int user_id_bytes = 9;
constexpr int no_group_policy = 105;

constexpr const char* policy_row = "SSPASSOPT";
constexpr const char* history_row = "SSPASSHIST";
constexpr const char* expiry_row = "SSPASSEXP";
constexpr const char* lockout_row = "SSLOCKOUT";

ServerHandle* password_policy_server()
{
    return KelGetServerKel();
}

// Constructing a std::string from a null pointer is undefined, so null becomes the empty string
// here before it reaches a key.
std::string text_of(const char* text)
{
    return text ? text : "";
}

abva_t setup_key(const char* row_class, std::string_view key)
{
    abva_t row;
    row.abva_class = row_class;
    row.abva_key = key;
    return row;
}

ErrorWord read_setup(abva_t& row)
{
    return api_send(password_policy_server(), SvrRecRead, {password_policy_setup_read, &row, WireSlot()});
}

ErrorWord add_setup(abva_t& row)
{
    return api_send(password_policy_server(), SvrRecAdd, {setup_write, &row, WireSlot()});
}

ErrorWord update_setup(abva_t& row, abva_t& before)
{
    return api_send(password_policy_server(), SvrRecUpdate, {setup_write, &row, &before, WireSlot()});
}

// Writes the record: updated over the one read when it exists, else added.
ErrorWord write_setup(abva_t row)
{
    // The class is copied into a std::string because setup_key wants a null-terminated text, which
    // a string_view does not promise. Any failed read, not just a missing record, leads to the
    // add.
    abva_t before = setup_key(std::string(row.abva_class.view()).c_str(), row.abva_key.view());
    if (read_setup(before) == 0)
        return update_setup(row, before);
    return add_setup(row);
}

// The first decimal integer of the field: leading blanks, a sign, digits; kept in the range
// of an int.
int field_number(std::string_view field)
{
    std::size_t at = 0;
    while (at < field.size() && std::isspace(static_cast<unsigned char>(field[at])))
        ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '-' || field[at] == '+'))
        negative = field[at++] == '-';
    long long value = 0;
    for (; at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])); ++at) {
        value = value * 10 + (field[at] - '0');
        // The cap is one above INT_MAX so that a negated value can reach INT_MIN exactly:
        // "-99999999999" gives -2147483648, while the final min turns "99999999999" into
        // 2147483647. Capping after each digit also keeps the multiplication within long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

PasswordPolicy policy_of(const abva_t& record)
{
    return password_policy_of(record.abva_value.view());
}

// The policy record of the key ("U:ann", "G:clerks", "S"); false when there is none.
bool read_policy(std::string_view key, abva_t& policy)
{
    // Reads into a local row, so the caller's policy stays untouched when the read fails;
    // TasGetPasswordSettings relies on this between its attempts.
    abva_t row = setup_key(policy_row, key);
    if (read_setup(row) != 0)
        return false;
    policy = row;
    return true;
}

// The user's history records in key order, the latest first.
std::vector<abva_t> history_of(const std::string& user)
{
    std::vector<abva_t> records;
    const std::string prefix_key = user + ":";
    abva_t row = setup_key(history_row, prefix_key);
    // The prefix covers the 11 name bytes and the key text, so "ann:" gives 15. The colon matters:
    // without it the records of "anna" would match as well.
    const int prefix = name_field_bytes + static_cast<int>(prefix_key.size());
    // The same row goes into each following request and is copied out after it. Any non-zero word
    // ends the loop, whether the records ran out or the request failed.
    for (ErrorWord error = api_send(password_policy_server(), SvrRecFirst, {password_policy_setup_read, &row, prefix, WireSlot()}); error == 0;
         error = api_send(password_policy_server(), SvrRecNext, {password_policy_setup_read, &row, prefix, WireSlot()}))
        records.push_back(row);
    return records;
}

// The user's last history record; false when there is none.
bool last_history(const std::string& user, abva_t& last)
{
    const std::string prefix_key = user + ":";
    abva_t row = setup_key(history_row, prefix_key);
    const int prefix = name_field_bytes + static_cast<int>(prefix_key.size());
    if (api_send(password_policy_server(), SvrRecLast, {password_policy_setup_read, &row, prefix, WireSlot()}) != 0)
        return false;
    last = row;
    return true;
}

std::string now_text()
{
    return KelDateToStr(KelSysDate(), "MM/DD/YYYY") + " " + KelTimeToStr(KelSysTime(), "HH:MM:SS");
}

// The sequence number after the colon of a history key.
int history_number(const abva_t& row)
{
    // Takes what follows the last colon, so "ann:00004" gives 4; a key without a colon gives 0.
    const std::string_view key = row.abva_key.view();
    const std::size_t colon = key.rfind(':');
    return colon == std::string_view::npos ? 0 : field_number(key.substr(colon + 1));
}

// Deletes the user's history records after the one kept (all of them when keep is null),
// taking the last record again after each delete. A delete that fails ends the trimming
// with its error, so a record the server will not delete is never tried without end.
ErrorWord trim_history(const std::string& user, const abva_t* keep)
{
    abva_t last;
    while (last_history(user, last)) {
        if (keep && last.abva_key.view() == keep->abva_key.view())
            return 0;
        if (ErrorWord error = api_send(password_policy_server(), SvrRecDelete, {setup_write, &last}))
            return error;
    }
    return 0;
}

ErrorWord write_expiry(const std::string& user, int lifetime)
{
    abva_t row = setup_key(expiry_row, user);
    row.abva_value = KelDateToStr(KelAddToDate(KelSysDate(), lifetime), "YYYYJJJ");
    // Emptying the second value withdraws a demand to change the password. With a lifetime of 0
    // the date written is today, which check_expiry disregards because such a policy has no
    // expiry.
    row.abva_value2 = "";
    return write_setup(row);
}

ErrorWord write_lockout(const std::string& user, int count, const std::string& date)
{
    abva_t row = setup_key(lockout_row, user);
    row.abva_value = std::to_string(count);
    row.abva_value2 = date;
    return write_setup(row);
}

} // namespace

// Skipped empty fields take no slot, so later numbers move forward: "90::8" gives a lifetime of 90
// and a warning of 8, not a minimum length of 8. Fields after the seventh are dropped.
PasswordPolicy password_policy_of(std::string_view value)
{
    std::array<int, 7> fields {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < value.size() && count < fields.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > start)
            fields[count++] = field_number(value.substr(start, end - start));
        start = end + 1;
    }
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

// Zeros are written out as "0", so no field is empty and reading the text back puts each number in
// its own place.
std::string password_policy_text(const PasswordPolicy& p)
{
    std::string text;
    zun_sprintf(nullptr, text, "%d:%d:%d:%d:%d:%d:%d", p.lifetime, p.warning, p.minimum_length,
        p.digit_required, p.history_depth, p.failed_login_limit, p.inactivity);
    return text;
}

void TasParsePasswdOpts(const abva_t& policy, int* lifetime, int* warning, int* minimum_length,
    int* digit_required, int* history_depth, int* failed_login_limit, int* inactivity)
{
    const PasswordPolicy p = policy_of(policy);
    const std::pair<int*, int> outs[] = {{lifetime, p.lifetime}, {warning, p.warning},
        {minimum_length, p.minimum_length}, {digit_required, p.digit_required},
        {history_depth, p.history_depth}, {failed_login_limit, p.failed_login_limit},
        {inactivity, p.inactivity}};
    for (const auto& [out, number] : outs)
        if (out)
            *out = number;
}

int TasCheckUser(const char* user)
{
    ssuser_t record;
    record.ssuser_userid = text_of(user);
    return api_send(password_policy_server(), SvrRecRead, {password_policy_users_read, &record, WireSlot()}) == 0 ? 1 : 0;
}

// The first source found wins outright: a user's own policy is not merged with those of the
// groups, and the system's applies when neither exists.
int TasGetPasswordSettings(const char* user, abva_t& policy)
{
    if (read_policy("U:" + text_of(user), policy))
        return 1;
    if (TasFindUsrgPasswdOpts(user, policy) == 0)
        return 1;
    return read_policy("S", policy) ? 1 : 0;
}

int TasFindUsrgPasswdOpts(const char* user, abva_t& policy)
{
    ssusrg_t membership;
    membership.ssusrg_userid = text_of(user);
    // Optional rather than a zero policy, because the first group found has to seed the result;
    // starting from zeros, each min below would stay at 0 or less.
    std::optional<PasswordPolicy> merged;
    std::string last_group;
    for (ErrorWord error
         = api_send(password_policy_server(), SvrRecFirst, {memberships_by_user, &membership, user_id_bytes, WireSlot()});
         error == 0;
         error = api_send(password_policy_server(), SvrRecNext, {memberships_by_user, &membership, user_id_bytes, WireSlot()})) {
        const std::string group(membership.ssusrg_group.view());
        last_group = group;
        abva_t found;
        if (!read_policy("G:" + group, found))
            continue;
        const PasswordPolicy next = policy_of(found);
        if (!merged) {
            merged = next;
            continue;
        }
        PasswordPolicy& m = *merged;
        // The warning moves with the lifetime it belongs to; on a tie the earlier group's warning
        // stays. Merging 30:5:8:1:4:3:60 with 90:14:6:0:2:5:30 gives 90:14:6:0:2:5:60.
        if (next.lifetime > m.lifetime) {
            m.lifetime = next.lifetime;
            m.warning = next.warning;
        }
        m.minimum_length = std::min(m.minimum_length, next.minimum_length);
        m.digit_required = std::min(m.digit_required, next.digit_required);
        m.history_depth = std::min(m.history_depth, next.history_depth);
        m.failed_login_limit = std::max(m.failed_login_limit, next.failed_login_limit);
        m.inactivity = std::max(m.inactivity, next.inactivity);
    }
    if (!merged)
        return no_group_policy;
    policy = abva_t {};
    policy.abva_class = policy_row;
    // The key names the last group read, even one without a policy, while the value is the merged
    // one. The record is built in memory and need not match a stored one, so use its value, not
    // its key.
    policy.abva_key = "G:" + last_group;
    policy.abva_value = password_policy_text(*merged);
    return 0;
}

int TasCheckPasswordCompliance(const char* user, const std::string& password, const abva_t& policy)
{
    const PasswordPolicy p = policy_of(policy);
    // The test for a positive minimum also guards the cast: a negative number turned into size_t
    // would be huge and refuse every password.
    if (p.minimum_length > 0 && password.size() < static_cast<std::size_t>(p.minimum_length))
        return 1;
    const bool has_digit = std::any_of(
        password.begin(), password.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (p.digit_required != 0 && !has_digit)
        return 2;
    const std::string form = KelEncrypt(password);
    // Compares stored forms, so the remembered passwords are not needed in plain text. The
    // policy's depth is not consulted here; TasAddToPasswordHistory limits how many records there
    // are.
    for (const abva_t& record : history_of(text_of(user)))
        if (record.abva_value.view() == form)
            return 3;
    return 0;
}

// Keys stay in place and the contents move down one record. With B in 00000 and A in 00001, adding
// C at depth 3 gives C, B and a new 00002 holding A; at depth 2 it gives C, B and A is dropped.
ErrorWord TasAddToPasswordHistory(const char* user_name, const std::string& stored_form, const abva_t& policy)
{
    const std::string user = text_of(user_name);
    const PasswordPolicy p = policy_of(policy);
    // A negative depth counts as 0, which also keeps the cast to size_t below in range.
    const int depth = std::max(p.history_depth, 0);
    std::vector<abva_t> records = history_of(user);
    if (records.empty()) {
        if (depth > 0) {
            abva_t first = setup_key(history_row, user + ":00000");
            first.abva_value = stored_form;
            first.abva_value2 = now_text();
            if (ErrorWord error = add_setup(first))
                return error;
        }
    } else {
        // Each record takes what the one before it held; the first takes the new form.
        std::string value = stored_form;
        std::string value2 = now_text();
        const std::size_t written = std::min(records.size(), static_cast<std::size_t>(depth));
        for (std::size_t i = 0; i < written; ++i) {
            // The untouched copy serves twice: the update request needs it, and its values are
            // what the next record receives.
            abva_t before = records[i];
            abva_t row = before;
            row.abva_value = value;
            row.abva_value2 = value2;
            value = std::string(before.abva_value.view());
            value2 = std::string(before.abva_value2.view());
            if (ErrorWord error = update_setup(row, before))
                return error;
        }
        // All the wanted records were rewritten, so whatever follows the last of them is deleted.
        // Depth 0 rewrites nothing and passes null, which clears the user's history.
        if (written == static_cast<std::size_t>(depth)) {
            if (ErrorWord error = trim_history(user, depth > 0 ? &records[written - 1] : nullptr))
                return error;
        } else {
            std::string key;
            // The number continues from the last record's key rather than the record count.
            // Padding to five digits keeps key order equal to numeric order up to 99999.
            zun_sprintf(nullptr, key, "%s:%05d", user, history_number(records.back()) + 1);
            abva_t pushed = setup_key(history_row, key);
            pushed.abva_value = value;
            pushed.abva_value2 = value2;
            if (ErrorWord error = add_setup(pushed))
                return error;
        }
    }
    // Reached after the history steps have succeeded; an earlier error returns first and leaves
    // the expiry as it was.
    return write_expiry(user, p.lifetime);
}

int TasCheckLockoutInfo(const char* user, const abva_t& policy)
{
    abva_t row = setup_key(lockout_row, text_of(user));
    // A user without a readable lockout record counts as not locked.
    if (read_setup(row) != 0)
        return 0;
    const PasswordPolicy p = policy_of(policy);
    // The limit itself locks: with a limit of 3, a count of 3 is refused.
    if (p.failed_login_limit > 0 && field_number(row.abva_value.view()) >= p.failed_login_limit)
        return 1;
    const KelDate last = KelStrToDate(row.abva_value2.view(), "MM/DD/YYYY");
    // A date that converts to 0 or less is left out of the inactivity rule. With 30 days and a
    // last login on 1 March, the account is locked from 31 March on.
    if (p.inactivity > 0 && last > 0 && KelSysDate() >= KelAddToDate(last, p.inactivity))
        return 1;
    return 0;
}

ErrorWord TasBumpLockoutInfo(const char* user)
{
    abva_t row = setup_key(lockout_row, text_of(user));
    if (read_setup(row) != 0)
        return write_lockout(text_of(user), 1, "");
    // The stored date is carried over unchanged, so a failed login does not count as activity; a
    // first failure creates the record with an empty date.
    return write_lockout(text_of(user), field_number(row.abva_value.view()) + 1, std::string(row.abva_value2.view()));
}

ErrorWord TasResetLockoutInfo(const char* user)
{
    return write_lockout(text_of(user), 0, KelDateToStr(KelSysDate(), "MM/DD/YYYY"));
}

ErrorWord TasUpdatePasswdExp(const char* user_name)
{
    const std::string user = text_of(user_name);
    abva_t expiry = setup_key(expiry_row, user);
    const bool found = read_setup(expiry) == 0;
    abva_t policy;
    if (!TasGetPasswordSettings(user_name, policy))
        return KelErr("passopts", __LINE__, "", no_group_policy);
    const KelDate next = KelAddToDate(KelSysDate(), policy_of(policy).lifetime);
    if (!found) {
        // The key is built afresh because the failed read was given this row to fill.
        expiry = setup_key(expiry_row, user);
        expiry.abva_value = KelDateToStr(next, "YYYYJJJ");
        return add_setup(expiry);
    }
    const KelDate stored = KelStrToDate(expiry.abva_value.view(), "YYYYJJJ");
    // An earlier stored date is kept: with 2024090 stored and 2024100 computed nothing is written,
    // while the reverse writes 2024090.
    if (next > stored)
        return 0;
    // Copying the whole record keeps its second value, so a pending demand to change the password
    // survives this update.
    abva_t row = expiry;
    row.abva_value = KelDateToStr(next, "YYYYJJJ");
    return update_setup(row, expiry);
}
