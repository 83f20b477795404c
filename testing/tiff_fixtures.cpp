/*
 * Draws repeatable test images, writes them with libtiff and reads results back for comparison.
 * Bilevel pages have one form in memory, 1 for black and zero padding bits; the writer inverts
 * rows for min-is-black files and the reader inverts them back, so pages compare with ==. The
 * layout reader parses the file's bytes itself, without libtiff, to show tags and byte order as
 * stored. Failures to open, read or write an image throw std::runtime_error, and the TIFF handle
 * closes itself on the way out. The log capture swaps the log's stream for a temporary file while
 * it lives.
 */
#include "testing/tiff_fixtures.h"

#include "base/log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

// Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes a row. All pixels
// start white.
Bitmap::Bitmap(int w, int l)
    : width(w)
    , length(l)
    , bits(static_cast<std::size_t>((w + 7) / 8) * static_cast<std::size_t>(l), 0)
{
}

bool Bitmap::black(int x, int y) const
{
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1 under the mask 0x80
    // >> 2 = 0x20. The coordinates are not checked against the page.
    return bits[static_cast<std::size_t>(y * stride() + x / 8)] & (0x80 >> (x % 8));
}

void Bitmap::set(int x, int y, bool on)
{
    auto& byte = bits[static_cast<std::size_t>(y * stride() + x / 8)];
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
    byte = on ? (byte | bit) : (byte & ~bit);
}

// The same sizes and seed give the same page, since unsigned arithmetic wraps in a defined way.
// Width and length must be at least 1, as both are used as divisors below.
Bitmap pattern_bitmap(int width, int length, unsigned seed)
{
    Bitmap bitmap(width, length);
    unsigned state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return state >> 8;
    };
    // A frame on the top and left edges only, so that every turn and mirror differs.
    for (int x = 0; x < width; ++x)
        bitmap.set(x, 0);
    for (int y = 0; y < length; ++y)
        bitmap.set(0, y);
    // The number of blocks grows with the area: 200 by 100 pixels give 20000 / 400 + 3 = 53.
    // Position and size are drawn in separate statements, which fixes the order of the draws.
    for (int block = 0; block < (width * length) / 400 + 3; ++block) {
        const int x0 = static_cast<int>(next() % static_cast<unsigned>(width));
        const int y0 = static_cast<int>(next() % static_cast<unsigned>(length));
        const int w = 1 + static_cast<int>(next() % 12);
        const int h = 1 + static_cast<int>(next() % 5);
        // Blocks that start near the right or bottom edge are cut there, so the padding bits stay
        // zero.
        for (int y = y0; y < std::min(length, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x)
                bitmap.set(x, y);
        }
    }
    return bitmap;
}

namespace {

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// Turns libtiff's null result into an exception, so callers can use the handle without a check.
Tiff open_or_throw(const std::string& path, const char* mode)
{
    Tiff tiff(TIFFOpen(path.c_str(), mode));
    if (!tiff)
        throw std::runtime_error("cannot open " + path);
    return tiff;
}

// Copies one packed row, which leaves the page unchanged when the bits are inverted. Inversion
// also sets the padding bits, which is white in a min-is-black file.
std::vector<std::uint8_t> file_row(const Bitmap& page, int y, bool invert)
{
    std::vector<std::uint8_t> row(
        page.bits.begin() + y * page.stride(), page.bits.begin() + (y + 1) * page.stride());
    if (invert) {
        for (auto& byte : row)
            byte = static_cast<std::uint8_t>(~byte);
    }
    return row;
}

// Zeroes the unused low bits of each row's last byte. Equality compares whole bytes, so leftover
// padding would make equal pictures differ.
void clear_padding(Bitmap& bitmap)
{
    if (bitmap.width % 8 == 0)
        return;
    // For a width of 10, two pixels fall in the last byte: 0xFF << 6, cut to a byte, is 0xC0 and
    // keeps just those two.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bitmap.width % 8));
    for (int y = 0; y < bitmap.length; ++y)
        bitmap.bits[static_cast<std::size_t>(y * bitmap.stride() + bitmap.stride() - 1)] &= mask;
}

} // namespace

