/*
 * Decodes a page file once into the active page state, through a reader linked to a sink, and then
 * scales, paints, rewrites or copies the decoded page. Loading creates the page and its view
 * options together; TasPixmSetScaleRotate then stores the displayed size, the scale ratios and the
 * orientation, which painting and clipping read back. New files are made by linking the shared
 * source to a writer chain loaded for that one run. TasPixmCreateBitmap instead works on a page
 * that it decodes for itself. These paths share one set of filters and one work buffer, so
 * TasPixmViewInit has to run first.
 */
#include "client/viewer/kit/kit_page_views.h"

#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_filters.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"
#include "platform/win/clipboard.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

using namespace imaging;

namespace {

// Null both when no page state is active and when the active one holds no decoded page, so callers
// need a single test.
PageState* page_with_kit_page()
{
    PageState* state = active_page_state();
    return state && state->kit.page ? state : nullptr;
}

// Stricter than page_with_kit_page: the view options must exist too. TasPixmLoadPage creates both
// and TasPixmClearPage drops both.
PageState* page_with_view()
{
    PageState* state = page_with_kit_page();
    return state && state->kit.options ? state : nullptr;
}

std::uint32_t tag_or(const KitPage& page, int tag, std::uint32_t fallback)
{
    return kit_page_tag(page, tag).value_or(fallback);
}

// Uses the two values cached by TasPixmLoadPage, not the page's tags, so it only has meaning while
// the state holds a page.
bool is_bilevel(const KitView& kit)
{
    return kit.samples_per_pixel == 1 && kit.bits_per_sample == 1;
}

// The view-option setters: the option, then the palette marked for the next paint.
int set_view_option(int number, std::int32_t value, bool mark_palette)
{
    PageState* state = page_with_view();
    if (!state)
        return 0;
    state->kit.options->set(number, value);
    // Without a palette there is nothing to mark; the first colour paint makes one. The mark stays
    // until TasPixmPaintPage has passed it on and cleared it.
    if (mark_palette && state->kit.palette_present)
        state->kit.palette |= palette_options_changed;
    return 1;
}

// Unlinks the source and unloads the writer on every way out.
class WriterRun {
public:
    WriterRun() = default;
    WriterRun(const WriterRun&) = delete;
    WriterRun& operator=(const WriterRun&) = delete;
    // The source was given the address of this object's writer record, so the link has to go
    // before the filter is unloaded and the record disappears.
    ~WriterRun()
    {
        if (linked_)
            filter_message(kit_filters().source, kit_message_link, 0, std::monostate {});
        if (writer.instance)
            kit_unload_filter(writer);
    }
    // Called only after the link message has succeeded, so that a link that was never made is not
    // undone.
    void linked() { linked_ = true; }

