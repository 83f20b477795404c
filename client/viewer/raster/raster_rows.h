// How the raster routines meet their callers: source rows are asked for one at a time in
// increasing order without gaps, result rows are handed over one at a time in increasing
// order 0, 1, 2 ... . A bilevel row of w pixels is (w + 7) / 8 bytes of packed bits, most
// significant bit first, 1 = black; a grey row is one byte per pixel, 0 = black.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

// Fills the buffer (its size is the row's byte count) with the given source row.
using RowReader = std::function<void(int row, std::span<std::uint8_t> buffer)>;
// Receives one finished result row.
using RowWriter = std::function<void(int row, std::span<const std::uint8_t> buffer)>;
// As RowWriter; a negative answer stops the routine that calls it.
using StoppingRowWriter = std::function<int(int row, std::span<const std::uint8_t> buffer)>;
