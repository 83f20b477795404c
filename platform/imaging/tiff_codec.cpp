// TIFF pages through libtiff, read from and written to memory.
#include "base/log.h"
#include "platform/imaging/codecs.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <tiffio.h>

namespace imaging {

namespace {

// The bytes libtiff reads (a whole file in memory) or writes (growing a vector).
struct MemoryStream {
    // Used for reading, when out is null. The bytes belong to the caller and must outlive the TIFF
    // handle.
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    // A non-null vector makes this a writing stream, and size and data above are then ignored in
    // favour of the vector's own.
    std::vector<std::uint8_t>* out = nullptr;
    // May lie past the end after a seek: a read there gives 0 bytes, and a write fills the gap
    // with zeros through resize.
    std::uint64_t position = 0;
};

MemoryStream& stream_of(thandle_t handle)
{
    return *static_cast<MemoryStream*>(handle);
}

// Gives a short count at the end, as a file would: with 100 bytes, position 90 and a request for
// 20, it copies 10. It also serves writing streams, where libtiff may read back what it has
// written.
tmsize_t stream_read(thandle_t handle, void* buffer, tmsize_t count)
{
    MemoryStream& stream = stream_of(handle);
    const std::uint64_t size = stream.out ? stream.out->size() : stream.size;
    const std::uint8_t* data = stream.out ? stream.out->data() : stream.data;
    if (count <= 0 || stream.position >= size)
        return 0;
    // The test above has shown position to be below size, so the subtraction cannot wrap.
    const std::uint64_t bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - stream.position);
    std::memcpy(buffer, data + stream.position, static_cast<std::size_t>(bytes));
    stream.position += bytes;
    return static_cast<tmsize_t>(bytes);
}

tmsize_t stream_write(thandle_t handle, void* buffer, tmsize_t count)
{
    MemoryStream& stream = stream_of(handle);
    if (!stream.out || count < 0)
        return -1;
    const std::uint64_t end = stream.position + static_cast<std::uint64_t>(count);
    if (end > kit_largest_page_bytes)
        return -1;
    // An exception must not travel through libtiff's C code, so a failed allocation becomes -1,
    // which libtiff treats as a failed write.
    try {
        // Grows but does not shrink: rewriting 8 bytes at the start of a 500-byte file, as libtiff
        // does to link the directory, leaves the size at 500.
        if (stream.out->size() < end)
            stream.out->resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(stream.out->data() + stream.position, buffer, static_cast<std::size_t>(count));
    stream.position = end;
    return count;
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence)
{
    MemoryStream& stream = stream_of(handle);
    const std::uint64_t size = stream.out ? stream.out->size() : stream.size;
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = stream.position;
    else if (whence == SEEK_END)
        base = size;
    // The offset is unsigned, so a sum that wraps comes out below base and is refused, like a
    // target beyond the size limit. A target past the current end is allowed.
    const std::uint64_t target = base + offset;
    if (target < base || target > kit_largest_page_bytes)
        return static_cast<toff_t>(-1);
    stream.position = target;
    return target;
}

// Nothing to release here, as the stream and its bytes belong to the function that opened the
// handle.
int stream_close(thandle_t)
{
    return 0;
}

toff_t stream_size(thandle_t handle)
{
    const MemoryStream& stream = stream_of(handle);
    return stream.out ? stream.out->size() : stream.size;
}

// Lets libtiff use the caller's bytes in place when reading. A writing stream refuses, because a
// resize could move the vector under the mapping; libtiff then uses the read callback.
int stream_map(thandle_t handle, void** base, toff_t* size)
{
    const MemoryStream& stream = stream_of(handle);
    if (stream.out)
        return 0;
    *base = const_cast<std::uint8_t*>(stream.data);
    *size = stream.size;
    return 1;
}

void stream_unmap(thandle_t, void*, toff_t)
{
}

// Stores the text in the string that open_stream registered, so the last error wins, cut to 255
// characters. Returning 1 tells libtiff the error is handled and keeps its global handler out. In
// the attribute, 4 is the position of format and 0 says the arguments come as a va_list.
__attribute__((format(printf, 4, 0))) int keep_error(
    TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(user) = text;
    zun_logerr("imaging kit: %s: %s", module ? module : "TIFF", text);
    return 1;
}

// Only logs. The message string is left alone, since decode_tiff and read_rows take an empty
// message to mean that libtiff reported no error.
__attribute__((format(printf, 4, 0))) int log_warning(
    TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    zun_logerr("imaging kit warning: %s: %s", module ? module : "TIFF", text);
    return 1;
}

// Closing can still call the stream callbacks, so a MemoryStream has to be declared before the
// Tiff that uses it and is then destroyed after it.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Returns null on failure, with libtiff's reason in message if it gave one. Both stream and
// message are kept by address and must outlive the returned handle.
Tiff open_stream(MemoryStream& stream, const char* mode, std::string& message)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return {};
    // The handlers belong to this one handle, so pages handled at the same time do not mix their
    // messages.
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, log_warning, nullptr);
    // Caps what libtiff may allocate in one go, so a header that claims a huge size fails instead
    // of claiming the memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kit_largest_page_bytes));
    Tiff tiff(TIFFClientOpenExt("page", mode, &stream, stream_read, stream_write, stream_seek,
        stream_close, stream_size, stream_map, stream_unmap, options));
    // The options can go at once, as libtiff copies them into the handle when opening.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// T must be exactly the type libtiff stores for the tag, as the call writes through an untyped
// pointer: uint32 for the width, uint16 for the compression, float for a resolution. A tag absent
// from the file gives nullopt, so the caller picks the default.
template <class T> std::optional<T> field(TIFF* tiff, ttag_t tag)
{
    T value {};
    if (TIFFGetField(tiff, tag, &value) != 1)
        return std::nullopt;
    return value;
}

std::uint32_t resolution_tag(TIFF* tiff, ttag_t tag)
{
    const auto value = field<float>(tiff, tag);
    if (!value)
        return 0;
    double dpi = *value;
    // Converts dots per centimetre to dots per inch and rounds away the conversion error: 118.11 *
    // 2.54 = 299.9994 becomes 300. Values in other units pass unrounded.
    if (field<std::uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT).value_or(RESUNIT_INCH) == RESUNIT_CENTIMETER)
        dpi = std::round(dpi * 2.54);
    return resolution_word_of(dpi);
}

