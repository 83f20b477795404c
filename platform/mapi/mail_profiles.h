// The mail client's profiles, kept in the user's settings file "mail_profiles.ini" (in the
// user's profile folder, base/profile_folders.h). [Profiles] names the default profile;
// every other section is a profile of that name:
//
//   [Profiles]
//   Default=Office
//   [Office]
//   Smtp=smtp://mail.example.com:587     (or Outbox=/home/anna/outbox)
//   From=Anna Berg <anna@example.com>
//   User=anna
//   PasswordFile=/home/anna/.config/smtp-password   (read only when private to the user)
//   AddressBook=/home/anna/addresses.txt            ("Display Name <address>" lines)
#pragma once

#include "platform/mapi/transport/mail_address.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

inline constexpr const char* mail_profiles_file = "mail_profiles.ini";

struct MailProfile {
    std::string name;
    std::string outbox; // a folder; or
    std::string smtp_url; // an SMTP server
    std::string from;
    std::string user;
    std::string password_file;
    std::string address_book;
};

struct MailProfiles {
    std::string default_profile;
    std::vector<MailProfile> profiles; // in file order
};

// The path of the user's profile file.
std::string mail_profiles_path();

// The profiles of a settings file's text.
MailProfiles read_mail_profiles(std::string_view text);
// The profiles of the user's file (none when it is missing).
MailProfiles load_mail_profiles();

// The profile of that name (ignoring case); nullopt when there is none.
std::optional<MailProfile> find_profile(const MailProfiles& profiles, std::string_view name);

// Why the profile cannot send: no way to deliver (neither or both of Outbox and Smtp), no
// valid From address; empty when it can.
std::string profile_problem(const MailProfile& profile);

} // namespace mapi
