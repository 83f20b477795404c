/*
 * Reads a page through the kit's filters and paints it, or a rectangle of it, into a cell of a
 * printer's device context. A context is created, opened, fetched from, released and freed in that
 * order, and its fetches share one counted page. kit_print_paint lets plan choose the source part
 * and its size in device pixels and crops the raster if needed. It then either draws the result of
 * the caller's bilevel scaler itself or hands a temporary page to kit_paint. PrintBand draws
 * nothing; it tracks the single band of each page.
 */
#include "platform/imaging/print.h"

#include "platform/imaging/paint.h"
#include "platform/win/gdi/surfaces.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cstring>

namespace imaging {

namespace {

// The print option word of every printer: the kit's halftoning for printers, no colour
// matching of its own.
constexpr std::uint32_t default_print_options = 0x100;

// One bilevel raster (1 = black) as a picture of the drawing layer ({black, white} table).
QImage mono_picture(const Raster& raster)
{
    QImage picture(raster.width, raster.height, QImage::Format_Mono);
    if (picture.isNull())
        return picture;
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // QImage pads its rows to 32 bits: a width of 20 takes 4 bytes there but 3 in a tightly packed
    // raster, so the shorter row limits the copy.
    const std::size_t bytes = std::min<std::size_t>(raster.stride, static_cast<std::size_t>(picture.bytesPerLine()));
    for (int y = 0; y < raster.height; ++y) {
        const std::uint8_t* from = raster.row(y);
        uchar* to = picture.scanLine(y);
        // Raster bits are 1 for black while the colour table has black at index 0, so each byte is
        // complemented.
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] = static_cast<uchar>(~from[i]);
    }
    return picture;
}

struct PaintPlan {
    int x = 0, y = 0, width = 0, height = 0; // the source part, image pixels
    int target_width = 0, target_height = 0; // device pixels
};

int scaled(int size, std::optional<KitRatio> ratio)
{
    if (!ratio || ratio->displayed <= 0 || ratio->image <= 0)
        return size;
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t {size} * ratio->displayed / ratio->image, 0, 1 << 20));
}

// An empty result means there is nothing to paint: an origin beyond the page, an empty source
// rectangle or a target that rounds to zero. kit_print_paint reports that as success.
std::optional<PaintPlan> plan(const KitPage& page, const AttributeList& attributes, const win::RECT& cell)
{
    const Raster& raster = page.raster;
    PaintPlan p;
    p.x = std::max(0, attributes.get_or(tag_x_position, 0));
    p.y = std::max(0, attributes.get_or(tag_y_position, 0));
    const int wanted_width = attributes.get_or(tag_width, raster.width);
    const int wanted_height = attributes.get_or(tag_length, raster.height);
    if (p.x >= raster.width || p.y >= raster.height || wanted_width <= 0 || wanted_height <= 0)
        return std::nullopt;
    // The last tile of a row or column may run past the image's edge: its part is smaller.
    p.width = std::min(wanted_width, raster.width - p.x);
    // On a page of 1000 rows, a tile of 400 starting at row 800 keeps 200.
    p.height = std::min(wanted_height, raster.height - p.y);
    const auto x_ratio = attributes.ratio(attribute_x_scale);
    if (x_ratio) {
        // A missing y ratio follows x and keeps the proportions. A y ratio on its own is not read.
        const auto y_ratio = attributes.ratio(attribute_y_scale).value_or(*x_ratio);
        p.target_width = scaled(p.width, x_ratio);
        p.target_height = scaled(p.height, y_ratio);
    } else if (attributes.get_or(attribute_x_scale, 0) == 1) {
        const double cell_width = cell.right - cell.left;
        const double cell_height = cell.bottom - cell.top;
        // The smaller factor makes both sides fit: a 1000 x 500 part in a 500 x 800 cell gets 0.5
        // and becomes 500 x 250.
        const double fit = std::min(cell_width / p.width, cell_height / p.height);
        p.target_width = static_cast<int>(p.width * fit);
        p.target_height = static_cast<int>(p.height * fit);
    } else {
        p.target_width = p.width;
        p.target_height = p.height;
    }
    if (p.target_width <= 0 || p.target_height <= 0)
        return std::nullopt;
    return p;
}

} // namespace

// The caller's pointer is replaced only after the reader has loaded; on failure it keeps what it
// held.
KitStatus kit_print_create(std::unique_ptr<PrintContext>& context)
{
    auto made = std::make_unique<PrintContext>();
    if (const KitStatus status = kit_load_filter("F_PIXIF", made->reader); status < 0)
        return status;
    context = std::move(made);
    return kit_ok;
}

KitStatus kit_print_open(PrintContext& context, std::string_view path)
{
    const std::string input = "," + std::string(path);
    if (const KitStatus status = kit_set_input(context.reader, std::string_view(input)); status < 0)
        return status;
    // Stored only after the input was accepted, because kit_print_fetch takes an empty path to
    // mean that nothing is open.
    context.path = std::string(path);
    return kit_ok;
}

