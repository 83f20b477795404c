// The zone search of a template page over arbitrary templates, with the delivered engine and
// a page of 1700 x 2200 pixels at 200 dpi, cut by the rules-line splitter; and the lexicon
// merge over the same lines. Every page's searches end, at most one search per line and one
// more; the literal entries written are whole lines ending "@&@!".
#include "api/core/services/errors.h"
#include "api/core/services/tiff_operations.h"
#include "base/env_overlay.h"
#include "spi/ocr/ocr_classes.h"
#include "spi/ocr/page_recognition.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int fixed_page(std::string_view, int& width, int& length, double& x_resolution, double& y_resolution)
{
    width = 1700;
    length = 2200;
    x_resolution = y_resolution = 200;
    return 1;
}

const std::string& zone_scratch()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kelora-fuzz-zones-XXXXXX").string();
        if (!::mkdtemp(path.data()))
            std::abort();
        zun_putenv("KELTMP=" + path);
        zun_putenv("LOGFILE=/dev/null");
        zun_putenv("OMRA=" + path);
        TiffFuncs tiff;
        tiff.info = fixed_page;
        KelTiffRegister(tiff);
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string rules = zone_scratch() + "/template.txt";
    const std::string result = zone_scratch() + "/result.txt";
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::ofstream(rules, std::ios::binary | std::ios::trunc) << text;
    std::ofstream(result, std::ios::binary | std::ios::trunc);
    const auto page = static_cast<std::int16_t>(data[0] % 4);
    const int mode = 1 + data[1] % 2;
    std::size_t searches = 0;
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (ErrorWord found = OcrLoadFirstZone(rules, page, mode, "page.tif", -1, result); found == 0;
         found = OcrLoadNextZone())
        if (++searches > lines + 1)
            __builtin_trap();
    std::ifstream written(result, std::ios::binary);
    for (std::string entry; std::getline(written, entry);)
        if (!entry.ends_with("@&@!"))
            __builtin_trap();
    std::string merged;
    OcrMergeLexicons(rules, merged);
    if (!merged.empty())
        std::filesystem::remove(merged);
    return 0;
}
