// Mount counters of an optical volume: a text field of the volume record that holds the month
// and year of its last update and twelve monthly mount counts, newest first:
// "month/year c0 c1 ... c11".
//
//   std::string field = KelUpdateMountCount(volume_record, 1);   // one more mount this month
#pragma once

#include <span>
#include <string>

// Where the field lies in the volume record, and its width (69 characters and a NUL).
inline constexpr std::size_t mount_count_offset = 152;
inline constexpr std::size_t mount_count_width = 70;

// Brings the counters to the current month (older counts move along by the months elapsed,
// back again when the clock went back by up to ten months, all cleared for a larger jump),
// adds mounts to this month's count and writes the field back. Returns the field; a record
// too short to hold it is left alone and gives an empty text.
std::string KelUpdateMountCount(std::span<char> record, int mounts);
