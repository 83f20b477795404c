// Clipping, rotation and page information of the TIFF operations.
#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "client/viewer/raster/bitonal_rotate.h"
#include "client/viewer/raster/tiff_file.h"
#include "client/viewer/raster/tiff_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

// Cuts a rectangle out of a TIFF page, turns a page by multiples of 90 degrees and reports page
// size, resolution and sample layout. The clip and rotate operations read the tags into
// PageFields, refuse pages too big for memory, then pull rows in increasing order through
// PageRows, which hides whether the page is stored in strips or tiles. Bilevel rows are brought to
// min-is-white on the way in, so a 0 bit means white from there to the Group 4 output.
// TiffClipRotate chains clip and rotation through a temporary file. The operations return 1 for
// success and 0 for failure.
constexpr std::uint16_t min_is_black = PHOTOMETRIC_MINISBLACK;

// The zeros matter: TIFFGetField leaves its target untouched when a tag is absent. A page without
// resolution tags therefore has 0 dots per inch, which TiffClip refuses because its clip comes out
// 0 pixels wide, and one without a photometric tag counts as min-is-white, whose value is 0.
struct PageFields {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    float x_resolution = 0;
    float y_resolution = 0;
    std::uint16_t photometric = 0;
};

// TIFFGetField is variadic and writes through the pointer it gets, so the field types must match
// the tags exactly: 32-bit sizes, float resolutions, 16-bit photometric. The compiler will not
// catch a mismatch.
PageFields read_page_fields(TIFF* tiff)
{
    PageFields page;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.y_resolution);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.x_resolution);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
    return page;
}

std::size_t tiff_clip_rotate_bilevel_bytes(std::uint64_t pixels)
{
    // Rounds up to whole bytes: 1700 pixels give 1707 / 8 = 213 bytes, the last one holding only 4
    // pixels in its high bits.
    return static_cast<std::size_t>((pixels + 7) / 8);
}

// The tags of every bilevel page these operations write, and no others.
void set_group4_tags(
    TIFF* tiff, std::uint32_t width, std::uint32_t length, float x_resolution, float y_resolution)
{
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x_resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y_resolution);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    // The whole page becomes one strip, so the rows have to be written from 0 upward without gaps;
    // the fax encoder codes each row against the one before it.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    // Must agree with RowBits::min_is_white, which the bilevel readers ask for; changing one
    // without the other would write negatives.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// libtiff takes rows to write through a non-const pointer; the fax and raw writers only
// read them.
int write_row(TIFF* tiff, std::span<const std::uint8_t> row, std::uint32_t index)
{
    return TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(row.data()), index, 0);
}

// Rows of a page in increasing order, from strips or from tiles; a bilevel page is turned to
// min-is-white when it is min-is-black.
enum class RowBits { as_stored, min_is_white };

// Strip rows come straight from TIFFReadScanline, tile rows from a buffer holding one band of
// tiles. Callers have to ask for rows in increasing order without skipping, since compressed
// strips such as fax data cannot be entered at an arbitrary row. The handle is borrowed and must
// stay open, on the same page, as long as this object is used.
class PageRows {
public:
    // Expects page_can_be_held to have passed: the scanline size is taken here without a check and
    // later sizes the buffers.
    PageRows(TIFF* tiff, const PageFields& page, RowBits bits)
        : tiff_(tiff)
        , invert_(bits == RowBits::min_is_white && page.photometric == min_is_black)
        , scanline_(static_cast<std::size_t>(TIFFScanlineSize64(tiff)))
        , length_(page.length)
    {
    }

