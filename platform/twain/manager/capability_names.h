// Names of capabilities, containers and item types as scripts and logs write them.
#pragma once

#include "platform/twain/twain.h"

#include <optional>
#include <string>
#include <string_view>

namespace twain {

// "CAP_FEEDERENABLED" for 0x1002; the number in decimal for a capability without a name.
std::string capability_name(TW_UINT16 cap);
// A name or a number (decimal or 0x hexadecimal).
std::optional<TW_UINT16> capability_from_name(std::string_view text);

std::string container_name(TW_UINT16 con_type); // onevalue, enum, range, array
std::optional<TW_UINT16> container_from_name(std::string_view text);

std::string item_type_name(TW_UINT16 item_type); // INT8 ... STR255
std::optional<TW_UINT16> item_type_from_name(std::string_view text);

} // namespace twain
