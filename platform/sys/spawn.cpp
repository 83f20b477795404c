/*
 * Starts child processes through posix_spawn and follows them to their end. spawn turns the three
 * stream sources into descriptors, makes a readiness pipe if asked, and records the child's set-up
 * as file actions. A child given a pipe learns of it from an environment variable, and
 * signal_ready writes one byte there; in the parent, wait_until_ready watches both the pipe and
 * the child's end. A Process holds its pid until wait reaps the child or detach moves the pid to a
 * shared, mutex-guarded list.
 */
#include "platform/sys/spawn.h"

#include "platform/sys/exit_code.h"
#include "platform/sys/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sys {

namespace {

// Children that were started without waiting; collected by later spawns once they end.
struct SpawnState {
    std::mutex lock;
    std::vector<pid_t> detached;
};

SpawnState& state()
{
    static SpawnState spawn_state;
    return spawn_state;
}

// Each detached child has to be reaped once, or it stays a zombie for as long as this process
// lives. WNOHANG keeps the sweep from blocking on those still running.
void collect_ended_children()
{
    auto& spawning = state();
    std::lock_guard guard(spawning.lock);
    std::erase_if(spawning.detached, [](pid_t pid) {
        const pid_t answer = ::waitpid(pid, nullptr, WNOHANG);
        // An answer of 0 means the child still runs, so it stays listed. ECHILD means there is no
        // such child left to wait for, and the entry would otherwise remain for good.
        return answer == pid || (answer < 0 && errno == ECHILD);
    });
}

// Descriptors opened for a child live at 3 or above, so that none of them can be mistaken
// for a standard stream of this process (which may have closed its own).
int above_standard_streams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // Gives the lowest free number from 3 up, still close-on-exec. The original is closed whether
    // or not this worked; a failure comes back as -1.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The child's end of a readiness pipe sits at this descriptor.
constexpr int ready_descriptor = 3;

// This process's environment for a child: without any readiness variable of this process,
// which belongs to this process alone, and with the child's own when it gets a pipe.
std::vector<std::string> child_environment(bool readiness)
{
    // The "=" is part of the prefix, so a variable whose name merely starts the same way is kept.
    const std::string prefix = std::string(readiness_variable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.emplace_back(*entry);
    if (readiness)
        entries.push_back(prefix + std::to_string(ready_descriptor));
    return entries;
}

int pidfd_of(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Ties destroy to init, so that every return from spawn releases the attributes. Copying is
// deleted because two objects would destroy the same contents.
class Attributes {
public:
    Attributes() { ::posix_spawnattr_init(&attributes_); }
    ~Attributes() { ::posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

// A pid of -1 marks an object without a child. Moving leaves that in the source, so one child is
// not waited for or detached by two objects.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1))
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // The child held so far goes to the detached list, so assignment neither blocks nor loses
        // track of it.
        detach();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ProcessEnd Process::wait()
{
    ProcessEnd end;
    if (pid_ <= 0)
        return end;
    int status = 0;
    pid_t answer;
    do {
        answer = ::waitpid(pid_, &status, 0);
    } while (answer < 0 && errno == EINTR);
    // Forgotten even if waitpid failed: after reaping, the system may give the number to another
    // process, which a later wait or kill must not touch.
    pid_ = -1;
    if (answer < 0)
        return end;
    if (WIFEXITED(status)) {
        end.code = decode_exit_status(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

// Waits for the child and kills it once limit_ms has passed; the closing wait reaps it in both
// cases. The time left is checked before polling, so a limit of 0 kills at once.
ProcessEnd Process::wait_for(long limit_ms, bool& timed_out)
{
    timed_out = false;
    if (pid_ <= 0)
        return {};
    // A pidfd becomes readable when the child ends: no polling loop.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0)
        return wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        pollfd ready {pidfd, POLLIN, 0};
        // poll takes an int, so one wait is capped at 2^30 ms, about 12 days; the loop then works
        // out the rest anew.
        const int answer = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (answer > 0)
            break;
        if (answer < 0 && errno != EINTR)
            break;
    }
    ::close(pidfd);
    return wait();
}

void Process::detach()
{
    if (pid_ <= 0)
        return;
    auto& spawning = state();
    std::lock_guard guard(spawning.lock);
    spawning.detached.push_back(std::exchange(pid_, -1));
}

SpawnResult spawn(const SpawnPlan& plan)
{
    collect_ended_children();
    SpawnResult result;
    if (plan.argv.empty() || plan.argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }

    // Which of this process's standard streams are open, asked before anything is opened.
    bool open_here[3];
    for (int fd = 0; fd < 3; ++fd)
        open_here[fd] = ::fcntl(fd, F_GETFD) >= 0;

    UniqueFd null_device;
    // Opens the null device at most once, on first need, and shares it among the streams. It is
    // opened for reading and writing, so it serves input as well as output.
    auto null_fd = [&]() {
        if (!null_device)
            null_device.reset(above_standard_streams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        return null_device.get();
    };
    std::vector<UniqueFd> files;
    auto open_file = [&](const std::string& path, int flags) {
        const int fd = above_standard_streams(::open(path.c_str(), flags | O_CLOEXEC, 0666));
        if (fd < 0) {
            // A file that cannot be opened does not stop the spawn: its path is reported and the
            // null device takes its place.
            result.unopened_files.push_back(path);
            return null_fd();
        }
        files.emplace_back(fd);
        return fd;
    };

    const StreamSource* sources[3] = {&plan.input, &plan.output, &plan.error};
    int child_fds[3];
    for (int stream = 0; stream < 3; ++stream) {
        const auto& source = *sources[stream];
        switch (source.kind) {
        case StreamSource::Kind::inherit:
            // A stream this process has closed becomes the null device; left closed, its number
            // would go to the first file the child opens.
            child_fds[stream] = open_here[stream] ? stream : null_fd();
            break;
        case StreamSource::Kind::null_device:
            child_fds[stream] = null_fd();
            break;
        case StreamSource::Kind::read_file:
            // O_CREAT makes a missing input file as an empty one, so the child reads end of file
            // at once.
            child_fds[stream] = open_file(source.path, O_RDONLY | O_CREAT);
            break;
        case StreamSource::Kind::append_file:
            child_fds[stream] = open_file(source.path, O_WRONLY | O_CREAT | O_APPEND);
            break;
        case StreamSource::Kind::same_as_output:
            // Output comes before error in the loop, so child_fds[1] is already set. Sharing its
            // descriptor gives both streams one file position, and neither overwrites the other.
            // For input or output itself the kind means the null device.
            child_fds[stream] = stream == 2 ? child_fds[1] : null_fd();
            break;
        }
        if (child_fds[stream] < 0) {
            result.error = errno ? errno : EBADF;
            return result;
        }
    }

    // The pipe's ends lie above the child's descriptor for it, so that the duplication
    // always makes a new descriptor, one without close-on-exec.
    UniqueFd ready_read;
    UniqueFd ready_write;
    if (plan.readiness) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            result.error = errno;
            return result;
        }
        // The originals stay open until both copies exist: ends 3 and 4 become, say, 5 and 6, and
        // only then are 3 and 4 closed.
        ready_read.reset(::fcntl(ends[0], F_DUPFD_CLOEXEC, ready_descriptor + 1));
        ready_write.reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, ready_descriptor + 1));
        ::close(ends[0]);
        ::close(ends[1]);
        if (!ready_read || !ready_write) {
            result.error = errno ? errno : EMFILE;
            return result;
        }
    }

    // The child performs the actions in the order they are added. Streams come first because their
    // sources may sit at 3 or above, where the readiness descriptor would overwrite them and the
    // closing step would remove them.
    FileActions actions;
    for (int stream = 0; stream < 3; ++stream) {
        if (child_fds[stream] != stream)
            ::posix_spawn_file_actions_adddup2(actions.get(), child_fds[stream], stream);
    }
    if (plan.readiness) {
        ::posix_spawn_file_actions_adddup2(actions.get(), ready_write.get(), ready_descriptor);
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), ready_descriptor + 1);
    } else {
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    }
    // The folder change affects only the child. Relative stream files were already opened from
    // this process's folder, while a relative program path is looked up from the new one.
    if (!plan.directory.empty())
        ::posix_spawn_file_actions_addchdir_np(actions.get(), plan.directory.c_str());

    // The child starts with no blocked signal and every signal at its default, whatever
    // this process ignores or blocks.
    Attributes attributes;
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(attributes.get(), &signals);
    sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &signals);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // The pointers borrow the strings of plan.argv, which must stay unchanged until the spawn call
    // returns. The list has to end with a null pointer, hence the extra place.
    argv.reserve(plan.argv.size() + 1);
    for (const auto& word : plan.argv)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // Kept in a named vector because envp points into its strings; a temporary would leave those
    // pointers dangling.
    const std::vector<std::string> environment = child_environment(plan.readiness);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const char* program = plan.argv[0].c_str();
    pid_t pid = -1;
    // A name with a slash is taken as a path; any other is searched for on this process's PATH by
    // posix_spawnp.
    const bool is_path = plan.argv[0].find('/') != std::string::npos;
    result.error = is_path
        ? ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv.data(), envp.data())
        : ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv.data(), envp.data());
    if (result.error == 0) {
        result.process = Process(pid);
        // Only the read end goes to the caller. The write end must not stay open here, since the
        // pipe reports a hang-up only when no writer is left.
        result.ready = std::move(ready_read);
    }
    return result;
}

