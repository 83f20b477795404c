// COLD form to TIFF and the mapped page count.
#include "client/viewer/cold/cold_tiff.h"

#include "client/viewer/cold/cold_state.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/tasutil/login_state.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_filters.h"
#include "client/viewer/kit/kit_start.h"
#include "platform/imaging/kit_page.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

// Compression word of rows handed over as they lie in a bitmap: uncompressed, each row
// padded to 16 bits.
constexpr std::uint32_t compression_word_aligned = 32771;

// The kit's file writer, loaded by the first conversion and kept until a call without an
// output path.
imaging::FilterRecord writer_;

// TasColdCountMapPages does not treat a word with 230 in its high 16 bits as a failure. The cast
// to unsigned comes before the shift so that no sign bits move in: 0x00E60005 gives 0xE6, which is
// 230.
bool is_stop_word(ErrorWord error)
{
    return (static_cast<std::uint32_t>(error) >> 16) == 230;
}

// Puts back the active page state, the drawing scale and the device resolution of the
// caller when the conversion ends, whichever way it ends.
class DrawingSettings {
public:
    DrawingSettings()
        : page_(active_page_state())
        , scale_(get_draw_scale())
        , x_dpi_(device_xdpi())
        , y_dpi_(device_ydpi())
    {
    }
    ~DrawingSettings() { restore(); }
    DrawingSettings(const DrawingSettings&) = delete;
    DrawingSettings& operator=(const DrawingSettings&) = delete;

    void restore()
    {
        // The conversion calls restore() as soon as the drawing is over, and the destructor calls
        // it again. The flag makes the second call do nothing, so settings changed in between are
        // not overwritten.
        if (restored_)
            return;
        restored_ = true;
        set_draw_scale(scale_);
        set_device_dpi(x_dpi_, y_dpi_);
        set_active_page_state(page_);
    }

private:
    PageState* page_;
    double scale_;
    double x_dpi_;
    double y_dpi_;
    bool restored_ = false;
};

// A memory context and the bitmap selected into it, both freed on the way out.
class MemoryBitmap {
public:
    MemoryBitmap()
        : dc_(win::CreateCompatibleDC(nullptr))
    {
    }
    ~MemoryBitmap()
    {
        // The bitmap goes before the context: release_bitmap() has to select the earlier bitmap
        // back into a living dc_, because GDI does not free a bitmap that is still selected.
        release_bitmap();
        if (dc_)
            win::DeleteDC(dc_);
    }
    MemoryBitmap(const MemoryBitmap&) = delete;
    MemoryBitmap& operator=(const MemoryBitmap&) = delete;

    win::HDC dc() const { return dc_; }
    win::HBITMAP bitmap() const { return bitmap_; }
    bool make(int width, int height)
    {
        if (width <= 0 || height <= 0)
            return false;
        // A fresh memory context holds a one-pixel monochrome bitmap, so a bitmap compatible with
        // it is monochrome too. kit_image() depends on this when it takes one bit per pixel.
        bitmap_ = win::CreateCompatibleBitmap(dc_, width, height);
        if (!bitmap_)
            return false;
        previous_ = win::SelectObject(dc_, bitmap_);
        return true;
    }
    // Takes the bitmap out of the context but keeps its handle, so that kit_image() can still read
    // it; the destructor frees it later.
    void deselect()
    {
        if (bitmap_ && previous_)
            win::SelectObject(dc_, previous_);
        previous_ = nullptr;
    }

private:
    void release_bitmap()
    {
        deselect();
        if (bitmap_)
            win::DeleteObject(bitmap_);
        bitmap_ = nullptr;
    }

    win::HDC dc_ = nullptr;
    win::HBITMAP bitmap_ = nullptr;
    win::HBITMAP previous_ = nullptr;
};

std::uint16_t whole_dots(double resolution)
{
    // The negated test also catches NaN, which fails every comparison. Above zero the fraction is
    // dropped and the value capped before the cast: 203.7 gives 203 and 70000 gives 65535.
    if (!(resolution > 0))
        return 0;
    return static_cast<std::uint16_t>(std::min(std::trunc(resolution), 65535.0));
}

