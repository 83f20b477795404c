/*
 * Keeps the settings of a data root and runs its servers as background processes that outlive the
 * caller. The state is held in files under the root, so a later run finds a server again through
 * its pid file. Starting a server spawns it, records its pid and then polls its log until it
 * reports ready, ends or runs out of time. Stopping first checks that the recorded pid still
 * belongs to that program, then signals it and polls until it is gone. Settings and pid files are
 * both written through the same owner-only writer.
 */
#include "samples/sample_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sample {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A file that cannot be opened reads as empty text, which the callers treat like an empty file.
std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last non-empty line of a log.
std::string last_line(const std::string& path)
{
    std::istringstream lines(text_of(path));
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty())
            last = line;
    return last;
}

bool has_line_starting(const std::string& path, const std::string& prefix)
{
    std::istringstream lines(text_of(path));
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(prefix))
            return true;
    return false;
}

// Sleeps 50 ms, the unit behind the round counts of the polling loops: 1200 rounds make 60
// seconds, 200 make 10.
void pause_briefly()
{
    const timespec step {0, 50'000'000};
    nanosleep(&step, nullptr);
}

// The program a process runs, by the name of its executable; empty when there is no such
// process or it has ended (a zombie has no executable).
std::string program_of(pid_t pid)
{
    std::error_code failure;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", failure);
    if (failure)
        return {};
    // A program rebuilt while it runs.
    std::string name = target.filename().string();
    // Linux adds this 10-character suffix to the link target once the executable's file has been
    // replaced or removed; without the cut, the name would no longer match the server's.
    if (name.ends_with(" (deleted)"))
        name.resize(name.size() - 10);
    return name;
}

bool alive(pid_t pid)
{
    return pid > 0 && !program_of(pid).empty();
}

} // namespace

std::uint16_t free_loopback_port()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return 0;
    // Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back.
    // The socket never listens.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

bool port_answers(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    sockaddr_in address = loopback(port);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

bool read_root_settings(const Root& root, RootSettings& settings)
{
    std::istringstream lines(text_of(root.settings_file()));
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without an equals sign, such as the [Sample] heading, are skipped. The split is at
        // the first one, so a value may contain more.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "Host")
            settings.host = value;
        else if (key == "KelsvrPort" || key == "DbsvrPort") {
            const unsigned long number = std::strtoul(value.c_str(), nullptr, 10);
            // 0 also covers text that does not begin with a number. The range check comes before
            // the cast, which would otherwise turn 65537 into port 1.
            if (number == 0 || number > 65535)
                return false;
            (key == "KelsvrPort" ? settings.kelsvr_port : settings.dbsvr_port)
                = static_cast<std::uint16_t>(number);
        }
    }
    // Fields with no line in the file keep what the caller passed in, so a missing Host line
    // leaves the default host, while an empty "Host=" fails.
    return !settings.host.empty() && settings.kelsvr_port != 0 && settings.dbsvr_port != 0;
}

bool write_root_settings(const Root& root, const RootSettings& settings)
{
    return write_private(root.settings_file(),
        "[Sample]\nHost=" + settings.host + "\nKelsvrPort=" + std::to_string(settings.kelsvr_port)
            + "\nDbsvrPort=" + std::to_string(settings.dbsvr_port) + "\n");
}

std::string generate_password()
{
    static constexpr char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device source;
    // The bounds are inclusive and sizeof counts the closing null: 57 characters give a sizeof of
    // 58 and a last index of 56.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string password;
    for (int i = 0; i < 20; ++i)
        password += letters[pick(source)];
    return password;
}

bool write_private(const std::string& path, const std::string& contents)
{
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, rather than write to
    // its target.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        return false;
    // The mode given to open counts only for a file it creates; this narrows one that already
    // existed, before any contents go in.
    bool written = ::fchmod(file, 0600) == 0;
    std::size_t done = 0;
    while (written && done < contents.size()) {
        // write may take only part of the data, so the loop goes on from what is done.
        const ssize_t wrote = ::write(file, contents.data() + done, contents.size() - done);
        if (wrote <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(wrote);
    }
    // close comes first in the condition so that it runs even after a failed write.
    return ::close(file) == 0 && written;
}

pid_t running_server(const Root& root, const std::string& server)
{
    const pid_t pid = static_cast<pid_t>(std::atol(text_of(root.pid_file(server)).c_str()));
    // A missing or empty pid file gives 0, which is not alive. Comparing the program's name guards
    // against a pid that the system has since given to another process, so the server's name must
    // equal its executable's file name.
    if (!alive(pid) || program_of(pid) != server)
        return 0;
    return pid;
}

std::string start_server(const Root& root, const std::string& server,
    const std::vector<std::string>& argv, const std::string& ready_prefix, pid_t& pid)
{
    const std::string log = root.log(server);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters: a ready line left from an earlier run would otherwise end the wait below
    // at once.
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1, since it copies that descriptor so errors reach the
    // same log.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // A session of its own: the server outlives this program and the terminal's signals.
    sigset_t none;
    sigemptyset(&none);
    // A spawned process inherits the signal mask; emptying it keeps a SIGTERM blocked in the
    // caller from staying blocked in the server.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid = 0;
    // argv must not be empty, and its first entry is used as a path, without a search of PATH.
    const int failed = posix_spawn(&pid, argv.front().c_str(), &files, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return "cannot run " + argv.front() + ": " + std::strerror(failed);
    // Without a pid file no later run could find the server, so it is ended here.
    if (!write_private(root.pid_file(server), std::to_string(pid) + "\n")) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return "cannot write " + root.pid_file(server);
    }
    // Ready once it has said where it listens; a server that cannot start ends by itself.
    // A sanitized build takes a while to start: give it a minute at most.
    for (int round = 0; round < 1200; ++round) {
        if (has_line_starting(log, ready_prefix))
            return {};
        int status = 0;
        // WNOHANG returns 0 while the child still runs; its pid means it has ended and is now
        // collected.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::filesystem::remove(root.pid_file(server));
            const std::string reason = last_line(log);
            pid = 0;
            return server + " did not start: " + (reason.empty() ? "no message" : reason);
        }
        pause_briefly();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove(root.pid_file(server));
    pid = 0;
    return server + " did not say within a minute that it listens";
}

bool stop_server(const Root& root, const std::string& server)
{
    const pid_t pid = running_server(root, server);
    std::error_code ignored;
    if (pid == 0) {
        // Clears a stale pid file; the error code keeps a failed removal from throwing.
        std::filesystem::remove(root.pid_file(server), ignored);
        return false;
    }
    ::kill(pid, SIGTERM);
    for (int round = 0; round < 200 && alive(pid); ++round) {
        // Our own child (started in this run) must be collected to disappear.
        ::waitpid(pid, nullptr, WNOHANG);
        if (alive(pid))
            pause_briefly();
    }
    if (alive(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
    }
    std::filesystem::remove(root.pid_file(server), ignored);
    return true;
}

} // namespace sample
