// Password policy values as the server holds them ("90:10:8:1:3:5:30", read whatever a
// setup row says). A value read and written again must read back the same.
#include "client/lib/taswcf/password_policy.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const PasswordPolicy policy = password_policy_of(value);
    const PasswordPolicy again = password_policy_of(password_policy_text(policy));
    const int first[] = {policy.lifetime, policy.warning, policy.minimum_length, policy.digit_required,
        policy.history_depth, policy.failed_login_limit, policy.inactivity};
    const int second[] = {again.lifetime, again.warning, again.minimum_length, again.digit_required,
        again.history_depth, again.failed_login_limit, again.inactivity};
    for (int i = 0; i < 7; ++i)
        if (first[i] != second[i])
            std::abort();
    return 0;
}