    FilterRecord writer;

private:
    bool linked_ = false;
};

// Writes the active page through the source and a freshly loaded writer chain; the
// operation's own source parameters are set by `parameters`.
template <class Parameters> int write_page(std::string_view path, Parameters parameters)
{
    // The order is input, output form, writer chain, link, output path and format, the caller's
    // parameters, then the run. Any step that fails returns 0, and once a writer is loaded
    // WriterRun cleans up behind it.
    PageState* state = page_with_kit_page();
    if (!state)
        return 0;
    KitFilters& filters = kit_filters();
    const FilterRecord& source = filters.source;
    if (Check(source.instance, kit_set_input(source, state->kit.page.get()), 1))
        return 0;
    const bool jpeg = state->display_type == 'J';
    std::string chain = "PIXFPACK";
    // A bilevel page needs no converter: the source is asked for Group 4 data and the chain stays
    // the plain writer.
    if (is_bilevel(state->kit)) {
        if (Check(source.instance, filter_message(source, kit_message_integer, tag_compression,
                      static_cast<std::int32_t>(compression_group4)),
                1))
            return 0;
    } else {
        const KitPage& page = *state->kit.page;
        // A page without the photometric tag counts as 2 when it has three samples per pixel and
        // as 0 otherwise.
        const auto photometric = static_cast<std::int32_t>(
            tag_or(page, tag_photometric, state->kit.samples_per_pixel == 3 ? 2 : 0));
        AttributeList request;
        const auto compression = static_cast<std::int32_t>(jpeg ? compression_jpeg : compression_packbits);
        request.set(tag_compression, compression);
        request.set(1687, 1);
        request.set(1688, 1);
        request.set(1685, 1);
        request.set(tag_samples_per_pixel, state->kit.samples_per_pixel);
        request.set(tag_bits_per_sample, state->kit.bits_per_sample);
        request.set(tag_photometric, photometric);
        std::string names;
        // The request describes the wanted output, and the kit answers with the names of the
        // converters that lead to it, which may be none.
        if (Check(nullptr, kit_converters(request, names), 1))
            return 0;
        // Converters go in front of the writer, separated by a bar: names "A" would give the chain
        // "A|PIXFPACK".
        if (!names.empty()) {
            chain = names + "|PIXFPACK";
        } else {
            // No converter: the writer makes the asked form itself, as the source hands it.
            for (const auto& [tag, value] : {std::pair {tag_compression, compression},
                     std::pair {tag_photometric, photometric},
                     std::pair {tag_bits_per_sample, static_cast<std::int32_t>(state->kit.bits_per_sample)}}) {
                if (Check(source.instance, filter_message(source, kit_message_integer, tag, value), 1))
                    return 0;
            }
        }
    }
    WriterRun run;
    if (Check(nullptr, kit_load_filter(chain, run.writer), 1))
        return 0;
    if (Check(source.instance, filter_message(source, kit_message_link, 0, &run.writer), 1))
        return 0;
    run.linked();
    // A local copy of the path, which stays alive until the run is over.
    const std::string output(path);
    if (Check(run.writer.instance,
            filter_message(run.writer, kit_message_text, attribute_output_path, std::string_view(output)), 1)
        || Check(run.writer.instance,
            filter_message(run.writer, kit_message_integer, attribute_file_format,
                jpeg ? file_format_jfif : file_format_tiff),
            1))
        return 0;
    // The caller's parameters go in last, when the chain is linked and the output is named; false
    // gives up before anything is run.
    if (!parameters(source))
        return 0;
    // The status is turned into the result before WriterRun's destructor unlinks and unloads the
    // writer, so the error box can still refer to the writer's instance.
    const KitStatus status = kit_run(source, filters.work);
    return Check(run.writer.instance, status, 1) ? 0 : 1;
}

// Turns Check's zero for no error into true, so that several settings can be joined with && and
// stop at the first failure.
bool set_source(const FilterRecord& source, int number, std::int32_t value)
{
    return Check(source.instance, filter_message(source, kit_message_integer, number, value), 1) == 0;
}

// The difference of two ints can leave the int range, so it is taken in double and then clamped:
// -2147483648 minus 1 stays -2147483648 and does not overflow.
int saturated_difference(int a, int b)
{
    return truncate_saturated(static_cast<double>(a) - static_cast<double>(b));
}

// Paints the page at image resolution into a bitmap selected in the memory context.
bool paint_whole_pixels(win::HDC memory, KitPage& page, int x, int y, int w, int h, bool invert)
{
    // The list holds a position but no scale ratio. The part starting at page pixel (x, y) lands
    // at the bitmap's corner, with no update rectangle and no paint flags.
    AttributeList list;
    list.set(tag_x_position, x);
    list.set(tag_y_position, y);
    if (invert)
        list.set(attribute_invert, 1);
    const win::RECT destination {0, 0, w, h};
    return kit_paint(memory, page, &list, destination, nullptr, 0, 0) >= 0;
}

// The sign is tested first, because a negative size cast to unsigned would become a huge one.
// After that raster_bytes must accept the size for the pixel form.
bool bitmap_size_allowed(int w, int h, bool bilevel)
{
    return w > 0 && h > 0
        && raster_bytes(bilevel ? PixelForm::bilevel : PixelForm::colour, static_cast<std::uint64_t>(w),
            static_cast<std::uint64_t>(h));
}

} // namespace

