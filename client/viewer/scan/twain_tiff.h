// A page that a TWAIN source handed over as a DIB (a 40-byte BITMAPINFOHEADER, the colour
// table, the rows bottom row first, each padded to 32 bits) written as a one-page TIFF file:
// bilevel pages as min-is-white Group 4, their bits inverted when the colour table has black
// at index 0 (the usual table) and copied when it has its lighter colour first,
// 4- and 8-bit pages as palette pages with PackBits and the DIB's colour table as their
// ColorMap, 24-bit pages as RGB with PackBits. Rows are written top row first, and the
// resolution is the DIB's pixels per metre in dots per inch.
//
//   const auto* dib = static_cast<const std::byte*>(sys::GlobalLock(block));
//   bool written = twain_dib_to_tiff(path, {dib, sys::GlobalSize(block)});
#pragma once

#include <cstddef>
#include <span>
#include <string>

// The text of the Software tag of scanned pages.
inline constexpr const char* twain_tiff_software = "Kelora";

// False, with nothing written, when the block is not a DIB this writer takes: shorter than
// its header and colour table, a width or height below 1, rows that do not fit the block,
// or a bit count other than 1, 4, 8 and 24. False too when the file cannot be written.
bool twain_dib_to_tiff(const std::string& path, std::span<const std::byte> dib);