// The bitmap's rows as a one-bit kit page (0 = black, as the bitmap keeps them; the source
// inverts them on the way to the writer).
std::unique_ptr<imaging::KitPage> kit_image(win::HBITMAP bitmap, int width, int height, double resolution)
{
    // Bytes per row, rounded up to whole 16-bit words: a width of 1700 gives 107 words or 214
    // bytes, and 2200 such rows take 470800 bytes.
    const std::size_t row = static_cast<std::size_t>((width + 15) / 16) * 2;
    const std::size_t count = row * static_cast<std::size_t>(height);
    if (count > imaging::kit_largest_page_bytes)
        return nullptr;
    auto page = imaging::kit_page_create();
    imaging::Raster& raster = page->raster;
    try {
        raster.bytes.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A short read is a failure, since the rows left unfilled would still hold zeros and come out
    // black.
    if (win::GetBitmapBits(bitmap, static_cast<win::LONG>(count), raster.bytes.data()) != static_cast<win::LONG>(count))
        return nullptr;
    raster.form = imaging::PixelForm::bilevel;
    raster.width = width;
    raster.height = height;
    raster.stride = row;
    const std::uint32_t dots = imaging::resolution_word(whole_dots(resolution), 1);
    page->tags[imaging::tag_width] = static_cast<std::uint32_t>(width);
    page->tags[imaging::tag_length] = static_cast<std::uint32_t>(height);
    page->tags[imaging::tag_bits_per_sample] = 1;
    page->tags[imaging::tag_samples_per_pixel] = 1;
    page->tags[imaging::tag_compression] = compression_word_aligned;
    page->tags[imaging::tag_x_resolution] = dots;
    page->tags[imaging::tag_y_resolution] = dots;
    return page;
}

bool load_writer()
{
    using namespace imaging;
    // A set instance marks the writer as loaded. Both failure paths below therefore unload and
    // blank the record, so that the next conversion starts the load afresh.
    if (writer_.instance)
        return true;
    if (Check(nullptr, kit_load_filter("PIXFPACK", writer_), 1)) {
        kit_unload_filter(writer_);
        writer_ = FilterRecord {};
        return false;
    }
    if (Check(writer_.instance, kit_set_input(writer_, std::monostate {}), 1)) {
        kit_unload_filter(writer_);
        writer_ = FilterRecord {};
        return false;
    }
    return true;
}

bool write_group4(imaging::KitPage& page, std::string_view path)
{
    using namespace imaging;
    KitFilters& filters = kit_filters();
    const FilterRecord& source = filters.source;
    // The source filter outlives this call, but the page belongs to the caller. The guard drops
    // the link and the input on each way out, so the source keeps no pointer to a page that is
    // gone. It stands before the first kit_set_input() so that the first early return is covered
    // too.
    struct Unlink {
        const FilterRecord& source;
        ~Unlink()
        {
            filter_message(source, kit_message_link, 0, std::monostate {});
            kit_set_input(source, std::monostate {});
        }
    } unlink {source};
    if (Check(source.instance, kit_set_input(source, &page), 1))
        return false;
    if (Check(source.instance, filter_message(source, kit_message_integer, tag_compression,
                                   static_cast<std::int32_t>(compression_group4)), 1))
        return false;
    if (!load_writer())
        return false;
    // Check() gives 0 for success. The chain stops at the first step that fails, so kit_run()
    // starts only when the link, path, file format, orientation and inversion are all set.
    const bool ready = Check(source.instance, filter_message(source, kit_message_link, 0, &writer_), 1) == 0
        && Check(writer_.instance, filter_message(writer_, kit_message_text, attribute_output_path, path), 1) == 0
        && Check(writer_.instance, filter_message(writer_, kit_message_integer, attribute_file_format, file_format_tiff), 1) == 0
        && Check(source.instance, filter_message(source, kit_message_integer, tag_orientation, 1), 1) == 0
        // The bitmap's white is 1: inverted, the page is written min-is-white.
        && Check(source.instance, filter_message(source, kit_message_integer, attribute_invert, 1), 1) == 0;
    return ready && Check(source.instance, kit_run(source, filters.work), 1) == 0;
}

// ---- Counting ----

int form_pages_ = 0;

// Counts the form feeds that follow at least one flagged command. The marker is a local of
// TasColdCountMapPages, reached through the form's user data. The sequence mark, feed, feed, mark,
// feed gives 2, because the second feed finds the marker already cleared.
int count_cb(KelForm* form, const CFD* command)
{
    if (!form || !command)
        return 0;
    auto* marked = static_cast<int*>(KelFormGetUserData(form));
    if (!marked)
        return 0;
    if (command->arguments[0] == "formfeed") {
        if (*marked) {
            ++form_pages_;
            *marked = 0;
        }
    } else if ((command->flags & 0x40000u) != 0) {
        *marked = 1;
    }
    return 0;
}

} // namespace

