/*
 * Converts device-independent bitmaps built in memory to TIFF files and reads them back through
 * libtiff, comparing tags and pixels with the source. A computed pattern supplies the pixels, so
 * the same function that fills a bitmap also tells what each pixel read back should be. The tests
 * cover each accepted depth, both orders of a two-entry colour table, and damaged blocks that must
 * be refused without leaving a file. The bitmap rows are filled through a callback, and files go
 * to a temporary folder.
 */
#include "client/viewer/scan/twain_tiff.h"

#include "platform/twain/dib.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <memory>

namespace {

// A pixel value of the test pattern: every row and column differs from its neighbours.
unsigned pattern(int x, int row, int bits)
{
    // For x 5 in row 2 the sum is 35 + 26 + 1 = 62, which is 14 at 4 bits and 0 at 1 bit. The x /
    // 3 term keeps the columns from repeating in a plain cycle.
    const unsigned value = static_cast<unsigned>(x * 7 + row * 13 + (x / 3));
    return bits == 24 ? value % 256 : value % (1u << bits);
}

std::vector<std::byte> pattern_dib(int width, int height, int bits, std::int32_t ppm)
{
    // The callback packs one row. Its 1-bit and 4-bit branches combine pixels with |=, so they
    // count on bytes that start at zero.
    return twain::make_dib({width, height, bits, ppm, ppm}, [&](int row, std::span<std::byte> bytes) {
        for (int x = 0; x < width; ++x) {
            const unsigned v = pattern(x, row, bits);
            // The byte that holds the pixel, or its first byte at 24 bits. Pixel 10 at 1 bit is in
            // byte 1 at bit 5, pixel 5 at 4 bits in the low half of byte 2, and pixel 2 at 24 bits
            // starts at byte 6.
            const auto at = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits) / 8;
            if (bits == 1)
                bytes[at] |= std::byte(v << (7 - x % 8));
            else if (bits == 4)
                bytes[at] |= std::byte(x % 2 ? v : v << 4);
            else if (bits == 8)
                bytes[at] = std::byte(v);
            else {
                // The three components are derived differently from v, so a change in their order
                // shows. For v = 10 they are 10, 95 and 245.
                bytes[at] = std::byte(v); // blue
                bytes[at + 1] = std::byte(v ^ 0x55); // green
                bytes[at + 2] = std::byte(255 - v); // red
            }
        }
    });
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// T must be the exact type libtiff stores for the tag, since the call can't check it. An absent
// tag gives a zero or null value, which then fails the comparison.
template <class T> T field(TIFF* tiff, ttag_t tag)
{
    T value {};
    TIFFGetField(tiff, tag, &value);
    return value;
}

struct Conversion {
    const char* what;
    int width;
    int bits;
    std::int32_t pixels_per_metre;
    // Bytes of a bitmap row, padded to a multiple of four.
    std::size_t dib_row_bytes;
    float dpi;
    std::uint16_t photometric;
    std::uint16_t compression;
    std::uint16_t samples;
};

TEST(TwainDibToTiff, PagesComeOutAsTheirKindOfTiffAndReadBack)
{
    // 2480 pixels of 1 bit are 310 bytes, padded to 312; 21 pixels of 24 bits are 63, padded to
    // 64. The resolutions are whole numbers per metre: 11811 x 0.0254 is 299.9994, and the page
    // must say exactly 300, so the conversion has to round.
    const Conversion cases[] = {
        {"bilevel A4 width at 300 dpi", 2480, 1, 11811, 312, 300, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1},
        {"4 bit at 200 dpi", 1700, 4, 7874, 852, 200, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1},
        {"4 bit of odd width keeps its last column", 5, 4, 3937, 4, 100, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1},
        {"8 bit grey", 33, 8, 3937, 36, 100, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1},
        {"24 bit", 21, 24, 11811, 64, 300, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 3},
    };
    TempDir dir;
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int height = 6;
        EXPECT_EQ(twain::dib_row_bytes(c.width, c.bits), c.dib_row_bytes);
        const auto dib = pattern_dib(c.width, height, c.bits, c.pixels_per_metre);
        const std::string path = dir.str("page.tif");
        ASSERT_TRUE(twain_dib_to_tiff(path, dib));

        // The handle closes at the end of each pass, before the next case writes the same path
        // again.
        TiffFile tiff(TIFFOpen(path.c_str(), "r"));
        ASSERT_TRUE(tiff);
        TIFF* in = tiff.get();
        EXPECT_EQ(field<std::uint32_t>(in, TIFFTAG_IMAGEWIDTH), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(field<std::uint32_t>(in, TIFFTAG_IMAGELENGTH), static_cast<std::uint32_t>(height));
        EXPECT_EQ(field<std::uint16_t>(in, TIFFTAG_PHOTOMETRIC), c.photometric);
        EXPECT_EQ(field<std::uint16_t>(in, TIFFTAG_COMPRESSION), c.compression);
        EXPECT_EQ(field<std::uint16_t>(in, TIFFTAG_SAMPLESPERPIXEL), c.samples);
        EXPECT_EQ(field<std::uint16_t>(in, TIFFTAG_BITSPERSAMPLE), c.bits > 8 ? 8 : c.bits);
        EXPECT_EQ(field<float>(in, TIFFTAG_XRESOLUTION), c.dpi);
        EXPECT_EQ(field<float>(in, TIFFTAG_YRESOLUTION), c.dpi);
        EXPECT_EQ(field<std::uint16_t>(in, TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
        EXPECT_STREQ(field<const char*>(in, TIFFTAG_SOFTWARE), twain_tiff_software);
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            ASSERT_TRUE(TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue));
            // The last palette entry: 15 at 4 bits, 255 at 8 bits.
            const std::size_t last = (1u << c.bits) - 1;
            EXPECT_EQ(red[0], 0);
            EXPECT_EQ(red[last], 65535) << "the DIB's grey table, entry for entry";
            // Palette levels are 8-bit values widened to 16 bits by 257, so that 255 becomes
            // 65535. Entry 1 is 17 x 257 = 4369 at 4 bits and 257 at 8 bits.
            EXPECT_EQ(blue[1], 255 / last * 257);
        }

        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(in)));
        // Mismatches are counted and checked once per page, so a wrong conversion gives one
        // failure and not one for each pixel.
        int wrong = 0;
        for (int row = 0; row < height; ++row) {
            ASSERT_EQ(TIFFReadScanline(in, line.data(), static_cast<std::uint32_t>(row), 0), 1);
            for (int x = 0; x < c.width; ++x) {
                const unsigned want = pattern(x, row, c.bits);
                const auto at = static_cast<std::size_t>(x) * static_cast<std::size_t>(c.bits) / 8;
                unsigned got = 0;
                if (c.bits == 1)
                    got = ((line[at] >> (7 - x % 8)) & 1) ^ 1; // inverted: the TIFF's 1 is black
                else if (c.bits == 4)
                    got = x % 2 ? line[at] & 15 : line[at] >> 4;
                else if (c.bits == 8)
                    got = line[at];
                else {
                    got = line[at + 2]; // the DIB's blue comes last
                    // The first byte of the TIFF pixel is red, which the pattern made as 255 - v.
                    wrong += line[at] != 255 - want;
                }
                wrong += got != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "rows top first, at the DIB's row size";
    }
}

TEST(TwainDibToTiff, BilevelPagesKeepBlackWhateverTheColourTableOrder)
{
    struct Table {
        const char* what;
        std::uint8_t first, second; // grey levels of entries 0 and 1
    };
    // The middle greys show that the darker entry counts as black by comparison with the other
    // one, not by being 0.
    const Table tables[] = {
        {"black, white", 0, 255},
        {"white, black", 255, 0},
        {"dark, light", 40, 220},
        {"light, dark", 220, 40},
    };
    TempDir dir;
    constexpr int width = 37, height = 5;
    for (const Table& t : tables) {
        SCOPED_TRACE(t.what);
        auto dib = pattern_dib(width, height, 1, 3937);
        // Rewrites the colour table behind the header. Entries are four bytes each, three colour
        // components and a reserved byte that is left alone, so entry 1 starts four bytes after
        // entry 0.
        for (const auto& [index, grey] : {std::pair {0, t.first}, std::pair {1, t.second}})
            for (int component = 0; component < 3; ++component)
                dib[twain::dib_header_size + static_cast<std::size_t>(index) * 4 + static_cast<std::size_t>(component)]
                    = std::byte(grey);
        const std::uint8_t dark = std::min(t.first, t.second);
        const std::string path = dir.str("page.tif");
        ASSERT_TRUE(twain_dib_to_tiff(path, dib));
        TiffFile tiff(TIFFOpen(path.c_str(), "r"));
        ASSERT_TRUE(tiff);
        ASSERT_EQ(field<std::uint16_t>(tiff.get(), TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff.get())));
        int wrong = 0;
        for (int row = 0; row < height; ++row) {
            ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), static_cast<std::uint32_t>(row), 0), 1);
            for (int x = 0; x < width; ++x) {
                // The pixel's index picks its grey level. With "white, black" a 0 pixel is white
                // and a 1 pixel black, the reverse of the first table, yet black must be a set bit
                // on the page either way.
                const bool source_black = (pattern(x, row, 1) == 0 ? t.first : t.second) == dark;
                const bool page_black = ((line[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1) != 0;
                wrong += source_black != page_black;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TwainDibToTiff, BadBlocksWriteNothing)
{
    // The valid block that the bad ones are made from: 40 bytes of header, 256 colour entries of
    // four bytes and 8 rows of 64 bytes, 1576 in all.
    auto good = pattern_dib(64, 8, 8, 3937);
    auto with_bits = [&](std::uint16_t bits) {
        auto dib = good;
        // The bit count is the 16-bit header field at offset 14. The pixel data stays as it was,
        // so the depth alone makes the block unacceptable.
        std::memcpy(dib.data() + 14, &bits, 2);
        return dib;
    };
    // Changes the width at offset 4 and the height at offset 8 but not the data, so the header
    // claims a size that the block doesn't match.
    auto with_size = [&](std::int32_t width, std::int32_t height) {
        auto dib = good;
        std::memcpy(dib.data() + 4, &width, 4);
        std::memcpy(dib.data() + 8, &height, 4);
        return dib;
    };
    struct Bad {
        const char* what;
        std::vector<std::byte> dib;
    };
    // The cut blocks are each one byte short of a boundary: 39 of 40 header bytes, 1023 of 1024
    // table bytes, and the last pixel byte. Nine rows of 64 need 576 bytes where 512 are present.
    // The huge width times 8 rows passes 32 bits, so a size computed in 32 bits could wrap and
    // seem to fit.
    const Bad cases[] = {
        {"shorter than its header", std::vector<std::byte>(good.begin(), good.begin() + 39)},
        {"shorter than its colour table", std::vector<std::byte>(good.begin(), good.begin() + 40 + 1023)},
        {"one row byte short", std::vector<std::byte>(good.begin(), good.end() - 1)},
        {"16 bits", with_bits(16)},
        {"2 bits", with_bits(2)},
        {"32 bits", with_bits(32)},
        {"no width", with_size(0, 8)},
        {"a negative height", with_size(64, -8)},
        {"more rows than the block holds", with_size(64, 9)},
        {"a width far beyond the block", with_size(0x7fffffff, 8)},
    };
    TempDir dir;
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        EXPECT_FALSE(twain_dib_to_tiff(dir.str("bad.tif"), bad.dib));
        // All cases share one name, so a file left by one of them would show here at once.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.tif"));
    }
    // Here the block is good and the folder is missing, so the failure comes from the output path
    // alone.
    EXPECT_FALSE(twain_dib_to_tiff(dir.str("no/such/folder/page.tif"), good));
}

} // namespace
