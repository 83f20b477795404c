/*
 * Starts outside programs and reports how the start, the wait for readiness or the run ended.
 * zun_winexec and zun_winexec_argv share start, which turns the mode and file names into a spawn
 * plan and a point to wait for; zun_winexec_console builds its plan by its own rules. All three
 * end in run, which spawns the program, logs stream files that could not be opened and then stays
 * with the program as long as Until asks. zun_winexec_as_user starts nothing, and zun_getwinver
 * only reads the kernel's version.
 */
#include "base/process_start.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/command_line.h"
#include "platform/sys/spawn.h"
#include "platform/sys/system_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using sys::StreamSource;

constexpr int largest_show_value = 11;
// How long a start in modes 1 and 4 waits for the program to be ready, in milliseconds,
// unless the setting KELREADY_WAIT says otherwise.
constexpr long default_ready_wait_ms = 30000;

long ready_wait_ms()
{
    // Read again at each wait, so a changed setting counts from the next start on. An unset or
    // empty value, or one with a character other than a digit ("-5", "10s"), gives the default,
    // while "0" is a valid limit of zero.
    const auto value = zun_getenv("KELREADY_WAIT");
    if (!value || value->empty())
        return default_ready_wait_ms;
    long milliseconds = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9')
            return default_ready_wait_ms;
        // Capping at 86400000 (one day) after each digit keeps the next multiplication by 10
        // within long, however many digits the setting has.
        milliseconds = std::min(milliseconds * 10 + (c - '0'), 24L * 3600 * 1000);
    }
    return milliseconds;
}

bool is_given(const char* file)
{
    return file != nullptr;
}

StreamSource error_source(const char* output, const char* error, StreamSource otherwise)
{
    if (!error)
        return otherwise;
    // The names are compared as text, so two spellings of one file are opened separately instead
    // of sharing a descriptor.
    if (output && std::strcmp(output, error) == 0)
        return StreamSource::same_as_output();
    return StreamSource::append_to(error);
}

// The point in the program's life at which run returns to its caller.
enum class Until { started, ready, ended };

int run(const char* caller, std::string_view command, sys::SpawnPlan plan, Until until)
{
    // Has to be set before the spawn, which gets everything it knows about the start from the
    // plan.
    plan.readiness = until == Until::ready;
    auto started = sys::spawn(plan);
    // Logged before the error check, so the file names are reported even when the start itself
    // fails.
    for (const auto& file : started.unopened_files)
        zun_logerr("%s: cannot open %s for the program's standard stream", caller, file.c_str());
    if (started.error != 0)
        return started.error;
    if (until == Until::started) {
        started.process.detach();
        return 0;
    }
    if (until == Until::ready) {
        // Ready means the program first waits for input (or says so itself); a program
        // that ends first answers with its exit code, one that does neither in time is late.
        const long limit = ready_wait_ms();
        const auto waited = sys::wait_until_ready(started.process, started.ready, limit);
        if (waited.state == sys::Readiness::ready)
            return 0;
        // The program ended before it was ready; its exit code is passed on even when that is 0,
        // which the caller cannot tell from ready.
        if (waited.state == sys::Readiness::ended)
            return waited.end.code;
        const std::string text(command);
        zun_logerr("%s: [%s] was not ready within %ld ms", caller, text.c_str(), limit);
        return ETIMEDOUT;
    }
    const auto end = started.process.wait();
    // A signal is only logged here; the caller sees it through end.code alone.
    if (end.signal != 0) {
        const std::string text(command);
        zun_logerr("%s: [%s] ended by signal %d", caller, text.c_str(), end.signal);
    }
    return end.code;
}

} // namespace

namespace {

// The command text serves only the log messages; what runs is argv.
int start(const char* caller, std::string_view command, std::vector<std::string> argv, int mode,
    const char* input, const char* output, const char* error)
{
    sys::SpawnPlan plan;
    plan.argv = std::move(argv);
    const bool any_file = is_given(input) || is_given(output) || is_given(error);
    // One given file is enough to leave this branch, and then modes 3 and 4 choose streams just as
    // 0 and 1 do: with only an output file, input is the null device and error is inherited.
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
    const bool until_ready = mode == winexec_until_ready || mode == winexec_until_ready_detached;
    // A mode outside the enum falls through to started, so it acts like mode 0.
    const Until until = mode == winexec_wait ? Until::ended : until_ready ? Until::ready : Until::started;
    return run(caller, command, std::move(plan), until);
}

} // namespace

int zun_winexec(std::string_view command, int /*show*/, int mode, const char* input,
    const char* output, const char* error)
{
    return start("zun_winexec", command, sys::command_argv(command), mode, input, output, error);
}

int zun_winexec_argv(const std::vector<std::string>& argv, int /*show*/, int mode, const char* input,
    const char* output, const char* error)
{
    std::string command;
    // Joined with blanks for the log only. The words are not quoted, so this text must not be
    // split again to get the arguments back.
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    return start("zun_winexec", command, argv, mode, input, output, error);
}

int zun_winexec_as_user(std::string_view /*command*/, int /*show*/, int /*mode*/,
    const char* /*input*/, const char* /*output*/, const char* /*error*/, std::string_view user,
    std::string_view /*password*/)
{
    std::printf("LogonUserError: %d\n", ENOTSUP);
    // Flushed at once so that the line is out before the log entry and does not linger in the
    // buffer.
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
    // Below, only 0 differs from the other values, so -1 or 12 acts just as 1 does.
    if (show < 0 || show > largest_show_value)
        show = 1;
    sys::SpawnPlan plan;
    plan.argv = sys::command_argv(command);
    const bool any_file = is_given(input) || is_given(output) || is_given(error);
    if (show == 0) {
        plan.input = plan.output = plan.error = StreamSource::null_device();
    } else if (mode != winexec_start && any_file) {
        // Unlike in start, an output or error without a file goes to the null device and not to
        // this process's stream.
        plan.input = input ? StreamSource::read_from(input) : StreamSource::null_device();
        plan.output = output ? StreamSource::append_to(output) : StreamSource::null_device();
        plan.error = error_source(output, error, StreamSource::null_device());
    }
    // Only mode 2 waits here; with every other mode the call returns once the program has started.
    return run("zun_winexec_console", command, std::move(plan), mode == winexec_wait ? Until::ended : Until::started);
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
