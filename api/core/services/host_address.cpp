/*
 * Decides whether a host name or IPv4 address belongs to this machine. A name is resolved to an
 * address, which is then compared with the loopback range and the interface addresses. Resolved
 * names and the interface list are kept in one state shared by the whole process, and the setters
 * below change how later calls answer. Address 0 stands for an unknown host and counts as remote.
 */
#include "api/core/services/host_address.h"

#include "platform/net/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t host_name_limit = 63;

struct HostAddressState {
    std::vector<std::pair<std::string, std::uint32_t>> cache; // newest first
    bool gathered = false;
    std::vector<std::uint32_t> local; // IPv4 addresses of the interfaces, network order
    bool all_remote = false;
    LocalAddressSource source = nullptr;
};

HostAddressState& state()
{
    static HostAddressState hosts;
    return hosts;
}

std::uint32_t parse_ipv4(const std::string& text)
{
    in_addr address {};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return 0;
    return address.s_addr;
}

bool is_loopback(std::uint32_t address)
{
    return (ntohl(address) >> 24) == 127;
}

// The interface list always holds the loopback interface, so an empty list means the
// addresses could not be gathered; the next call tries again.
void gather_local_addresses()
{
    HostAddressState& hosts = state();
    if (hosts.gathered)
        return;
    const std::vector<std::string> addresses
        = hosts.source ? hosts.source() : net::local_addresses();
    if (addresses.empty())
        return;
    for (const std::string& text : addresses) {
        // Texts that are not IPv4, such as IPv6 addresses, parse to 0 and are left out.
        if (const std::uint32_t address = parse_ipv4(text))
            hosts.local.push_back(address);
    }
    hosts.gathered = true;
}

} // namespace

std::uint32_t KelGetHostAddress(std::string_view name)
{
    const std::string host(name.substr(0, host_name_limit));
    HostAddressState& hosts = state();
    for (const auto& [cached, address] : hosts.cache) {
        if (cached == host)
            return address;
    }
    const std::vector<std::string> resolved = net::resolve_host(host);
    if (resolved.empty())
        return 0;
    const std::uint32_t address = parse_ipv4(resolved.front());
    // Failures are not cached, so an unresolved name is looked up again at the next call.
    if (address != 0)
        hosts.cache.insert(hosts.cache.begin(), {host, address});
    return address;
}

int KelIsAddressLocal(std::uint32_t address)
{
    HostAddressState& hosts = state();
    if (hosts.all_remote || address == 0)
        return 0;
    if (is_loopback(address))
        return 1;
    gather_local_addresses();
    return std::find(hosts.local.begin(), hosts.local.end(), address) != hosts.local.end() ? 1 : 0;
}

int KelIsHostLocal(std::string_view name)
{
    // An empty name means this machine, whatever the all_remote switch says.
    if (name.empty())
        return 1;
    return KelIsAddressLocal(KelGetHostAddress(name));
}

void host_address_treat_all_as_remote(bool remote)
{
    state().all_remote = remote;
}

void host_address_set_local_source(LocalAddressSource source)
{
    HostAddressState& hosts = state();
    hosts.source = source;
    // Clearing both makes the next check gather from the new source without mixing in old
    // addresses. Cached names stay.
    hosts.gathered = false;
    hosts.local.clear();
}

void host_address_reset()
{
    state() = HostAddressState {};
}