// The page's samples as stored (contiguous), row after row of `stride` bytes, from strips
// or tiles.
KitStatus read_rows(TIFF* tiff, std::uint32_t length, std::size_t stride, std::uint8_t* rows,
    std::string& message)
{
    // Keeps the more exact text that keep_error may have stored, and falls back to a general one.
    const auto corrupt = [&] {
        if (message.empty())
            message = "the page data cannot be decoded";
        return kit_status(KitError::corrupt);
    };
    if (!TIFFIsTiled(tiff)) {
        std::uint32_t per_strip = field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP).value_or(length);
        // A file may give a huge value to mean one strip for the whole page, and 0 would keep the
        // loop from advancing. The clamp needs a length of at least 1.
        per_strip = std::clamp<std::uint32_t>(per_strip, 1, length);
        const std::uint32_t strips = TIFFNumberOfStrips(tiff);
        for (std::uint32_t first = 0, strip = 0; first < length; first += per_strip, ++strip) {
            if (strip >= strips)
                return corrupt();
            // The last strip may be shorter: 100 rows at 64 a strip are read as 64 and then 36.
            // The byte count passed on keeps libtiff from writing past the end of rows.
            const std::uint32_t count = std::min(per_strip, length - first);
            if (TIFFReadEncodedStrip(tiff, strip, rows + stride * first,
                    static_cast<tmsize_t>(stride * count))
                < 0)
                return corrupt();
        }
        return kit_ok;
    }
    const auto tile_width = field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH).value_or(0);
    const auto tile_length = field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH).value_or(0);
    const std::uint64_t tile_row = TIFFTileRowSize64(tiff);
    const std::uint64_t tile_bytes = TIFFTileSize64(tiff);
    const std::uint32_t width = field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH).value_or(0);
    // Zero sizes would divide by zero below or leave the loops standing still, and the upper bound
    // limits the tile buffer.
    if (tile_width == 0 || tile_length == 0 || tile_row == 0 || tile_bytes == 0
        || tile_bytes > kit_largest_page_bytes || width == 0)
        return corrupt();
    // Bits a pixel, from the row sizes (whole tiles start on a byte).
    const std::uint64_t pixel_bits = tile_row * 8 / tile_width;
    std::vector<std::uint8_t> tile;
    try {
        tile.resize(static_cast<std::size_t>(tile_bytes));
    } catch (const std::bad_alloc&) {
        return kit_status(KitError::no_memory);
    }
    for (std::uint32_t y = 0; y < length; y += tile_length) {
        for (std::uint32_t x = 0; x < width; x += tile_width) {
            if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0)
                return corrupt();
            // Byte where this tile starts in the page row. For one-bit tiles 32 pixels wide,
            // tile_row is 4, pixel_bits is 4 * 8 / 32 = 1, and the tile at x 32 starts at byte 4.
            const std::uint64_t offset = x * pixel_bits / 8;
            if (offset >= stride)
                continue;
            // Cuts off the part of an edge tile that lies beyond the page: with a stride of 5 and
            // an offset of 4, one of the 4 bytes is copied. The check above keeps the subtraction
            // from wrapping.
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(tile_row, stride - offset));
            const std::uint32_t count = std::min(tile_length, length - y);
            for (std::uint32_t i = 0; i < count; ++i)
                std::memcpy(rows + stride * (y + i) + offset, tile.data() + tile_row * i, bytes);
        }
    }
    return kit_ok;
}

