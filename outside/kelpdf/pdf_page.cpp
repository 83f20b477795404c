/*
 * Turns the bytes of one page file into a PdfPage, choosing the route by the letter 'A' for text
 * and otherwise by the leading bytes. JPEG data and suitable Group 4 strips are copied over still
 * compressed, after libjpeg or libtiff has read their headers from memory. Whatever else arrives
 * is decoded by kelconv: bilevel images are coded as a Group 4 TIFF and sent through the same
 * strip reader, and the rest become plain samples. Failures come back as a text, empty on success,
 * and a resolution that is not known becomes 200 dpi.
 */
#include "outside/kelpdf/pdf_page.h"

#include "base/log.h"
#include "outside/kelconv/page_image.h"
#include "outside/kelconv/text_page.h"
#include "platform/imaging/raster.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tiffio.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kelpdf {

// Text is cut into lines by kelconv but laid out by the PDF side, so both must agree on how many
// lines make a page.
static_assert(text_lines_per_page == kelconv::text_page_lines);

namespace {

// ---- TIFF from memory ----

struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    // May stand beyond the end after a seek; memory_read then answers 0 bytes, as at the end of a
    // file.
    toff_t at = 0;
};

// Copies no more than is left: with 10 bytes, at 8 and a size of 4, it copies 2 and leaves at on
// 10. libtiff takes the short count as a failed read.
tsize_t memory_read(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->at >= file->bytes.size())
        return 0;
    const auto count = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->at);
    std::memcpy(buffer, file->bytes.data() + file->at, static_cast<std::size_t>(count));
    file->at += count;
    return static_cast<tsize_t>(count);
}

tsize_t memory_write(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

// toff_t is unsigned, so a step backwards arrives as a huge value and the addition wraps round to
// the right place.
toff_t memory_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    file->at = base + offset;
    return file->at;
}

int memory_close(thandle_t)
{
    return 0;
}