void write_bilevel(
    const std::string& path, const std::vector<Bitmap>& pages, const PageOptions& options)
{
    // In a libtiff mode the letter after 'w' sets the byte order: 'b' is big-endian, not binary,
    // and 'l' is little-endian.
    const Tiff tiff = open_or_throw(path, options.big_endian ? "wb" : "wl");
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const Bitmap& page = pages[n];
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.length));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, options.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
            options.min_is_black ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, options.x_resolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, options.y_resolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // This tag takes two values, the page's index from zero and the number of pages.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<int>(n), static_cast<int>(pages.size()));
        if (options.software)
            TIFFSetField(t, TIFFTAG_SOFTWARE, options.software);
        if (options.copyright)
            TIFFSetField(t, TIFFTAG_COPYRIGHT, options.copyright);
        if (options.tiled) {
            // TIFF wants tile sides in multiples of 16. With 64 pixels a tile row is 8 bytes, the
            // figure used in the buffer index below.
            const std::uint32_t tile = 64;
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(t)));
            for (int ty = 0; ty < page.length; ty += static_cast<int>(tile)) {
                for (int tx = 0; tx < page.width; tx += static_cast<int>(tile)) {
                    // The buffer serves every tile, so it is refilled with white first; the part
                    // of an edge tile beyond the page then holds no ink from the tile before.
                    std::fill(buffer.begin(), buffer.end(), options.min_is_black ? 0xFF : 0);
                    for (int y = 0; y < static_cast<int>(tile) && ty + y < page.length; ++y) {
                        const auto row = file_row(page, ty + y, options.min_is_black);
                        // Stops at the end of the page's row. At width 100 the stride is 13, so
                        // the tile at tx = 64 copies bytes 8 to 12 and leaves its last three
                        // white.
                        for (int b = 0;
                             b < static_cast<int>(tile) / 8 && tx / 8 + b < page.stride(); ++b)
                            buffer[static_cast<std::size_t>(y * 8 + b)]
                                = row[static_cast<std::size_t>(tx / 8 + b)];
                    }
                    if (TIFFWriteTile(t, buffer.data(), static_cast<std::uint32_t>(tx),
                            static_cast<std::uint32_t>(ty), 0, 0)
                        < 0)
                        throw std::runtime_error("cannot write tile");
                }
            }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                options.rows_per_strip ? options.rows_per_strip
                                       : static_cast<std::uint32_t>(page.length));
            for (int y = 0; y < page.length; ++y) {
                // A fresh copy for each row, because TIFFWriteScanline takes a pointer to writable
                // data and the page is const.
                auto row = file_row(page, y, options.min_is_black);
                if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
                    throw std::runtime_error("cannot write row");
            }
        }
        // Finishes this page and starts an empty directory, which is why every tag is set again on
        // each turn of the loop.
        if (!TIFFWriteDirectory(t))
            throw std::runtime_error("cannot write directory");
    }
}

Bitmap read_bilevel(const std::string& path, int directory)
{
    const Tiff tiff = open_or_throw(path, "r");
    TIFF* t = tiff.get();
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(directory)))
        throw std::runtime_error("no such directory");
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    // Zero is also the value of min-is-white, so a file without the tag is read without inversion.
    std::uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    Bitmap page(static_cast<int>(width), static_cast<int>(length));
    const auto stride = static_cast<std::size_t>(page.stride());
    // libtiff refuses scanline reads on tiled files, so tiles are fetched whole and their rows
    // copied into place.
    if (TIFFIsTiled(t)) {
        std::uint32_t tile_width = 0;
        std::uint32_t tile_length = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_length);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(t)));
        for (std::uint32_t ty = 0; ty < length; ty += tile_length) {
            for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
                if (TIFFReadTile(t, buffer.data(), tx, ty, 0, 0) < 0)
                    throw std::runtime_error("cannot read tile");
                // Tiles at the right and bottom edges reach past the page; both loops stop at its
                // last row and last byte.
                for (std::uint32_t y = 0; y < tile_length && ty + y < length; ++y) {
                    for (std::uint32_t b = 0; b < tile_width / 8 && tx / 8 + b < stride; ++b)
                        page.bits[(ty + y) * stride + tx / 8 + b]
                            = buffer[y * (tile_width / 8) + b];
                }
            }
        }
    } else {
        for (std::uint32_t y = 0; y < length; ++y) {
            if (TIFFReadScanline(t, page.bits.data() + y * stride, y, 0) < 0)
                throw std::runtime_error("cannot read row");
        }
    }
    // This must come before the padding is cleared, since inverting turns zero padding bits into
    // ones.
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        for (auto& byte : page.bits)
            byte = static_cast<std::uint8_t>(~byte);
    }
    clear_padding(page);
    return page;
}

// Each channel follows its own formula, cut to a byte, so swapped channels or axes show. At x =
// 40, y = 3 the pixel is 283 - 256 = 27, then 39, then 40 ^ 3 = 43.
ColorImage pattern_color(int width, int length)
{
    ColorImage image {
        width, length, std::vector<std::uint8_t>(static_cast<std::size_t>(width * length * 3))};
    for (int y = 0; y < length; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.rgb.data() + (y * width + x) * 3;
            pixel[0] = static_cast<std::uint8_t>(x * 7 + y);
            pixel[1] = static_cast<std::uint8_t>(y * 13);
            pixel[2] = static_cast<std::uint8_t>(x ^ y);
        }
    }
    return image;
}