// Zeroes the unused bits after the last pixel of each bilevel row, so that equal pages have equal
// bytes whatever the file held there.
void clear_row_padding(Raster& raster)
{
    if ((raster.width & 7) == 0)
        return;
    // For a width of 10, two bits of the last byte are in use: 0xFF00 >> 2 is 0x3FC0, whose low
    // byte 0xC0 keeps just those two.
    const auto mask = static_cast<std::uint8_t>(0xFF00 >> (raster.width & 7));
    for (int y = 0; y < raster.height; ++y)
        raster.row(y)[raster.stride - 1] &= mask;
}

// Returns the sample as stored, not stretched to 0..255; decode_tiff does that for grey and keeps
// palette indices as they are.
std::uint8_t sample_of(const std::uint8_t* row, std::uint32_t x, int bits)
{
    switch (bits) {
    case 8:
        return row[x];
    case 16: {
        std::uint16_t value = 0;
        // libtiff hands over 16-bit samples in the machine's byte order, so the shift finds the
        // high byte on either kind: 0xABCD gives 0xAB. The copy avoids an unaligned read.
        std::memcpy(&value, row + 2 * static_cast<std::size_t>(x), 2);
        return static_cast<std::uint8_t>(value >> 8);
    }
    default: {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * static_cast<unsigned>(bits);
        // Samples fill a byte from its high end. With 2 bits, x = 1 starts at bit 2 and is shifted
        // down by 8 - 2 - 2 = 4.
        const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit & 7);
        return static_cast<std::uint8_t>((row[bit >> 3] >> shift) & ((1u << bits) - 1));
    }
    }
}

KitStatus too_large(std::string& message)
{
    message = "the page has no size or is larger than the kit holds";
    return kit_status(KitError::too_large);
}

} // namespace

// Tests the byte order mark and the version number in that order, 42 for classic TIFF and 43 for
// BigTIFF. Fewer than 4 bytes give false.
bool looks_like_tiff(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4
        && ((bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0)
            || (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43)));
}