    // Reads the row into `out` (at most a scanline of it). False when libtiff fails or the
    // tiles cannot be held.
    bool read(std::uint32_t index, std::span<std::uint8_t> out)
    {
        // A longer `out` keeps its old bytes past the scanline, and a shorter one gets just the
        // start of the row.
        const std::size_t bytes = std::min(out.size(), scanline_);
        if (TIFFIsTiled(tiff_)) {
            const std::uint8_t* row = tiled_row(index);
            if (!row)
                return false;
            std::memcpy(out.data(), row, bytes);
        } else if (out.size() >= scanline_) {
            if (TIFFReadScanline(tiff_, out.data(), index, 0) < 0)
                return false;
        } else {
            // TIFFReadScanline writes a full scanline whatever the caller has room for, so a short
            // `out` is served through row_ instead of being overrun.
            row_.resize(scanline_);
            if (TIFFReadScanline(tiff_, row_.data(), index, 0) < 0)
                return false;
            std::memcpy(out.data(), row_.data(), bytes);
        }
        // The padding bits behind the last pixel flip to 1 as well, so users of the row must stop
        // at the page width, as the pixel count given to copy_pixels does.
        if (invert_) {
            for (std::size_t i = 0; i < bytes; ++i)
                out[i] ^= 0xFF;
        }
        return true;
    }

private:
    // Decodes the band of tiles that holds the row, once per band.
    const std::uint8_t* tiled_row(std::uint32_t index)
    {
        std::uint32_t tile_width = 0;
        std::uint32_t tile_length = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tile_length);
        const std::uint64_t tile_row_bytes = TIFFTileRowSize64(tiff_);
        const std::uint64_t tile_bytes = TIFFTileSize64(tiff_);
        // These tests protect the arithmetic below: a tile length of 0 would divide by zero, a
        // tile row of 0 bytes would never advance the loop, and an index past the page would make
        // the unsigned row count wrap around.
        if (tile_width == 0 || tile_length == 0 || tile_row_bytes == 0 || tile_bytes == 0
            || tile_bytes > largest_page_bytes || index >= length_)
            return nullptr;
        // With tiles 256 rows long, row 600 lies in band 2, which starts at row 512; on a page of
        // 700 rows that band keeps min(256, 700 - 512) = 188 rows.
        const std::uint32_t band = index / tile_length;
        if (!band_ready_ || band != band_) {
            // Cleared before decoding and set again at the end, so a tile that fails midway cannot
            // leave a half-filled band that a later call takes for complete.
            band_ready_ = false;
            // Only the rows of the band that lie on the page are kept.
            const std::uint32_t rows = std::min(tile_length, length_ - band * tile_length);
            band_rows_.assign(static_cast<std::size_t>(rows) * scanline_, 0);
            tile_.resize(static_cast<std::size_t>(tile_bytes));
            std::uint32_t column = 0;
            // Walks the tiles from left to right, `offset` counting bytes in the page row and
            // `column` the matching pixels for libtiff. For a 213-byte scanline and 32-byte tile
            // rows it reads seven tiles, at offsets 0 to 192.
            for (std::uint64_t offset = 0; offset < scanline_; offset += tile_row_bytes) {
                if (TIFFReadTile(tiff_, tile_.data(), column, band * tile_length, 0, 0) < 0)
                    return nullptr;
                // The last tile usually sticks out over the right edge; in the example above only
                // 213 - 192 = 21 bytes of its rows are copied, which keeps the copy inside the
                // band's row.
                const std::size_t bytes
                    = static_cast<std::size_t>(std::min(tile_row_bytes, scanline_ - offset));
                for (std::uint32_t i = 0; i < rows; ++i) {
                    std::memcpy(band_rows_.data() + i * scanline_ + offset,
                        tile_.data() + i * tile_row_bytes, bytes);
                }
                column += tile_width;
            }
            band_ = band;
            band_ready_ = true;
        }
        // Points into band_rows_, so it holds only until a row of another band is asked for; read
        // copies it out at once.
        return band_rows_.data() + static_cast<std::size_t>(index % tile_length) * scanline_;
    }

    TIFF* tiff_;
    // Set only when the caller wants min-is-white and the page is min-is-black; colour rows are
    // read as_stored and stay as they are.
    bool invert_;
    std::size_t scanline_;
    std::uint32_t length_;
    // Holds a full scanline for callers whose buffer is shorter.
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> tile_;
    // The page rows of the current band, scanline_ bytes each, with the tiles already joined side
    // by side.
    std::vector<std::uint8_t> band_rows_;
    // Means nothing until band_ready_ is true; without that flag the initial 0 would pass for a
    // decoded first band.
    std::uint32_t band_ = 0;
    bool band_ready_ = false;
};

