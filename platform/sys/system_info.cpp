/*
 * Each function asks the operating system afresh on every call, except that tick_count first looks
 * at the process-wide value left by tick_count_fix. The functions returning an optional give
 * nullopt when the system call behind them fails.
 */
#include "platform/sys/system_info.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <pwd.h>
#include <string_view>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

std::optional<std::uint32_t>& fixed_tick_count()
{
    // Handed out by reference, so that tick_count_fix writes the very object tick_count reads.
    static std::optional<std::uint32_t> fixed;
    return fixed;
}

} // namespace

void tick_count_fix(std::optional<std::uint32_t> now)
{
    fixed_tick_count() = now;
}

std::uint32_t tick_count()
{
    if (const std::optional<std::uint32_t>& fixed = fixed_tick_count())
        return *fixed;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u
        + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits: 4294967301 ms becomes 5.
    return static_cast<std::uint32_t>(milliseconds);
}

std::optional<std::string> user_name()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry {};
    passwd* found = nullptr;
    while (true) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles, say from 1024 to 2048, until it
        // has reached 1 MiB.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
        if (error != 0 || !found || !found->pw_name)
            return std::nullopt;
        // pw_name points into buffer, which ends with this call, so the text is copied.
        return std::string(found->pw_name);
    }
}

int process_id()
{
    return static_cast<int>(::getpid());
}

std::optional<std::string> computer_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from the call and stays zero, so the name is terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    std::string_view host(name);
    return std::string(host.substr(0, host.find('.')));
}

std::optional<std::string> host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    return std::string(name);
}

std::optional<KernelVersion> kernel_version()
{
    utsname names {};
    if (::uname(&names) != 0)
        return std::nullopt;
    const std::string_view release(names.release);
    int numbers[3] = {};
    const char* at = release.data();
    const char* end = release.data() + release.size();
    // Stops at the first part not followed by a dot, so "6.1-rc2" gives 6, 1, 0.
    for (int& number : numbers) {
        const auto parsed = std::from_chars(at, end, number);
        if (parsed.ec != std::errc())
            break;
        at = parsed.ptr;
        if (at == end || *at != '.')
            break;
        ++at;
    }
    return KernelVersion {numbers[0], numbers[1], numbers[2]};
}

} // namespace sys
