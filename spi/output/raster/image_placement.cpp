// The image placement: clip, size, anchor, then the rows by output format.
#include "spi/output/raster/image_placement.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "client/viewer/raster/bitonal_rotate.h"
#include "client/viewer/raster/bitonal_zoom.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/image_lock.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/interpress.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/xerox_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The extension of the Interpress cache files of form images; "l" or "p" follows it.
constexpr std::string_view placement_cache_extension = "ipi";

std::string placement_int(std::int64_t value) { return std::to_string(value); }

// Layout sums are done in 64 bits and narrowed here, so a value outside the int range becomes the
// nearest limit instead of wrapping to the other sign.
int placement_clamp(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Dots to 1/7200 inch, rounding up.
std::int64_t placement_units_up(std::int64_t dots, int resolution)
{
    // Adding resolution - 1 before the division rounds up: 1 dot at 1000 dots per inch is 7.2
    // units, and (7200 + 999) / 1000 gives 8. The resolution must not be zero and the dots must
    // not be negative, or the rounding no longer holds.
    return (dots * 7200 + resolution - 1) / resolution;
}

// This is a plain substring search, so the word also matches inside a longer word or another
// option's value. Absent options contain no word.
bool placement_has_word(std::optional<std::string_view> options, std::string_view word)
{
    return options && options->find(word) != std::string_view::npos;
}

// The part of a form image's path after "$OMRA" and one separator, when it begins with
// "rozireru"; nullopt for any other path.
std::optional<std::string_view> placement_form_image_rest(std::string_view path)
{
    // An unset variable counts as an empty one. Without the empty test every path would match the
    // prefix, and "/rozireru/a" would pass for a form image.
    const std::string omra = zun_getenv("OMRA").value_or("");
    if (omra.empty() || !path.starts_with(omra))
        return std::nullopt;
    const std::string_view rest = path.substr(omra.size());
    // With OMRA "/k", the path "/k/rozireru/a" yields "rozireru/a", while "/kx/rozireru/a" fails
    // because the character after the prefix is no separator. The size test comes first, as
    // rest[0] needs at least one character. The result is a view into the caller's path and lives
    // no longer than that text.
    if (rest.size() > 1 && (rest[0] == '/' || rest[0] == '\\') && rest.substr(1).starts_with("rozireru"))
        return rest.substr(1);
    return std::nullopt;
}

// A Xerox form image: the path is "$OMRA/rozireru..." (one separator between) and stays
// below $OMRA.
bool placement_is_form_image(std::string_view path)
{
    // Both tests are needed: form_image_leaves_its_folder also answers false for a path that is no
    // form image at all.
    return placement_form_image_rest(path) && !form_image_leaves_its_folder(path);
}

// A cache file that may be sent as it is: a plain file, not a link, of this user, and not
// older than its image. Anything else is built again.
bool placement_cache_usable(const std::string& cache, const std::string& image)
{
    // The cache is examined with lstat, which reports a link as a link, so the regular-file test
    // turns links down. The image is examined with stat, so for a linked image the time of its
    // target counts.
    struct stat cached {};
    struct stat source {};
    if (::lstat(cache.c_str(), &cached) != 0 || !S_ISREG(cached.st_mode) || cached.st_uid != ::geteuid()
        || ::stat(image.c_str(), &source) != 0)
        return false;
    const timespec& built = cached.st_mtim;
    const timespec& changed = source.st_mtim;
    // Nanoseconds decide only when the seconds are equal. Equal times count as usable: a cache and
    // an image both stamped 100.5 s keep the cache.
    return built.tv_sec > changed.tv_sec || (built.tv_sec == changed.tv_sec && built.tv_nsec >= changed.tv_nsec);
}

// Builds the Interpress file of the image at the output size: 300 pixels per inch,
// thresholded to one bit, turned by 90 degrees for portrait. The file is written under a
// fresh name of its own (never through a link) and renamed over the cache's name (replacing
// whatever entry is there, never what a link there names), so a run that dies midway leaves
// nothing that a later run would take for a finished cache. 0, or -1 when the file cannot be
// written.
int placement_build_cache(
    const ImageSource& source, const std::string& cache, bool portrait, int output_width, int output_height)
{
    // The size and clip read here are the ones place_image has already put into the shared record,
    // so this must run after the source is open and the clip is set.
    const ImageInfo& info = image_info();
    sys::FileReplacement out(cache, sys::ReplaceOver::any_entry);
    std::FILE* file = out.create(0666) ? ::fdopen(out.fd(), "wb") : nullptr;
    if (!file)
        return -1;
    // Handing over only after fdopen has succeeded matters: before this, out still holds the
    // descriptor; from here on, the fclose calls below close it, and it must not be closed twice.
    out.release_fd(); // the stream owns it now
    InterpressImage image;
    // A quarter turn swaps the sides: a portrait output of 600 by 800 dots is written as 600 lines
    // of 800 dots.
    const int lines = portrait ? output_width : output_height;
    const int line_length = portrait ? output_height : output_width;
    if (ip_image_open(image, file, lines, line_length, 8, 300, 0) != 0) {
        std::fclose(file);
        return -1;
    }
    // One bit per dot, rounded up to whole bytes: 2550 dots take 319 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(output_width) + 7) / 8;
    std::vector<std::uint8_t> turned_source;
    // A turned line takes one dot from each scaled row, so no line can be written until all rows
    // are there. Portrait therefore collects the whole bitmap in memory, while landscape writes
    // each row as it comes.
    if (portrait)
        turned_source.assign(row_bytes * static_cast<std::size_t>(output_height), 0);
    // zoom_gray pulls source rows through the first function and hands finished output rows to the
    // second. A result of zero counts as failure at the end.
    const int zoomed = zoom_gray(info.width, info.clip_x, info.clip_y, info.clip_width, info.clip_height,
        output_width, output_height,
        [&source](int row, std::span<std::uint8_t> buffer) {
            source.read_gray_row(row, static_cast<int>(buffer.size()), buffer.data());
        },
        [&](int row, std::span<const std::uint8_t> pixels) {
            const std::span<const std::uint8_t> bits = dither_row(row, pixels);
            if (!portrait) {
                ip_image_row(image, bits);
                return;
            }
            // The smaller of the two lengths keeps a row inside its own slot of the bitmap; a
            // shorter row leaves the zeros set by assign. The offset is computed in size_t, as row
            // times row_bytes could exceed an int on a large image.
            std::copy_n(bits.begin(), std::min(bits.size(), row_bytes),
                turned_source.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * row_bytes));
        });
    if (zoomed && portrait)
        rotate_bitonal(90, turned_source, output_height, output_width, output_width, output_height,
            [&image](int, std::span<const std::uint8_t> bits) {
                ip_image_row(image, bits);
                return 0;
            });
    // The order matters: the Interpress data is ended while the stream is still open, then fclose
    // flushes the buffer, and only then may the file take the cache's name. Both results are
    // stored first, so the stream is closed even when ending the image failed.
    const bool written = ip_image_close(image) == 0;
    const bool closed = std::fclose(file) == 0;
    // commit() is the last operand, so it runs only when scaling, writing and closing all
    // succeeded; otherwise the entry under the cache's name is left alone.
    if (!zoomed || !written || !closed || !out.commit())
        return -1;
    return 0;
}

