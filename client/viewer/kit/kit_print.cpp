// TasPixmPrintPage: one page file on the printer, through the kit's print context and band
// object. Resolutions count for printing only between 75 and 600 dots per inch (else 300),
// and the page's size in inches is taken in single precision, as the print cells were always
// measured.
#include "client/viewer/kit/kit_print.h"

#include "client/viewer/annotation/annotation.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/print/win_print.h"
#include "client/viewer/raster/bitonal_zoom.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace imaging;

namespace {

constexpr std::uint32_t print_paint_flags = 7;

// The fraction is not reduced, so 400 over 2 prints as 300 and not as 200. A missing tag also
// gives 300.
float print_resolution(const KitPage& page, int tag)
{
    const std::uint32_t word = kit_page_tag(page, tag).value_or(0);
    const int numerator = resolution_numerator(word);
    if (numerator >= 75 && numerator <= 600 && resolution_denominator(word) == 1)
        return static_cast<float>(numerator);
    return 300.0f;
}

KitRatio ratio_of(double displayed, int image)
{
    // The displayed size is truncated, so 2549.9 becomes 2549. There is no clamping: it must fit
    // in 32 bits.
    return {static_cast<std::int32_t>(displayed), image};
}

// The raster zoom of the viewer, for bilevel pages.
bool zoom_bilevel(const Raster& source, int width, int height, Raster& out)
{
    auto made = make_raster(PixelForm::bilevel, width, height);
    if (!made)
        return false;
    // The output raster is replaced before the zoom runs, so after false it may hold an unfinished
    // picture.
    out = std::move(*made);
    const auto read = [&](int row, std::span<std::uint8_t> buffer) {
        // Copies no more than the shorter of the buffer and the row, as the two lengths need not
        // agree.
        std::memcpy(buffer.data(), source.row(row), std::min(buffer.size(), source.stride));
    };
    const auto write = [&](int row, std::span<const std::uint8_t> buffer) {
        // Rows beyond the output's height are dropped, not written past its end.
        if (row < out.height)
            std::memcpy(out.row(row), buffer.data(), std::min(buffer.size(), out.stride));
    };
    return zoom_line(source.width, source.height, width, height, read, write) == 1;
}

// The annotations of a tile: the page's annotations are placed from the page's corner, so
// the sheet's origin moves back by the tile's origin in device pixels while they are drawn.
template <class Paint> void paint_tile_annotations(win::HDC dc, const AttributeList& attributes, int x, int y, Paint paint)
{
    const KitRatio rx = attributes.ratio(attribute_x_scale).value_or(KitRatio {});
    const KitRatio ry = attributes.ratio(attribute_y_scale).value_or(rx);
    win::POINT origin {};
    win::GetViewportOrgEx(dc, &origin);
    // Image pixels become device pixels through the scale ratio: x 2400 with 5100 over 2550 moves
    // the origin 4800 to the left. The product is taken in 64 bits so that it cannot overflow, and
    // an image size of 0 divides by 1.
    win::SetViewportOrgEx(dc, origin.x - static_cast<int>(std::int64_t {x} * rx.displayed / std::max(1, rx.image)),
        origin.y - static_cast<int>(std::int64_t {y} * ry.displayed / std::max(1, ry.image)), nullptr);
    paint();
    win::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
}

// What the call made, freed in the kit's order whatever way it ends.
struct PrintObjects {
    std::unique_ptr<PrintContext> context;
    std::unique_ptr<AttributeList> attributes;
    ~PrintObjects()
    {
        attributes.reset();
        kit_print_free(context);
    }
};

} // namespace

