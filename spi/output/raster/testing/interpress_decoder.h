// Reads an Interpress image as the encoder writes it back into scan lines, checking every
// fixed byte and both length fields on the way. For tests: what the encoder, the Xerox
// stream and the form image cache send is decoded and compared with what went in.
//
//   const DecodedInterpress image = decode_interpress(bytes);
//   ASSERT_TRUE(image.ok()) << image.error;
//   EXPECT_EQ(image.row(0)[0], 0x80);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct DecodedInterpress {
    std::string error; // empty when the image was read whole; else what was wrong, and where
    int lines = 0; // L
    int line_length = 0; // P
    int row_bytes = 0; // P / 8
    int value = 0;
    int resolution = 0;
    std::uint32_t vector_bytes = 0; // length of the pixel vector, as both fields give it
    std::vector<std::uint8_t> pixels; // lines rows of row_bytes, 1 = black
    std::vector<int> modes; // each line's mode: 0 raw, 1 vertical, 2 plain, 3 horizontal
    std::vector<int> payload_nibbles; // each line's nibbles after its mode byte

    bool ok() const { return error.empty(); }
    std::span<const std::uint8_t> row(int line) const
    {
        return std::span(pixels).subspan(
            static_cast<std::size_t>(line) * static_cast<std::size_t>(row_bytes),
            static_cast<std::size_t>(row_bytes));
    }
};

DecodedInterpress decode_interpress(std::span<const std::uint8_t> file);

// The image's pixel-vector nibbles from the first line's mode byte up to (not including) the
// end mark 7 1, as hexadecimal digits: for checking codes by eye. Empty when the image does
// not decode.
std::string interpress_line_nibbles(std::span<const std::uint8_t> file);