// The first fetch links the reader to a temporary sink whose target is a fresh page, then runs the
// reader. The returned page belongs to the context and lasts until the last release or
// kit_print_free. A failed fetch leaves the pointer null and is not counted, so it must not be
// released.
KitStatus kit_print_fetch(PrintContext& context, KitPage*& page)
{
    page = nullptr;
    if (context.path.empty())
        return kit_status(KitError::no_input);
    if (!context.page) {
        FilterRecord sink {};
        if (const KitStatus status = kit_load_filter("PIXMISIS", sink); status < 0)
            return status;
        auto fresh = kit_page_create();
        KitStatus status = kit_set_target(sink, fresh.get());
        if (status >= 0)
            status = filter_message(context.reader, kit_message_link, 0, &sink);
        if (status >= 0) {
            std::array<std::byte, kit_work_buffer_bytes> work {};
            status = kit_run(context.reader, work);
        }
        // This cleanup runs after a failure too. The reader was given the address of the local
        // sink, so it is unlinked before the sink is unloaded and goes out of scope. The status
        // returned is still that of the decoding.
        filter_message(context.reader, kit_message_link, 0, std::monostate {});
        kit_set_target(sink, nullptr);
        kit_unload_filter(sink);
        if (status < 0)
            return status;
        context.page = std::move(fresh);
    }
    ++context.fetched;
    page = context.page.get();
    return kit_ok;
}

void kit_print_release(PrintContext& context)
{
    // A release without a matching fetch does nothing. After the last release the next fetch
    // decodes the file again.
    if (context.fetched > 0 && --context.fetched == 0)
        context.page.reset();
}

// A null context is accepted, so a second call does nothing. The page goes with the context even
// while fetches are outstanding.
void kit_print_free(std::unique_ptr<PrintContext>& context)
{
    if (!context)
        return;
    if (context.get()->reader.instance)
        kit_unload_filter(context->reader);
    context.reset();
}

std::uint32_t kit_print_options(std::string_view)
{
    return default_print_options;
}

void PrintBand::begin_page()
{
    ++pages_;
    bands_left_ = 1;
}

void PrintBand::next()
{
    if (bands_left_ > 0)
        --bands_left_;
}

void PrintBand::end_page()
{
    bands_left_ = 0;
}

// The page also stays counted in pages_, which begin_page raised.
void PrintBand::abort_page()
{
    bands_left_ = 0;
    ++pages_aborted_;
}

KitStatus kit_print_paint(win::HDC dc, KitPage& page, const AttributeList& attributes, const win::RECT& cell,
    const win::RECT& band, std::uint32_t flags, const BilevelScaler* scaler)
{
    if (page.raster.empty())
        return kit_status(KitError::no_page);
    if (!dc)
        return kit_status(KitError::bad_parameter);
    const auto p = plan(page, attributes, cell);
    if (!p)
        return kit_ok;
    // Limiting the right and bottom edges by the target size as well keeps a small picture from
    // reading past its end, while a large one is cut at the cell.
    win::RECT visible {std::max(cell.left, band.left), std::max(cell.top, band.top),
        std::min({cell.right, band.right, cell.left + p->target_width}),
        std::min({cell.bottom, band.bottom, cell.top + p->target_height})};
    if (visible.right <= visible.left || visible.bottom <= visible.top)
        return kit_ok;

    const bool whole = p->x == 0 && p->y == 0 && p->width == page.raster.width && p->height == page.raster.height;
    std::optional<Raster> part;
    if (!whole) {
        part = crop_raster(page.raster, p->x, p->y, p->width, p->height);
        if (!part)
            return kit_status(KitError::no_memory);
    }
    // Refers to the page itself or to the local crop, so an uncropped page is not copied here.
    const Raster& source = whole ? page.raster : *part;

    if (source.form == PixelForm::bilevel && scaler && *scaler && attributes.get_or(attribute_invert, 0) == 0) {
        Raster zoomed;
        // The rectangle drawn below is measured in target pixels, so a raster of another size is
        // refused.
        if (!(*scaler)(source, p->target_width, p->target_height, zoomed) || zoomed.width != p->target_width
            || zoomed.height != p->target_height)
            return kit_status(KitError::no_memory);
        const QImage picture = mono_picture(zoomed);
        if (picture.isNull())
            return kit_status(KitError::no_memory);
        const QRect shown(visible.left - cell.left, visible.top - cell.top, visible.right - visible.left,
            visible.bottom - visible.top);
        if (!win::draw_picture(dc, visible.left, visible.top, picture, shown, win::SRCCOPY))
            return kit_status(KitError::bad_parameter);
        return kit_ok;
    }

    KitPage scaled_page;
    scaled_page.raster = source;
    AttributeList view;
    // Each ratio is target size to part size, so kit_paint arrives at exactly the planned size: a
    // 1000 pixel part with target 500 gives 1000 * 500 / 1000 = 500. No origin is set, because the
    // crop has already applied it.
    view.set_ratio(attribute_x_scale, {p->target_width, p->width});
    view.set_ratio(attribute_y_scale, {p->target_height, p->height});
    view.set(attribute_invert, attributes.get_or(attribute_invert, 0));
    const win::RECT destination {cell.left, cell.top, cell.left + p->target_width, cell.top + p->target_height};
    // Not a display paint: nothing is kept with the page.
    return kit_paint(dc, scaled_page, &view, destination, &visible, flags & ~paint_display, 0);
}

} // namespace imaging