// Fetches the page once to measure it, sets scale attributes by format, then prints one sheet, or
// for format 100 as many tiles as the page needs. Returns 0, the kit's error from the opening
// steps, pixm_print_cancelled or pixm_print_failed. The drawing scale and the device resolution
// are shared with the rest of the viewer and hold printer values meanwhile, so each return after
// they change has to call restore first.
int TasPixmPrintPage(win::HDC dc, std::string_view printer_name, const image_t& page, std::string_view path,
    double format, int cell_width, int cell_height, PrintCancelQuery cancelled, PrintAnnotationPainter painter,
    PrintAfterPage after_page)
{
    const double saved_scale = get_draw_scale();
    const auto is_cancelled = [&] { return cancelled && cancelled() != 0; };
    PrintObjects objects;
    if (const int error = Check(nullptr, kit_print_create(objects.context), 1))
        return error;

    win::RECT cell {0, 0, cell_width, cell_height};
    const int px = win::GetDeviceCaps(dc, win::LOGPIXELSX);
    const int py = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    set_device_dpi(px, py);
    const auto restore = [&] {
        set_draw_scale(saved_scale);
        // The resolution goes back to the screen's, not to whatever was set before the call.
        set_device_dpi(screen_xdpi(), screen_ydpi());
    };

    objects.attributes = kit_attributes_create();
    AttributeList& attributes = *objects.attributes;
    attributes.set(attribute_print_paint, 1);
    attributes.set(tag_orientation, 1);
    attributes.set(attribute_invert, 0);

    KitPage* image = nullptr;
    KitStatus status = kit_print_open(*objects.context, path);
    if (status >= 0)
        status = kit_print_fetch(*objects.context, image);
    if (const int error = Check(objects.context->reader.instance, status, 1)) {
        restore();
        return error;
    }
    // Copied out now, because the fetched page is released before the sheets are laid out.
    const int w = static_cast<int>(kit_page_tag(*image, tag_width).value_or(0));
    const int l = static_cast<int>(kit_page_tag(*image, tag_length).value_or(0));

    double scale = saved_scale;
    float page_width = 0;
    float page_height = 0;
    // Formats -1 and -3 set their page scale further down; they need the sizes and the scale here
    // only for the annotation painter.
    if (!((format == -1 || format == -3) && !painter)) {
        const float x_resolution = print_resolution(*image, tag_x_resolution);
        const float y_resolution = print_resolution(*image, tag_y_resolution);
        page_width = static_cast<float>(w) / x_resolution;
        page_height = static_cast<float>(l) / y_resolution;
        scale = fit_scale(cell_width, cell_height, page_width, page_height, format);
        set_draw_scale(scale);
        if (format != -1 && format != -3) {
            // For example, 2550 pixels at 300 dots are 8.5 inches, which at scale 1 on a 600-dot
            // printer gives 5100 over 2550.
            attributes.set_ratio(attribute_x_scale, ratio_of(scale * page_width * px, w));
            attributes.set_ratio(attribute_y_scale, ratio_of(scale * page_height * py, l));
        }
        // Format -3 stretches the page, so the resolution becomes printable dots per page inch:
        // 5100 dots for 8.5 inches is 600. Annotations can then follow the stretch.
        if (format == -3)
            set_device_dpi(win::GetDeviceCaps(dc, win::HORZRES) / page_width,
                win::GetDeviceCaps(dc, win::VERTRES) / page_height);
    }
    if (painter)
        load_annotation(page, 0, 0, 0, nullptr, 0);
    kit_print_release(*objects.context);

    if (format == -1)
        attributes.set(attribute_x_scale, 1);
    else if (format == -3) {
        // Width and length are fitted to the cell separately, so the page's proportions may
        // change.
        attributes.set_ratio(attribute_x_scale, {cell_width, w});
        attributes.set_ratio(attribute_y_scale, {cell_height, l});
    }

    const std::uint32_t options = kit_print_options(printer_name);
    PrintBand band(dc, options);
    const BilevelScaler scaler = zoom_bilevel;
    bool failed = false;
    const auto paint = [&](KitPage& fetched) {
        // Saving and restoring the context keeps the kit's changes away from the annotations and
        // the next sheet.
        const int saved = win::SaveDC(dc);
        // The count of begun pages is part of the flags and is read at the call, so begin_page has
        // to come before each paint.
        const KitStatus painted = kit_print_paint(dc, fetched, attributes, cell, cell,
            static_cast<std::uint32_t>(band.pages_begun()) | options | print_paint_flags, &scaler);
        win::RestoreDC(dc, saved);
        return painted >= 0;
    };

    if (format != 100) {
        TasWinStartPage(dc);
        band.begin_page();
        // An empty cell still produces a sheet; only the painting is skipped.
        const bool empty_cell = cell.right <= cell.left || cell.bottom <= cell.top;
        if (!is_cancelled() && band.has_band() && !empty_cell) {
            KitPage* fetched = nullptr;
            if (kit_print_fetch(*objects.context, fetched) < 0) {
                failed = true;
            } else if (!paint(*fetched)) {
                failed = true;
                // The page is released on this path too, but not when the fetch itself failed.
                kit_print_release(*objects.context);
            } else {
                // Annotations go on top of the painted image, and after_page follows them; both
                // are skipped when the paint failed.
                if (painter)
                    painter(dc, cell, 0, -1, scale);
                if (after_page)
                    after_page(dc, page);
                kit_print_release(*objects.context);
                band.next();
            }
        }
        if (failed || is_cancelled())
            band.abort_page();
        else
            band.end_page();
        TasWinEndPage(dc, 0);
    } else {
        int tile_width = w;
        int tile_height = l;
        bool origin_reset = false;
        // Half an inch of slack keeps a slightly larger page on one sheet: an 8-inch cell still
        // takes an 8.5-inch page. Beyond that, tiles fill the printable area and the given cell is
        // dropped.
        if (cell_width / static_cast<float>(px) + 0.5f < page_width
            || cell_height / static_cast<float>(py) + 0.5f < page_height) {
            cell.right = cell_width = win::GetDeviceCaps(dc, win::HORZRES);
            cell.bottom = cell_height = win::GetDeviceCaps(dc, win::VERTRES);
            // The image pixels of one printable area, multiplied out first so that whole
            // answers stay whole.
            tile_width = static_cast<int>(w * (static_cast<double>(cell_width) / px) / page_width);
            tile_height = static_cast<int>(l * (static_cast<double>(cell_height) / py) / page_height);
            origin_reset = true;
        }
        KitPage* fetched = nullptr;
        // One fetch serves all tiles. A tile size of 0 counts as failure, since the loop below
        // would then never advance.
        if (kit_print_fetch(*objects.context, fetched) < 0 || tile_width <= 0 || tile_height <= 0)
            failed = true;
        // Goes across, then down. A 17-inch page 5100 pixels wide, on 8 printable inches, has
        // tiles of 2400 pixels, so x takes 0, 2400 and 4800: three sheets per row.
        for (int x = 0, y = 0; !failed && y < l && !is_cancelled();) {
            attributes.set(tag_x_position, x);
            attributes.set(tag_y_position, y);
            attributes.set(tag_width, tile_width);
            attributes.set(tag_length, tile_height);
            TasWinStartPage(dc);
            // Tiles were measured from the corner of the printable area, so each such sheet starts
            // there.
            if (origin_reset)
                win::SetViewportOrgEx(dc, 0, 0, nullptr);
            band.begin_page();
            if (!is_cancelled() && band.has_band()) {
                if (!paint(*fetched))
                    failed = true;
                else if (painter)
                    paint_tile_annotations(dc, attributes, x, y, [&] { painter(dc, cell, 0, -1, scale); });
                band.next();
            }
            if (failed || is_cancelled())
                band.abort_page();
            else
                band.end_page();
            // The sheet is ended even when its band was aborted, to match the start above.
            TasWinEndPage(dc, 0);
            x += tile_width;
            if (x >= w) {
                x = 0;
                y += tile_height;
            }
        }
        if (fetched)
            kit_print_release(*objects.context);
    }

    // Cancellation is asked for once more, so a request that came after the last sheet still
    // aborts the job.
    if (failed || is_cancelled())
        band.abort_print();
    else
        band.end_print();
    restore();
    // A cancelled job is reported as cancelled even if a paint had failed too.
    if (is_cancelled())
        return pixm_print_cancelled;
    return failed ? pixm_print_failed : 0;
}
