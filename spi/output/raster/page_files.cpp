// Raster page files: JPEG, fax TIFF with raw fax data, Group 4 TIFF.
#include "spi/output/raster/page_files.h"

#include "base/log.h"
#include "client/viewer/raster/bitonal_rotate.h"
#include "platform/sys/atomic_file.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/group4_encoder.h"
#include "spi/output/raster/page_raster.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

// Turns the current raster page into a numbered file: a JPEG when a quality is set, otherwise a
// TIFF, with the raw fax data copied to a second file in the fax modes. At most one TIFF and one
// JPEG are in progress, held in file-level objects, so the calls must run in order: open, write
// the rows, close. Data goes to a fresh file, and the close step gives it its final name only
// after the output has been flushed and closed without error. A page that fails on the way from
// raster_page_file_write ends the process.
int counter = 0;
bool names_suppressed = false;
std::string prefix = "page.";

// Page files are written under a fresh name beside their own and renamed over it when
// complete, never through a link and never over anything but a plain file of this user (a
// page file of an earlier run or of this one).
sys::FileReplacement page_file_replacement(const std::string& path)
{
    return sys::FileReplacement(path, sys::ReplaceOver::own_plain_file);
}

void log_refused_name(const std::string& path)
{
    zun_logerr("%s is not a plain file of this user: it is left as it is", path.c_str());
}

// State of the TIFF between open_tiff and tiff_page_close. A null file means that no page is in
// progress, which is what the row, page and close functions test first.
struct OpenTiff {
    TIFF* file = nullptr;
    std::optional<sys::FileReplacement> out;
    std::string path;
    // Bytes in one uncompressed row, rounded up to whole bytes: 2550 pixels at 1 bit take 319.
    std::size_t scanline = 0;
    // Stays set after the first failed write, so later rows are refused and tiff_page_close does
    // not commit the file.
    bool failed = false;
    bool group4 = false; // written by our own Group 4 encoder in tiff_page_write
    bool lsb_first = false; // FillOrder 2
};
OpenTiff open_page;
std::vector<std::uint8_t> scanline_buffer;

// State of the JPEG in progress. The compressor keeps a pointer to errors, so both live together
// in one object that must not move while a page is open.
struct JpegPage {
    jpeg_compress_struct compressor {};
    jpeg_error_mgr errors {};
    std::FILE* file = nullptr;
    std::optional<sys::FileReplacement> out;
    std::string path;
    // True from jpeg_create_compress until the compressor is destroyed; it tells whether there is
    // a compressor to finish or abort.
    bool open = false;
};
JpegPage jpeg;

// Pads to at least three digits without cutting larger numbers: 7 gives "page.007" and 1234 gives
// "page.1234".
std::string numbered(std::string_view stem, int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return std::string(stem) + digits;
}

void close_open_tiff()
{
    // TIFFClose also closes the descriptor, so it comes before the replacement object is dropped.
    if (open_page.file)
        TIFFClose(open_page.file);
    open_page = OpenTiff {}; // an unfinished page's fresh file goes with it
}

// Drops the output without committing it. The compressor is left alone, so a caller that goes on
// running must destroy it first.
void close_jpeg_file()
{
    if (jpeg.file)
        std::fclose(jpeg.file);
    jpeg.file = nullptr;
    jpeg.out.reset();
}

// A page file that cannot be written ends the run; its unfinished file goes first, and
// whatever the page file's name held stays as it was.
[[noreturn]] void give_up()
{
    close_open_tiff();
    close_jpeg_file();
    std::exit(1);
}

// Installed as libjpeg's error_exit, which must not return to the library; ending the run through
// give_up meets that rule.
[[noreturn]] void jpeg_failed(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    std::fprintf(stderr, "can't write %s: %s\n", jpeg.path.c_str(), text);
    give_up();
}

} // namespace

// Number of the last page file started. Callers get a reference and can change it; the next page
// uses the value plus one.
int& page_file_counter() { return counter; }
bool& page_file_names_suppressed() { return names_suppressed; }
const std::string& page_file_prefix() { return prefix; }
// Leaves the counter alone, so page numbers run on from one job to the next;
// raster_page_files_reset is what sets it back to zero.
void raster_page_files_job_start() { prefix = "page."; }

