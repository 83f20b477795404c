// The host name that reverse name resolution gives an IPv4 address, for reports that show
// who is connected.
//
//   std::string shown = net::reverse_name({127, 0, 0, 1}).value_or("127.0.0.1");
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace net {

// The address's name; nullopt when resolution finds none.
std::optional<std::string> reverse_name(const std::array<std::uint8_t, 4>& ipv4);
// The address in dotted form.
std::string dotted_address(const std::array<std::uint8_t, 4>& ipv4);

} // namespace net
