/*
 * Reads and raises the process's RLIMIT_NOFILE limits and counts its open descriptors through
 * /proc. An unlimited value is turned into the kernel's per-process ceiling, so callers get plain
 * numbers. Raising ends by reading the limits again, so the answer holds what is in force even
 * when the change was refused.
 */
#include "platform/sys/descriptor_limit.h"

#include <dirent.h>
#include <fstream>
#include <sys/resource.h>

namespace sys {

namespace {

// The most descriptors the kernel lets one process have.
long kernel_ceiling()
{
    std::ifstream in("/proc/sys/fs/nr_open");
    long ceiling = 0;
    // An unreadable file or a number that is not positive yields 1048576.
    return in >> ceiling && ceiling > 0 ? ceiling : 1048576;
}

long limit_value(rlim_t value)
{
    return value == RLIM_INFINITY ? kernel_ceiling() : static_cast<long>(value);
}

} // namespace

DescriptorLimit descriptor_limit()
{
    rlimit now {};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0)
        return {};
    return {limit_value(now.rlim_cur), limit_value(now.rlim_max)};
}

DescriptorLimit raise_descriptor_limit()
{
    rlimit now {};
    if (::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur != now.rlim_max) {
        rlimit raised = now;
        // The kernel refuses a descriptor limit above nr_open, so an unlimited hard limit cannot
        // simply be copied.
        raised.rlim_cur = now.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(kernel_ceiling())
                                                        : now.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return descriptor_limit();
}

long descriptors_in_use()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(folder);
    return count - 1; // the folder's own descriptor
}

} // namespace sys