// True when the page has rows that libtiff can size and that, at `row_bytes` or libtiff's
// scanline size a row, fit in memory.
bool page_can_be_held(TIFF* tiff, const PageFields& page, std::uint64_t row_bytes)
{
    // The larger row size counts because both kinds of row get buffered: scanlines in PageRows,
    // packed rows in the rotations. page_fits_memory also limits width and length to INT_MAX,
    // which the casts to int in TiffRotate and TiffInfo's callers' int sizes are matched to.
    const std::uint64_t scanline = TIFFScanlineSize64(tiff);
    return page.width > 0 && scanline > 0
        && page_fits_memory(page.width, page.length, std::max(scanline, row_bytes));
}

// Inches times dots per inch, truncated toward zero; false when that is no int.
bool to_pixels(double resolution, double inches, std::int64_t& pixels)
{
    // 204 dots per inch times 1.3 inches is 265.2 and gives 265; -0.6 inches is -122.4 and gives
    // -122. The range is tested while the value is still a double, because converting one that
    // does not fit is undefined.
    const double value = std::trunc(static_cast<double>(resolution) * inches);
    if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    pixels = static_cast<std::int64_t>(value);
    return true;
}

// ORs `count` pixels of `from`, starting at pixel `from_first`, into `to` from pixel
// `to_first` on.
void copy_pixels(const std::vector<std::uint8_t>& from, std::int64_t from_first,
    std::vector<std::uint8_t>& to, std::int64_t to_first, std::int64_t count)
{
    // Slow path for bytes at the ends of the run. It tests each pixel against the run itself,
    // before indexing, so positions in front of the row are never read and bits outside the run
    // come back 0.
    auto gather = [&](std::int64_t first) -> std::uint8_t {
        // Eight source pixels from `first` on; those before the copied run are masked off by
        // the caller, those after it too.
        std::uint8_t bits = 0;
        const std::int64_t last = from_first + count;
        for (int i = 0; i < 8; ++i) {
            const std::int64_t p = first + i;
            if (p >= from_first && p < last
                && (from[static_cast<std::size_t>(p >> 3)] & (0x80 >> (p & 7))))
                bits |= static_cast<std::uint8_t>(0x80 >> i);
        }
        return bits;
    };
    // An empty or negative count is normal: TiffClip gets one when the clip lies wholly to the
    // left or right of the page, and the row then stays white.
    if (count <= 0)
        return;
    // Adding `shift` to a target pixel gives its source pixel. Copying 20 pixels from 5 to 0 has
    // shift 5 and fills target bytes 0 to 2: bytes 0 and 1 take source pixels 5 to 12 and 13 to 20
    // whole, while byte 2 would need 21 to 28 but the run ends at 24, so it goes through gather.
    const std::int64_t shift = from_first - to_first;
    const std::int64_t first_byte = to_first >> 3;
    const std::int64_t last_byte = (to_first + count - 1) >> 3;
    for (std::int64_t b = first_byte; b <= last_byte; ++b) {
        const std::int64_t source_first = b * 8 + shift;
        std::uint8_t bits = 0;
        const bool whole = source_first >= from_first && source_first + 8 <= from_first + count;
        if (whole) {
            const std::size_t at = static_cast<std::size_t>(source_first >> 3);
            const int offset = static_cast<int>(source_first & 7);
            // At offset 5 the byte is the low 3 bits of one source byte followed by the high 5 of
            // the next. Offset 0 is kept apart because the next byte is not needed then and may
            // lie past the end of the row; at other offsets the run itself reaches into it.
            bits = offset == 0
                ? from[at]
                : static_cast<std::uint8_t>((from[at] << offset) | (from[at + 1] >> (8 - offset)));
        } else {
            bits = gather(source_first);
        }
        // ORing leaves neighbouring pixels alone but cannot clear any, so the caller has to zero
        // the target row first.
        to[static_cast<std::size_t>(b)] |= bits;
    }
}

