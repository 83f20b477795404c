// kelsvr: the main server stand-in.
//
//   kelsvr --root <data root> [--port <n>] [--host <name>]...
//       serves every host of the root (or the named ones) until interrupted.
//   kelsvr --root <data root> --create-host <name> --admin <user> [--address <127.0.0.x>]
//          [--port <n>] [--password <text>] [--hash-cost interactive|minimum]
//       makes a host; without --password the password is read from standard input.

#include "base/log.h"
#include "outside/kelsvr/common/stop_deadline.h"
#include "outside/kelsvr/server/host_creation.h"
#include "outside/kelsvr/server/server.h"
#include "platform/sys/descriptor_limit.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// Returns 2 for main to pass on as the exit status, which sets a wrong command line apart from a
// failed operation, which ends with 1.
int usage(const std::string& problem)
{
    std::cerr << "kelsvr: " << problem << "\n"
              << "usage: kelsvr --root <data root> [--port <n>] [--host <name>]...\n"
              << "       kelsvr --root <data root> --create-host <name> --admin <user>"
                 " [--address <127.0.0.x>] [--port <n>] [--password <text>]"
                 " [--hash-cost interactive|minimum]\n";
    return 2;
}

std::optional<std::uint16_t> port_number(const std::string& text)
{
    unsigned value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to end at the last character rejects "80x"; from_chars itself refuses an
    // empty text, a sign or leading blanks. 65535 passes and 65536 does not, and 0 is accepted.
    if (failure != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

int main(int argc, char** argv)
{
    std::string root, create, admin, address = "127.0.0.1", cost = "interactive";
    std::optional<std::string> password;
    std::optional<std::uint16_t> port;
    std::vector<std::string> hosts;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Each option takes exactly one value, and the next argument is used whatever it looks
        // like: "--root --port" makes "--port" the root.
        if (i + 1 >= args.size())
            return usage(option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--root")
            root = value;
        else if (option == "--port") {
            port = port_number(value);
            if (!port)
                return usage("--port " + value + " is not a port number");
        } else if (option == "--host")
            hosts.push_back(value);
        else if (option == "--create-host")
            create = value;
        else if (option == "--admin")
            admin = value;
        else if (option == "--address")
            address = value;
        else if (option == "--password")
            password = value;
        else if (option == "--hash-cost")
            cost = value;
        else
            return usage("unknown option " + option);
    }
    if (root.empty())
        return usage("--root is needed");

    // Creating a host is a run of its own that returns before any server starts; names given with
    // --host play no part in it.
    if (!create.empty()) {
        kelsvr::NewHost host;
        host.name = create;
        host.address = address;
        host.port = port.value_or(kelsvr::default_port);
        host.administrator = admin;
        std::optional<kelsvr::HashCost> hash_cost = kelsvr::hash_cost_named(cost);
        if (!hash_cost)
            return usage("--hash-cost must be interactive or minimum");
        host.hash_cost = *hash_cost;
        // getline fails only when the input ends before anything is read. An empty line succeeds
        // and hands an empty password to create_host.
        if (password)
            host.password = *password;
        else if (!std::getline(std::cin, host.password))
            return usage("no password on standard input");
        // create_host, like server.start() below, reports success with an empty string and failure
        // with the message to print.
        if (std::string error = kelsvr::create_host(root, host); !error.empty()) {
            std::cerr << "kelsvr: " << error << "\n";
            return 1;
        }
        std::cout << "kelsvr: host " << host.name << " made in " << root << "\n";
        return 0;
    }

    // The stop signals are taken by this thread alone, so every thread started below
    // inherits the block.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // sigwait needs these signals blocked. One that arrives while the server is still starting
    // stays pending and is taken as soon as sigwait is reached, so it is not lost.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed would otherwise end the process; with the
    // signal ignored the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    kelsvr::bound_malloc_arenas();

    // Every open cabinet holds its table files: as many as the system allows are taken.
    const sys::DescriptorLimit limit = sys::raise_descriptor_limit();
    zun_logerr("kelsvr: descriptor limit %ld", limit.soft);

    // The port stays optional here, so the settings loader can tell a missing --port from a given
    // one; host creation above fills in the default itself.
    kelsvr::SettingsResult settings = kelsvr::load_server_settings(root, hosts, port);
    if (!settings.settings) {
        std::cerr << "kelsvr: " << settings.error << "\n";
        return 1;
    }
    kelsvr::KelServer server(std::move(*settings.settings));
    if (std::string error = server.start(); !error.empty()) {
        std::cerr << "kelsvr: " << error << "\n";
        return 1;
    }
    for (const auto& host : server.hosts())
        std::cout << "kelsvr: host " << host->settings.name << " on " << host->settings.address
                  << " port " << server.port() << "\n";
    // The main thread now blocks until a stop signal, so buffered lines would not reach a pipe or
    // log file until then.
    std::cout.flush();
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // When stop_within returns false, _Exit ends the process at once without running the
    // destructors of the server or of static objects, which a plain return would do. The status is
    // 0 in both cases.
    if (!kelsvr::stop_within([&server] { server.stop(); }, kelsvr::stop_seconds, "kelsvr"))
        std::_Exit(0);
    return 0;
}
