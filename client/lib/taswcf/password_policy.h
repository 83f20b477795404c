// The password policy of the main server's users as the client enforces it: a minimum
// length, a required digit, a history of used passwords, an expiry date with an advance
// warning, and a lockout after failed logins or a long absence. Policy and state are setup
// records of the base host: "SSPASSOPT" (the policy of a user "U:<user>", of a group
// "G:<group>" or of the system "S"), "SSPASSHIST" (one remembered password per record,
// "<user>:00000" the latest), "SSPASSEXP" (the expiry date, "YYYYJJJ") and "SSLOCKOUT" (the
// failed-login count and the date of the last good login). The server counts failed logins
// and locks accounts itself; what the client keeps here is the policy's friendly face.
//
//   abva_t policy;
//   ErrorWord result = TasCheckPasswdOpts(owner, "north", IloginGetUser().c_str(), &policy);
//   if (result == 252) refuse_login(); else if (result != 0) show(result);
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>

// The seven numbers of a "SSPASSOPT" value, in the order they are written.
struct PasswordPolicy {
    int lifetime = 0; // days a password stays valid; 0 or less: no expiry
    int warning = 0; // days before the expiry from which the user is warned
    int minimum_length = 0; // 0 or less: no minimum
    int digit_required = 0; // non-zero: a password needs a decimal digit
    int history_depth = 0; // earlier passwords remembered and refused
    int failed_login_limit = 0; // 0 or less: no limit
    int inactivity = 0; // days after the last good login that lock; 0 or less: never
};

// Reads a policy value: fields split at colons with empty ones skipped, missing fields 0,
// each field a decimal integer (leading blanks and a sign allowed, what follows the digits
// ignored, kept within the range of an int).
PasswordPolicy password_policy_of(std::string_view value);
// The value "%d:%d:%d:%d:%d:%d:%d" of the policy.
std::string password_policy_text(const PasswordPolicy& policy);

// The seven numbers of the policy record's value; any pointer may be null.
void TasParsePasswdOpts(const abva_t& policy, int* lifetime, int* warning, int* minimum_length,
    int* digit_required, int* history_depth, int* failed_login_limit, int* inactivity);

// 1 when the user's record exists (table 10016), else 0.
int TasCheckUser(const char* user);
// 1 when a policy applies to the user (the user's own, else the merged one of the user's
// groups, else the system's) and policy holds it; else 0.
int TasGetPasswordSettings(const char* user, abva_t& policy);
// 0 with the merged policy of the user's groups (each limit the more lenient of the groups'
// values; the warning days come with the longest lifetime), or the plain value 105 when no
// group of the user has one.
int TasFindUsrgPasswdOpts(const char* user, abva_t& policy);
// 0 when the password complies, 1 too short, 2 without a digit, 3 one of the user's
// remembered passwords.
int TasCheckPasswordCompliance(const char* user, const std::string& password, const abva_t& policy);
// Remembers the stored form as the user's latest earlier password, keeping at most the
// policy's history depth of them, and sets the expiry to today plus the lifetime (which
// also ends a demand to change the password). 0, or the first failing request's word.
ErrorWord TasAddToPasswordHistory(const char* user, const std::string& stored_form, const abva_t& policy);

// 1 when the account is locked by the user's lockout record: failed logins at the limit, or
// no good login for the inactivity days. 0 without a record.
int TasCheckLockoutInfo(const char* user, const abva_t& policy);
// One more failed login.
ErrorWord TasBumpLockoutInfo(const char* user);
// A good login: count 0, today's date.
ErrorWord TasResetLockoutInfo(const char* user);
// Brings the user's expiry forward to today plus the policy's lifetime, never later than it
// stands; adds the record when there is none.
ErrorWord TasUpdatePasswdExp(const char* user);

// The check before a login. With a base host it logs in there under the policy account,
// reads the user's policy (into policy when given), refuses a locked account (78), tries
// the login state's password (a wrong one is counted), then resets the lockout and looks at
// the expiry: a warning offers the change, an expired or forced password asks for it. 0 to
// let the login go on, an error word, or the plain value 252 when an expired password was
// not changed.
ErrorWord TasCheckPasswdOpts(win::HWND owner, const char* base_host, const char* user, abva_t* policy);

// The "Change Password" dialog of the logged-in user. 0 after a change; the word of number
// 252 after Cancel; -1 without the right to use it; the word of number 1 when the dialog
// cannot be created.
int TasUserChangePassword(win::HWND owner);
