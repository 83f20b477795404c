// The imaging kit in one include: our own stand-in for the kit the page viewer decodes,
// scales, paints and writes page images with, over libtiff, libjpeg and the drawing layer.
// It reads bilevel (Group 3, Group 4, PackBits, uncompressed; either photometric and fill
// order; stripped or tiled), grey, palette and colour TIFF pages and JPEG pages; it writes
// TIFF (Group 4 for bilevel pages, PackBits or the asked compression for others) and JFIF.
//
//   imaging::kit_startup();  imaging::kit_startup_level(1);  imaging::kit_view_open();
//   imaging::FilterRecord reader {}, sink {};
//   imaging::kit_load_filter("F_PIXIF", reader);  imaging::kit_load_filter("PIXMISIS", sink);
//   auto page = imaging::kit_page_create();
//   imaging::kit_set_input(reader, ",/tmp/scan.tif");  imaging::kit_set_target(sink, page.get());
//   imaging::filter_message(reader, imaging::kit_message_link, 0, &sink);
//   imaging::kit_run(reader, work);
#pragma once

#include "platform/imaging/filters.h"
#include "platform/imaging/kit_page.h"
#include "platform/imaging/kit_status.h"
#include "platform/imaging/paint.h"
#include "platform/imaging/print.h"
#include "platform/imaging/raster.h"