// Takes one of three ways: bilevel strips go straight into the raster, grey, palette and plain RGB
// are read into a buffer and unpacked, and the rest goes through libtiff's RGBA converter. The
// raster is replaced before the pixels are read and the tags are set last, so after a failure the
// page must not be used.
KitStatus decode_tiff(std::span<const std::uint8_t> bytes, DecodedPage& page, std::string& message)
{
    MemoryStream stream;
    stream.data = bytes.data();
    stream.size = bytes.size();
    const Tiff tiff = open_stream(stream, "r", message);
    if (!tiff) {
        if (message.empty())
            message = "not a TIFF file";
        return kit_status(KitError::corrupt);
    }
    TIFF* t = tiff.get();
    const std::uint32_t width = field<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH).value_or(0);
    const std::uint32_t length = field<std::uint32_t>(t, TIFFTAG_IMAGELENGTH).value_or(0);
    // These stay optional because page.tags records them only if the file has them, while decoding
    // goes on with the defaults below.
    const auto stored_bits = field<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE);
    const auto stored_samples = field<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL);
    const auto stored_photometric = field<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC);
    const std::uint16_t bits = stored_bits.value_or(1);
    const std::uint16_t samples = stored_samples.value_or(1);
    const std::uint16_t compression = field<std::uint16_t>(t, TIFFTAG_COMPRESSION).value_or(COMPRESSION_NONE);
    const std::uint16_t planar = field<std::uint16_t>(t, TIFFTAG_PLANARCONFIG).value_or(PLANARCONFIG_CONTIG);
    const std::uint16_t photometric = stored_photometric.value_or(
        samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    if (!TIFFIsCODECConfigured(compression)) {
        message = "the page's compression is not supported";
        return kit_status(KitError::unsupported, compression);
    }
    // With one sample a pixel, separate planes and contiguous data are the same thing.
    const bool contiguous = planar == PLANARCONFIG_CONTIG || samples == 1;
    const bool bilevel = samples == 1 && bits == 1
        && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    const bool grey = samples == 1 && (bits == 2 || bits == 4 || bits == 8 || bits == 16)
        && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    const bool palette = samples == 1 && bits <= 8 && photometric == PHOTOMETRIC_PALETTE;
    const bool plain_rgb = contiguous && samples >= 3 && bits == 8 && photometric == PHOTOMETRIC_RGB
        && (compression != COMPRESSION_OJPEG);

    const std::uint64_t stride = TIFFScanlineSize64(t);
    const auto form = bilevel ? PixelForm::bilevel
        : grey               ? PixelForm::grey
        : palette            ? PixelForm::palette
                             : PixelForm::colour;
    // This has to come before the casts of width and length to int further down.
    if (!raster_bytes(form, width, length) || stride == 0)
        return too_large(message);

    Raster& raster = page.raster;
    if (bilevel) {
        auto made = make_raster(PixelForm::bilevel, static_cast<int>(width), static_cast<int>(length));
        // Strips are decoded straight into the raster, so its rows must be exactly as long as
        // libtiff's; otherwise rows would land at wrong offsets.
        if (!made || made->stride != stride)
            return made ? kit_status(KitError::corrupt) : kit_status(KitError::no_memory);
        raster = std::move(*made);
        if (const KitStatus status = read_rows(t, length, raster.stride, raster.bytes.data(), message); status < 0)
            return status;
        // The raster uses 1 for black. Inverting also sets the padding bits, so clear_row_padding
        // has to come after it.
        if (photometric == PHOTOMETRIC_MINISBLACK) {
            for (auto& byte : raster.bytes)
                byte = static_cast<std::uint8_t>(~byte);
        }
        clear_row_padding(raster);
    } else if ((grey || palette || plain_rgb) && contiguous) {
        // Dividing the limit avoids the overflow that stride * length could have.
        if (stride > kit_largest_page_bytes / length)
            return too_large(message);
        std::vector<std::uint8_t> rows;
        auto made = make_raster(form, static_cast<int>(width), static_cast<int>(length));
        try {
            rows.resize(static_cast<std::size_t>(stride * length));
        } catch (const std::bad_alloc&) {
            // Dropping the raster lets both failed allocations leave through the one check below.
            made.reset();
        }
        if (!made)
            return kit_status(KitError::no_memory);
        raster = std::move(*made);
        if (const KitStatus status = read_rows(t, length, static_cast<std::size_t>(stride), rows.data(), message); status < 0)
            return status;
        for (std::uint32_t y = 0; y < length; ++y) {
            const std::uint8_t* in = rows.data() + stride * y;
            if (plain_rgb) {
                std::uint32_t* out = raster.colour.data() + static_cast<std::size_t>(width) * y;
                for (std::uint32_t x = 0; x < width; ++x) {
                    // Stepping by samples skips extra channels such as alpha: with 4 samples,
                    // pixel 2 starts at byte 8. The bytes 0x12, 0x34, 0x56 become 0x123456.
                    const std::uint8_t* p = in + static_cast<std::size_t>(x) * samples;
                    out[x] = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
                }
                continue;
            }
            std::uint8_t* out = raster.row(static_cast<int>(y));
            const unsigned top = bits >= 8 ? 255 : (1u << bits) - 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t value = sample_of(in, x, bits);
                if (palette) {
                    out[x] = value;
                    continue;
                }
                // Stretches small samples over the full range: a 4-bit 7 becomes 7 * 255 / 15 =
                // 119, and min-is-white then turns it into 136.
                const auto level = static_cast<std::uint8_t>(bits >= 8 ? value : value * 255 / top);
                out[x] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<std::uint8_t>(255 - level) : level;
            }
        }
        if (palette) {
            std::uint16_t* red = nullptr;
            std::uint16_t* green = nullptr;
            std::uint16_t* blue = nullptr;
            // The three pointers lead into libtiff's own storage; they are valid while the handle
            // is open and are not freed here.
            if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) {
                message = "a palette page without its colour map";
                return kit_status(KitError::corrupt);
            }
            for (unsigned i = 0; i < (1u << bits); ++i)
                raster.colour_map[i] = static_cast<std::uint32_t>(red[i] >> 8) << 16
                    | static_cast<std::uint32_t>(green[i] >> 8) << 8 | (blue[i] >> 8);
        }
    } else {
        // libtiff writes its reason into a buffer that it expects to hold 1024 characters.
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(t, reason)) {
            message = reason;
            return kit_status(KitError::unsupported);
        }
        auto made = make_raster(PixelForm::colour, static_cast<int>(width), static_cast<int>(length));
        if (!made)
            return kit_status(KitError::no_memory);
        raster = std::move(*made);
        // Top-left orientation puts the first row first, as in the raster; libtiff's plain call
        // starts at the bottom.
        if (!TIFFReadRGBAImageOriented(t, width, length, raster.colour.data(), ORIENTATION_TOPLEFT, 0)) {
            if (message.empty())
                message = "the page data cannot be decoded";
            return kit_status(KitError::corrupt);
        }
        // libtiff packs red in the lowest byte and alpha in the highest. Each pixel is reordered
        // in place and loses its alpha: 0xFF563412 becomes 0x123456.
        for (auto& pixel : raster.colour)
            pixel = TIFFGetR(pixel) << 16 | TIFFGetG(pixel) << 8 | TIFFGetB(pixel);
    }

    page.tags[tag_width] = width;
    page.tags[tag_length] = length;
    if (stored_bits)
        page.tags[tag_bits_per_sample] = *stored_bits;
    if (stored_samples)
        page.tags[tag_samples_per_pixel] = *stored_samples;
    if (stored_photometric)
        page.tags[tag_photometric] = *stored_photometric;
    page.tags[tag_compression] = compression;
    page.tags[tag_x_resolution] = resolution_tag(t, TIFFTAG_XRESOLUTION);
    page.tags[tag_y_resolution] = resolution_tag(t, TIFFTAG_YRESOLUTION);
    return kit_ok;
}

