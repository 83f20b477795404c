// Any bytes decoded as a page by the imaging kit and painted: the first byte picks the
// orientation, the emphasis, grey scale and invert, the rest is the file. Nothing may crash,
// leak or allocate beyond the kit's page limit (lowered to 16 MB here); the codecs' complaints go to the log, which
// is sent nowhere here.
#include "base/log.h"
#include "platform/imaging/kit.h"

#include <cstdint>
#include <cstdio>

namespace {

std::FILE* quiet_log()
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::FILE* previous = zun_logerr_redirect(quiet_log());
    // Pages of a few megabytes find the same faults as pages of gigabytes, much faster.
    imaging::kit_limit_page_bytes(16u << 20);
    const std::uint8_t choice = data[0];
    imaging::KitPage page;
    if (imaging::kit_read_memory({data + 1, size - 1}, page) >= 0) {
        const win::HDC dc = win::CreateCompatibleDC(nullptr);
        const win::HBITMAP bitmap = (choice & 0x40) ? win::CreateBitmap(48, 40, 1, 1, nullptr)
                                                   : win::CreateBitmap(48, 40, 1, 32, nullptr);
        const win::HBITMAP old = win::SelectObject(dc, bitmap);
        imaging::AttributeList view;
        view.set(imaging::tag_orientation, 1 + (choice & 3));
        view.set_ratio(imaging::attribute_x_scale, {40, page.raster.width});
        view.set_ratio(imaging::attribute_y_scale, {40, page.raster.height});
        view.set(imaging::attribute_horizontal_emphasis, (choice & 4) ? 64 : 0);
        view.set(imaging::attribute_vertical_emphasis, (choice & 8) ? 1 : 0);
        view.set(imaging::attribute_grey_scale, (choice & 16) ? 4 : 1);
        view.set(imaging::attribute_invert, (choice & 32) ? 1 : 0);
        view.set(imaging::tag_x_position, choice >> 7);
        imaging::kit_paint(dc, page, &view, {0, 0, 48, 40}, nullptr, imaging::paint_display, 0);
        // A one-off paint at image resolution of a corner.
        imaging::AttributeList corner;
        corner.set(imaging::tag_x_position, 3);
        imaging::kit_paint(dc, page, &corner, {0, 0, 48, 40}, nullptr, 0, win::SRCAND);
        win::SelectObject(dc, old);
        win::DeleteObject(bitmap);
        win::DeleteDC(dc);
    }
    zun_logerr_redirect(previous);
    return 0;
}
