// Capability containers as values, and their memory blocks in the protocol's layout: what a
// source builds to answer MSG_GET and what an application reads back or builds for MSG_SET.
// Reading a block checks it against the block's size, so that a short or malformed block
// from the other side is refused rather than read past its end.
//
//   twain::Container value = twain::one_value(TWTY_INT16, twain::item_from_number(TWTY_INT16, 1));
//   TW_CAPABILITY cap {CAP_FEEDERENABLED, TWON_ONEVALUE, twain::container_block(value)};
#pragma once

#include "platform/twain/twain.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twain {

// The bytes one item of the type takes in a container; 0 for a type outside TWTY_INT8 to
// TWTY_STR255.
std::size_t item_size(TW_UINT16 item_type);

// Items are kept as their bytes in the protocol's layout (item_size of them; numbers low
// byte first). For a range, items holds minimum, maximum, step, default and current.
struct Container {
    TW_UINT16 con_type = TWON_ONEVALUE;
    TW_UINT16 item_type = TWTY_INT16;
    std::vector<std::string> items;
    TW_UINT32 current_index = 0; // enumeration
    TW_UINT32 default_index = 0; // enumeration
};

// The item's bytes for a number (a FIX32 takes the fraction too; other number types are
// cut to their width) or a text (cut to the type's size, NUL-terminated).
std::string item_from_number(TW_UINT16 item_type, double value);
std::string item_from_text(TW_UINT16 item_type, std::string_view text);
// The item read as a number (FIX32 with its fraction, BOOL as 0 or 1; 0 for texts and
// frames), and as a text (the characters before the first NUL).
double item_number(TW_UINT16 item_type, std::string_view item);
std::string item_text(std::string_view item);

Container one_value(TW_UINT16 item_type, std::string item);
// The value a one-value, the current value of an enumeration or a range; the first item
// of an array. Empty when the container has none.
std::string current_item(const Container& container);

// A new movable block holding the container in the protocol's layout; null when it cannot
// be built (an unknown item type, a range of items wider than 4 bytes).
TW_HANDLE container_block(const Container& container);
// The container a block holds, read as the container type says; nullopt when the block is
// too short for what its header claims, the item type is unknown or an index is out of
// range.
std::optional<Container> read_container(TW_UINT16 con_type, TW_HANDLE block);

} // namespace twain
