#include "ipp_printer.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Starts argv with its standard output and error on a pipe; the read end comes back.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int& read_end)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    read_end = pipe_ends[0];
    return pid;
}

// Reads the pipe until a line holding mark has come; the line, or "" at the end.
// Reads lines until one holds mark; everything read goes to seen, for a failing test.
std::string read_until(int fd, const std::string& mark, std::string* seen = nullptr)
{
    std::string text;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (seen)
            *seen += c;
        if (c != '\n') {
            text += c;
            continue;
        }
        if (text.find(mark) != std::string::npos)
            return text;
        text.clear();
    }
    return {};
}

int free_loopback_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

void end_process(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

IppPrinter::IppPrinter(const std::string& folder, const std::string& formats)
    : spool_(folder + "/spool")
{
    std::filesystem::create_directories(spool_);
    const std::string bus_socket = folder + "/bus";
    write_file(folder + "/bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path="
            + bus_socket
            + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int bus_out = -1;
    bus_ = start({"dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork", "--print-address=1"}, {}, bus_out);
    if (bus_ <= 0)
        return;
    const std::string address = read_until(bus_out, "unix:");
    close(bus_out);
    if (address.empty())
        return;
    // A printer that does not come up (its port taken by another test in between, or its
    // DNS-SD start failing on a busy machine) is tried again on another port.
    int printer_out = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        printer_ = start({"ippeveprinter", "-p", std::to_string(port_), "-n", "localhost", "-d", spool_,
                             "-k", "-f", formats, "-r", "off", "-v", "Kelora Test"},
            {"DBUS_SYSTEM_BUS_ADDRESS=" + address}, printer_out);
        if (printer_ <= 0)
            return;
        // The printer lists its attributes once it listens.
        std::string seen;
        if (!read_until(printer_out, "printer-uri-supported", &seen).empty())
            break;
        std::fprintf(stderr, "ippeveprinter did not come up:\n%s\n", seen.c_str());
        close(printer_out);
        end_process(printer_);
        printer_ = -1;
    }
    if (printer_ <= 0)
        return;
    // The rest of its talk goes to a file beside the spool folder, for a failing test.
    drain_ = std::thread([printer_out, log = folder + "/printer.log"] {
        std::FILE* out = std::fopen(log.c_str(), "w");
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(printer_out, buffer, sizeof buffer)) > 0)
            if (out)
                std::fwrite(buffer, 1, static_cast<std::size_t>(n), out), std::fflush(out);
        if (out)
            std::fclose(out);
        close(printer_out);
    });
}

IppPrinter::~IppPrinter()
{
    stop();
}

void IppPrinter::stop()
{
    end_process(printer_);
    printer_ = -1;
    if (drain_.joinable())
        drain_.join();
    end_process(bus_);
    bus_ = -1;
}

std::vector<std::string> IppPrinter::job_files() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(spool_))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
