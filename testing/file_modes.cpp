/*
 * Clears a root thread's effective override capabilities for an object's lifetime; a child about
 * to exec narrows its bounding set instead, which nothing restores.
 */
#include "testing/file_modes.h"

#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned file_mode_overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool read_capabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool write_capabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

FileModesBind::FileModesBind()
{
    if (::geteuid() != 0) {
        binds_ = true;
        return;
    }
    __user_cap_data_struct data[2] {};
    if (!read_capabilities(data))
        return;
    std::memcpy(saved_.data(), data, sizeof data);
    // The permitted set keeps both bits, so the destructor can raise them again from saved_, whose
    // six words hold two structs of three.
    data[0].effective &= ~file_mode_overrides;
    restore_ = binds_ = write_capabilities(data);
}

FileModesBind::~FileModesBind()
{
    if (!restore_)
        return;
    __user_cap_data_struct data[2] {};
    std::memcpy(data, saved_.data(), sizeof data);
    write_capabilities(data);
}

bool file_modes_bind_after_exec()
{
    if (::geteuid() != 0)
        return true;
    // Root regains capabilities at exec, so clearing the effective set would not last; dropping
    // from the bounding set does.
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0
        && ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}