// Step 9: the Xerox form image. Always 0 (the image went to the stream or failed).
int placement_xerox_form_image(const ImageSource& source, std::string_view path, int output_width, int output_height)
{
    const std::string image_path(path);
    // The lock spans both the check of the cache and its building, so another run that takes the
    // same lock cannot come in between. From here each way out has to close the source, and once
    // the lock is held, to release it as well.
    if (sys::rozireru_image_lock(image_path, true) != 0) {
        source.close();
        zun_logerr("Can't lock %s", image_path.c_str());
        return 0;
    }
    // Even orientations are portrait, odd ones landscape.
    const bool portrait = (pcl_state().orientation & 1) == 0;
    // The image "a.tif" gets "a.tif.ipip" for portrait and "a.tif.ipil" for landscape. They need
    // separate files because the portrait one holds the turned bitmap.
    const std::string cache = image_path + "." + std::string(placement_cache_extension) + (portrait ? "p" : "l");
    if (!placement_cache_usable(cache, image_path)
        && placement_build_cache(source, cache, portrait, output_width, output_height) != 0) {
        sys::rozireru_image_unlock();
        source.close();
        zun_logerr("Can't open %s", cache.c_str());
        return 0;
    }
    sys::rozireru_image_unlock();
    if (XeroxOutput* xerox = xerox_output()) {
        const FormTransform& t = form_transform();
        const PageGeometry& page = pcl_geometry();
        // The position goes from 1/7200 inch to dots, vertical first: 3600 at 300 dots per inch is
        // 150. The product is taken in 64 bits, since 7200000 * 300 already exceeds an int.
        xerox->image(cache, placement_clamp(static_cast<std::int64_t>(t.current_v) * page.y_resolution / 7200),
            placement_clamp(static_cast<std::int64_t>(t.current_h) * page.x_resolution / 7200));
    }
    source.close();
    return 0;
}

