// The database server's settings: from its command line, else from the environment, else
// the defaults. The data roots are the folders table files may lie in. The stop list names
// the client addresses whose request 14 may stop the server (none by default: it is stopped
// by a signal); such a client must also prove it may: it runs as the server's own user on
// this machine, or it sends the key of the stop key file (a file only the server's user may
// read) as the request's text.
//
//   dbsvr [--root <folder>]... [--port <n>] [--address <ipv4>] [--plugin <library>]
//         [--stop-from <ipv4>]... [--stop-key-file <file>] [--max-connections <n>]
//         [--idle-seconds <n>] [--stall-seconds <n>] [--call-back-seconds <n>]
//
// Environment: DBSVR_DATA_ROOTS (';'-separated), DBSVR_PORT, DBSVR_ADDRESS, DBSVR_PLUGIN,
// DBSVR_STOP_FROM (';'-separated), DBSVR_STOP_KEY_FILE, DBSVR_MAX_CONNECTIONS,
// DBSVR_IDLE_SECONDS, DBSVR_STALL_SECONDS, DBSVR_CALL_BACK_SECONDS. The limits are those of
// the serving frame (outside/kelsvr/common/wire_server.h); a time of 0 waits for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbsvr {

inline constexpr std::uint16_t default_port = 7998;

struct ServerSettings {
    std::vector<std::string> data_roots;
    std::uint16_t port = default_port;
    std::string address = "127.0.0.1";
    std::string plugin = "libdbsisam.so";
    std::vector<std::string> stop_from;
    // Read when the settings are read; empty when no key file is named.
    std::string stop_key;
    int max_connections = 256;
    int idle_seconds = 300;
    int stall_seconds = 30;
    int call_back_seconds = 30;
};

// The settings; nullopt with error set when an argument or a value is wrong, a data root
// is not an existing folder, or the stop key file cannot be read as a private file.
std::optional<ServerSettings> read_settings(
    const std::vector<std::string>& arguments, std::string& error);

// The roots as one setting value, ';'-separated, as the database interface reads them.
std::string roots_setting(const std::vector<std::string>& roots);

} // namespace dbsvr
