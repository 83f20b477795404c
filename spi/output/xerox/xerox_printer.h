// The Xerox stream as the emulated printer's Xerox output: the PCL page settings become the
// stream's DJDE settings, filled rectangles become rules, font realisation finds printer
// fonts, text records and rules wait for the page end (so that they follow the page's
// settings and font list), and each page end writes the page to the job's stream.
//
//   set_xerox_output(&xerox_stream_output());   // while the job's stream is open
#pragma once

#include "spi/output/raster/xerox_output.h"

XeroxOutput& xerox_stream_output();