void write_color(const std::string& path, const ColorImage& image, std::uint16_t compression)
{
    const Tiff tiff = open_or_throw(path, "w");
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.length));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Red, green and blue stay together, so one scanline holds width * 3 bytes, as the row buffer
    // does.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The two resolutions differ, so a copy or turn that exchanges them can be noticed.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 75.0f);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.length));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * 3));
    for (int y = 0; y < image.length; ++y) {
        std::copy_n(image.rgb.begin() + y * image.width * 3, row.size(), row.begin());
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw std::runtime_error("cannot write row");
    }
}

// Reads the first directory by scanlines straight into the image, so the file must be stripped,
// 8-bit RGB with its channels interleaved.
ColorImage read_color(const std::string& path)
{
    const Tiff tiff = open_or_throw(path, "r");
    TIFF* t = tiff.get();
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    ColorImage image {static_cast<int>(width), static_cast<int>(length),
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * length * 3)};
    for (std::uint32_t y = 0; y < length; ++y) {
        if (TIFFReadScanline(t, image.rgb.data() + y * width * 3, y, 0) < 0)
            throw std::runtime_error("cannot read row");
    }
    return image;
}

// Walks the directory chain of a classic TIFF, with 4-byte offsets, and lists the tags in the
// order they are stored. A file that cannot be opened yields no bytes and fails the size check.
FileLayout file_layout(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes {
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 8)
        throw std::runtime_error("not a TIFF file");
    FileLayout layout;
    layout.big_endian = bytes[0] == 'M';
    // Builds a number from its most significant byte down, which is the last byte in a
    // little-endian file: the bytes 01 02 give 0x0102 in big-endian order and 0x0201 in
    // little-endian.
    auto number = [&](std::size_t at, int size) {
        if (at + static_cast<std::size_t>(size) > bytes.size())
            throw std::runtime_error("truncated TIFF file");
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint32_t byte
                = bytes[at + static_cast<std::size_t>(layout.big_endian ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    };
    std::uint32_t offset = number(4, 4);
    // An offset of zero ends the chain; the limit of 1000 ends one that loops back on itself.
    while (offset != 0 && layout.directories.size() < 1000) {
        FileDirectory directory;
        // A directory is a 2-byte count, entries of 12 bytes that begin with the tag, and the next
        // directory's offset. With 3 entries at offset 8, the tags are at 10, 22 and 34 and the
        // next offset at 46.
        const std::uint32_t count = number(offset, 2);
        for (std::uint32_t i = 0; i < count; ++i)
            directory.tags.push_back(static_cast<std::uint16_t>(number(offset + 2 + i * 12, 2)));
        layout.directories.push_back(directory);
        offset = number(offset + 2 + count * 12, 4);
    }
    return layout;
}

std::vector<std::vector<std::uint8_t>> raw_chunks(const std::string& path, int directory)
{
    const Tiff tiff = open_or_throw(path, "r");
    TIFF* t = tiff.get();
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(directory)))
        throw std::runtime_error("no such directory");
    const bool tiled = TIFFIsTiled(t);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The stored byte count is the compressed size, and this call takes strip and tile indexes
        // alike.
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(TIFFGetStrileByteCount(t, i)));
        const auto size = static_cast<tmsize_t>(chunk.size());
        if ((tiled ? TIFFReadRawTile(t, i, chunk.data(), size)
                   : TIFFReadRawStrip(t, i, chunk.data(), size))
            != size)
            throw std::runtime_error("cannot read raw data");
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Looks at the first directory; a tag that is absent leaves its value at 0.
Resolution resolution_of(const std::string& path)
{
    const Tiff tiff = open_or_throw(path, "r");
    Resolution resolution;
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &resolution.x);
    TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &resolution.y);
    return resolution;
}

// The file must be opened before the redirect, which holds because file_ is declared before
// previous_. The stream that was in use is kept for the destructor.
LogCapture::LogCapture()
    : file_(std::tmpfile())
    , previous_(zun_logerr_redirect(file_))
{
}

LogCapture::~LogCapture()
{
    // The log gets its former stream back before the file is closed, so it is not left with a
    // closed one.
    zun_logerr_redirect(previous_);
    if (file_)
        std::fclose(file_);
}

std::string LogCapture::text() const
{
    if (!file_)
        return {};
    // Text still in the stream's buffer is pushed out before reading from the start.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
        text.append(buffer, got);
    // Back to the end, so that later log lines are appended and a second call returns the old text
    // as well as the new.
    std::fseek(file_, 0, SEEK_END);
    return text;
}
