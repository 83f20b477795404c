/*
 * Turns the KELTMP setting into a usable folder and proposes random names in it until one is free.
 * KelTemp and KelTempFolder both resolve the folder anew on each call, so a changed setting takes
 * effect at once. The only state kept is the set of refused folders already logged.
 */
#include "api/core/services/temp_name.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

namespace {

constexpr int name_tries = 100;

struct TempNameState {
    std::set<std::string> refused_folders;   // KELTMP values already reported as unsafe
};

TempNameState& state()
{
    static TempNameState temp;
    return temp;
}

std::optional<std::string> safe_folder(const std::string& keltmp)
{
    std::string folder = keltmp;
    // "/var/tmp//" becomes "/var/tmp", while "/" survives because the loop stops at one character.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (sys::is_private_folder(folder))
        return folder;
    auto fallback = sys::user_private_folder("tmp");
    if (state().refused_folders.insert(folder).second) {
        zun_logerr("KELTMP %s is not a private folder of this user; temporary files go to %s",
                   folder.c_str(), fallback ? fallback->c_str() : "(none)");
    }
    return fallback;
}

} // namespace

ErrorWord KelTemp(std::string& name, std::string_view prefix)
{
    const auto keltmp = zun_getenv("KELTMP");
    if (!keltmp)
        return kel_fail(ERR_ENVIRONMENT, "KELTMP");
    const auto folder = safe_folder(*keltmp);
    if (!folder)
        return kel_fail(ERR_NO_MEMORY, "no temporary folder");
    // The name keeps the shape the platform's temporary names had: '~', the first two
    // characters of the prefix, a unique part and ".TMP".
    const std::string head = ("~" + std::string(prefix) + "_").substr(0, 3);
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        // With the prefix "tmp" the head is "~tm"; with "a" the added underscore makes it "~a_".
        std::string candidate = *folder + "/" + head + sys::random_hex(12) + ".TMP";
        struct stat info {};
        // lstat does not follow links, so a dangling link counts as taken. An error other than
        // ENOENT does not prove the name free, so another is tried.
        if (lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) {
            name = std::move(candidate);
            return 0;
        }
    }
    return kel_fail(ERR_NO_MEMORY, *folder);
}

std::optional<std::string> KelTempFolder()
{
    const auto keltmp = zun_getenv("KELTMP");
    if (!keltmp)
        return std::nullopt;
    return safe_folder(*keltmp);
}

void temp_name_reset()
{
    state() = TempNameState{};
}
