// The Interpress image encoder: writes one bitonal image for Xerox printers from 1-bit scan
// lines. A fixed text header and the size and resolution come first, then a pixel vector in
// which every scan line is coded as a stream of 4-bit codes, each line in the shortest of
// four forms (raw, against the previous line, plain, or against the byte before).
//
// Two outputs: a file of its own (plain-file mode, the cached form images), or 128-byte
// blocks handed to a block writer (Xerox-record mode, the page images inline in the Xerox
// stream, where each block becomes one binary record).
//
//   InterpressImage image;
//   ip_image_open(image, file, 3300, 2550, 8, 300, 0);
//   for (const auto& row : rows) ip_image_row(image, row);
//   ip_image_close(image);
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

// Receives the image's bytes in Xerox-record mode: every full block of 128 bytes, then the
// rest at close; stream is the output given at open. The Xerox stream passes its binary
// record writer.
using InterpressBlockWriter
    = std::function<void(const std::uint8_t* block, std::size_t length, std::FILE* stream)>;

inline constexpr int interpress_block_bytes = 128;
// Offset of the 3-byte length of the pixel vector inside the image.
inline constexpr int interpress_length_offset = 503;

struct InterpressImage {
    InterpressImage() = default;
    InterpressImage(const InterpressImage&) = default;
    InterpressImage& operator=(const InterpressImage&) = default;
    ~InterpressImage(); // an open image stops being the one interpress_row_cb feeds

    std::FILE* output = nullptr;
    int xerox_mode = 0; // 0 plain file, 1 Xerox stream
    InterpressBlockWriter block_writer;
    bool open = false; // false before open, after close and after a refused open

    int lines = 0; // L: scan lines, a multiple of 8
    int line_length = 0; // P: pixels per scan line, a multiple of 8
    int row_bytes = 0; // R = P / 8
    int value = 0;
    int resolution = 0;
    int lines_written = 0;

    std::array<std::uint8_t, interpress_block_bytes> nibble_buffer {};
    int buffered_nibbles = 0;
    std::uint32_t vector_nibbles = 0; // nibbles since the length mark
    long length_position = -1; // output position of the length in plain-file mode
    // Blocks kept until close, so that the length can be filled in without seeking: always
    // in Xerox-record mode, and for plain outputs that cannot tell their position.
    bool hold_blocks = false;
    std::vector<std::uint8_t> held;
    bool write_failed = false;

    int countdown = 0; // vertical-XOR lines still allowed in a row
    std::vector<std::uint8_t> previous;
    std::vector<std::uint8_t> vertical; // line XOR previous line
    std::vector<std::uint8_t> horizontal; // each byte XOR the byte before it
    std::vector<std::uint8_t> best_code; // code of the shortest candidate so far
    std::vector<std::uint8_t> trial_code; // code of the candidate being tried
    std::vector<std::uint8_t> padded; // a line shorter than R, filled up with white
};

// Starts an image of scan_lines lines of line_length pixels, both rounded up to multiples
// of 8, and writes everything up to the first scan line. In Xerox-record mode the block
// writer is required. 0; -1 (with a log line) when the sizes do not fit the image's fields
// (more than 65535 lines, lines longer than 16384 pixels, a pixel vector that could pass
// 2^24 - 1 bytes, value or resolution outside 0..65535) or Xerox-record mode has no writer.
int ip_image_open(InterpressImage& image, std::FILE* output, int scan_lines, int line_length,
    int value, int resolution, int xerox_mode, InterpressBlockWriter block_writer = {});

// Codes the next scan line: R bytes, most significant bit first, 1 = black; a shorter line
// is filled up with white, a longer one cut. An empty span is a missing line (coded as a
// white one). Lines beyond the image's count are ignored.
void ip_image_row(InterpressImage& image, std::span<const std::uint8_t> line);

// Codes white lines up to the full count, ends the pixel vector, fills in its length and
// writes the rest of the image. 0; -1 when the image was not open or the output could not
// be written (with a log line).
int ip_image_close(InterpressImage& image);

// Codes a row's nibbles into output (high nibble first). When the code would reach limit
// nibbles (or pass the output's room) it returns 2 * row size + 1 and leaves limit alone;
// otherwise the code's nibble count becomes the new limit and is returned.
int ip_encode_row(std::span<const std::uint8_t> row, std::span<std::uint8_t> output, int& limit);

// The row writer that the page and form-image writers hand to the turning helpers: gives
// the 1-bit row to the image opened last (until it is closed) when the row index is within
// its line count; value is not used. Returns 0.
int interpress_row_cb(int row, int value, std::span<const std::uint8_t> bits);

// Append to the image's nibble buffer, which goes out whenever it holds 128 bytes.
// ip_put_nibbles takes count nibbles packed high nibble first.
void ip_put_nibbles(InterpressImage& image, const std::uint8_t* nibbles, int count);
void ip_put_bytes(InterpressImage& image, const std::uint8_t* bytes, int count);
void ip_put_byte(InterpressImage& image, std::uint8_t byte);
