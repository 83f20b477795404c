// The scanner driver tables that the viewer hands to Taswcf when the display frame is
// created: the driver word 0 (ISIS), then the ISIS, TWAIN and virtual scanner tables.
//
//   TasRegisterPCScan(scanner_driver_functions());
#pragma once

#include "client/lib/taswcf/registries.h"

ScanDriverTable twain_scanner_table();
ScanDriverTable isis_scanner_table();
ScanDriverTable virtual_scanner_table();
PCScanFuncs scanner_driver_functions();