// An empty location gives a name relative to the working directory. Otherwise "out\pages" and
// number 1 give "out/pages/page.001".
std::string page_file_path(int number)
{
    const std::string& location = output_mode().output_location;
    if (location.empty())
        return numbered(prefix, number);
    // Either separator is accepted in the location; files are named with the native one.
    std::string folder = location;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // back() needs a non-empty string, which the early return for an empty location guarantees.
    if (folder.back() != '/')
        folder += '/';
    return numbered(folder + prefix, number);
}

std::string fax_file_path(int number) { return numbered("fax.", number); }

void raster_page_file_write(const PageRaster& raster)
{
    const OutputMode& mode = output_mode();
    const PageGeometry& page = pcl_geometry();
    // Counted up before the name is built, so the first page after a reset is 001.
    ++counter;
    const std::string path = page_file_path(counter);
    if (mode.jpeg_quality != 0) {
        jpeg_page_open(path, raster.height, raster.width, mode.jpeg_quality);
        open_jpeg(raster.height, raster.width);
        jpeg_page_close();
    } else {
        const int fax = mode.paper_fax_mode;
        const char* keyword = fax == 1 ? "FAX" : fax == 2 ? "FAX_HI" : "G4";
        // Only fax pages are turned here; a plain Group 4 page keeps the raster's own orientation.
        const int orientation = fax != 0 ? pcl_state().orientation : 0;
        if (open_tiff(path, keyword, raster.height, raster.width, page.y_resolution, page.x_resolution, orientation)
            != 0) {
            zun_logerr("can't open TIFF file %s", path.c_str());
            give_up();
        }
        if (tiff_page_write(raster.height, raster.width, orientation) != 0 || tiff_page_close() != 0) {
            zun_logerr("can't write TIFF file %s", path.c_str());
            give_up();
        }
        // Must follow tiff_page_close: until its commit, the finished TIFF does not exist under
        // path. The fax copy gets the same number as the page.
        if (fax != 0)
            tiff_strip_to_fax(path, fax_file_path(counter));
    }
    // The name is printed once the file is complete, and flushed at once so that a program reading
    // the output can pick the page up immediately.
    if (!names_suppressed) {
        std::fprintf(stdout, "%s\n", path.c_str());
        std::fflush(stdout);
    }
}

// ---- JPEG ----

int jpeg_page_open(const std::string& path, int height, int width, int quality)
{
    // Finishes and commits a JPEG that is still open, whereas open_tiff discards an unfinished
    // TIFF.
    jpeg_page_close();
    jpeg.path = path;
    jpeg.out.emplace(page_file_replacement(path));
    const bool allowed = jpeg.out->final_name_allowed();
    if (allowed && jpeg.out->create(0666))
        jpeg.file = ::fdopen(jpeg.out->fd(), "wb");
    if (!jpeg.file) {
        if (!allowed)
            log_refused_name(path);
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        give_up();
    }
    jpeg.out->release_fd(); // the stream owns it now
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // errors through it.
    jpeg.compressor.err = jpeg_std_error(&jpeg.errors);
    jpeg.errors.error_exit = jpeg_failed;
    jpeg_create_compress(&jpeg.compressor);
    jpeg.open = true;
    jpeg_stdio_dest(&jpeg.compressor, jpeg.file);
    jpeg.compressor.image_width = static_cast<JDIMENSION>(width);
    jpeg.compressor.image_height = static_cast<JDIMENSION>(height);
    jpeg.compressor.input_components = 1;
    jpeg.compressor.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so the input format is set before this call; the
    // quality comes after it because the defaults would overwrite it.
    jpeg_set_defaults(&jpeg.compressor);
    jpeg_set_quality(&jpeg.compressor, quality, TRUE);
    jpeg_start_compress(&jpeg.compressor, TRUE);
    return 0;
}

// Feeds the current raster page to the compressor opened by jpeg_page_open, one gray byte per
// pixel. Rows are cut or padded to the given width, which must equal the width the JPEG was opened
// with, as libjpeg reads that many bytes from each line.
int open_jpeg(int row_count, int width)
{
    const PageRaster* raster = current_raster_page();
    if (!raster || !jpeg.open)
        return 0;
    const int rows = std::min(row_count, raster->height);
    // Filled with 255, white in grayscale. Each row overwrites the same leading part, so columns
    // beyond the raster's width stay white.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max(width, 0)), 255);
    const std::size_t copied = std::min(line.size(), static_cast<std::size_t>(raster->width));
    for (int y = 0; y < rows; ++y) {
        std::copy_n(raster->row(y), copied, line.begin());
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&jpeg.compressor, &row, 1);
    }
    return 0;
}

