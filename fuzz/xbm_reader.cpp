// X bitmap texts of any content: the reader's header and data rows, then the bitmap made
// from the file at every rotation, scaled to fit a small box. Sizes, numbers and lines of
// any length must be read without undefined behaviour, and the bitmap's rows must stay
// inside its buffer.
#include "client/viewer/cold/cold_pictures.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/raster/xbm_reader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = (std::filesystem::temp_directory_path()
        / ("kelora_fuzz_xbm." + std::to_string(::getpid()) + ".xbm")).string();
    if (size < 1)
        return 0;
    const int rotation = (data[0] % 5) * 90;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        if (!stream)
            return 0;
        XbmReader reader;
        if (reader.open(stream) == XbmOpen::done && reader.width() * reader.height() <= (1 << 16)) {
            std::vector<std::uint8_t> row(reader.row_bytes());
            for (long y = 0; y < reader.height(); ++y)
                reader.read_row(row);
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    // Large pictures are read row by row whatever the box; keep the runs short.
    XbmReader probe;
    if (probe.open(path) == XbmOpen::done && probe.width() * probe.height() <= (1 << 16)) {
        probe.close();
        set_device_dpi(100, 100);
        if (const win::HBITMAP bitmap = xbm_bitmap_create('B', path, 100, -1, rotation, 64, 48))
            win::DeleteObject(bitmap);
        if (const win::HBITMAP bitmap = xbm_bitmap_create('B', path, 100, 100, rotation, 64, 48))
            win::DeleteObject(bitmap);
    }
    image_buffers_free();
    std::remove(path.c_str());
    return 0;
}
