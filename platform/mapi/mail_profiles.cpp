/*
 * Reads the user's mail profiles from INI text into plain structs and looks them up.
 * load_mail_profiles finds and reads the file and passes its text to read_mail_profiles, which
 * takes sections as they are. A profile's fitness for sending is judged separately by
 * profile_problem, so one bad section does not hide the others.
 */
#include "platform/mapi/mail_profiles.h"

#include "base/ini_document.h"
#include "base/ini_file.h"
#include "base/profile_folders.h"

#include <fstream>
#include <sstream>
#include <strings.h>

namespace mapi {

namespace {

// A missing key and an empty value both come back as an empty string, so callers test only for
// empty.
std::string value_of(const IniDocument& doc, std::string_view section, std::string_view key)
{
    const auto value = doc.value(section, key);
    if (!value)
        return {};
    std::string_view text = *value;
    // Removes one pair of matching quotes, so "Office" in quotes becomes Office. The size test
    // keeps a lone quote character from being taken as both the opening and the closing one.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'')
        && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

} // namespace

std::string mail_profiles_path()
{
    // Without a user folder the bare file name is used, which is then relative to the working
    // directory.
    return KelGetINIPathAppend(ini_level::user, mail_profiles_file).value_or(mail_profiles_file);
}

MailProfiles read_mail_profiles(std::string_view text)
{
    const IniDocument doc {std::string(text)};
    MailProfiles profiles;
    profiles.default_profile = value_of(doc, "Profiles", "Default");
    for (const std::string& section : doc.section_names()) {
        // This section holds the default's name and is not itself a profile.
        if (strcasecmp(section.c_str(), "Profiles") == 0)
            continue;
        MailProfile profile;
        profile.name = section;
        profile.outbox = value_of(doc, section, "Outbox");
        profile.smtp_url = value_of(doc, section, "Smtp");
        profile.from = value_of(doc, section, "From");
        profile.user = value_of(doc, section, "User");
        profile.password_file = value_of(doc, section, "PasswordFile");
        profile.address_book = value_of(doc, section, "AddressBook");
        profiles.profiles.push_back(std::move(profile));
    }
    return profiles;
}

MailProfiles load_mail_profiles()
{
    std::ifstream in(mail_profiles_path(), std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return read_mail_profiles(text.str());
}

// Returns a copy of the first match, so the result outlives the list it came from. Sizes are
// compared first to rule out prefix matches.
std::optional<MailProfile> find_profile(const MailProfiles& profiles, std::string_view name)
{
    for (const MailProfile& profile : profiles.profiles)
        if (profile.name.size() == name.size()
            && strncasecmp(profile.name.c_str(), name.data(), name.size()) == 0)
            return profile;
    return std::nullopt;
}

std::string profile_problem(const MailProfile& profile)
{
    // Equal answers mean both are empty or both are set: true == true with neither route, false ==
    // false with two. Only one of each passes.
    if (profile.outbox.empty() == profile.smtp_url.empty())
        return "profile " + profile.name + " needs exactly one of Outbox and Smtp";
    if (!parse_mailbox(profile.from))
        return "profile " + profile.name + " has no valid From address";
    return {};
}

} // namespace mapi