void placement_write_decipoints(std::string_view command, std::int64_t dots, int resolution)
{
    char text[64];
    // Tenths of the 1/7200 inch unit make 720 to the inch: 300 dots at 300 per inch are 7200
    // units, sent as 720.000 before the command letter. The precision in %.*s bounds the copy,
    // because a string_view need not end in a null character.
    std::snprintf(text, sizeof text, "\033*t%.3lf%.*s", static_cast<double>(placement_units_up(dots, resolution)) / 10.0,
        static_cast<int>(command.size()), command.data());
    lp_write(text, std::char_traits<char>::length(text));
}

// Step 10: rows as stored, the printer scaling them to the destination size.
void placement_pcl_colour(const ImageSource& source, int output_width, int output_height)
{
    const ImageInfo& info = image_info();
    PclState& state = pcl_state();
    static PclSlot config_slot, a_slot, b_slot, c_slot, i_slot, transparency_slot, rop_slot, pattern_slot,
        presentation_slot, resolution_slot, height_slot, width_slot, start_slot, compression_slot, end_slot;
    // The "6" announces six data bytes, so the lp_write in either branch below has to follow at
    // once, with exactly six bytes and nothing sent in between.
    send_pcl_command(config_slot, pcl_cmd_image_config, "6");
    if (info.photometric == image_rgb) {
        const std::array<unsigned char, 6> rgb {2, 3, 8, 8, 8, 8};
        lp_write(rgb.data(), rgb.size());
        state.image_config = rgb;
    } else {
        // The clamp keeps the shift below between 2 and 256 palette entries, whatever depth the
        // image reports.
        const int bits = std::clamp(info.bits, 1, 8);
        const std::array<unsigned char, 6> indexed {2, 1, static_cast<unsigned char>(bits), 8, 8, 8};
        lp_write(indexed.data(), indexed.size());
        state.image_config = indexed;
        // The factor spreads the sample values over 0 to 255: two bits give 0, 85, 170 and 255,
        // four bits give steps of 17 up to 15 * 17 = 255. For other depths the division rounds
        // down, so three bits use steps of 36 and end at 252.
        const int factor = bits == 1 ? 255 : bits == 2 ? 85 : bits == 4 ? 17 : bits == 8 ? 1 : 255 / ((1 << bits) - 1);
        const int count = 1 << bits;
        for (int i = 0; i < count; ++i) {
            PclRgb entry {};
            if (info.photometric == image_palette)
                entry = state.palette[static_cast<std::size_t>(i)];
            else {
                int v = std::min(i * factor, 255);
                // Where zero means white the ramp runs backwards: a one-bit image gets 255 for
                // index 0 and 0 for index 1.
                if (info.photometric == image_min_is_white)
                    v = 255 - v;
                entry = {v, v, v};
            }
            send_pcl_command(a_slot, pcl_cmd_component_a, placement_int(entry.red));
            send_pcl_command(b_slot, pcl_cmd_component_b, placement_int(entry.green));
            send_pcl_command(c_slot, pcl_cmd_component_c, placement_int(entry.blue));
            // The assign command stores the three components sent just before it under this index,
            // so it has to come after them.
            send_pcl_command(i_slot, pcl_cmd_assign_color, placement_int(i));
        }
    }
    const bool gray = info.photometric == image_min_is_white || info.photometric == image_min_is_black;
    // In PCL 0 is transparent and 1 opaque: white in a grey image lets the page below show
    // through, while a colour or palette image covers it. The value is set back to 0 after the
    // raster.
    send_pcl_command(transparency_slot, pcl_cmd_source_transparency, gray ? "0" : "1");
    send_pcl_command(rop_slot, pcl_cmd_logical_operation, "204");
    send_pcl_command(pattern_slot, pcl_cmd_pattern_transparency, "0");
    send_pcl_command(presentation_slot, pcl_cmd_raster_presentation, "0");
    send_pcl_command(resolution_slot, pcl_cmd_raster_resolution, "300");
    // Height and width are counted in source pixels of the clip, whereas the V and H commands
    // below give the size on paper; the printer scales from one to the other.
    send_pcl_command(height_slot, pcl_cmd_raster_height, placement_int(info.clip_height));
    send_pcl_command(width_slot, pcl_cmd_raster_width, placement_int(info.clip_width));
    const PageGeometry& page = pcl_geometry();
    placement_write_decipoints("V", output_height, page.y_resolution);
    placement_write_decipoints("H", output_width, page.x_resolution);
    // Mode 3 starts the raster with printer scaling on. The grey path uses mode 1, as its rows
    // already have the output size.
    send_pcl_command(start_slot, pcl_cmd_raster_start, "3");
    send_pcl_command(compression_slot, pcl_cmd_compression, "2");
    send_pcl_raster_row(0, {});
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(info.raw_row_bytes) + 1, 0);
    std::vector<std::uint8_t> clipped;
    // Rows above the clip are read and overwritten, so the source is asked for its rows in
    // ascending order from 0.
    for (int row = 0; row < info.clip_y; ++row)
        source.read_raw_row(row, info.raw_row_bytes, raw.data());
    for (int row = 0; row < info.clip_height; ++row) {
        source.read_raw_row(info.clip_y + row, info.raw_row_bytes, raw.data());
        // This moves the first clipped pixel to the start of a byte, using the offsets worked out
        // in step 8 of place_image.
        shift_clip_row(std::span<const std::uint8_t>(raw.data(), static_cast<std::size_t>(info.raw_row_bytes)),
            info.clip_byte_offset, info.clip_bit_shift, info.clip_row_bytes, clipped);
        send_pcl_raster_row(row, clipped);
    }
    send_pcl_command(end_slot, pcl_cmd_raster_end, "");
    send_pcl_command(transparency_slot, pcl_cmd_source_transparency, "0");
}

