// The hosts one server process stands for. The data root holds one folder per host; the
// folder's name is the host's name and its settings file kelsvr.ini says where it listens
// and what it answers:
//
//   [Server]
//   Address=127.0.0.2           ; a loopback address of its own (127.0.0.1 by default)
//   Port=7999                   ; every host of a root shares the clients' one port
//   Administrator=admin         ; may change other users' settings
//   PolicyAccount=keeper        ; counts other users' failed logins for the clients
//   PasswordHashCost=interactive
//   Version=4.93                ; what the handshake answers
//   MaxConnections=256          ; connections served at once; more are refused
//   IdleSeconds=300             ; a new connection must make its handshake within this
//   StallSeconds=30             ; a message's packets must follow each other within this
//   CallBackSeconds=30          ; a client must answer a call-back within this
//   [Environment]
//   KELBASE_HOST=north          ; the host whose users log in here (itself by default)
//   [Options S]                 ; an option's default value, per device class letter
//   DPI=300
//   [Choices S]                 ; the values an option offers, separated by '|'
//   DPI=200|300|600
//   [Scanner]
//   Folder=scanner              ; the virtual scanner's pages (in the host folder when relative)
//   Modules=/opt/kelora/lib     ; the imaging kit's scanning modules (the kit's folder by default)
//
// Beside the settings file the folder holds the credentials file, the tables folder and the
// options file and the private store.
#pragma once

#include "base/ini_document.h"
#include "outside/kelsvr/server/password_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelsvr {

inline constexpr std::string_view settings_file_name = "kelsvr.ini";
inline constexpr std::uint16_t default_port = 7999;

struct HostSettings {
    std::string name;
    std::string address = "127.0.0.1";
    std::uint16_t port = default_port;
    std::string root; // the host's folder
    std::string administrator;
    HashCost hash_cost = HashCost::interactive;
    IniDocument ini;

    // A value of the [Environment] section; nullopt when it is not set.
    std::optional<std::string> environment(std::string_view name) const;
    // The host whose users log in here.
    std::string base_host() const;
    std::string credentials_path() const { return root + "/credentials"; }
    std::string tables_path() const { return root + "/tables"; }
    // Options, whole option texts and user default devices, kept across restarts.
    std::string options_path() const { return root + "/options"; }
    // Cabinet passwords and login counts, private to the server.
    std::string private_path() const { return root + "/private"; }
    // The account the clients' login check logs in as, which besides its own rows may write
    // other users' lockout rows ([Server] PolicyAccount); empty when none.
    std::string policy_account() const;
};

struct ServerSettings {
    std::string data_root;
    std::vector<HostSettings> hosts;
};

// The result of reading the settings: the settings, or a message that says what is wrong.
struct SettingsResult {
    std::optional<ServerSettings> settings;
    std::string error;
};

// Reads every host folder of the data root (a folder holding kelsvr.ini), or only the named
// ones. A port given here replaces every host's own (0: one ephemeral port for all). Fails
// when the root cannot be read, holds no host, a named host is missing, a settings file
// cannot be read or gives a bad value, an address lies outside the loopback range or two
// hosts share one.
SettingsResult load_server_settings(const std::string& data_root,
    const std::vector<std::string>& only_hosts = {},
    std::optional<std::uint16_t> port = std::nullopt);

// Reads one host folder; the message is empty on success.
std::optional<HostSettings> load_host_settings(const std::string& folder, std::string& error);

// True for a numeric IPv4 address of the loopback range 127.0.0.0/8.
bool is_loopback_address(std::string_view address);

} // namespace kelsvr
