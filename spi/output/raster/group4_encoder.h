// CCITT Group 4 (two-dimensional, no EOLs) encoding of bilevel rows into one strip, for the
// Group 4 page files. It makes the same coding choices as libtiff's encoder (pass, vertical
// within three dots, else horizontal; runs of 2624 and more as 2560 make-up codes first) and
// ends the strip with EOFB, so the strip decodes to the same dots; it finds the changing
// dots a machine word at a time, which makes it several times faster on text pages.
//
//   Group4Encoder encoder(2550);
//   for (each row) encoder.row(bits);             // (2550 + 7) / 8 bytes, 1 black
//   const std::vector<std::uint8_t>& strip = encoder.finish(true);  // bits in LSB-first order
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class Group4Encoder {
public:
    explicit Group4Encoder(int width);

    // One row of width dots, most significant bit first (1 black); a shorter span reads
    // white past its end, bits past the width are ignored.
    void row(std::span<const std::uint8_t> bits);
    // Ends the strip with EOFB and pads it to a byte. With lsb_first every byte's bits are
    // reversed (TIFF FillOrder 2). The strip stays valid until the encoder goes.
    const std::vector<std::uint8_t>& finish(bool lsb_first);

private:
    void put(std::uint32_t code, int length);
    void put_span(std::uint32_t span, bool black);

    std::uint32_t width_;
    std::size_t bytes_;
    // The row being coded and the reference row, each with eight zero bytes after it so
    // that whole words can be read past the end.
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> reference_;
    std::vector<std::uint8_t> out_;
    std::uint64_t pending_ = 0; // bits not yet in out_, the first in the most significant bit
    int pending_bits_ = 0;
};
