#include "platform/net/peer_user.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace net {

namespace {

// "0100007F:1F90": the address as the kernel prints its network-order word, and the port.
bool parse_end(std::string_view text, std::uint32_t& address, std::uint16_t& port)
{
    const std::size_t colon = text.find(':');
    if (colon != 8 || text.size() != 13)
        return false;
    const auto a = std::from_chars(text.data(), text.data() + colon, address, 16);
    const auto p = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
    return a.ec == std::errc() && a.ptr == text.data() + colon && p.ec == std::errc()
        && p.ptr == text.data() + text.size();
}

// The user id of the listed socket whose local end is local_address:local_port and whose
// remote end is remote_address:remote_port (addresses in network order), from a table in the
// form of /proc/net/tcp.
std::optional<uid_t> socket_user_in_table(std::string_view table, std::uint32_t local_address,
    std::uint16_t local_port, std::uint32_t remote_address, std::uint16_t remote_port)
{
    std::istringstream lines {std::string(table)};
    std::string line;
    std::getline(lines, line); // the headings
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, user;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user))
            continue;
        std::uint32_t la = 0, ra = 0;
        std::uint16_t lp = 0, rp = 0;
        if (!parse_end(local, la, lp) || !parse_end(remote, ra, rp))
            continue;
        if (la != local_address || lp != local_port || ra != remote_address || rp != remote_port)
            continue;
        unsigned long id = 0;
        const auto [end, fault] = std::from_chars(user.data(), user.data() + user.size(), id);
        if (fault != std::errc() || end != user.data() + user.size())
            return std::nullopt;
        return static_cast<uid_t>(id);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> loopback_peer_user(int fd)
{
    sockaddr_in mine {};
    sockaddr_in theirs {};
    socklen_t length = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0
        || mine.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0
        || theirs.sin_family != AF_INET || (ntohl(theirs.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    std::ifstream in("/proc/net/tcp");
    std::stringstream table;
    table << in.rdbuf();
    // The peer's own socket: its local end is our far end.
    return socket_user_in_table(table.str(), theirs.sin_addr.s_addr, ntohs(theirs.sin_port),
        mine.sin_addr.s_addr, ntohs(mine.sin_port));
}

} // namespace net
