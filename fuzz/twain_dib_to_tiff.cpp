// Blocks of any content handed over as a TWAIN page: the DIB checks must refuse every block
// whose header does not fit it, and every page that is written must read back whole with
// libtiff.
#include "client/viewer/scan/twain_tiff.h"

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = (std::filesystem::temp_directory_path()
        / ("kelora_fuzz_twain_dib." + std::to_string(::getpid()) + ".tif")).string();
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    const std::span<const std::byte> dib(reinterpret_cast<const std::byte*>(data), size);
    if (!twain_dib_to_tiff(path, dib))
        return 0;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        std::abort();
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
    for (std::uint32_t row = 0; row < height; ++row)
        if (TIFFReadScanline(tiff, line.data(), row, 0) != 1)
            std::abort();
    TIFFClose(tiff);
    std::remove(path.c_str());
    return 0;
}