// A bilevel or colour page read whole into memory, `stride` bytes a row.
struct PageImage {
    // Allocated without being initialised; TiffRotate fills it row by row before using it.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t stride = 0;
};

enum class TiffClipRotateTurn { copy, clockwise, half, counter_clockwise };

// Both signs of an angle give the same turn, so -90 is clockwise here. The turn settles the page
// shape and the pixel placement; the sign of a quarter turn is dealt with separately, by
// rotate_bitonal or by the row order in TiffRotate3. Other angles return false and leave `turn`
// unchanged.
bool tiff_clip_rotate_turn_of(int angle, TiffClipRotateTurn& turn)
{
    switch (angle) {
    case 0:
    case 360:
    case -360:
        turn = TiffClipRotateTurn::copy;
        return true;
    case 90:
    case -90:
        turn = TiffClipRotateTurn::clockwise;
        return true;
    case 180:
    case -180:
        turn = TiffClipRotateTurn::half;
        return true;
    case 270:
    case -270:
        turn = TiffClipRotateTurn::counter_clockwise;
        return true;
    default:
        return false;
    }
}

bool is_quarter_turn(TiffClipRotateTurn turn)
{
    return turn == TiffClipRotateTurn::clockwise || turn == TiffClipRotateTurn::counter_clockwise;
}

} // namespace