// Built on the first call and then shared by loading, decoding and writing. Since they use the
// same work buffer, one run has to end before another begins.
KitFilters& kit_filters()
{
    static KitFilters filters;
    return filters;
}

int truncate_saturated(double value)
{
    // NaN compares false with both limits and would reach the cast, where the result is undefined,
    // so it is sorted out first. Otherwise 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int orientation_for(int rotation)
{
    // Only these exact angles match: 360 and -90 both count as unturned, so callers have to pass a
    // rotation already brought to 0, 90, 180 or 270.
    switch (rotation) {
    case 270:
        return 4;
    case 180:
        return 3;
    case 90:
        return 2;
    default:
        return 1;
    }
}

// The fraction is not reduced: 300 over 1 passes, but 600 over 2 is refused although it is the
// same resolution.
bool resolution_valid(std::uint32_t word)
{
    const int numerator = resolution_numerator(word);
    return numerator >= 75 && numerator <= 1200 && resolution_denominator(word) == 1;
}

double resolution_or_device(std::uint32_t word, bool horizontal)
{
    // This test also keeps the division below from dividing by zero. The device's value is cut to
    // whole dots.
    if (resolution_denominator(word) == 0)
        return static_cast<int>(horizontal ? device_xdpi() : device_ydpi());
    return static_cast<double>(resolution_numerator(word)) / resolution_denominator(word);
}

std::unique_ptr<KitPage> decode_page_file(std::string_view path)
{
    KitFilters& filters = kit_filters();
    // The reader takes its input as text with a comma before the path, so "a.tif" becomes
    // ",a.tif"; TasPixmLoadPage builds the same form.
    const std::string input = "," + std::string(path);
    if (Check(filters.reader.instance, kit_set_input(filters.reader, std::string_view(input)), 1))
        return nullptr;
    auto page = kit_page_create();
    if (Check(filters.sink.instance, kit_set_target(filters.sink, page.get()), 1))
        return nullptr;
    if (Check(filters.reader.instance, filter_message(filters.reader, kit_message_link, 0, &filters.sink), 1))
        return nullptr;
    // The status is kept aside until the link and the target are undone. A failed run thus also
    // leaves the shared filters detached before the page is freed.
    const KitStatus status = kit_run(filters.reader, filters.work);
    filter_message(filters.reader, kit_message_link, 0, std::monostate {});
    kit_set_target(filters.sink, nullptr);
    if (Check(filters.reader.instance, status, 1))
        return nullptr;
    return page;
}

int TasPixmViewInit()
{
    if (!kit_view_open())
        return 0;
    KitFilters& filters = kit_filters();
    FilterRecord* records[] = {&filters.sink, &filters.source, &filters.reader};
    const char* names[] = {"PIXMISIS", "FROMPIXM", "F_PIXIF"};
    // Each record is emptied before its load. If one load fails, those before it are unloaded and
    // the view module is closed, so that a failed start leaves nothing loaded: a failure at index
    // 2 unloads records 0 and 1.
    for (int i = 0; i < 3; ++i) {
        *records[i] = FilterRecord {};
        if (Check(nullptr, kit_load_filter(names[i], *records[i]), 1)) {
            for (int j = 0; j < i; ++j)
                kit_unload_filter(*records[j]);
            kit_view_close();
            return 0;
        }
    }
    return 1;
}

int TasPixmViewFree()
{
    KitFilters& filters = kit_filters();
    // The reverse of the loading order. Each filter drops its link before it is unloaded, and
    // records without an instance are skipped.
    for (FilterRecord* record : {&filters.reader, &filters.source, &filters.sink}) {
        if (!record->instance)
            continue;
        filter_message(*record, kit_message_link, 0, std::monostate {});
        kit_unload_filter(*record);
    }
    kit_view_close();
    return 1;
}

int TasPixmClearPage()
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    // Safe to repeat: the pointers are already empty, and the palette is freed only while
    // palette_present is set. The cached sample counts stay as they were, which is why they are
    // read only after a check for a page.
    state->kit.page.reset();
    state->kit.options.reset();
    if (state->kit.palette_present) {
        kit_free_palette(state->kit.palette);
        state->kit.palette = 0;
        state->kit.palette_present = 0;
    }
    return 1;
}

