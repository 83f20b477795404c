/*
 * Turns a data root into the list of hosts to serve. Folders with a settings file are collected
 * and sorted, the wanted ones are loaded one by one, and each is checked against those before it.
 * Loading is all or nothing: the first bad host ends it with a message and no settings. The parsed
 * ini text stays in the host's settings, and the small accessors look values up in it when asked.
 */
#include "outside/kelsvr/server/host_settings.h"

#include "platform/sys/atomic_file.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

namespace kelsvr {

namespace fs = std::filesystem;

std::optional<std::string> HostSettings::environment(std::string_view name) const
{
    std::optional<std::string_view> value = ini.value("Environment", name);
    if (!value)
        return std::nullopt;
    return std::string(*value);
}

std::string HostSettings::policy_account() const
{
    return std::string(ini.value("Server", "PolicyAccount").value_or(""));
}

std::string HostSettings::base_host() const
{
    // An empty KELBASE_HOST counts as not set, so the host is then its own base.
    std::optional<std::string> base = environment("KELBASE_HOST");
    return base && !base->empty() ? *base : name;
}

bool is_loopback_address(std::string_view address)
{
    in_addr parsed {};
    const std::string text(address);
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::optional<HostSettings> load_host_settings(const std::string& folder, std::string& error)
{
    const fs::path path = fs::path(folder) / settings_file_name;
    // Never through a link: what the server is told comes from the host's own folder.
    const std::optional<std::string> text = sys::read_file_no_follow(path.string());
    if (!text) {
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    HostSettings host;
    host.root = folder;
    host.name = fs::path(folder).filename().string();
    host.ini = IniDocument(*text);
    // A missing or empty Address keeps the default, which then passes through the same loopback
    // check as a given one.
    if (auto address = host.ini.value("Server", "Address"); address && !address->empty())
        host.address = std::string(*address);
    if (!is_loopback_address(host.address)) {
        error = path.string() + ": Address " + host.address
            + " is not a loopback address (127.0.0.0/8)";
        return std::nullopt;
    }
    if (auto port = host.ini.value("Server", "Port"); port && !port->empty()) {
        unsigned value = 0;
        // The whole value must be digits: "7999x" stops at the x and is refused, as are "-1" and
        // 70000. Parsing into a wider type is what lets 70000 be seen before it is narrowed to 16
        // bits.
        auto [end, failure] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (failure != std::errc() || end != port->data() + port->size() || value > 65535) {
            error = path.string() + ": Port " + std::string(*port) + " is not a port number";
            return std::nullopt;
        }
        host.port = static_cast<std::uint16_t>(value);
    }
    if (auto admin = host.ini.value("Server", "Administrator"))
        host.administrator = std::string(*admin);
    std::optional<HashCost> cost
        = hash_cost_named(host.ini.value("Server", "PasswordHashCost").value_or(""));
    if (!cost) {
        error = path.string() + ": PasswordHashCost must be interactive or minimum";
        return std::nullopt;
    }
    host.hash_cost = *cost;
    return host;
}

SettingsResult load_server_settings(const std::string& data_root,
    const std::vector<std::string>& only_hosts, std::optional<std::uint16_t> port)
{
    SettingsResult result;
    std::error_code failure;
    if (!fs::is_directory(data_root, failure)) {
        result.error = "data root " + data_root + " is not a folder that can be read";
        return result;
    }
    std::vector<std::string> folders;
    fs::directory_iterator entries(data_root, failure);
    if (failure) {
        result.error = "cannot read the data root " + data_root + ": " + failure.message();
        return result;
    }
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // An entry that cannot be examined counts as no host and does not stop the scan.
        if (entry.is_directory(ignored) && fs::exists(entry.path() / settings_file_name, ignored))
            folders.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting gives the same host order, and the same first error,
    // on each run.
    std::sort(folders.begin(), folders.end());
    // Wanted names are checked before any host is loaded, so a misspelled one is reported and not
    // silently left out.
    for (const std::string& wanted : only_hosts) {
        const bool found = std::any_of(folders.begin(), folders.end(),
            [&](const std::string& folder) { return fs::path(folder).filename() == wanted; });
        if (!found) {
            result.error = "no host " + wanted + " in " + data_root;
            return result;
        }
    }
    ServerSettings settings;
    settings.data_root = data_root;
    std::set<std::string> addresses;
    for (const std::string& folder : folders) {
        const std::string name = fs::path(folder).filename().string();
        if (!only_hosts.empty()
            && std::find(only_hosts.begin(), only_hosts.end(), name) == only_hosts.end())
            continue;
        std::optional<HostSettings> host = load_host_settings(folder, result.error);
        if (!host)
            return result;
        // Applied after loading, so a bad Port in the file is still an error even when it would be
        // replaced here.
        if (port)
            host->port = *port;
        if (!addresses.insert(host->address).second) {
            result.error = "hosts of " + data_root + " share the address " + host->address
                + "; each host needs its own";
            return result;
        }
        settings.hosts.push_back(std::move(*host));
    }
    if (settings.hosts.empty()) {
        result.error = "data root " + data_root + " holds no host (a folder with "
            + std::string(settings_file_name) + ")";
        return result;
    }
    result.settings = std::move(settings);
    return result;
}

} // namespace kelsvr
