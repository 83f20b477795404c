/*
 * Looks up the account name of the effective user, enlarging the buffer when the database says it
 * is too small.
 */
#include "platform/sys/user_name.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sys {

std::optional<std::string> logged_on_user_name()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system suggests no size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops once the buffer has reached 1 MiB; a further ERANGE then counts as a
        // failure.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry gives no error, just a null result.
        if (error != 0 || !found || !found->pw_name)
            return std::nullopt;
        // The name lies inside buffer, so it is copied out before the buffer goes.
        return std::string(found->pw_name);
    }
}

} // namespace sys
