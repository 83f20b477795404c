// Pen-stroke files: a captured signature as strokes of delta-coded points. The file opens
// with the text line "penstroke(<length>, <resolution>)\n" (the length, in 6 places, counts
// the bytes after the line; the resolution is in points per inch), then a 16-bit stroke
// count and, for each stroke, its start x, start y and number of further points (16 bits
// each, little-endian) and a bit code for each further point's x and y delta, packed from
// the most significant bit on and padded to a whole byte at the stroke's end.
//
// Delta codes: 00 no change; 01s one; 10s + 3 bits: 2..9; 11s + 6 bits: 10..73, s the sign
// (1 minus). A longer move is cut to 73 and the next delta counts from the cut point.
//
//   int strokes = 0;
//   KelStrokeStart(strokes, next_byte);
//   for (int s = 0; s < strokes; ++s) {
//       int x, y, points;
//       if (KelStrokeHeader(x, y, points)) break;
//       while (points-- > 0 && KelStrokePair(x, y) == 0) draw_to(x, y);
//   }
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A point in the tablet's logical units, with the first byte of the tablet packet it came
// from.
struct PenPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t status = 0;
    bool operator==(const PenPoint&) const = default;
};
using PenStroke = std::vector<PenPoint>;

// The largest move one delta code carries.
inline constexpr int pen_delta_limit = 73;

// The bytes of the pen-stroke file of these strokes. Strokes of fewer than two points are
// left out, and the stroke count counts only the strokes written. A count holds 16 bits: a
// stroke of more than 65536 points goes on as a further stroke from its last point
// written, and strokes beyond 65535 are left out.
std::string pen_stroke_file_bytes(const std::vector<PenStroke>& strokes, int resolution);

// Writes the file (created or truncated). false when it cannot be written.
bool write_pen_stroke_file(
    const std::string& path, const std::vector<PenStroke>& strokes, int resolution);

// The next byte of the data (0..255), or -1 at its end.
using StrokeByteReader = std::function<int()>;

// Keeps reader for the calls below and reads the stroke count. 0, or error 230 at the end
// of the data.
ErrorWord KelStrokeStart(int& stroke_count, StrokeByteReader reader);
// Reads the next stroke's start point and number of further points; the start point
// becomes the current point. 0, or error 230.
ErrorWord KelStrokeHeader(int& x, int& y, int& count);
// Decodes the next point's deltas and gives the point. 0, or error 230.
ErrorWord KelStrokePair(int& x, int& y);

// Forgets the reader and the decoding position.
void pen_strokes_reset();
