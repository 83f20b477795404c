#include "base/process_start.h"

#include "base/log.h"
#include "platform/sys/command_line.h"
#include "platform/sys/spawn.h"
#include "platform/sys/system_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using sys::StreamSource;

constexpr int largest_show_value = 11;

bool is_given(const char* file)
{
    return file != nullptr;
}

StreamSource error_source(const char* output, const char* error, StreamSource otherwise)
{
    if (!error)
        return otherwise;
    if (output && std::strcmp(output, error) == 0)
        return StreamSource::same_as_output();
    return StreamSource::append_to(error);
}

int run(const char* caller, std::string_view command, sys::SpawnPlan plan, bool wait)
{
    auto started = sys::spawn(plan);
    for (const auto& file : started.unopened_files)
        zun_logerr("%s: cannot open %s for the program's standard stream", caller, file.c_str());
    if (started.error != 0)
        return started.error;
    if (!wait) {
        started.process.detach();
        return 0;
    }
    const auto end = started.process.wait();
    if (end.signal != 0) {
        const std::string text(command);
        zun_logerr("%s: [%s] ended by signal %d", caller, text.c_str(), end.signal);
    }
    return end.code;
}

} // namespace

int zun_winexec(std::string_view command, int /*show*/, int mode, const char* input,
    const char* output, const char* error)
{
    sys::SpawnPlan plan;
    plan.argv = sys::command_argv(command);
    const bool any_file = is_given(input) || is_given(output) || is_given(error);
    if (!any_file) {
        const bool detached
            = mode == winexec_start_detached || mode == winexec_until_ready_detached;
        const auto source = detached ? StreamSource::null_device() : StreamSource::inherit();
        plan.input = plan.output = plan.error = source;
    } else {
        plan.input = input ? StreamSource::read_from(input) : StreamSource::null_device();
        plan.output = output ? StreamSource::append_to(output) : StreamSource::inherit();
        plan.error = error_source(output, error, StreamSource::inherit());
    }
    // Every start returns only once the program runs (or could not be started), which is
    // as far as waiting until it is ready goes on this platform.
    return run("zun_winexec", command, std::move(plan), mode == winexec_wait);
}

int zun_winexec_as_user(std::string_view /*command*/, int /*show*/, int /*mode*/,
    const char* /*input*/, const char* /*output*/, const char* /*error*/, std::string_view user,
    std::string_view /*password*/)
{
    std::printf("LogonUserError: %d\n", ENOTSUP);
    std::fflush(stdout);
    const std::string account(user);
    zun_logerr("zun_winexec_as_user: starting a program under the account of %s with a "
               "password is not offered on this platform",
        account.c_str());
    return -1;
}

int zun_winexec_console(std::string_view command, int show, int mode, const char* input,
    const char* output, const char* error)
{
    if (show < 0 || show > largest_show_value)
        show = 1;
    sys::SpawnPlan plan;
    plan.argv = sys::command_argv(command);
    const bool any_file = is_given(input) || is_given(output) || is_given(error);
    if (show == 0) {
        plan.input = plan.output = plan.error = StreamSource::null_device();
    } else if (mode != winexec_start && any_file) {
        plan.input = input ? StreamSource::read_from(input) : StreamSource::null_device();
        plan.output = output ? StreamSource::append_to(output) : StreamSource::null_device();
        plan.error = error_source(output, error, StreamSource::null_device());
    }
    return run("zun_winexec_console", command, std::move(plan), mode == winexec_wait);
}

std::optional<WindowsVersion> zun_getwinver()
{
    const auto kernel = sys::kernel_version();
    if (!kernel)
        return std::nullopt;
    WindowsVersion version;
    version.major = kernel->major;
    version.minor = kernel->minor;
    version.build = kernel->patch;
    return version;
}