// Step 11: the clip scaled to the output size in grey rows.
void placement_gray_rows(const ImageSource& source, int output_width, int output_height)
{
    const ImageInfo& info = image_info();
    static PclSlot presentation_slot, resolution_slot, height_slot, width_slot, start_slot, compression_slot,
        end_slot;
    send_pcl_command(presentation_slot, pcl_cmd_raster_presentation, "0");
    send_pcl_command(resolution_slot, pcl_cmd_raster_resolution, "300");
    send_pcl_command(height_slot, pcl_cmd_raster_height, placement_int(output_height ? output_height : info.height));
    send_pcl_command(width_slot, pcl_cmd_raster_width, placement_int(output_width ? output_width : info.width));
    send_pcl_command(start_slot, pcl_cmd_raster_start, "1");
    send_pcl_command(compression_slot, pcl_cmd_compression, "2");
    send_pcl_raster_row(0, {});
    if (output_width == info.clip_width && output_height == info.clip_height) {
        // Natural size (scanned pages): the clipped grey rows go out as they are read.
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(info.width));
        // The span is made once and stays valid because grey is refilled in place and never
        // resized. It lies within the row, since clipping keeps clip_x + clip_width at or below
        // the width.
        const std::span<const std::uint8_t> clipped(
            grey.data() + info.clip_x, static_cast<std::size_t>(info.clip_width));
        for (int row = 0; row < info.clip_y; ++row)
            source.read_gray_row(row, info.width, grey.data());
        for (int row = 0; row < info.clip_height; ++row) {
            source.read_gray_row(info.clip_y + row, info.width, grey.data());
            send_raster_row(row, clipped);
        }
    } else
        zoom_gray(info.width, info.clip_x, info.clip_y, info.clip_width, info.clip_height, output_width,
            output_height,
            [&source](int row, std::span<std::uint8_t> buffer) {
                source.read_gray_row(row, static_cast<int>(buffer.size()), buffer.data());
            },
            [](int row, std::span<const std::uint8_t> pixels) { send_raster_row(row, pixels); });
    send_pcl_command(end_slot, pcl_cmd_raster_end, "");
}