// Does nothing when no JPEG is open, so it can be called at any time. Any failure to write, close
// or rename ends the run.
void jpeg_page_close()
{
    if (!jpeg.open)
        return;
    // Writes the remaining data and the end marker, so it must run before the stream is checked
    // and closed. libjpeg raises an error here if fewer lines than image_height were given.
    jpeg_finish_compress(&jpeg.compressor);
    jpeg_destroy_compress(&jpeg.compressor);
    jpeg.open = false;
    // Read before fclose, after which the stream can no longer be asked. fclose is checked too,
    // because the last buffered bytes may fail only then.
    const bool failed = std::ferror(jpeg.file) != 0;
    const bool closed = std::fclose(jpeg.file) == 0;
    jpeg.file = nullptr;
    const bool renamed = !failed && closed && jpeg.out->commit();
    // errno is meaningful only if commit was actually tried, hence the tests of the earlier steps.
    if (!renamed && !failed && closed && errno == EEXIST)
        log_refused_name(jpeg.path);
    jpeg.out.reset();
    if (!renamed) {
        std::fprintf(stderr, "can't write %s\n", jpeg.path.c_str());
        give_up();
    }
}

// ---- TIFF ----

int open_tiff(const std::string& path, std::string_view keyword, int height, int width, int y_resolution,
    int x_resolution, int orientation)
{
    close_open_tiff();
    int compression = 0;
    int samples = 1;
    int bits = 1;
    int photometric = PHOTOMETRIC_MINISWHITE;
    bool bilevel = false;
    if (keyword == "FAX" || keyword == "FAX_HI" || keyword == "G3") {
        compression = COMPRESSION_CCITTFAX3;
        bilevel = true;
    } else if (keyword == "G4") {
        compression = COMPRESSION_CCITTFAX4;
        bilevel = true;
    } else if (keyword == "24BIT") {
        compression = COMPRESSION_PACKBITS;
        samples = 3;
        bits = 8;
        photometric = PHOTOMETRIC_RGB;
    } else if (keyword.starts_with("PALETTE")) {
        const std::string_view depth = keyword.substr(7);
        // "PALETTE4" gives 4 bits and so 16 colours. Any other ending, or none, gives 0 and is
        // refused below.
        bits = depth == "8" ? 8 : depth == "4" ? 4 : depth == "2" ? 2 : depth == "1" ? 1 : 0;
        compression = COMPRESSION_PACKBITS;
        photometric = PHOTOMETRIC_PALETTE;
    }
    if (compression == 0 || bits == 0) {
        zun_logerr("open_tiff: bad compression %.*s", static_cast<int>(keyword.size()), keyword.data());
        return 1;
    }
    sys::FileReplacement out = page_file_replacement(path);
    const bool allowed = out.final_name_allowed();
    TIFF* file = allowed && out.create(0666) ? TIFFFdOpen(out.fd(), path.c_str(), "w") : nullptr;
    if (!file) {
        if (!allowed)
            log_refused_name(path);
        zun_logerr("open_tiff: error openning %s", path.c_str());
        return 1;
    }
    out.release_fd(); // closed by TIFFClose
    // Orientations 1 and 3 are quarter turns: a page 3300 high and 2550 wide becomes an image 3300
    // wide and 2550 long, and the two resolutions change places with the sides. tiff_page_write
    // applies the same test, so both must agree.
    const bool turned = (orientation & 1) != 0;
    const int image_width = turned ? height : width;
    const int image_length = turned ? width : height;
    TIFFSetField(file, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image_width));
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image_length));
    TIFFSetField(file, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(file, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(file, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(file, TIFFTAG_XRESOLUTION, static_cast<float>(turned ? y_resolution : x_resolution));
    TIFFSetField(file, TIFFTAG_YRESOLUTION, static_cast<float>(turned ? x_resolution : y_resolution));
    // Puts the whole image in one strip. The raw Group 4 write and tiff_strip_to_fax both rely on
    // this, as they handle strip 0 alone.
    TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image_length));
    if (bilevel) {
        TIFFSetField(file, TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL);
        TIFFSetField(file, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        // Adds fill bits so that each end-of-line code ends on a byte boundary. The
        // two-dimensional flag is not set, so lines are coded one-dimensionally.
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(file, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    } else
        TIFFSetField(file, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (photometric == PHOTOMETRIC_PALETTE) {
        const std::size_t entries = std::size_t {1} << bits;
        std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
        const auto& palette = pcl_state().palette;
        for (std::size_t i = 0; i < entries; ++i) {
            // Widens 8 bits to the 16 bits of a TIFF colour map: 255 * 257 = 65535, so full
            // intensity stays full. TF_read_palette divides by 256, which gives the same 8-bit
            // value back.
            red[i] = static_cast<std::uint16_t>(std::clamp(palette[i].red, 0, 255) * 257);
            green[i] = static_cast<std::uint16_t>(std::clamp(palette[i].green, 0, 255) * 257);
            blue[i] = static_cast<std::uint16_t>(std::clamp(palette[i].blue, 0, 255) * 257);
        }
        TIFFSetField(file, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    open_page.file = file;
    open_page.out.emplace(std::move(out));
    open_page.path = path;
    // Valid only after the width, sample and bit-depth tags are set, since libtiff computes it
    // from them.
    open_page.scanline = static_cast<std::size_t>(TIFFScanlineSize(file));
    open_page.group4 = compression == COMPRESSION_CCITTFAX4;
    open_page.lsb_first = bilevel;
    return 0;
}

// Writes one uncompressed row through libtiff's encoder. Returns 1 when no TIFF is open or an
// earlier write failed.
int tiff_write_row(int row, std::span<const std::uint8_t> bytes)
{
    if (!open_page.file || open_page.failed)
        return 1;
    // libtiff reads a full scanline whatever the span's length, so a short row is padded with
    // zeros, which are white in the bilevel formats, and a long one is cut.
    scanline_buffer.assign(open_page.scanline, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), scanline_buffer.size()), scanline_buffer.begin());
    if (TIFFWriteScanline(open_page.file, scanline_buffer.data(), static_cast<std::uint32_t>(row), 0) < 0) {
        open_page.failed = true;
        return 1;
    }
    return 0;
}

// Turns and dithers the current raster page to 1-bit rows and writes them to the open TIFF. Height
// and width must match the raster exactly, and orientation must be the one given to open_tiff, or
// the rows will not fit the image's tags.
int tiff_page_write(int height, int width, int orientation)
{
    const PageRaster* raster = current_raster_page();
    if (!raster || !open_page.file || raster->height != height || raster->width != width)
        return 1;
    static constexpr int angles[4] = {0, 90, 180, 270};
    const int angle = angles[orientation & 3];
    const bool turned = (orientation & 1) != 0;
    const int result_height = turned ? width : height;
    const int result_width = turned ? height : width;
    if (open_page.group4) {
        // The whole page is one strip: coded here a row at a time and written raw, which is
        // several times faster than libtiff's encoder and decodes to the same dots.
        Group4Encoder encoder(result_width);
        const int done = rotate_gray_dither(angle, raster->pixels, height, width, result_height, result_width,
            [&encoder](int, std::span<const std::uint8_t> bits) {
                encoder.row(bits);
                return 0;
            });
        if (done != 1)
            return 1;
        // A raw strip is stored byte for byte, so the encoder itself must deliver the bit order
        // announced in the FillOrder tag.
        const std::vector<std::uint8_t>& strip = encoder.finish(open_page.lsb_first);
        if (TIFFWriteRawStrip(open_page.file, 0, const_cast<std::uint8_t*>(strip.data()),
                static_cast<tmsize_t>(strip.size()))
            < 0) {
            open_page.failed = true;
            return 1;
        }
        return 0;
    }
    const int done = rotate_gray_dither(angle, raster->pixels, height, width, result_height, result_width,
        [](int row, std::span<const std::uint8_t> bits) { return tiff_write_row(row, bits) == 0 ? 0 : -1; });
    return done == 1 && !open_page.failed ? 0 : 1;
}

int tiff_page_close()
{
    if (!open_page.file)
        return 0;
    // TIFFClose returns nothing, so the explicit flush is what shows whether the remaining data
    // could be written.
    const bool written = !open_page.failed && TIFFFlush(open_page.file) == 1;
    TIFFClose(open_page.file);
    // Cleared before the commit so that no later cleanup closes the same TIFF again.
    open_page.file = nullptr;
    const bool renamed = written && open_page.out->commit();
    if (written && !renamed && errno == EEXIST)
        log_refused_name(open_page.path);
    open_page = OpenTiff {};
    return renamed ? 0 : 1;
}

// Copies the coded bytes of the first strip, without any TIFF structure, to a file of their own.
// The TIFF is opened twice: through libtiff to find the strip, then as a plain file to read it.
int tiff_strip_to_fax(const std::string& tiff_path, const std::string& fax_path)
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    {
        TIFF* image = TIFFOpen(tiff_path.c_str(), "r");
        if (!image) {
            zun_logerr("open_tiff: error openning %s", tiff_path.c_str());
            return 1;
        }
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        const bool found = TIFFGetField(image, TIFFTAG_STRIPOFFSETS, &offsets) == 1
            && TIFFGetField(image, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && offsets && counts;
        if (found) {
            // The arrays belong to libtiff and go away with TIFFClose, so the values are copied
            // out first.
            offset = offsets[0];
            length = counts[0];
        }
        TIFFClose(image);
        if (!found) {
            zun_logerr("seek error %s", tiff_path.c_str());
            return 1;
        }
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(tiff_path.c_str(), "rb"), &std::fclose);
    if (!in || std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        zun_logerr("seek error %s", tiff_path.c_str());
        return 1;
    }
    sys::FileReplacement fax = page_file_replacement(fax_path);
    const bool allowed = fax.final_name_allowed();
    // Declared after fax, so on an early return the stream is closed before the uncommitted
    // replacement is dropped. A null stream never reaches fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
        allowed && fax.create(0666) ? ::fdopen(fax.fd(), "wb") : nullptr, &std::fclose);
    if (!out) {
        if (!allowed)
            log_refused_name(fax_path);
        zun_logerr("can't open %s", fax_path.c_str());
        return 1;
    }
    fax.release_fd(); // the stream owns it now
    char piece[1024];
    while (length > 0) {
        // Copies in pieces of up to 1024 bytes: a strip of 2500 goes as 1024, 1024 and 452. A
        // short read or write gives up before the commit.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof piece));
        if (std::fread(piece, 1, want, in.get()) != want || std::fwrite(piece, 1, want, out.get()) != want) {
            zun_logerr("read error %s", tiff_path.c_str());
            return 1;
        }
        length -= want;
    }
    // Released from the pointer so that the result of fclose can be checked and the stream is not
    // closed twice. It must precede the commit, as buffered data may still be waiting.
    if (std::fclose(out.release()) != 0) {
        zun_logerr("read error %s", tiff_path.c_str());
        return 1;
    }
    if (!fax.commit()) {
        if (errno == EEXIST)
            log_refused_name(fax_path);
        zun_logerr("can't open %s", fax_path.c_str());
        return 1;
    }
    return 0;
}

// Reads the colour map of an open TIFF into 8-bit values. Returns 1 and leaves the palette
// unchanged when the image has no map.
int TF_read_palette(tiff* image, std::array<PclRgb, 256>& palette)
{
    std::uint16_t bits = 1;
    TIFFGetFieldDefaulted(image, TIFFTAG_BITSPERSAMPLE, &bits);
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(image, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) {
        zun_logerr("TF_read_palette: can't read palette");
        return 1;
    }
    // An image of 4 bits fills 16 entries and leaves the rest as they were; 8 bits or more are
    // limited to the 256 the palette holds.
    const std::size_t entries = bits >= 8 ? 256 : std::size_t {1} << bits;
    for (std::size_t i = 0; i < entries; ++i)
        palette[i] = {red[i] / 256, green[i] / 256, blue[i] / 256};
    return 0;
}

// Abandons any page in progress without committing it and restores the starting state, unlike the
// close functions, which complete the page.
void raster_page_files_reset()
{
    close_open_tiff();
    if (jpeg.open) {
        // Aborts instead of finishing, because a finish would fail on a page with missing lines
        // and end the run. The compressor is destroyed before its stream is closed and its state
        // overwritten.
        jpeg_abort_compress(&jpeg.compressor);
        jpeg_destroy_compress(&jpeg.compressor);
    }
    close_jpeg_file();
    jpeg = JpegPage {};
    counter = 0;
    names_suppressed = false;
    prefix = "page.";
}
