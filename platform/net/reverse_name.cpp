/*
 * Asks the system's resolver for the name of an IPv4 address, a call that can block while it waits
 * for an answer, and formats such addresses as text.
 */
#include "platform/net/reverse_name.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

std::optional<std::string> reverse_name(const std::array<std::uint8_t, 4>& ipv4)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, ipv4.data(), ipv4.size());
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
    // if it were a name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
            sizeof host, nullptr, 0, NI_NAMEREQD)
        != 0)
        return std::nullopt;
    return std::string(host);
}

std::string dotted_address(const std::array<std::uint8_t, 4>& ipv4)
{
    return std::to_string(ipv4[0]) + "." + std::to_string(ipv4[1]) + "." + std::to_string(ipv4[2])
        + "." + std::to_string(ipv4[3]);
}

} // namespace net
