// Any bytes as the CSV file of stripe_print: the index-page form rendered over them by the
// reduced page-record printer into the PCL5 back end. The run ends without touching memory it
// does not own, without undefined behaviour, and with a bounded amount of printer output.
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/stripe/stripe_print.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct IndexFiles {
    std::filesystem::path folder;
    std::string form;
    std::string csv;
};

const IndexFiles& index_files()
{
    static const IndexFiles files = [] {
        IndexFiles made;
        made.folder = std::filesystem::temp_directory_path() / ("kelora_fuzz_stripe_" + std::to_string(::getpid()));
        std::filesystem::create_directories(made.folder / "jobs");
        made.form = (made.folder / "barcode.frm").string();
        made.csv = (made.folder / "records.csv").string();
        if (std::FILE* out = std::fopen(made.form.c_str(), "w")) {
            write_barcode_form(out);
            std::fclose(out);
        }
        return made;
    }();
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const IndexFiles& files = index_files();
    if (std::FILE* out = std::fopen(files.csv.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }

    stripe_print_reset();
    printer_cfg_use_device("Index", "LS");
    std::string job;
    const bool open = lp_open_printer((files.folder / "jobs").string(), "-o raw", job, 0) == 1;
    if (open)
        lp_start_job(files.csv);
    raster_job_start();
    page_layout().row_index = page_layout().column_index = 0;

    SheafRecord record;
    record.field[0] = "page";
    record.field[1] = "M";
    record.field[2] = files.csv;
    record.field[3] = "O";
    record.field[4] = files.form;
    record.count = 9;
    print_index_record(&record, "auto", "none", "both", 0, "", 0);

    long written = 0;
    if (open) {
        if (std::FILE* out = lp_output_stream()) {
            std::fflush(out);
            written = std::ftell(out);
        }
        const std::string path = lp_destination().job_file_path;
        lp_close_printer();
        if (!path.empty())
            std::remove(path.c_str());
    }
    lp_reset();
    zun_logerr_redirect(nullptr);
    if (std::getenv("KELORA_FUZZ_VERBOSE"))
        std::fprintf(stderr, "stripe_index: %ld bytes of printer output\n", written);
    // Eleven barcodes of at most 80 characters a record: a few kilobytes of escapes for each
    // byte of input at most.
    if (written > static_cast<long>((size + 16) * 16384))
        std::abort();
    return 0;
}
