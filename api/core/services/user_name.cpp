/*
 * Caches the user name in one process-wide string, where empty means not yet determined.
 * KelCuserid fills it on demand and KelInitCuserid overwrites it, both applying the same length
 * limit.
 */
#include "api/core/services/user_name.h"

#include "base/env_overlay.h"
#include "platform/sys/system_info.h"

namespace {

struct UserNameState {
    std::string name;
};

UserNameState& user_name_state()
{
    static UserNameState user;
    return user;
}

} // namespace

std::string KelCuserid()
{
    std::string& name = user_name_state().name;
    if (name.empty()) {
        // An empty USER is treated like a missing one and falls through to the account name.
        auto found = zun_getenv("USER");
        if (!found || found->empty())
            found = sys::user_name();
        if (found)
            name = found->substr(0, user_name_limit);
    }
    return name;
}

void KelInitCuserid(std::string_view name)
{
    user_name_state().name = std::string(name.substr(0, user_name_limit));
}

void user_name_reset()
{
    user_name_state() = UserNameState {};
}
