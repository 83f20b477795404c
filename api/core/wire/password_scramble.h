// The one-way password scramble with which user and cabinet passwords are stored and
// compared: 13 printable characters between '<' and '{' for any password. The constants are
// in scramble_constants.h, shared by every component that stores or compares the result.
//
//   if (KelEncrypt(typed) == stored_password) ...
#pragma once

#include <string>
#include <string_view>

std::string KelEncrypt(std::string_view password);