int placement_run(const ImageSource& source, std::string_view path, double resolution, int y, int x, int box_height,
    int box_width, double& y_scale, double& x_scale, std::optional<std::string_view> options)
{
    // The image record is shared by all formats, so it is emptied before each image; place_image
    // does not do this itself.
    image_info_clear();
    return place_image(source, path, resolution, y, x, box_height, box_width, y_scale, x_scale, options);
}

} // namespace

// The test works on the text alone and resolves no links. "rozireru/../x" answers true,
// "rozireru/a..b" false, because only a whole component equal to ".." counts. A path that is no
// form image also answers false.
bool form_image_leaves_its_folder(std::string_view path)
{
    const std::optional<std::string_view> rest = placement_form_image_rest(path);
    if (!rest)
        return false;
    for (std::string_view parts = *rest; !parts.empty();) {
        const std::size_t end = parts.find_first_of("/\\");
        if (parts.substr(0, end) == "..")
            return true;
        // Each pass removes at least one character, so the loop ends. Doubled separators merely
        // give an empty component, and a trailing one ends the loop.
        parts = end == std::string_view::npos ? std::string_view() : parts.substr(end + 1);
    }
    return false;
}

// Copies count bytes starting byte_offset bytes and bit_shift bits into the row: bytes 0x12 0x34
// with a shift of 4 give 0x23. The shift must lie between 0 and 7, and a negative count gives an
// empty row. Bits after the clip's last pixel are not cleared; the raster width sent beforehand
// bounds what is printed.
void shift_clip_row(std::span<const std::uint8_t> row, int byte_offset, int bit_shift, int count,
    std::vector<std::uint8_t>& out)
{
    out.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
    // Bytes outside the row read as zero. That is needed at the right edge, where the last output
    // byte may ask for one byte past the end.
    auto at = [&row](std::int64_t i) -> unsigned {
        return i >= 0 && i < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(i)] : 0u;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t from = static_cast<std::int64_t>(byte_offset) + static_cast<std::int64_t>(i);
        out[i] = bit_shift == 0 ? static_cast<std::uint8_t>(at(from))
                                : static_cast<std::uint8_t>((at(from) << bit_shift) | (at(from + 1) >> (8 - bit_shift)));
    }
}