// Measures are in inches and become pixels at the page's own resolution. The rectangle may reach
// beyond the page on any side: the output still has its full size, and what the page does not
// cover is white. The input is read row by row after the output has been opened for writing, which
// truncates it, so the two must be different files.
int TiffClip(std::string_view input, std::string_view output, double left, double top, double width,
    double height)
{
    const std::string input_name(input);
    const std::string output_name(output);
    const TiffFile in = open_tiff(input, "r");
    if (!in) {
        zun_logerr("TiffClip: TIFFOpen failed on %s", input_name.c_str());
        return 0;
    }
    const PageFields page = read_page_fields(in.get());
    std::int64_t left_pixels = 0;
    std::int64_t top_pixels = 0;
    std::int64_t out_width = 0;
    std::int64_t out_length = 0;
    // The left and top edges may be negative, but a width or height that truncates to 0 pixels is
    // refused.
    if (!to_pixels(page.x_resolution, left, left_pixels)
        || !to_pixels(page.y_resolution, top, top_pixels)
        || !to_pixels(page.x_resolution, width, out_width)
        || !to_pixels(page.y_resolution, height, out_length) || out_width <= 0 || out_length <= 0) {
        zun_logerr("TiffClip: no pixels to clip from %s", input_name.c_str());
        return 0;
    }
    const std::size_t out_bytes = tiff_clip_rotate_bilevel_bytes(static_cast<std::uint64_t>(out_width));
    if (!page_can_be_held(in.get(), page, tiff_clip_rotate_bilevel_bytes(page.width))) {
        zun_logerr("TiffClip: cannot hold a page of %u x %u pixels from %s", page.width,
            page.length, input_name.c_str());
        return 0;
    }
    // Checked apart from the input page, since a clip may be larger than the page it is taken
    // from.
    if (!page_fits_memory(static_cast<std::uint64_t>(out_width),
            static_cast<std::uint64_t>(out_length), out_bytes)) {
        zun_logerr("TiffClip: cannot hold a clip of %lld x %lld pixels",
            static_cast<long long>(out_width), static_cast<long long>(out_length));
        return 0;
    }
    std::vector<std::uint8_t> in_row;
    std::vector<std::uint8_t> out_row;
    try {
        in_row.resize(std::max(tiff_clip_rotate_bilevel_bytes(page.width), std::size_t {1}));
        out_row.resize(out_bytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const TiffFile out = open_tiff(output, "w");
    if (!out) {
        zun_logerr("TiffClip: TIFFOpen failed on %s", output_name.c_str());
        return 0;
    }
    set_group4_tags(out.get(), static_cast<std::uint32_t>(out_width),
        static_cast<std::uint32_t>(out_length), page.x_resolution, page.y_resolution);

    PageRows rows(in.get(), page, RowBits::min_is_white);
    const std::int64_t in_length = page.length;
    // `r` is the page row that belongs to the next output row `o`. A top of -50 starts r at -50,
    // giving 50 white rows before page row 0; a top of 300 starts it at 0, and 300 rows are read
    // and dropped first.
    std::int64_t r = std::min<std::int64_t>(top_pixels, 0);
    std::int64_t o = 0;
    auto read_fails = [&] {
        zun_logerr("TiffClip: TIFFReadScanline");
        return 0;
    };
    auto write_fails = [&] {
        zun_logerr("TiffClip: TIFFWriteScanline");
        return 0;
    };
    auto write_white = [&] {
        std::fill(out_row.begin(), out_row.end(), 0);
        return write_row(out.get(), out_row, static_cast<std::uint32_t>(o++)) >= 0;
    };
    // The rows above the clip are decoded only to move forward, as PageRows needs them in order.
    // If the clip starts below the page this stops at the last row and the output is all white.
    for (; r < top_pixels && r < in_length; ++r) {
        if (!rows.read(static_cast<std::uint32_t>(r), in_row))
            return read_fails();
    }
    for (; o < out_length && r < 0; ++r) {
        if (!write_white())
            return write_fails();
    }
    // A left edge of -100 on a page and clip both 1700 wide puts page pixel 0 at output pixel 100
    // and copies min(1600, 1700) = 1600. A left edge of 200 copies min(1700, 1500) = 1500 and
    // leaves 200 white pixels on the right.
    const std::int64_t from_first = left_pixels >= 0 ? left_pixels : 0;
    const std::int64_t to_first = left_pixels >= 0 ? 0 : -left_pixels;
    const std::int64_t count
        = std::min<std::int64_t>(out_width - to_first, page.width - from_first);
    for (; o < out_length && r < in_length; ++r) {
        if (!rows.read(static_cast<std::uint32_t>(r), in_row))
            return read_fails();
        // Needed for every row because copy_pixels only sets bits; without it the black of earlier
        // rows would shine through.
        std::fill(out_row.begin(), out_row.end(), 0);
        copy_pixels(in_row, from_first, out_row, to_first, count);
        if (write_row(out.get(), out_row, static_cast<std::uint32_t>(o++)) < 0)
            return write_fails();
    }
    // Fills up to the length already promised in the tags when the page ends before the clip does.
    while (o < out_length) {
        if (!write_white())
            return write_fails();
    }
    // Writes what libtiff still buffers while a failure can be reported; TIFFClose returns
    // nothing.
    if (!TIFFFlush(out.get()))
        return write_fails();
    return 1;
}

// Holds the whole page in memory, because the first row of a quarter turn takes a pixel from each
// input row. The output is opened only after the page has been read and the angle accepted, so a
// failure up to then leaves an existing output file as it was.
int TiffRotate(std::string_view input, std::string_view output, int angle)
{
    const std::string input_name(input);
    const std::string output_name(output);
    const TiffFile in = open_tiff(input, "r");
    if (!in) {
        zun_logerr("TiffRotate: TIFFOpen failed on %s", input_name.c_str());
        return 0;
    }
    const PageFields page = read_page_fields(in.get());
    const std::size_t stride = tiff_clip_rotate_bilevel_bytes(page.width);
    if (!page_can_be_held(in.get(), page, stride)) {
        zun_logerr("TiffRotate: cannot hold a page of %u x %u pixels from %s", page.width,
            page.length, input_name.c_str());
        return 0;
    }
    // Cannot overflow: page_can_be_held has already bounded stride times length.
    const std::size_t image_bytes = stride * page.length;
    PageImage image;
    try {
        image.pixels
            = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(image_bytes, 1));
        image.stride = stride;
    } catch (const std::bad_alloc&) {
        zun_logerr("GlobalAlloc() failure");
        return 0;
    }
    PageRows rows(in.get(), page, RowBits::min_is_white);
    for (std::uint32_t r = 0; r < page.length; ++r) {
        if (!rows.read(r, std::span(image.pixels.get() + r * stride, stride))) {
            zun_logerr("TiffRotate: TIFFReadScanline");
            return 0;
        }
    }
    TiffClipRotateTurn turn {};
    if (!tiff_clip_rotate_turn_of(angle, turn)) {
        zun_logerr("TiffRotate: invalid rotation\n");
        return 0;
    }
    const bool quarter = is_quarter_turn(turn);
    const std::uint32_t out_width = quarter ? page.length : page.width;
    const std::uint32_t out_length = quarter ? page.width : page.length;
    const TiffFile out = open_tiff(output, "w");
    if (!out) {
        zun_logerr("TiffRotate: TIFFOpen failed on %s", output_name.c_str());
        return 0;
    }
    // The resolutions change places along with the sides: a fax page of 204 by 98 dots per inch
    // has to become 98 by 204, or it would be shown distorted.
    set_group4_tags(out.get(), out_width, out_length,
        quarter ? page.y_resolution : page.x_resolution,
        quarter ? page.x_resolution : page.y_resolution);
    // The signed angle is passed on, not the turn, so that the sign of a quarter turn is not lost.
    // The casts to int lose nothing because page_fits_memory refuses sides above INT_MAX.
    const int rotated = rotate_bitonal(angle,
        std::span<const std::uint8_t>(image.pixels.get(), image_bytes),
        static_cast<int>(page.length), static_cast<int>(page.width), static_cast<int>(out_length),
        static_cast<int>(out_width), [&](int y, std::span<const std::uint8_t> row) {
            return write_row(out.get(), row, static_cast<std::uint32_t>(y));
        });
    if (!rotated || !TIFFFlush(out.get())) {
        zun_logerr("TiffRotate: TIFFWriteScanline");
        return 0;
    }
    return 1;
}

// Colour counterpart of TiffRotate: samples are moved as stored, and compression, photometric and
// layout tags are carried over to the output. As in TiffClip, input rows are read after the output
// has been opened, so the two files must differ.
int TiffRotate3(std::string_view input, std::string_view output, int angle)
{
    const std::string input_name(input);
    const std::string output_name(output);
    const TiffFile in = open_tiff(input, "r");
    if (!in) {
        zun_logerr("TiffRotate: TIFFOpen failed on %s", input_name.c_str());
        return 0;
    }
    const PageFields page = read_page_fields(in.get());
    // These values stand for tags the page lacks, since TIFFGetField then leaves them untouched.
    std::uint16_t bits_per_sample = 8;
    std::uint16_t samples_per_pixel = 3;
    std::uint32_t subfile_type = 0;
    std::uint16_t compression = COMPRESSION_CCITTRLE;
    std::uint16_t fill_order = FILLORDER_LSB2MSB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t resolution_unit = RESUNIT_INCH;
    std::uint16_t threshholding = 0;
    TIFFGetField(in.get(), TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
    TIFFGetField(in.get(), TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    TIFFGetField(in.get(), TIFFTAG_SUBFILETYPE, &subfile_type);
    TIFFGetField(in.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(in.get(), TIFFTAG_FILLORDER, &fill_order);
    TIFFGetField(in.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(in.get(), TIFFTAG_RESOLUTIONUNIT, &resolution_unit);
    TIFFGetField(in.get(), TIFFTAG_THRESHHOLDING, &threshholding);
    // The pixel placement below moves three bytes a pixel; any other layout would be
    // scrambled or read past its rows.
    if (bits_per_sample != 8 || samples_per_pixel != 3 || planar != PLANARCONFIG_CONTIG) {
        zun_logerr("TiffRotate3: %s is not a 24-bit colour page", input_name.c_str());
        return 0;
    }
    TiffClipRotateTurn turn {};
    if (!tiff_clip_rotate_turn_of(angle, turn)) {
        zun_logerr("TiffRotate: invalid rotation\n");
        return 0;
    }
    const bool quarter = is_quarter_turn(turn);
    const std::uint32_t out_width = quarter ? page.length : page.width;
    const std::uint32_t out_length = quarter ? page.width : page.length;
    const std::uint64_t in_row_bytes = std::uint64_t {3} * page.width;
    if (!page_can_be_held(in.get(), page, in_row_bytes)) {
        zun_logerr("TiffRotate3: cannot hold a page of %u x %u pixels from %s", page.width,
            page.length, input_name.c_str());
        return 0;
    }
    const TiffFile out = open_tiff(output, "w");
    if (!out) {
        zun_logerr("TiffRotate: TIFFOpen failed on %s", output_name.c_str());
        return 0;
    }
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out.get(), TIFFTAG_XRESOLUTION, quarter ? page.y_resolution : page.x_resolution);
    TIFFSetField(out.get(), TIFFTAG_YRESOLUTION, quarter ? page.x_resolution : page.y_resolution);
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, out_length);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, out_width);
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, out_length);
    TIFFSetField(out.get(), TIFFTAG_SUBFILETYPE, subfile_type);
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, bits_per_sample);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, page.photometric);
    // 0 means the input had no such tag, and then none is written.
    if (threshholding)
        TIFFSetField(out.get(), TIFFTAG_THRESHHOLDING, threshholding);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, samples_per_pixel);
    TIFFSetField(out.get(), TIFFTAG_FILLORDER, fill_order);
    TIFFSetField(out.get(), TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(out.get(), TIFFTAG_RESOLUTIONUNIT, resolution_unit);

    const std::size_t n = static_cast<std::size_t>(in_row_bytes);
    const std::size_t m = std::size_t {3} * out_width;
    const std::size_t w = out_width;
    const std::size_t h = out_length;
    std::unique_ptr<std::uint8_t[]> turned;
    try {
        // Turning keeps the number of pixels, so m * h equals the input's row bytes times its
        // length, which page_can_be_held has bounded.
        turned = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(m * h, 1));
    } catch (const std::bad_alloc&) {
        zun_logerr("TiffRotate3: new buff malloc fail");
        return 0;
    }
    std::vector<std::uint8_t> row;
    try {
        // At least a scanline, so PageRows can decode straight into it, and at least 3 bytes a
        // pixel, so the loop below stays inside.
        row.resize(
            std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize64(in.get())), n));
    } catch (const std::bad_alloc&) {
        zun_logerr("TiffRotate3: old buff malloc fail");
        return 0;
    }
    PageRows rows(in.get(), page, RowBits::as_stored);
    for (std::uint32_t r = 0; r < page.length; ++r) {
        if (!rows.read(r, row)) {
            zun_logerr("TiffRotate3: TIFFReadScanline");
            return 0;
        }
        std::uint8_t* target = turned.get();
        for (std::size_t k = 0; k < page.width; ++k) {
            const std::uint8_t* pixel = row.data() + 3 * k;
            std::size_t at = 0;
            // On a page 4 wide and 2 long, the top left pixel goes to byte 21 for a half turn, the
            // last pixel. A quarter turn has 6-byte rows: clockwise puts that pixel at byte 3, the
            // top right corner, and counter-clockwise at 3 * 6 = 18, the bottom left.
            switch (turn) {
            case TiffClipRotateTurn::copy:
                at = r * m + 3 * k;
                break;
            case TiffClipRotateTurn::half:
                at = (h - 1 - r) * m + 3 * (w - 1 - k);
                break;
            case TiffClipRotateTurn::clockwise:
                at = k * m + 3 * (w - 1 - r);
                break;
            case TiffClipRotateTurn::counter_clockwise:
                at = (page.width - 1 - k) * m + 3 * static_cast<std::size_t>(r);
                break;
            }
            std::memcpy(target + at, pixel, 3);
        }
    }
    // A negative quarter turn gives the rows of the positive one from the last to the first,
    // as the bilevel rotation does; -180 and +-360 equal 180 and 0.
    const bool backwards = quarter && angle < 0;
    for (std::size_t y = 0; y < h; ++y) {
        // With 4 output rows and an angle of -90, row 0 is taken from turned row 3 and row 3 from
        // turned row 0; the file itself is still written from the top down.
        const std::size_t from = backwards ? h - 1 - y : y;
        if (write_row(
                out.get(), std::span(turned.get() + from * m, m), static_cast<std::uint32_t>(y))
            < 0) {
            zun_logerr("TiffRotate3: TIFFWriteScanline");
            return 0;
        }
    }
    if (!TIFFFlush(out.get())) {
        zun_logerr("TiffRotate3: TIFFWriteScanline");
        return 0;
    }
    return 1;
}

