// Scaling of bilevel and 8-bit grey images row by row, holding only a few rows. Rows and
// columns that a reduction drops are merged: with OR for bilevel images, so that black wins
// and thin lines survive, and by repeated halving for grey images. Enlarging repeats rows
// and pixels.
//
//   zoom_line(5100, 6600, 593, 768, read_source_row, show_row);
#pragma once

#include "client/viewer/raster/raster_rows.h"

// Scales a bilevel image of sw x sh pixels to tw x th. With tw or th 0 every source row is
// passed through unchanged. 1 done, 0 out of memory.
int zoom_line(int sw, int sh, int tw, int th, const RowReader& read, const RowWriter& write);

// Scales the sw x sh grey image that starts x_offset bytes into source rows of row_bytes
// bytes, after skip_rows rows that are read and dropped, to tw x th. 1 done, 0 out of
// memory.
int zoom_gray(int row_bytes, int x_offset, int skip_rows, int sw, int sh, int tw, int th,
    const RowReader& read, const RowWriter& write);

// zoom_gray over whole rows: row bytes = sw, no offset, no rows skipped.
int zoom_gray_whole(int sw, int sh, int tw, int th, const RowReader& read, const RowWriter& write);
