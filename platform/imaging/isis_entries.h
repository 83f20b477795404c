// The entries of the kit's scanning module "pixdfltn", which programs find by name at run
// time, and their types. Statuses as every kit call's; the window is the caller's.
//
//   auto load = reinterpret_cast<imaging::PixDrvLoadEntry>(dlsym(module, "PixDrvLoad"));
#pragma once

#include "platform/imaging/filters.h"

#include <cstdint>

namespace imaging {

// The longest driver name PixDrvGetScanName writes, with its terminating zero.
inline constexpr std::size_t isis_driver_name_bytes = 128;

// The kit's current driver name into name (isis_driver_name_bytes).
using PixDrvGetScanNameEntry = KitStatus (*)(void* window, char* name);
// The kit's chooser: 0 when the user chose a driver (now the current one), 1 when cancelled.
using PixDrvSetScanNameEntry = KitStatus (*)(void* window);
using PixDrvLoadEntry = KitStatus (*)(void* window, const char* name, FilterRecord* record, int flags);
// With a name: readies the loaded driver. Without: page becomes the sink record's target.
using PixDrvInitializeEntry = KitStatus (*)(const FilterRecord* record, const char* name, KitPage* page);
using PixDrvUnloadEntry = KitStatus (*)(FilterRecord* record);
using PixDrvLoadInitPipeEntry = KitStatus (*)(void* window, const char* pipe, FilterRecord* record, int flags);
// tags: a count and that many (tag, value) pairs; pipe holds isis_pipe_text_bytes.
using PixAutoPipeIsisEntry = KitStatus (*)(const FilterRecord* driver, const std::int32_t* tags, char* pipe);
// work: a buffer of size bytes (at least the kit's work buffer).
using PixRunZoneEntry = KitStatus (*)(const FilterRecord* driver, char* work, int size);
using PixDrvUnloadPipeEntry = KitStatus (*)(FilterRecord* record);

} // namespace imaging