void signal_ready()
{
    static std::atomic<bool> signalled {false};
    // The exchange lets just the first call through, even when threads race. A second one could
    // otherwise write to a descriptor that was closed below and since reused.
    if (signalled.exchange(true))
        return;
    const char* value = std::getenv(readiness_variable);
    if (!value)
        return;
    int fd = -1;
    const auto [end, failure] = std::from_chars(value, value + std::strlen(value), fd);
    // The whole value must be the expected number: "3" passes, while "3x", "4" and an empty text
    // are ignored.
    if (failure != std::errc() || *end != '\0' || fd != ready_descriptor)
        return;
    // Only a pipe is written to: a program that closed the descriptor may have reused it.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    // The value carries no meaning; the reader looks only at whether a byte came.
    const char byte = 1;
    ssize_t written;
    do {
        written = ::write(fd, &byte, 1);
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}

// Reports ready when the byte arrives, or ended with the child's result. When the time runs out or
// poll fails, the outcome keeps its initial state and the child is neither killed nor reaped,
// unlike in wait_for.
ReadyWait wait_until_ready(Process& process, const UniqueFd& ready, long limit_ms)
{
    ReadyWait outcome;
    if (!process.running()) {
        outcome.state = Readiness::ended;
        return outcome;
    }
    UniqueFd ended(pidfd_of(process.pid()));
    // A negative limit counts as zero, and with zero the loop returns before it polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, limit_ms));
    bool pipe_open = ready.get() >= 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return outcome;
        // poll skips entries with a negative descriptor, so a closed pipe or a pidfd that could
        // not be had simply drops out of the wait.
        pollfd entries[2] = {{ended.get(), POLLIN, 0}, {pipe_open ? ready.get() : -1, POLLIN, 0}};
        const int answer = ::poll(entries, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (answer < 0 && errno == EINTR)
            continue;
        if (answer < 0)
            return outcome;
        // Looked at before the child's end, so that a child which reports and exits at once still
        // counts as ready.
        if (pipe_open && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char byte = 0;
            ssize_t got;
            do {
                got = ::read(ready.get(), &byte, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) {
                outcome.state = Readiness::ready;
                return outcome;
            }
            // The pipe closed without a word: only the child's end tells the rest.
            pipe_open = false;
        }
        // Without a pidfd, the closing of the pipe is the only sign that the child has ended.
        if (entries[0].revents & POLLIN || (!ended && !pipe_open)) {
            outcome.state = Readiness::ended;
            outcome.end = process.wait();
            return outcome;
        }
    }
}

} // namespace sys