int TasPixmLoadPage(std::string_view path)
{
    // The old page goes first, so a load that fails leaves the state empty and not showing the
    // previous file.
    TasPixmClearPage();
    PageState* state = active_page_state();
    if (!state)
        return 0;
    KitFilters& filters = kit_filters();
    const std::string input = "," + std::string(path);
    if (Check(filters.reader.instance, kit_set_input(filters.reader, std::string_view(input)), 1))
        return 0;
    state->kit.page = kit_page_create();
    state->kit.options = kit_attributes_create();
    // The starting emphasis equals what TasPixmSetHorzEmph(1) and TasPixmSetVertEmph(1) would set.
    state->kit.options->set(attribute_horizontal_emphasis, 64);
    state->kit.options->set(attribute_vertical_emphasis, 1);
    if (Check(filters.sink.instance, kit_set_target(filters.sink, state->kit.page.get()), 1)) {
        TasPixmClearPage();
        return 0;
    }
    // Unlike an early return, carrying the link's status into the run's lets both kinds of failure
    // pass through the same detaching steps below.
    KitStatus status = filter_message(filters.reader, kit_message_link, 0, &filters.sink);
    if (status >= 0)
        status = kit_run(filters.reader, filters.work);
    // Link and target are removed before the check, because TasPixmClearPage frees the page that
    // the sink was pointed at.
    filter_message(filters.reader, kit_message_link, 0, std::monostate {});
    kit_set_target(filters.sink, nullptr);
    if (Check(filters.reader.instance, status, 1)) {
        TasPixmClearPage();
        return 0;
    }
    state->kit.palette_present = 0;
    // A missing tag counts as 1, the TIFF default, so a page with neither tag is treated as
    // bilevel.
    state->kit.samples_per_pixel = static_cast<int>(tag_or(*state->kit.page, tag_samples_per_pixel, 1));
    state->kit.bits_per_sample = static_cast<int>(tag_or(*state->kit.page, tag_bits_per_sample, 1));
    return 1;
}

