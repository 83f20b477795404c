// Any bytes through the PCL byte stream of the page rasteriser into a Group 4 TIFF job:
// escapes, data rows in every compression mode, fills, HP-GL/2 and PJL skipping, page ends
// writing page files. The stream ends without touching memory it does not own and without
// undefined behaviour. Pages are kept small so that page ends stay cheap: the job starts on
// a page of one square inch, and a page set-up of more than a million dots (ESC E, the paper
// size commands) is set back to it. A run stops after two page files.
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

constexpr int page_budget = 2;
constexpr std::int64_t dot_budget = 1 << 20;
constexpr int small_page = 100 << 16 | 100; // 1.00 x 1.00 inches

void keep_the_page_small()
{
    const PageGeometry& page = pcl_geometry();
    if (static_cast<std::int64_t>(page.width) * page.height <= dot_budget)
        return;
    pcl_state().paper_size = small_page;
    pcl_page_setup();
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
    output_mode().output_location = work_folder();
    page_file_names_suppressed() = true;
    pcl_reset();
    keep_the_page_small();
    for (std::size_t i = 0; i < size && page_file_counter() < page_budget; ++i) {
        pcl_print_char(data[i]);
        keep_the_page_small();
    }
    pcl_page_end();
    pcl_stream_reset();
    return 0;
}
