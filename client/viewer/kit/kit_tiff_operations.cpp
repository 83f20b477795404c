/*
 * Reads pages through the imaging kit, reports their tags and writes a clipped or turned copy as a
 * TIFF file. Clip and rotate decodes the page, links the shared source filter to a writer that may
 * stay loaded between calls, sets the output tags and then runs the source. The two information
 * functions read the tags of a page file or of the active page window. Registering starts the kit
 * and its page views before the functions are offered in the table, and releasing goes the
 * opposite way.
 */
#include "client/viewer/kit/kit_tiff_operations.h"

#include "api/core/services/tiff_operations.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_filters.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "platform/imaging/kit.h"

#include <string>

using namespace imaging;

namespace {

std::uint32_t kit_tiff_operations_tag_or(const KitPage& page, int tag, std::uint32_t fallback)
{
    return kit_page_tag(page, tag).value_or(fallback);
}

// The page of the file, or of the active page window for no path; `owned` keeps a decoded
// one until the operation ends.
const KitPage* page_for(std::string_view path, std::unique_ptr<KitPage>& owned)
{
    // A path that cannot be decoded gives null; it does not fall back to the active page.
    if (!path.empty()) {
        owned = decode_page_file(path);
        return owned.get();
    }
    const PageState* state = active_page_state();
    return state ? state->kit.page.get() : nullptr;
}

void unload_kept_writer()
{
    FilterRecord& writer = kit_filters().kept_writer;
    if (writer.instance)
        kit_unload_filter(writer);
    // The empty record has no instance, which is how the next clip and rotate call knows that it
    // must load the writer again.
    writer = FilterRecord {};
}

bool kit_tiff_operations_set_source(const FilterRecord& source, int number, std::int32_t value)
{
    return Check(source.instance, filter_message(source, kit_message_integer, number, value), 1) == 0;
}

} // namespace

int TasPixmTiffClipRotate(std::string_view source_path, std::string_view output, double x, double y,
    double width, double height, int rotation, int mode)
{
    // Tested before the page is decoded, so the paths and the rectangle are not looked at in this
    // mode.
    if (mode == 2) {
        unload_kept_writer();
        return 1;
    }
    KitFilters& filters = kit_filters();
    const auto page = decode_page_file(source_path);
    if (!page)
        return 0;
    // Both sides must exceed 0.1 inch; a rectangle of 3 by 0.1 is ignored and the whole page is
    // written.
    const bool clip = width > 0.1 && height > 0.1;
    int rx = 0;
    int ry = 0;
    // The resolution is needed only to turn inches into pixels, so a page without a valid one can
    // still be copied or rotated whole.
    if (clip) {
        const std::uint32_t x_word = kit_tiff_operations_tag_or(*page, tag_x_resolution, 0);
        const std::uint32_t y_word = kit_tiff_operations_tag_or(*page, tag_y_resolution, 0);
        if (!resolution_valid(x_word) || !resolution_valid(y_word))
            return 0;
        rx = resolution_numerator(x_word);
        ry = resolution_numerator(y_word);
    }
    const auto bits = static_cast<std::int32_t>(kit_tiff_operations_tag_or(*page, tag_bits_per_sample, 1));
    const auto photometric = static_cast<std::int32_t>(kit_tiff_operations_tag_or(*page, tag_photometric, 0));
    auto compression = static_cast<std::int32_t>(kit_tiff_operations_tag_or(*page, tag_compression, compression_none));

    FilterRecord& writer = filters.kept_writer;
    // A writer kept by an earlier call is used as it is; only a new one is loaded and given an
    // empty input.
    if (!writer.instance) {
        writer = FilterRecord {};
        if (Check(nullptr, kit_load_filter("PIXFPACK", writer), 1)) {
            unload_kept_writer();
            return 0;
        }
        if (Check(writer.instance, kit_set_input(writer, std::monostate {}), 1)) {
            unload_kept_writer();
            return 0;
        }
    }
    const FilterRecord& source = filters.source;
    // The page is lent to the shared source filter, and a failure here unloads the writer even
    // when the mode asks to keep it.
    if (Check(source.instance, kit_set_input(source, page.get()), 1)) {
        unload_kept_writer();
        return 0;
    }
    KitStatus status = filter_message(source, kit_message_link, 0, &writer);
    const std::string path(output);
    // The chain stops at the first setting that fails, so one error box is shown and the later
    // settings are not sent. One-bit pages are written as Group 4 whatever their own compression
    // is; deeper pages use the value held after the writer's query.
    bool ready = Check(source.instance, status, 1) == 0
        && Check(writer.instance, filter_message(writer, kit_message_text, attribute_output_path, std::string_view(path)), 1) == 0
        && Check(writer.instance, filter_message(writer, kit_message_integer, attribute_file_format, file_format_tiff), 1) == 0
        && Check(writer.instance, filter_message(writer, kit_message_query, tag_compression, &compression), 1) == 0
        && kit_tiff_operations_set_source(source, tag_compression, bits == 1 ? static_cast<std::int32_t>(compression_group4) : compression)
        && kit_tiff_operations_set_source(source, tag_photometric, photometric) && kit_tiff_operations_set_source(source, tag_bits_per_sample, bits);
    if (ready && clip) {
        // Inches become pixels, with any fraction cut off: at 300 dots per inch, an x of 1.5 gives
        // 450 and a width of 2.001 gives 600.
        ready = kit_tiff_operations_set_source(source, tag_x_position, truncate_saturated(x * rx))
            && kit_tiff_operations_set_source(source, tag_y_position, truncate_saturated(y * ry))
            && kit_tiff_operations_set_source(source, tag_width, truncate_saturated(width * rx))
            && kit_tiff_operations_set_source(source, tag_length, truncate_saturated(height * ry));
    }
    if (ready && rotation != 0)
        ready = kit_tiff_operations_set_source(source, tag_orientation, orientation_for(rotation));
    if (ready)
        status = kit_run(source, filters.work);
    // Done after failures too: the source filter outlives this call, while the decoded page is
    // destroyed on return, so neither the link nor the page may stay attached.
    filter_message(source, kit_message_link, 0, std::monostate {});
    kit_set_input(source, std::monostate {});
    // The writer's own words go into the box before a mode 0 call unloads it.
    const bool written = ready && Check(writer.instance, status, 1) == 0;
    if (mode == 0)
        unload_kept_writer();
    return written ? 1 : 0;
}