// The clip is measured on the page before it is turned. A width or height under 0.1 inch means no
// clipping. With mode 2, or with neither clip nor angle, it returns 1 without creating an output,
// so success does not imply that the file exists. An angle of 360 is not 0 and does write a copy.
int TiffClipRotate(std::string_view input, std::string_view output, double left, double top,
    double width, double height, int angle, int mode)
{
    if (mode == 2)
        return 1;
    const bool clip = width >= 0.1 && height >= 0.1;
    if (clip && angle != 0) {
        std::string temporary;
        if (KelTemp(temporary, "tcr") != 0)
            return 0;
        // TiffClip closes the temporary file on return, so it is complete when TiffRotate opens
        // it; a failed clip skips the rotation.
        const int done = TiffClip(input, temporary, left, top, width, height)
            && TiffRotate(temporary, output, angle);
        std::error_code ignored;
        // Runs after failures too, and an error in removing the file does not change the result.
        std::filesystem::remove(temporary, ignored);
        return done ? 1 : 0;
    }
    if (clip)
        return TiffClip(input, output, left, top, width, height);
    if (angle != 0)
        return TiffRotate(input, output, angle);
    return 1;
}

// Opens silently, so a path that is no TIFF yields a plain 0 without libtiff messages in the log.
// The results are left untouched then; after a success a missing tag shows as 0.
int TiffInfo(
    std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution)
{
    const TiffFile tiff = open_tiff(path, "r", TiffErrors::silent);
    if (!tiff)
        return 0;
    const PageFields page = read_page_fields(tiff.get());
    width = static_cast<int>(page.width);
    length = static_cast<int>(page.length);
    x_resolution = page.x_resolution;
    y_resolution = page.y_resolution;
    return 1;
}

int TiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel)
{
    const TiffFile tiff = open_tiff(path, "r", TiffErrors::silent);
    if (!tiff)
        return 0;
    // libtiff stores these tags as 16-bit values, so they need locals of that type before widening
    // to the caller's int. The defaulted getter supplies the TIFF default of 1 for an absent tag,
    // which describes a bilevel page.
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    bits_per_sample = bits;
    samples_per_pixel = samples;
    return 1;
}
