// Starting programs: an argument vector (never a shell), the three standard streams each
// taken from this process, the null device or a file, and the child either waited for or
// left to run. Standard streams are never left closed in a child: "no stream" is the null
// device. The child gets no other descriptor of this process, default signal handling and
// this process's environment, and its current folder unless the plan names one.
//
//   sys::SpawnPlan plan;
//   plan.argv = sys::command_argv("gs -q -sDEVICE=png16m ...");
//   plan.output = sys::StreamSource::append_to(log_path);
//   plan.error = sys::StreamSource::same_as_output();
//   auto started = sys::spawn(plan);
//   if (started.error == 0) int code = started.process.wait().code;
#pragma once

#include "platform/sys/unique_fd.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

struct StreamSource {
    enum class Kind {
        inherit, // this process's own stream
        null_device, // /dev/null
        read_file, // a file opened for reading (created when missing)
        append_file, // a file opened for appending (created when missing)
        same_as_output, // the descriptor given to standard output (error stream only)
    };
    Kind kind = Kind::inherit;
    std::string path;

    static StreamSource inherit() { return {}; }
    static StreamSource null_device() { return {Kind::null_device, {}}; }
    static StreamSource read_from(std::string path) { return {Kind::read_file, std::move(path)}; }
    static StreamSource append_to(std::string path) { return {Kind::append_file, std::move(path)}; }
    static StreamSource same_as_output() { return {Kind::same_as_output, {}}; }
};

struct SpawnPlan {
    // argv[0] is the program: a path when it holds '/', else a name looked up on PATH.
    std::vector<std::string> argv;
    StreamSource input;
    StreamSource output;
    StreamSource error;
    // The child's current folder; empty: this process's.
    std::string directory;
    // A readiness pipe: the child finds its writing end through the variable named by
    // readiness_variable and says it is ready with signal_ready(); the reading end comes
    // back in SpawnResult::ready. Without it the child gets no such variable, even when this
    // process has one.
    bool readiness = false;
};

// How a waited child ended. code is its exit code read by decode_exit_status (exit_code.h),
// or -1 when a signal ended it (signal then says which) or it could not be waited for.
struct ProcessEnd {
    int code = -1;
    int signal = 0;
};

// A started child. A child that is neither waited for nor still owned when this object goes
// away is detached: it runs on, and spawn() collects it once it has ended, so that children
// started without waiting never pile up as zombies.
class Process {
public:
    Process() = default;
    explicit Process(pid_t pid)
        : pid_(pid)
    {
    }
    ~Process() { detach(); }
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // Waits without limit for the end.
    ProcessEnd wait();
    // Waits at most limit_ms milliseconds; a child still running then is killed (and
    // collected), and timed_out is set.
    ProcessEnd wait_for(long limit_ms, bool& timed_out);
    void detach();

private:
    pid_t pid_ = -1;
};

struct SpawnResult {
    // 0 when the program runs; else the errno of the failure (ENOENT for a missing program,
    // EACCES for one that may not be run, EINVAL for an empty argument vector). The result
    // comes after the child has replaced itself with the program, so a program that cannot
    // be run is always reported here and never as an exit code.
    int error = 0;
    Process process;
    // Files of the plan that could not be opened; their streams got the null device.
    std::vector<std::string> unopened_files;
    // The reading end of the readiness pipe of a plan that asked for one.
    UniqueFd ready;
};

SpawnResult spawn(const SpawnPlan& plan);

// The environment variable that carries a readiness pipe's descriptor into the child.
inline constexpr const char* readiness_variable = "KELORA_READY_FD";

// Tells the program that started this process, through its readiness pipe, that this
// process is ready: the first call writes one byte and closes the pipe, later calls and
// calls in a process started without a pipe do nothing.
void signal_ready();

// How the wait for a child's readiness ended.
enum class Readiness {
    ready, // the child signalled
    ended, // the child ended first; end says how
    timed_out, // neither within the limit; the child runs on
};
struct ReadyWait {
    Readiness state = Readiness::timed_out;
    ProcessEnd end;
};

// Waits at most limit_ms milliseconds until the child started with a readiness pipe
// signals or ends. A child that ended is collected; one that is ready or late runs on.
ReadyWait wait_until_ready(Process& process, const UniqueFd& ready, long limit_ms);

} // namespace sys
