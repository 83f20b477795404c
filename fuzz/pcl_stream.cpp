// Any bytes through the PCL byte stream of the page rasteriser into a Group 4 TIFF job:
// escapes, data rows in every compression mode, fills, HP-GL/2 and PJL skipping, page ends
// writing page files. The stream ends without touching memory it does not own and without
// undefined behaviour. A run stops after a few page files, and before a page set-up asks
// for more than 64 million dots (a stream may legitimately ask for a page of 2 GB).
#include "base/log.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/pcl_stream.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string work_folder()
{
    static const std::string folder = [] {
        const auto path
            = std::filesystem::temp_directory_path() / ("kelora_fuzz_pcl_stream_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

constexpr int page_budget = 3;
constexpr std::int64_t dot_budget = 64LL << 20;

bool within_budget()
{
    const PageGeometry& page = pcl_geometry();
    return page_file_counter() < page_budget
        && static_cast<std::int64_t>(page.width) * page.height <= dot_budget;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    output_mode_reset();
    output_mode().pcl5_output = false;
    pcl_model_reset();
    raster_page_files_reset();
    raster_output_location() = work_folder();
    page_file_names_suppressed() = true;
    pcl_reset();
    bool stopped = false;
    for (std::size_t i = 0; i < size; ++i) {
        pcl_print_char(data[i]);
        if (!within_budget()) {
            stopped = true;
            break;
        }
    }
    if (!stopped)
        pcl_page_end();
    pcl_stream_reset();
    return 0;
}
