// PNG files of any content drawn by TasPngCreate on a small memory bitmap: fitted into the
// bitmap (shrinking through the resampler) and at a zoom taken from the input (enlarged by
// the device). libpng's errors must end the read quietly with every buffer released, and
// sizes stated by the file must never overflow or allocate without bound.
#include "client/viewer/cold/cold_pictures.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Page {
    Page()
    {
        dc = win::CreateCompatibleDC(nullptr);
        bitmap = win::CreateBitmap(64, 64, 1, 32, nullptr);
        old = win::SelectObject(dc, bitmap);
    }
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HBITMAP old = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Page page;
    static const std::string path = (std::filesystem::temp_directory_path()
        / ("kelora_fuzz_png." + std::to_string(::getpid()) + ".png")).string();
    if (size < 1)
        return 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    set_device_dpi(96, 96);
    win::PatBlt(page.dc, 0, 0, 64, 64, win::WHITENESS);
    const double zoom = data[0] < 8 ? -1.0 - data[0] % 4 : data[0] * 4.0;
    TasPngCreate(page.dc, path, 0, zoom, 0, 64, 64, 0, data[0] % 7, 3, 72);
    image_buffers_free();
    std::remove(path.c_str());
    return 0;
}
