// The zone list: texts of recognised or extracted page zones, collected zone by zone and
// written as one text file in which zones stand below one another or, when stored with the
// kind "ER", side by side in columns with the zone before them. One list per process; zone 0
// starts a new one.
//
//   KelZoneStore(0, "EB", "Invoice 4711");
//   KelZoneStore(1, "ER", "Total\n 12.50");     // beside zone 0
//   KelZoneWrite(path, 4 | 8 | ('|' << 8));      // padded columns separated by '|'
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>
#include <string_view>

// Stores the lines of text for a zone (0-49) of the kind "ER" (beside the zone before) or
// any other kind (below). Zone 0, and any number below it, first empties the list. 0, or
// error 1 for a zone outside 0-49, or 59 when memory runs out (lines stored before stay).
ErrorWord KelZoneStore(int zone, std::string_view kind, std::string_view text);

// Writes the list to path (rows ended by CR LF) and empties it. Flag 4 pads every line to
// its zone's width; flag 8 puts the character in bits 8-15 between columns. 0, or error 3
// with the path when the file cannot be created or written (the list is then kept).
ErrorWord KelZoneWrite(const std::string& path, std::uint16_t flags);

// Empties the list and its group counter.
void zone_list_reset();
