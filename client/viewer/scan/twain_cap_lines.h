// The capability lines of the TWAIN settings file: one line a saved capability, its key the
// capability number in decimal, its value the item type and the current value of a one-value
// container:
//   item types 0 to 7 (INT8 ... FIX32)   "type,item"   the item's 32 bits as one number
//   item type 8 (FRAME)                  "8,left,top,right,bottom"
//   item types 9 to 12 (STR32 ... STR255) "type,text"
//   any other item type                  an empty value
// The lines are read and written with the platform's own settings calls: a settings file
// named by a bare name is the file of that name in the folder standing for the Windows
// directory.
//
//   twain_write_cap_line("trelm.ini", "Fast_Scan_3", ICAP_PIXELTYPE, *twain_cap_line_value(cap));
//   TW_HANDLE container = twain_cap_line_container(twain_read_cap_line("trelm.ini", "Fast_Scan_3", 257));
#pragma once

#include "platform/twain/twain.h"

#include <optional>
#include <string>
#include <string_view>

// The size of the one-value container a line is loaded into: 6 bytes and the item type's
// size (7, 8, 10, 7, 8, 10, 8, 10, 22, 40, 72, 136 and 262 bytes for item types 0 to 12).
std::size_t twain_cap_line_container_size(TW_UINT16 item_type);

// The value of the line for a capability's current value; nullopt when the container is not
// a one-value (no line is written) or the block is too short for its item.
std::optional<std::string> twain_cap_line_value(TW_UINT16 con_type, TW_HANDLE container);

// A new one-value container (a movable block of twain_cap_line_container_size bytes) for the
// value of a line; null when the line is skipped: an item type outside 0 to 12 or a number
// that does not parse. Texts are cut to the container's item size.
TW_HANDLE twain_cap_line_container(std::string_view value);

// The platform's settings calls on the capability's key (the number in decimal). Reading
// takes at most 260 characters; nullopt when the key is absent.
std::optional<std::string> twain_read_cap_line(const std::string& file, const std::string& section, TW_UINT16 cap);
bool twain_write_cap_line(const std::string& file, const std::string& section, TW_UINT16 cap, const std::string& value);
