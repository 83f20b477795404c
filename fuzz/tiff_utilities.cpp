// Every TIFF operation over any file, the loader's multi-page split among them: the first
// byte picks the angle and the rectangle, the rest is the file. Nothing may crash or leak; libtiff's complaints go to the log, which is
// sent nowhere here.
#include "client/viewer/raster/tiff_utilities.h"

#include "base/env_overlay.h"
#include "base/log.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

const std::filesystem::path& work_folder()
{
    static const std::filesystem::path folder = [] {
        std::random_device random;
        const auto path = std::filesystem::temp_directory_path()
            / ("kelora_fuzz_tiff." + std::to_string(random()));
        std::filesystem::create_directories(path / "tmp");
        std::filesystem::permissions(path / "tmp", std::filesystem::perms::owner_all);
        zun_putenv("KELTMP=" + (path / "tmp").string());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

std::FILE* quiet_log()
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

std::string in_folder(const char* name)
{
    return (work_folder() / name).string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* previous = zun_logerr_redirect(quiet_log());
    // Message boxes are answered without showing anything.
    set_log_message_box([](const std::string&, const char*) { return true; });
    const std::uint8_t choice = data[0];
    const std::string input = in_folder("input.tif");
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const int angles[] = {0, 90, 180, 270, -90, -270, 360, 45};
    const int angle = angles[choice & 7];
    const double left = ((choice >> 3) & 3) * 0.1 - 0.1;
    const double side = ((choice >> 5) & 7) * 0.07;

    int width = 0;
    int length = 0;
    double x_resolution = 0;
    double y_resolution = 0;
    int bits = 0;
    int samples = 0;
    TiffInfo(input, width, length, x_resolution, y_resolution);
    TiffColorInfo(input, bits, samples);
    TiffPageCount(input);
    // Pages of many millions of pixels, read or made by a clip at an absurd resolution, only
    // make the run slow; their limits are tested elsewhere.
    const bool small_page = static_cast<std::int64_t>(width) * length <= (1 << 22);
    const bool small_clip = std::abs(x_resolution) <= 2400 && std::abs(y_resolution) <= 2400;
    if (small_page) {
        if (small_clip)
            TiffClip(input, in_folder("clip.tif"), left, left, side, side);
        TiffRotate(input, in_folder("turned.tif"), angle);
        TiffRotate3(input, in_folder("turned3.tif"), angle);
        if (small_clip)
            TiffClipRotate(input, in_folder("both.tif"), left, left, side, side, angle, 0);
    }
    // The loader's split: the multi-page test, then one page per call.
    int result = TiffIsMultiPage(input) == 2 ? 0 : 1;
    for (int page = 0; page < 8 && result == 0; ++page)
        result = CopyTiffDirectory(input, in_folder("page.tif"));
    TiffCloseSplitSource();
    result = 0;
    for (int page = 0; page < 8 && result == 0; ++page)
        result = TiffExtractPage(input, in_folder("page.tif"));
    TiffAppendPage(in_folder("joined.tif"), input);
    TiffAppendPage(in_folder("joined.tif"), in_folder("page.tif"));
    TiffAppendPage(in_folder("joined.tif"), std::nullopt);
    tiff_utilities_reset();
    zun_logerr_redirect(previous);
    return 0;
}