int TasPixmSetScaleRotate(double zoom, int rotation, double scale, int client_width, int client_height)
{
    PageState* state = page_with_view();
    if (!state)
        return 0;
    const KitPage& page = *state->kit.page;
    double width = tag_or(page, tag_width, 0);
    double length = tag_or(page, tag_length, 0);
    // A usable resolution, or the device's for pages that may lack one.
    const auto resolution = [&](int tag, bool horizontal, const char* message, double& out) {
        const std::uint32_t word = tag_or(page, tag, 0);
        const int numerator = resolution_numerator(word);
        const int denominator = resolution_denominator(word);
        // Less than one dot per inch is unusable too: 300 over 1 passes, 1 over 2 does not.
        if (numerator > 0 && denominator > 0 && numerator >= denominator) {
            out = static_cast<double>(numerator) / denominator;
            return true;
        }
        if (state->display_type == 'T') {
            // This frees the page that the outer function still refers to, so after false is
            // returned the function must end without touching it.
            TasPixmClearPage();
            win::MessageBox(nullptr, message, "PIXM Error", win::MB_OK);
            return false;
        }
        out = static_cast<int>(horizontal ? device_xdpi() : device_ydpi());
        return true;
    };
    double x_resolution = 0;
    double y_resolution = 0;
    // The short circuit matters: after a failed X value the page may be gone, and the Y value must
    // not be read.
    if (!resolution(tag_x_resolution, true, "Unreadable X-DPI value!", x_resolution)
        || !resolution(tag_y_resolution, false, "Unreadable Y-DPI value!", y_resolution))
        return 0;
    const bool quarter = rotation == 90 || rotation == 270;
    // From here on width and length mean the page as displayed: after a quarter turn the page's
    // length runs across the screen, and its resolution goes with it.
    if (quarter) {
        std::swap(width, length);
        std::swap(x_resolution, y_resolution);
    }
    const double page_width = x_resolution != 0 ? width / x_resolution : 0;
    const double page_height = y_resolution != 0 ? length / y_resolution : 0;
    // Only a computed scale is stored, both as the drawing scale and in the state. A scale passed
    // in is used here and stored in neither.
    if (scale == 0) {
        scale = fit_scale(client_width, client_height, page_width, page_height, zoom);
        set_draw_scale(scale);
        state->scale = scale;
    }
    // For example, 2550 pixels at 300 dots per inch are 8.5 inches; at scale 0.5 on a 96-dot
    // device that gives 408 pixels. A result of 0, as from a device resolution of 0, is tried
    // again with 96.
    int displayed_width = truncate_saturated(scale * page_width * device_xdpi());
    if (displayed_width == 0)
        displayed_width = truncate_saturated(scale * page_width * 96);
    int displayed_height = truncate_saturated(scale * page_height * device_ydpi());
    if (displayed_height == 0)
        displayed_height = truncate_saturated(scale * page_height * 96);
    state->image_width = displayed_width;
    state->image_height = displayed_height;
    // Each ratio is displayed pixels over image pixels, 408 over 2550 in the example above, taken
    // along the displayed axes and so after the swap.
    state->kit.options->set_ratio(attribute_x_scale, {displayed_width, static_cast<std::int32_t>(width)});
    state->kit.options->set_ratio(attribute_y_scale, {displayed_height, static_cast<std::int32_t>(length)});
    state->kit.options->set(tag_orientation, orientation_for(rotation));
    return 1;
}

int TasPixmSetGrayscale(int flag)
{
    // The one setter here that does not mark the palette as changed.
    return set_view_option(attribute_grey_scale, flag ? 4 : 1, false);
}

int TasPixmSetVertEmph(int flag)
{
    return set_view_option(attribute_vertical_emphasis, flag ? 1 : 0, true);
}

int TasPixmSetHorzEmph(int flag)
{
    // The option takes 64 for on, not 1; TasPixmLoadPage starts with the same value.
    return set_view_option(attribute_horizontal_emphasis, flag ? 64 : 0, true);
}

int TasPixmSetInvert(int value)
{
    return set_view_option(attribute_invert, value, true);
}

int TasPixmSetBrightness(int value)
{
    return set_view_option(attribute_brightness, value, true);
}

int TasPixmSetContrast(int value)
{
    return set_view_option(attribute_contrast, value, true);
}

int TasPixmPaintPage(win::HWND window, win::HDC dc, const win::RECT* destination,
    const win::RECT* update, int x, int y, win::DWORD rop)
{
    PageState* state = page_with_view();
    if (!state)
        return 0;
    KitView& kit = state->kit;
    kit.options->set(tag_x_position, x);
    kit.options->set(tag_y_position, y);
    win::HDC window_dc = nullptr;
    // Only a context obtained here is remembered in window_dc, so the caller's own is never
    // released below.
    if (!dc && window)
        dc = window_dc = win::GetDC(window);
    // Starting from an error makes a call without a context or a destination end in the beep, like
    // a paint that failed.
    KitStatus status = kit_status(KitError::bad_parameter);
    if (dc && destination) {
        if (is_bilevel(kit)) {
            status = kit_paint(dc, *kit.page, kit.options.get(), *destination, update, paint_display, rop);
        } else {
            // The palette is made at the first colour paint of a page and reused until
            // TasPixmClearPage frees it.
            if (!kit.palette_present) {
                kit.palette = kit_make_palette(window, *kit.page);
                kit.palette_present = 1;
            }
            status = kit_paint(dc, *kit.page, kit.options.get(), *destination, update, kit.palette | paint_display, rop);
            // The marks act for one paint only and are cleared whatever the status;
            // set_view_option sets palette_options_changed again.
            kit.palette &= ~(palette_options_changed | palette_realise);
        }
    }
    if (window_dc)
        win::ReleaseDC(window, window_dc);
    if (status < 0)
        win::MessageBeep(0);
    return 1;
}