int TasPixmTiffInfo(std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution)
{
    std::unique_ptr<KitPage> owned;
    const KitPage* page = page_for(path, owned);
    if (!page)
        return 0;
    // A page without the tag reports 0 here, and that alone does not make the call fail.
    width = static_cast<int>(kit_tiff_operations_tag_or(*page, tag_width, 0));
    length = static_cast<int>(kit_tiff_operations_tag_or(*page, tag_length, 0));
    const std::uint32_t x_word = kit_tiff_operations_tag_or(*page, tag_x_resolution, 0);
    if (!resolution_valid(x_word))
        return 0;
    // The tag word holds a numerator and a denominator; 300 over 1 gives 300.0. This value is
    // already stored if the vertical resolution then fails the check.
    x_resolution = static_cast<double>(resolution_numerator(x_word)) / resolution_denominator(x_word);
    const std::uint32_t y_word = kit_tiff_operations_tag_or(*page, tag_y_resolution, 0);
    if (!resolution_valid(y_word))
        return 0;
    y_resolution = static_cast<double>(resolution_numerator(y_word)) / resolution_denominator(y_word);
    return 1;
}

int TasPixmTiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel)
{
    // Set first so that the caller gets usable values even when the page cannot be had.
    bits_per_sample = 1;
    samples_per_pixel = 1;
    std::unique_ptr<KitPage> owned;
    const KitPage* page = page_for(path, owned);
    if (!page)
        return 0;
    samples_per_pixel = static_cast<int>(kit_tiff_operations_tag_or(*page, tag_samples_per_pixel, 1));
    bits_per_sample = static_cast<int>(kit_tiff_operations_tag_or(*page, tag_bits_per_sample, 1));
    return 1;
}

TiffFuncs kit_tiff_operations()
{
    TiffFuncs tiff;
    tiff.clip_rotate = TasPixmTiffClipRotate;
    tiff.info = TasPixmTiffInfo;
    tiff.color_info = TasPixmTiffColorInfo;
    tiff.page_count = TiffPageCount;
    tiff.extract_page = TiffExtractPage;
    tiff.append_page = TiffAppendPage;
    return tiff;
}

int register_kit_tiff_operations()
{
    if (!TasPixmInit())
        return 0;
    // The kit is already running at this point, so a failed view start has to shut it down again
    // before returning.
    if (!TasPixmViewInit()) {
        TasPixmFree();
        return 0;
    }
    KelTiffRegister(kit_tiff_operations());
    return 1;
}

void release_kit_tiff_operations()
{
    // The table is reset first, while the kit that its functions depend on is still running.
    tiff_operations_reset();
    TasPixmViewFree();
    TasPixmFree();
}