// Opens the source, settles clip, size and position in the shared image record, then lets one of
// the output paths read rows by it. Positions and box are in 1/7200 inch. The scales are input in
// scale mode 0 and output on success; a failed open sets them to 1. The result is 1 for an image
// placed here, and 0 after a failed open or on the form image path.
int place_image(const ImageSource& source, std::string_view path, double resolution, int y, int x, int box_height,
    int box_width, double& y_scale, double& x_scale, std::optional<std::string_view> options)
{
    PclState& state = pcl_state();
    // Copied before anything is sent, because the colour path reassigns palette entries in the
    // printer; set_color brings this colour back afterwards. The clamp keeps the index within 0 to
    // 255.
    const PclRgb remembered = state.palette[static_cast<std::size_t>(std::clamp(state.foreground, 0, 255))];
    static PclSlot margin_slot;
    send_pcl_command(margin_slot, pcl_cmd_top_margin, "0");

    // 2. Open.
    const std::string name(path);
    // There is no close on this path: the JPEG source, for one, releases everything itself before
    // it reports an error.
    if (source.open(path, resolution) != 0) {
        y_scale = 1.0;
        x_scale = 1.0;
        zun_logerr("Failed to open %s", name.c_str());
        return 0;
    }
    ImageInfo& info = image_info();

    // 3. Clip, in pixels of the image.
    info.clip_x = 0;
    info.clip_y = 0;
    info.clip_width = info.width;
    info.clip_height = info.height;
    if (options) {
        const std::size_t at = options->find("clip=");
        double cx = 0, cy = 0, cw = 0, ch = 0;
        // All four numbers must be read, otherwise the clip stays the whole image, as with
        // "clip=1,1,2". The copy into a string gives sscanf the terminating null it needs.
        if (at != std::string_view::npos
            && std::sscanf(std::string(options->substr(at + 5)).c_str(), "%lf,%lf,%lf,%lf", &cx, &cy, &cw, &ch) == 4) {
            // The clip is given in inches and multiplied by the image's own resolution, not the
            // printer's.
            std::int64_t clip_x = pcl_saturate(cx * info.x_resolution);
            std::int64_t clip_y = pcl_saturate(cy * info.y_resolution);
            std::int64_t clip_w = pcl_saturate(cw * info.x_resolution);
            std::int64_t clip_h = pcl_saturate(ch * info.y_resolution);
            clip_x = std::clamp<std::int64_t>(clip_x, 0, info.width);
            clip_y = std::clamp<std::int64_t>(clip_y, 0, info.height);
            // The size is limited by what remains after the corner, so the corner has to be
            // clamped first. For an image 500 pixels wide at 300 per inch, "clip=1,0,2,1" starts
            // at 300, and its width of 600 shrinks to 200.
            clip_w = std::clamp<std::int64_t>(clip_w, 0, info.width - clip_x);
            clip_h = std::clamp<std::int64_t>(clip_h, 0, info.height - clip_y);
            info.clip_x = static_cast<int>(clip_x);
            info.clip_y = static_cast<int>(clip_y);
            info.clip_width = static_cast<int>(clip_w);
            info.clip_height = static_cast<int>(clip_h);
        }
    }

    // 4. Full size and box in device dots.
    const PageGeometry& page = pcl_geometry();
    // At least 1, because the conversions back to 1/7200 inch divide by these values.
    const int device_x = std::max(page.x_resolution, 1);
    const int device_y = std::max(page.y_resolution, 1);
    // Rounds to the nearest dot: 1000 pixels at 200 per inch on a 600 dot device make 3000. The
    // minimum of 1 protects the divisions by the full size in steps 5 and 6.
    const std::int64_t full_width = std::max<std::int64_t>(
        pcl_saturate(std::trunc(info.clip_width * static_cast<double>(device_x) / info.x_resolution + 0.5)), 1);
    const std::int64_t full_height = std::max<std::int64_t>(
        pcl_saturate(std::trunc(info.clip_height * static_cast<double>(device_y) / info.y_resolution + 0.5)), 1);
    const std::int64_t box_w = static_cast<std::int64_t>(box_width) * device_x / 7200;
    const std::int64_t box_h = static_cast<std::int64_t>(box_height) * device_y / 7200;

    // 5. Output size by the scale mode.
    std::int64_t out_w = full_width;
    std::int64_t out_h = full_height;
    const int mode = page_layout().scale_mode;
    // Mode 3 stretches to the box, mode 0 applies the caller's scales, and other modes keep the
    // proportions and let the tighter side decide. A full size of 1000 by 2000 in a box of 500 by
    // 500 compares 0.25 for height with 0.5 for width, so the height becomes 500 and the width
    // 1000 * 500 / 2000 = 250.
    if (mode == 3) {
        out_w = box_w;
        out_h = box_h;
    } else if (mode == 0) {
        out_h = pcl_saturate(static_cast<double>(full_height) * y_scale);
        out_w = pcl_saturate(static_cast<double>(full_width) * x_scale);
    } else if (static_cast<double>(box_h) / static_cast<double>(full_height)
        <= static_cast<double>(box_w) / static_cast<double>(full_width)) {
        out_h = box_h;
        out_w = full_width * box_h / full_height;
    } else {
        out_w = box_w;
        out_h = full_height * box_w / full_width;
    }
    // A negative box ends up as 0, which draws nothing. Below the upper limit, eight times the
    // size still fits an int.
    out_w = std::clamp<std::int64_t>(out_w, 0, INT32_MAX / 8);
    out_h = std::clamp<std::int64_t>(out_h, 0, INT32_MAX / 8);

    // The scales the image is drawn at; cutting its part left of the margin below changes
    // what is drawn, not the scale.
    const double drawn_x_scale = static_cast<double>(out_w) / static_cast<double>(full_width);
    const double drawn_y_scale = static_cast<double>(out_h) / static_cast<double>(full_height);

    // 6. Anchors.
    std::int64_t pos_x = x;
    std::int64_t pos_y = y;
    // With "right" the given x is the right edge, so the width is taken off; "bottom" does the
    // same for y. Rounding the size up may move the image a fraction of a dot away from the edge,
    // not past it.
    if (placement_has_word(options, "right"))
        pos_x -= placement_units_up(out_w, device_x);
    if (placement_has_word(options, "bottom"))
        pos_y -= placement_units_up(out_h, device_y);

    // 7. The part left of the left margin is cut (not in Xerox output).
    const bool xerox = output_mode().xerox_output;
    const std::int64_t left_margin = state.left_margin;
    if (!xerox && pos_x < left_margin && out_w > 0 && info.clip_width > 0) {
        // Only whole source columns can be cut. With the margin at 720, x at 0 and 300 dots per
        // inch, 30 dots should go; for 100 columns drawn 400 dots wide that rounds up to 8
        // columns, or 32 dots. The image then starts at 768 and is 368 dots wide.
        const std::int64_t cut_dots_wanted = (left_margin - pos_x) * device_x / 7200;
        std::int64_t columns = (cut_dots_wanted * info.clip_width + out_w - 1) / out_w;
        // An image wholly left of the margin loses all its columns; its output width becomes 0 and
        // no row is sent.
        columns = std::min<std::int64_t>(columns, info.clip_width);
        const std::int64_t dots = columns * out_w / info.clip_width;
        info.clip_x += static_cast<int>(columns);
        info.clip_width -= static_cast<int>(columns);
        // The maximum matters when the overlap is under one dot: with x at 710 and the margin at
        // 720 nothing is cut, and the image is moved to 720 instead.
        pos_x = std::max(pos_x + placement_units_up(dots, device_x), left_margin);
        out_w -= dots;
    }

    // 8. Row sizes and the cursor.
    const std::int64_t sample_bits = static_cast<std::int64_t>(info.samples) * info.bits;
    info.raw_row_bytes = placement_clamp((sample_bits * info.width + 7) / 8);
    info.clip_row_bytes = placement_clamp((sample_bits * info.clip_width + 7) / 8);
    // This has to follow step 7, which changes the clip. A start at pixel 10 is byte 1 with a
    // shift of 2 for one-bit pixels, and byte 30 without a shift for three samples of 8 bits.
    info.clip_byte_offset = placement_clamp(sample_bits * info.clip_x / 8);
    info.clip_bit_shift = static_cast<int>(sample_bits * info.clip_x % 8);
    // Unlike the left side, nothing is cut at the top: an image that would begin above 0 is moved
    // down whole.
    pos_y = std::max<std::int64_t>(pos_y, 0);
    pcl_position(placement_clamp(pos_y), placement_clamp(pos_x), false, false);

    // The casts lose nothing, since step 5 limited both sizes and step 7 can only make the width
    // smaller.
    const int output_width = static_cast<int>(out_w);
    const int output_height = static_cast<int>(out_h);
    // 9. A form image of Xerox output goes to the printer as a cached Interpress file.
    if (xerox && placement_is_form_image(path) && pcl_raster_empty() && mode == 0 && y_scale == 1.0
        && x_scale == 1.0)
        return placement_xerox_form_image(source, path, output_width, output_height);

    // An empty clip or size sends no rows, yet the steps after it still run and the call returns
    // 1.
    if (info.clip_width > 0 && info.clip_height > 0 && output_width > 0 && output_height > 0) {
        if (output_mode().pcl5_output && printer_cfg_color()) {
            placement_pcl_colour(source, output_width, output_height);
            set_color(remembered.red, remembered.green, remembered.blue, false);
        } else
            placement_gray_rows(source, output_width, output_height);
    }

    // 12. Done: the scales used.
    source.close();
    // The form image path returned before this point, so it leaves both page flags and the
    // caller's scales as they were.
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
    x_scale = drawn_x_scale;
    y_scale = drawn_y_scale;
    return 1;
}

int place_tiff(std::string_view path, int y, int x, int box_height, int box_width, double& y_scale, double& x_scale,
    std::optional<std::string_view> options)
{
    return placement_run(tiff_image_source(), path, 0, y, x, box_height, box_width, y_scale, x_scale, options);
}

int place_png(std::string_view path, int y, int x, int box_height, int box_width, double& y_scale, double& x_scale,
    std::optional<std::string_view> options)
{
    return placement_run(png_image_source(), path, 0, y, x, box_height, box_width, y_scale, x_scale, options);
}

int place_jpeg(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options)
{
    // The JPEG source ignores the resolution passed here; it uses the density stored in the file,
    // or its own default when there is none.
    return placement_run(jpeg_image_source(), path, resolution, y, x, box_height, box_width, y_scale, x_scale, options);
}

int place_xbm(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options)
{
    return placement_run(xbm_image_source(), path, resolution, y, x, box_height, box_width, y_scale, x_scale, options);
}