int TasPixmClipPage(const win::RECT& rectangle, std::string_view path)
{
    PageState* state = page_with_kit_page();
    if (!state)
        return 0;
    // A page without view options is taken as unturned.
    const int orientation = state->kit.options ? state->kit.options->get_or(tag_orientation, 1) : 1;
    const int w = state->image_width;
    const int h = state->image_height;
    const int l = rectangle.left;
    const int t = rectangle.top;
    const int r = rectangle.right;
    const int b = rectangle.bottom;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Maps the displayed rectangle back onto the unturned page, still in displayed pixels. For
    // orientation 2 with a displayed width of 800, the rectangle 100, 50, 300, 200 (left, top,
    // right, bottom) becomes 50, 500, 200, 700: its 200 by 150 size turns into 150 by 200. Any
    // other code leaves an empty rectangle.
    switch (orientation) {
    case 1:
        left = l, top = t, right = r, bottom = b;
        break;
    case 2:
        left = t, top = saturated_difference(w, r), right = b, bottom = saturated_difference(w, l);
        break;
    case 3:
        left = saturated_difference(w, r), top = saturated_difference(h, b), right = saturated_difference(w, l),
        bottom = saturated_difference(h, t);
        break;
    case 4:
        left = saturated_difference(h, b), top = l, right = saturated_difference(h, t), bottom = r;
        break;
    default:
        break;
    }
    const KitPage& page = *state->kit.page;
    double sx = screen_xdpi();
    double sy = screen_ydpi();
    double rx = resolution_or_device(tag_or(page, tag_x_resolution, 0), true);
    double ry = resolution_or_device(tag_or(page, tag_y_resolution, 0), false);
    if (orientation == 2 || orientation == 4) {
        std::swap(sx, sy);
        std::swap(rx, ry);
    }
    const double z = get_draw_scale();
    // Undoes the drawing scale, then goes through inches to image pixels: unturned, 408 at scale
    // 0.5, 96 screen dots and 300 image dots gives 2550.
    const int image_left = truncate_saturated(left / z / sx * rx);
    const int image_right = truncate_saturated(right / z / sx * rx);
    const int image_top = truncate_saturated(top / z / sy * ry);
    const int image_bottom = truncate_saturated(bottom / z / sy * ry);
    // The edges were truncated one by one and the size is their difference, so clips that share an
    // edge meet without a gap or an overlap.
    return write_page(path, [&](const FilterRecord& source) {
        return set_source(source, tag_x_position, image_left) && set_source(source, tag_y_position, image_top)
            && set_source(source, tag_width, saturated_difference(image_right, image_left))
            && set_source(source, tag_length, saturated_difference(image_bottom, image_top));
    });
}

int TasPixmOrientPage(int rotation, std::string_view path)
{
    return write_page(path, [&](const FilterRecord& source) {
        return set_source(source, tag_orientation, orientation_for(rotation));
    });
}

