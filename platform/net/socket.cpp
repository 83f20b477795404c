/*
 * Opens, accepts and uses TCP sockets over IPv4, with Socket as the owner of each descriptor. The
 * listening functions build on one another, from fixed loopback through any loopback address to
 * any address, and report failure by an empty Socket with errno set. Connections are set to send
 * small writes at once. The transfer functions take a bare descriptor, repeat interrupted calls
 * and go on until all bytes are moved, the peer closes or an error occurs.
 */
#include "platform/net/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace net {

// Closes the descriptor held so far before taking over the other's, which is left empty. Without
// the check, moving a Socket onto itself would close its own descriptor.
Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership: the caller now has to close the descriptor.
int Socket::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Can be called again without effect, since the first call leaves -1 behind.
void Socket::close()
{
    if (fd_ >= 0) {
        const int saved = errno; // closing must not hide the error a caller is about to read
        ::close(fd_);
        errno = saved;
    }
    fd_ = -1;
}

SocketPair socket_pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    return {Socket(fds[0]), Socket(fds[1])};
}

namespace {

sockaddr_in ipv4_address(std::uint32_t host_order_address, std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host_order_address);
    return address;
}

// Gives an empty string for any family other than IPv4 and IPv6; the address lists below use that
// to skip such entries.
std::string numeric_name(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace

Socket listen_loopback(std::uint16_t port, int backlog)
{
    return listen_loopback_at("127.0.0.1", port, backlog);
}

Socket listen_loopback_at(const std::string& text, std::uint16_t port, int backlog)
{
    in_addr host {};
    if (::inet_pton(AF_INET, text.c_str(), &host) != 1 || (ntohl(host.s_addr) >> 24) != 127) {
        errno = EINVAL;
        return {};
    }
    return listen_tcp(text, port, backlog);
}

Socket listen_tcp(const std::string& text, std::uint16_t port, int backlog)
{
    in_addr host {};
    // Takes numeric addresses only; a host name such as "localhost" fails with EINVAL.
    if (::inet_pton(AF_INET, text.c_str(), &host) != 1) {
        errno = EINVAL;
        return {};
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    // Lets a restarted program bind its port again while old connections on it are still in their
    // closing wait.
    const int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // inet_pton delivers network order and ipv4_address expects host order, hence the conversion.
    const sockaddr_in address = ipv4_address(ntohl(host.s_addr), port);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    if (::listen(socket.fd(), backlog) != 0)
        return {};
    return socket;
}

// Ends both directions but leaves the descriptor open, so its owner still has to close it.
void shut_down(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
}

// Tells which port the system chose after listening on port 0. A result of 0 means that the call
// failed or the socket is of another family.
std::uint16_t bound_port(int fd)
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

Socket accept_connection(int listening_fd)
{
    for (;;) {
        const int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return Socket(fd);
        }
        if (errno != EINTR)
            return {};
    }
}

bool set_receive_timeout(int fd, int seconds)
{
    timeval wait {};
    // A zero timeval switches the timeout off, so zero or negative seconds mean waiting without
    // limit.
    wait.tv_sec = seconds > 0 ? seconds : 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

std::optional<PeerAddress> peer_address(int fd)
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0
        || address.ss_family != AF_INET)
        return std::nullopt;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    PeerAddress peer;
    peer.address = numeric_name(reinterpret_cast<const sockaddr*>(&address));
    // Stays in network order, unlike the port, which is converted to host order.
    peer.network_order = v4->sin_addr.s_addr;
    peer.port = ntohs(v4->sin_port);
    return peer;
}

std::vector<std::string> resolve_host(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list each address once per type. Remaining
    // duplicates are dropped below, keeping the resolver's order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        std::string name = numeric_name(entry->ai_addr);
        if (!name.empty() && std::find(addresses.begin(), addresses.end(), name) == addresses.end())
            addresses.push_back(std::move(name));
    }
    ::freeaddrinfo(found);
    return addresses;
}

Socket connect_tcp(const std::string& address, std::uint16_t port)
{
    // Only the port is set here; inet_pton then writes the address in place, already in network
    // order.
    sockaddr_in target = ipv4_address(0, port);
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
        errno = EINVAL;
        return {};
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    while (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINTR)
            return {};
    }
    const int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

std::ptrdiff_t send_all(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a signal that
        // would end the program.
        const ssize_t moved = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        sent += static_cast<std::size_t>(moved);
    }
    return static_cast<std::ptrdiff_t>(sent);
}

// A count below target.size() means that the peer closed early. A timeout from set_receive_timeout
// gives -1, and the bytes received until then are not counted.
std::ptrdiff_t recv_all(int fd, std::span<std::uint8_t> target)
{
    std::size_t received = 0;
    while (received < target.size()) {
        const ssize_t moved = ::recv(fd, target.data() + received, target.size() - received, 0);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (moved == 0)
            break;
        received += static_cast<std::size_t>(moved);
    }
    return static_cast<std::ptrdiff_t>(received);
}

std::vector<std::string> local_addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null pointer here.
        if (!entry->ifa_addr)
            continue;
        std::string name = numeric_name(entry->ifa_addr);
        if (!name.empty() && std::find(addresses.begin(), addresses.end(), name) == addresses.end())
            addresses.push_back(std::move(name));
    }
    ::freeifaddrs(list);
    return addresses;
}

bool is_local_address(std::string_view address)
{
    const std::string text(address);
    in_addr v4 {};
    // Covers the whole loopback block, of which the interface list usually names only 127.0.0.1.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127)
        return true;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    const auto mine = local_addresses();
    return std::find(mine.begin(), mine.end(), text) != mine.end();
}

} // namespace net
