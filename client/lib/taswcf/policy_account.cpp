/*
 * Loads a user name and password from an INI file into a move-only PolicyAccount. Failures do not
 * throw here: each one fills the refusal text, so a caller must check that before using the
 * account. The destructor wipes the password through the same helper that clears the raw file text
 * after parsing.
 */
#include "client/lib/taswcf/policy_account.h"

#include "base/ini_document.h"
#include "base/profile_folders.h"
#include "platform/sys/private_file.h"

#include <algorithm>

namespace {

constexpr const char* section = "Policy Account";
constexpr const char* default_user = "root";

void policy_account_wipe(std::string& text)
{
    // The order matters: after clear the range would be empty and fill would touch nothing.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

PolicyAccount::~PolicyAccount()
{
    policy_account_wipe(password);
}

PolicyAccount read_policy_account(const std::string& path)
{
    PolicyAccount account;
    const std::string file
        = path.empty() ? KelGetINIPathAppend(ini_level::user, policy_account_file).value_or("") : path;
    if (file.empty()) {
        account.refusal = std::string("The policy account's settings file ") + policy_account_file
            + " has no folder: the user's profile folder cannot be named.";
        return account;
    }
    sys::PrivateFileText read = sys::read_private_file(file);
    if (!read.refusal.empty()) {
        account.refusal = "The policy account's settings file " + file + " is refused: " + read.refusal + ".";
        return account;
    }
    const IniDocument settings(read.text);
    policy_account_wipe(read.text);
    account.user = std::string(settings.value(section, "User").value_or(""));
    account.password = std::string(settings.value(section, "Password").value_or(""));
    // A missing key and an empty value look the same here, and both give the default user.
    if (account.user.empty())
        account.user = default_user;
    if (account.password.empty())
        account.refusal = "The policy account has no password in " + file + ".";
    return account;
}