toff_t memory_size(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

// Answering 0 tells libtiff that there is no mapping, so it reads through memory_read instead.
int memory_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void memory_unmap(thandle_t, tdata_t, toff_t)
{
}

// Serves errors and warnings alike. Returning 1 tells libtiff that the message is dealt with,
// which keeps it from going on to the global handlers as well.
__attribute__((format(printf, 4, 0))) int log_tiff(
    TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    zun_logerr("kelpdf: %s: %s", module ? module : "TIFF", text);
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps a pointer to the MemoryFile, which must therefore outlive it; callers declare
// the file first. The options can be freed right after opening, and the allocation limit keeps a
// damaged header from asking for more than kit_largest_page_bytes at once.
Tiff open_memory_tiff(MemoryFile& file)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options, log_tiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, log_tiff, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(imaging::kit_largest_page_bytes));
    Tiff tiff(TIFFClientOpenExt("page", "rm", &file, memory_read, memory_write, memory_seek,
        memory_close, memory_size, memory_map, memory_unmap, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Gives dots per inch, converting from centimetres: 80 per centimetre becomes 203.2. A missing,
// zero, negative, infinite or NaN value becomes 200; the test is written as !(value > 0) so that
// NaN fails it too.
double tiff_dpi(TIFF* tiff, ttag_t tag)
{
    float value = 0;
    if (TIFFGetField(tiff, tag, &value) != 1 || !(value > 0) || !std::isfinite(value))
        return 200;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    return unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
}

// The page's own Group 4 data when it is a single-strip Group 4 bilevel page in the usual
// bit order; false when it must be coded anew.
bool take_group4_strip(std::span<const std::uint8_t> bytes, PdfPage& page)
{
    MemoryFile file {bytes};
    const Tiff tiff = open_memory_tiff(file);
    if (!tiff)
        return false;
    TIFF* t = tiff.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 0, bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE,
                  fill = FILLORDER_MSB2LSB;
    // TIFFGetField leaves its variable alone when the tag is absent, so these starting values
    // stand for a missing tag.
    std::uint32_t group4_options = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &group4_options);
    // The strip is copied without being decoded, so anything the PDF's image entry would not
    // describe must be refused here. The size limit is there because PdfPage keeps width and
    // height as int.
    if (compression != COMPRESSION_CCITTFAX4 || bits != 1 || samples != 1
        || fill != FILLORDER_MSB2LSB || TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1 || width == 0
        || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || group4_options != 0
        || (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return false;
    // A strip cannot be longer than the file that holds it; checking this first stops a false
    // length from causing a huge resize.
    const tmsize_t size = TIFFRawStripSize(t, 0);
    if (size <= 0 || static_cast<std::uint64_t>(size) > bytes.size())
        return false;
    page.data.resize(static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(t, 0, page.data.data(), size) != size)
        return false;
    page.kind = PdfPage::Kind::group4;
    page.width = static_cast<int>(width);
    page.height = static_cast<int>(height);
    page.inverted = photometric == PHOTOMETRIC_MINISBLACK;
    page.x_dpi = tiff_dpi(t, TIFFTAG_XRESOLUTION);
    page.y_dpi = tiff_dpi(t, TIFFTAG_YRESOLUTION);
    return true;
}

// ---- JPEG headers ----

struct JpegErrors {
    // Must stay the first member: libjpeg knows only this part, and jpeg_fail casts its address
    // back to the whole JpegErrors.
    jpeg_error_mgr library {};
    std::jmp_buf jump {};
};

// libjpeg requires that error_exit does not return, and its default one ends the process. The jump
// leads back to the setjmp in read_jpeg_header.
void jpeg_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool adobe = false;
    double x_dpi = 0;
    double y_dpi = 0;
    bool read = false;
};

// Reads the header of a JPEG only (its data goes into the PDF as it is). The frame holds
// plain C data alone, as libjpeg's long jump needs.
JpegHeader read_jpeg_header(std::span<const std::uint8_t> bytes) noexcept
{
    JpegHeader header;
    jpeg_decompress_struct info {};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = jpeg_fail;
    errors.library.output_message = [](j_common_ptr) {};
    // Reached a second time when libjpeg fails. Locals changed since setjmp have no dependable
    // value then, so a fresh header is returned, with read still false.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return JpegHeader {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    header.components = info.num_components;
    header.adobe = info.saw_Adobe_marker;
    // Unit 1 is dots per inch and 2 dots per centimetre. With any other unit the numbers give only
    // an aspect ratio, so the dpi stays 0 and take_jpeg puts 200 in its place.
    if (info.density_unit == 1 || info.density_unit == 2) {
        const double per_inch = info.density_unit == 2 ? 2.54 : 1;
        header.x_dpi = info.X_density * per_inch;
        header.y_dpi = info.Y_density * per_inch;
    }
    header.read = info.data_precision == 8;
    jpeg_destroy_decompress(&info);
    return header;
}

std::string take_jpeg(std::span<const std::uint8_t> bytes, PdfPage& page)
{
    const JpegHeader header = read_jpeg_header(bytes);
    if (!header.read || header.width <= 0 || header.height <= 0
        || (header.components != 1 && header.components != 3 && header.components != 4))
        return "not a JPEG of 8-bit grey, RGB or CMYK samples";
    page.kind = PdfPage::Kind::jpeg;
    page.width = header.width;
    page.height = header.height;
    page.components = header.components;
    // CMYK JPEGs with an Adobe marker customarily store their inks inverted, and since the bytes
    // go in unchanged, the PDF has to be told.
    page.inverted = header.components == 4 && header.adobe;
    page.x_dpi = header.x_dpi > 0 ? header.x_dpi : 200;
    page.y_dpi = header.y_dpi > 0 ? header.y_dpi : 200;
    page.data.assign(bytes.begin(), bytes.end());
    return {};
}

// ---- Decoded pages ----

std::string take_decoded(std::span<const std::uint8_t> bytes, PdfPage& page)
{
    kelconv::PageImage image;
    if (std::string why = kelconv::read_page_image(bytes, image); !why.empty())
        return why;
    // If either direction is missing both are replaced, so that a known value is never paired with
    // a made-up one.
    if (image.x_dpi <= 0 || image.y_dpi <= 0)
        image.x_dpi = image.y_dpi = 200;
    const imaging::Raster& raster = image.raster;
    if (raster.form == imaging::PixelForm::bilevel) {
        std::string why;
        // The encoder answers a whole TIFF, which take_group4_strip then opens like a page file;
        // size, polarity and resolution are thus taken from the new TIFF.
        const auto group4 = kelconv::encode_page_image(image, 'T', 0, why);
        if (!group4 || !take_group4_strip(*group4, page))
            return why.empty() ? "the page cannot be coded as Group 4" : why;
        return {};
    }
    page.kind = PdfPage::Kind::samples;
    page.width = raster.width;
    page.height = raster.height;
    page.x_dpi = image.x_dpi;
    page.y_dpi = image.y_dpi;
    const bool grey = raster.form == imaging::PixelForm::grey;
    page.components = grey ? 1 : 3;
    // An earlier try at the Group 4 strip may have left bytes here when its read failed.
    page.data.clear();
    // Each factor is widened before multiplying, so the product is not worked out in int, where a
    // large page could overflow.
    page.data.reserve(static_cast<std::size_t>(raster.width)
        * static_cast<std::size_t>(raster.height) * static_cast<std::size_t>(page.components));
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) {
            const std::uint32_t rgb = raster.rgb(x, y);
            // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x112233 is
            // stored as 11, 22, 33. For grey the low byte alone is the sample.
            if (grey) {
                page.data.push_back(static_cast<std::uint8_t>(rgb));
            } else {
                page.data.push_back(static_cast<std::uint8_t>(rgb >> 16));
                page.data.push_back(static_cast<std::uint8_t>(rgb >> 8));
                page.data.push_back(static_cast<std::uint8_t>(rgb));
            }
        }
    }
    return {};
}

// The version number is 42 for classic TIFF and 43 for BigTIFF, in the byte order named by the
// first two letters, so its non-zero byte comes first after II and last after MM.
bool looks_like_tiff(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4
        && ((bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43)
                && bytes[3] == 0)
            || (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0
                && (bytes[3] == 42 || bytes[3] == 43)));
}

} // namespace

// The order of the tests matters: text has no signature and must be settled by its letter, and the
// cheap copying routes come before decoding. A TIFF whose strip cannot be copied is not an error;
// it falls through to take_decoded.
std::string read_pdf_page(std::span<const std::uint8_t> bytes, char letter, PdfPage& page)
{
    page = PdfPage {};
    if (letter == 'A') {
        page.kind = PdfPage::Kind::text;
        page.lines = kelconv::lines_of_text_page(
            {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        return {};
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return take_jpeg(bytes, page);
    if (looks_like_tiff(bytes) && take_group4_strip(bytes, page))
        return {};
    return take_decoded(bytes, page);
}

} // namespace kelpdf