// Keeps the wanted compression where it suits the pixel form and otherwise falls back to PackBits,
// which takes any form and loses nothing.
std::uint32_t writable_compression(PixelForm form, std::uint32_t wanted)
{
    switch (wanted) {
    case compression_none:
    case compression_lzw:
    case compression_deflate:
    case compression_packbits:
        return wanted;
    case 2:
    case compression_group3:
    case compression_group4:
        return form == PixelForm::bilevel ? wanted : compression_packbits;
    case compression_jpeg:
    case 7:
        // Both JPEG values are written as 7. Palette pages are kept out because a lossy method
        // would alter indices, and a changed index is a different colour.
        return form == PixelForm::grey || form == PixelForm::colour ? 7 : compression_packbits;
    default:
        return compression_packbits;
    }
}

namespace {

// Packs 8-bit values into samples of `bits` bits (1, 2, 4 or 8).
void pack_row(const std::uint8_t* values, int width, int bits, bool scale, std::uint8_t* out)
{
    if (bits == 8) {
        std::memcpy(out, values, static_cast<std::size_t>(width));
        return;
    }
    const std::size_t bytes = (static_cast<std::size_t>(width) * static_cast<unsigned>(bits) + 7) / 8;
    // The samples are ORed in below, so the bytes must start at zero.
    std::memset(out, 0, bytes);
    for (int x = 0; x < width; ++x) {
        // Grey keeps its high bits, so 200 at 4 bits becomes 12, which decode_tiff reads back as
        // 204. Palette indices keep their low bits, so they must already fit.
        const unsigned value = scale ? values[x] >> (8 - bits) : values[x] & ((1u << bits) - 1);
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<unsigned>(bits);
        out[bit >> 3] |= static_cast<std::uint8_t>(value << (8 - static_cast<unsigned>(bits) - (bit & 7)));
    }
}

// The fallback is for a missing tag; one that is present with the value 0 gives 0.
std::uint32_t tag_or(const TagMap& tags, int tag, std::uint32_t fallback)
{
    const auto it = tags.find(tag);
    return it == tags.end() ? fallback : it->second;
}

void set_resolution(TIFF* tiff, ttag_t tag, std::uint32_t word)
{
    // A zero denominator stands for no resolution; the tag is then left out and the division below
    // avoided.
    if (resolution_denominator(word) == 0)
        return;
    TIFFSetField(tiff, tag,
        static_cast<double>(resolution_numerator(word)) / resolution_denominator(word));
}

} // namespace

