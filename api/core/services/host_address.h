// Host names and addresses for the server connections: the IPv4 address of a host name (with
// a cache kept for the life of the process), and whether an address or a host is this
// machine. Whether the peer is this machine decides how files travel: as paths that the
// server opens itself, or as their contents.
//
//   if (KelIsHostLocal(host)) ...   // the server can open the client's paths
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The IPv4 address of a host name in network byte order; 0 when the name does not resolve.
// Names are looked up in the cache by exact, case-sensitive name first and cut to 63
// characters before use.
std::uint32_t KelGetHostAddress(std::string_view name);

// 1 for a loopback address and for every IPv4 address of this machine's interfaces, else 0.
// The interface addresses are gathered once; while they cannot be gathered only loopback
// counts as this machine, so that no file is ever handed to a remote server as a path.
int KelIsAddressLocal(std::uint32_t address);

// 1 for an empty name (this machine), else KelIsAddressLocal of the name's address.
int KelIsHostLocal(std::string_view name);

// For tests that run a server on loopback and need the contents of files to travel: every
// address then counts as another machine's. An empty host name still means this machine.
void host_address_treat_all_as_remote(bool remote);

// Where the interface addresses come from (numeric texts; an empty list when they cannot
// be gathered); null restores the interfaces of this machine. For tests of the fallback.
using LocalAddressSource = std::vector<std::string> (*)();
void host_address_set_local_source(LocalAddressSource source);

// Forgets the cache, the gathered addresses and the test setting.
void host_address_reset();
