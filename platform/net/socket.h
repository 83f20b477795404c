// Sockets for the server protocol: an owning socket handle, loopback and TCP connections,
// whole-buffer send and receive loops, and the host's own addresses. Failures are reported
// by return values, with errno telling why; nothing here logs.
//
//   net::Socket server = net::listen_loopback();          // ephemeral port
//   net::Socket client = net::connect_tcp("127.0.0.1", net::bound_port(server.fd()));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Owns one descriptor and closes it when it goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd)
        : fd_(fd)
    {
    }
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept
        : fd_(other.release())
    {
    }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release();
    void close();

private:
    int fd_ = -1;
};

struct SocketPair {
    Socket first;
    Socket second;
};

// Two connected local stream sockets; both invalid on failure.
SocketPair socket_pair();

// A TCP socket listening on 127.0.0.1; port 0 takes an ephemeral port (see bound_port).
Socket listen_loopback(std::uint16_t port = 0, int backlog = 16);
// The same on another address of the loopback range (127.0.0.0/8), so that tests can stand
// for several hosts; invalid for any address outside that range.
Socket listen_loopback_at(const std::string& address, std::uint16_t port = 0, int backlog = 16);
// A TCP socket listening on any numeric IPv4 address of this host ("0.0.0.0" for all of
// them); port 0 takes an ephemeral port. Invalid on failure (errno tells why: EADDRINUSE
// for a port that is taken).
Socket listen_tcp(const std::string& address, std::uint16_t port = 0, int backlog = 16);
// Stops both directions of a connection, or the accepting of a listening socket: a thread
// blocked on it returns. The descriptor stays open until closed.
void shut_down(int fd);
// The local port a socket is bound to; 0 when it cannot be told.
std::uint16_t bound_port(int fd);
// The next connection on a listening socket; invalid on failure.
Socket accept_connection(int listening_fd);
// Receives on the socket fail (EAGAIN) once seconds pass without a byte; 0 waits for ever.
// False when it cannot be set.
bool set_receive_timeout(int fd, int seconds);

// The far end of a connected IPv4 socket.
struct PeerAddress {
    std::string address; // numeric
    std::uint32_t network_order = 0; // the four address bytes as they travel
    std::uint16_t port = 0;
};
// nullopt when the socket is not connected or not IPv4.
std::optional<PeerAddress> peer_address(int fd);

// The IPv4 addresses of a host name or numeric address, in numeric form; empty when the
// name cannot be resolved.
std::vector<std::string> resolve_host(const std::string& host);
// A TCP connection to a numeric IPv4 address; invalid on failure.
Socket connect_tcp(const std::string& address, std::uint16_t port);

// Sends every byte, retrying on interruption. A peer that has gone makes it fail with
// EPIPE instead of raising SIGPIPE. Returns bytes.size(), or -1 on an error.
std::ptrdiff_t send_all(int fd, std::span<const std::uint8_t> bytes);
// Receives until target is full. Returns target.size(); the bytes received so far when the
// peer closes first (0 when it closed before any byte); -1 on an error.
std::ptrdiff_t recv_all(int fd, std::span<std::uint8_t> target);

// The numeric addresses (IPv4 and IPv6) of this host's interfaces, loopback included.
std::vector<std::string> local_addresses();
// True for a numeric address in the loopback range or held by one of this host's interfaces.
bool is_local_address(std::string_view address);

} // namespace net
