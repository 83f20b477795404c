// The policy account: the user the login check logs in as to read the password policy and
// count failed logins before the user's own login. Its password sits on every workstation,
// so it should be an ordinary user that may read users, groups and setup rows and write
// lockout rows, never the administrator. Name and password come from the client's settings
// file "PASSPOLICY.INI" in the user's profile folder, which only its owner may read:
//
//   [Policy Account]
//   User=keeper            ; "root" when not given
//   Password=...           ; no default
//
// The password is never logged or shown.
#pragma once

#include <string>

inline constexpr const char* policy_account_file = "PASSPOLICY.INI";

struct PolicyAccount {
    std::string user;
    std::string password;
    // Empty when the account was read; else why not (names the file, never the password).
    std::string refusal;

    PolicyAccount() = default;
    PolicyAccount(const PolicyAccount&) = delete;
    PolicyAccount& operator=(const PolicyAccount&) = delete;
    PolicyAccount(PolicyAccount&&) = default;
    // Overwrites the password before it is let go.
    ~PolicyAccount();
};

// Reads the account from the settings file (the path given, or the user's one).
PolicyAccount read_policy_account(const std::string& path = {});