int TasRoziReruToTiff(std::string_view group, std::string_view name, std::string_view data_path,
    char page_type, std::int16_t wanted_page, double resolution, ScaleMode zoom,
    std::optional<std::string_view> output_path, ErrorWord status)
{
    if (!output_path) {
        if (writer_.instance)
            imaging::kit_unload_filter(writer_);
        writer_ = imaging::FilterRecord {};
        return 1;
    }
    DrawingSettings settings;
    // Pictures and links of the form must not reach a page window.
    PageState empty;
    set_active_page_state(&empty);
    set_device_dpi(resolution, resolution);

    MemoryBitmap canvas;
    if (!canvas.dc())
        return 0;
    // The page size can be asked for only after this call, so the context is handed over before it
    // has the page bitmap; canvas.make() then selects one of the right size into the same context.
    TasColdDrawInit(group, name, data_path, nullptr, canvas.dc(), zoom, 0, 0, page_type, wanted_page);
    const int width = TasColdGetWidth();
    const int height = TasColdGetHeight();
    if (!canvas.make(width, height))
        return 0;
    // A new bitmap has undefined content. Box drawing also leaves the context in R2_MASKPEN, which
    // can only clear bits, so the page has to start out white.
    win::PatBlt(canvas.dc(), 0, 0, width, height, win::WHITENESS);
    bool drawn = false;
    // Type 'F' is drawn in two passes, 1 and then 2, and a failed first pass skips the second.
    // Other types take the single pass 0.
    if (page_type == 'F')
        drawn = TasColdDrawForm(group, name, data_path, 1, {}, status)
            && TasColdDrawForm(group, name, data_path, 2, {}, status);
    else
        drawn = TasColdDrawForm(group, name, data_path, 0, {}, status) != 0;
    settings.restore();
    canvas.deselect();
    if (!drawn)
        return 0;

    std::unique_ptr<imaging::KitPage> page = kit_image(canvas.bitmap(), width, height, resolution);
    if (!page)
        return 0;
    return write_group4(*page, *output_path) ? 1 : 0;
}

int TasColdCountMapPages(const IFile& file)
{
    if (!TasColdCheckForm(file.form_group.view(), file.form_name.view()))
        return 0;
    KelForm* form = cold_open_form();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> data(nullptr, &std::fclose);
    // With an empty path, or a file that cannot be opened, data stays null and fclose is not
    // called for it.
    if (!file.path.view().empty())
        data.reset(std::fopen(file.path.str().c_str(), "rb"));
    form_pages_ = 0;
    int marked = 0;
    KelFormSetUserData(form, &marked);
    KelFormSeek(form, data.get(), 0);
    const bool counting = cold_state().view_back != 0;
    const std::string user = IloginGetUser();
    const ErrorWord error = KelFormRender(form, file.page_type, 'V', 0, user.c_str(), counting ? count_cb : nullptr);
    // The marker is a local variable, so the form has to let go of its address before either
    // return below.
    KelFormSetUserData(form, nullptr);
    if (error != 0 && !is_stop_word(error)) {
        TasErr(win::GetActiveWindow(), "cold", __LINE__, nullptr, error);
        return 0;
    }
    // With view_back set the callback's total is the answer; otherwise it is the page counter that
    // the render left in the form.
    return counting ? form_pages_ : form->render.counters.page_in_document;
}

int cold_form_to_tiff(std::string_view group, std::string_view name, std::string_view data_path,
    char page_type, std::int16_t wanted_page, double resolution, double zoom,
    std::optional<std::string_view> output_path, ErrorWord& status)
{
    return TasRoziReruToTiff(group, name, data_path, page_type, wanted_page, resolution, zoom, output_path, status);
}

bool cold_tiff_writer_loaded()
{
    return writer_.instance != nullptr;
}