// An empty raster returns before bytes is touched. After that bytes is cleared, and a later
// failure can leave part of a file in it, so it is of use only with kit_ok.
KitStatus encode_tiff(
    const Raster& raster, const TagMap& tags, std::vector<std::uint8_t>& bytes, std::string& message)
{
    if (raster.empty())
        return kit_status(KitError::no_page);
    bytes.clear();
    MemoryStream stream;
    stream.out = &bytes;
    const Tiff tiff = open_stream(stream, "w", message);
    if (!tiff)
        return kit_status(KitError::write_failed);
    TIFF* t = tiff.get();
    const std::uint32_t natural = raster.form == PixelForm::bilevel ? compression_group4 : compression_packbits;
    const std::uint32_t compression = writable_compression(raster.form, tag_or(tags, tag_compression, natural));
    const std::uint32_t wanted_bits = tag_or(tags, tag_bits_per_sample, 8);
    int bits = 8;
    int samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    switch (raster.form) {
    case PixelForm::bilevel:
        bits = 1;
        photometric = tag_or(tags, tag_photometric, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISBLACK
            ? PHOTOMETRIC_MINISBLACK
            : PHOTOMETRIC_MINISWHITE;
        break;
    case PixelForm::grey:
        // JPEG data is written with 8 bits a sample, so a wish for 2 or 4 bits is followed only
        // with other compressions.
        bits = (wanted_bits == 2 || wanted_bits == 4) && compression != 7 ? static_cast<int>(wanted_bits) : 8;
        photometric = tag_or(tags, tag_photometric, PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_MINISWHITE
            ? PHOTOMETRIC_MINISWHITE
            : PHOTOMETRIC_MINISBLACK;
        break;
    case PixelForm::palette:
        bits = wanted_bits == 1 || wanted_bits == 2 || wanted_bits == 4 ? static_cast<int>(wanted_bits) : 8;
        photometric = PHOTOMETRIC_PALETTE;
        break;
    case PixelForm::colour:
        samples = 3;
        break;
    }
    const auto width = static_cast<std::uint32_t>(raster.width);
    const auto length = static_cast<std::uint32_t>(raster.height);
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * static_cast<unsigned>(bits * samples) + 7) / 8;
    // Bilevel pages are one strip. Others get strips of about 64 KB: a colour row of 100 pixels
    // takes 300 bytes, so 65536 / 300 gives 218 rows.
    std::uint32_t per_strip = raster.form == PixelForm::bilevel
        ? length
        : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(65536 / row_bytes));
    if (compression == 7)
        per_strip = std::max<std::uint32_t>(8, per_strip / 8 * 8);
    per_strip = std::min(per_strip, length);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, per_strip);
    // libtiff knows the quality setting only once the JPEG compression has been set, so the order
    // matters.
    if (compression == 7)
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (resolution_denominator(tag_or(tags, tag_x_resolution, 0)) != 0
        || resolution_denominator(tag_or(tags, tag_y_resolution, 0)) != 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        set_resolution(t, TIFFTAG_XRESOLUTION, tag_or(tags, tag_x_resolution, 0));
        set_resolution(t, TIFFTAG_YRESOLUTION, tag_or(tags, tag_y_resolution, 0));
    }
    std::vector<std::uint16_t> map;
    if (raster.form == PixelForm::palette) {
        // 4 bits give 16 entries: red from 0, green from 16, blue from 32. The factor 257 is
        // undone by the shift by 8 in decode_tiff: 0x80 becomes 0x8080 and then 0x80 again.
        const std::size_t entries = std::size_t {1} << bits;
        map.resize(entries * 3);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint32_t c = raster.colour_map[i];
            map[i] = static_cast<std::uint16_t>(((c >> 16) & 0xFF) * 257);
            map[entries + i] = static_cast<std::uint16_t>(((c >> 8) & 0xFF) * 257);
            map[2 * entries + i] = static_cast<std::uint16_t>((c & 0xFF) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }

    std::vector<std::uint8_t> strip;
    std::vector<std::uint8_t> values;
    try {
        strip.resize(row_bytes * per_strip);
        values.resize(static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        return kit_status(KitError::no_memory);
    }
    for (std::uint32_t first = 0, index = 0; first < length; first += per_strip, ++index) {
        // The last strip takes what is left: 500 rows at 216 a strip go out as 216, 216 and 68.
        const std::uint32_t count = std::min(per_strip, length - first);
        for (std::uint32_t i = 0; i < count; ++i) {
            const int y = static_cast<int>(first + i);
            std::uint8_t* out = strip.data() + row_bytes * i;
            switch (raster.form) {
            case PixelForm::bilevel:
                std::memcpy(out, raster.row(y), row_bytes);
                // The zero padding bits turn to 1 as well, which is white in this polarity.
                if (photometric == PHOTOMETRIC_MINISBLACK) {
                    for (std::size_t b = 0; b < row_bytes; ++b)
                        out[b] = static_cast<std::uint8_t>(~out[b]);
                }
                break;
            case PixelForm::grey:
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint8_t v = raster.row(y)[x];
                    // Inverts before packing: 200 becomes 55 and, at 4 bits, 3, which reads back
                    // as 255 - 51 = 204.
                    values[x] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<std::uint8_t>(255 - v) : v;
                }
                pack_row(values.data(), static_cast<int>(width), bits, true, out);
                break;
            case PixelForm::palette:
                pack_row(raster.row(y), static_cast<int>(width), bits, false, out);
                break;
            case PixelForm::colour: {
                const std::uint32_t* in = raster.colour_row(y);
                for (std::uint32_t x = 0; x < width; ++x) {
                    out[3 * x] = static_cast<std::uint8_t>(in[x] >> 16);
                    out[3 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
                    out[3 * x + 2] = static_cast<std::uint8_t>(in[x]);
                }
                break;
            }
            }
        }
        // Passes the bytes of count rows, not the whole buffer, which may still hold rows of the
        // strip before.
        if (TIFFWriteEncodedStrip(t, index, strip.data(), static_cast<tmsize_t>(row_bytes * count)) < 0)
            return kit_status(KitError::write_failed);
    }
    // Written here and not left to TIFFClose, whose failure could no longer change the returned
    // status.
    if (!TIFFWriteDirectory(t))
        return kit_status(KitError::write_failed);
    return kit_ok;
}

} // namespace imaging
