// Who is at the other end of a TCP connection from this machine: the user id that owns the
// peer's socket, as the kernel lists it in its table of this network namespace's IPv4 TCP
// sockets (the socket whose own address is our peer and whose far address is our end).
//
//   if (auto user = net::loopback_peer_user(fd); user && *user == ::geteuid()) ...
#pragma once

#include <optional>
#include <sys/types.h>

namespace net {

// nullopt when the peer is not on a loopback address, or its socket is not listed (it is in
// another network namespace, or it has gone).
std::optional<uid_t> loopback_peer_user(int fd);

} // namespace net