int TasPixmCopyPage(win::HWND owner, double top, double left, double width, double height)
{
    PageState* state = page_with_kit_page();
    if (!state)
        return 0;
    KitPage& page = *state->kit.page;
    const double rx = resolution_or_device(tag_or(page, tag_x_resolution, 0), true);
    const double ry = resolution_or_device(tag_or(page, tag_y_resolution, 0), false);
    int x = truncate_saturated(left * rx);
    int y = truncate_saturated(top * ry);
    int w = truncate_saturated(width * rx);
    int h = truncate_saturated(height * ry);
    // The test is on pixels, so a size that truncates to 0 also selects the whole page: 0.001 inch
    // at 300 dots is 0.3, hence 0.
    if (w == 0 || h == 0) {
        x = y = 0;
        w = static_cast<int>(tag_or(page, tag_width, 0));
        h = static_cast<int>(tag_or(page, tag_length, 0));
    }
    // A one-bit bitmap is made only for display type 'T'; a bilevel page of another type gets one
    // in the view's colour format.
    const bool bilevel = state->display_type == 'T' && is_bilevel(state->kit);
    if (!bitmap_size_allowed(w, h, bilevel))
        return 0;
    win::HDC view_dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HDC memory = nullptr;
    if (bilevel) {
        bitmap = win::CreateBitmap(w, h, 1, 1, nullptr);
        if (!bitmap)
            return 0;
        memory = win::CreateCompatibleDC(nullptr);
    } else {
        view_dc = win::GetDC(state->graphics_view);
        // Made from the view's context, because a new memory context holds a monochrome bitmap and
        // would give another monochrome one.
        bitmap = win::CreateCompatibleBitmap(view_dc, w, h);
        if (!bitmap) {
            win::ReleaseDC(state->graphics_view, view_dc);
            return 0;
        }
        memory = win::CreateCompatibleDC(view_dc);
    }
    const win::HBITMAP previous = win::SelectObject(memory, bitmap);
    paint_whole_pixels(memory, page, x, y, w, h, false);
    // The bitmap has to be out of the context before it is handed to the clipboard.
    win::SelectObject(memory, previous);
    win::DeleteDC(memory);
    if (view_dc)
        win::ReleaseDC(state->graphics_view, view_dc);
    if (!win::OpenClipboard(owner)) {
        // The clipboard has not taken the bitmap, so it still belongs to this function.
        win::DeleteObject(bitmap);
        return 0;
    }
    win::EmptyClipboard();
    // Once this succeeds the system owns the bitmap, so it is not deleted here.
    win::SetClipboardData(win::CF_BITMAP, win::handle_from<win::HANDLE>(win::handle_value(bitmap)));
    win::CloseClipboard();
    return 1;
}

win::HBITMAP TasPixmCreateBitmap(
    win::HDC dc, std::string_view path, double top, double left, double width, double height)
{
    const auto page = decode_page_file(path);
    if (!page)
        return nullptr;
    const std::uint32_t x_word = tag_or(*page, tag_x_resolution, 0);
    const std::uint32_t y_word = tag_or(*page, tag_y_resolution, 0);
    // The denominator is now known to be 1, so the numerators alone serve as dots per inch below.
    if (!resolution_valid(x_word) || !resolution_valid(y_word))
        return nullptr;
    const int rx = resolution_numerator(x_word);
    const int ry = resolution_numerator(y_word);
    // Read from the tags, since this page belongs to no page state and has no cached values.
    const bool bilevel = tag_or(*page, tag_samples_per_pixel, 1) == 1 && tag_or(*page, tag_bits_per_sample, 1) == 1;
    const int x = truncate_saturated(left * rx);
    const int y = truncate_saturated(top * ry);
    const int w = truncate_saturated(width * rx);
    const int h = truncate_saturated(height * ry);
    if (!bitmap_size_allowed(w, h, bilevel))
        return nullptr;
    const win::HBITMAP bitmap = bilevel ? win::CreateBitmap(w, h, 1, 1, nullptr) : win::CreateCompatibleBitmap(dc, w, h);
    if (!bitmap)
        return nullptr;
    // Windows selects bitmaps only into memory contexts, so dc has to be one. The former bitmap is
    // put back afterwards, which leaves the result free for the caller to select.
    const win::HBITMAP previous = win::SelectObject(dc, bitmap);
    paint_whole_pixels(dc, *page, x, y, w, h, true);
    win::SelectObject(dc, previous);
    return bitmap;
}
