// Facts about this machine and process that the system asks of the platform: a millisecond
// tick count, who runs the process, the machine's name and the version of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sys {

// Milliseconds of a monotonic clock, wrapping at 2^32 (about 49.7 days); only differences
// computed in unsigned 32-bit arithmetic mean anything.
std::uint32_t tick_count();
// Makes tick_count answer the value given instead of the clock's (for tests that drive
// idle times and counter wraps); nullopt returns to the clock.
void tick_count_fix(std::optional<std::uint32_t> now);

// The account name of the process's real user; nullopt when the account database has none.
std::optional<std::string> user_name();

// The id of this process.
int process_id();

// The machine's host name up to its first '.'; nullopt when it cannot be read.
std::optional<std::string> computer_name();

// The machine's whole host name, as the system holds it; nullopt when it cannot be read.
std::optional<std::string> host_name();

struct KernelVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The running kernel's release numbers ("6.1.0-18-amd64" gives 6, 1, 0); numbers missing
// from the release text are 0. nullopt when the release cannot be read.
std::optional<KernelVersion> kernel_version();

} // namespace sys
