// Pictures of COLD forms made for the drawing back end: X bitmaps become monochrome bitmaps
// (scaled to the zoom and turned by quarter turns while they are read, one row at a time),
// PNG pictures are read, shrunk with the Hermite filter when they must shrink, and drawn
// into the device context as 24-bit device-independent bitmaps.
//
//   HBITMAP logo = xbm_bitmap_create('B', path, 300, 100, 0, width, height);
//   BitBlt(dc, x, y, image_bitmap_width(), image_bitmap_height(), memory, 0, 0, 0x220326);
//
// Module state (the rows of the last X bitmap, the DIB of the last PNG picture) lives until
// the next picture of its kind or image_buffers_free; one picture at a time, GUI thread.
#pragma once

#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <cstdint>
#include <span>
#include <string_view>

// A monochrome bitmap (the caller's) of the X bitmap at the file's path, or null. kind 'B'
// is the only one; resolution is the picture's (dots per inch); rotation 0, 90, 180 or 270;
// the box (device pixels) serves the fitting zoom modes. Leaves the drawing scale at the
// scale it chose.
win::HBITMAP xbm_bitmap_create(char kind, std::string_view path, double resolution,
    ScaleMode zoom, int rotation, int box_width, int box_height);
// Width and height of the last picture made, X bitmap or PNG.
int image_bitmap_width();
int image_bitmap_height();

// Draws the PNG picture with its top-left corner at (x, y), sized by the zoom (and the box,
// device pixels, for the fitting modes); default_resolution serves a file that states none.
// The unnamed values are not used. Always 0; failures are logged. Leaves the drawing scale
// at the scale it chose.
int TasPngCreate(win::HDC dc, std::string_view path, win::COLORREF, ScaleMode zoom, int,
    int box_width, int box_height, int, int x, int y, double default_resolution);

// Frees the rows of the last X bitmap and the DIB of the last PNG picture; 1.
int image_buffers_free();

// What the last pictures left behind, for inspection: the X bitmap's rows (rowbytes each)
// and the header of the PNG picture's DIB.
std::span<const std::uint8_t> xbm_bitmap_rows();
int xbm_bitmap_row_bytes();
const win::BITMAPINFOHEADER& png_dib_header();
