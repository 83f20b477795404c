// The scanner driver tables that the viewer hands to Taswcf when the display frame is
// created: the driver word 0 (ISIS), then the ISIS, TWAIN and virtual scanner tables. The
// ISIS and TWAIN tables are empty until those drivers exist.
//
//   TasRegisterPCScan(scanner_driver_functions());
#pragma once

#include "client/lib/taswcf/registries.h"

ScanDriverTable virtual_scanner_table();
PCScanFuncs scanner_driver_functions();
