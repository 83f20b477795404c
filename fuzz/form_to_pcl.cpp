// Any form text and data rendered by the form engine into the PCL5 back end: the first byte
// picks the page type, the render mode, the output format, the n-up lock and a colour
// printer; the rest is the form text, a NUL byte, then the data stream. The render ends
// without touching memory it does not own, without undefined behaviour, and with a bounded
// amount of printer output.
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "api/forms/stream/line0_record.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::filesystem::path work_folder()
{
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("kelora_fuzz_pcl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "jobs");
        return path;
    }();
    return folder;
}

// A form may ask for any number of pages (a ply's page layout count is a 32-bit number), so
// a run stops after a fixed number of commands or pages and every input ends in bounded
// time: in raster output each page end encodes and writes a whole page file.
constexpr int command_budget = 20000;
constexpr int page_budget = 4;
int commands_drawn = 0;

int budgeted_print_cb(KelForm* form, const CFD* command)
{
    if (++commands_drawn > command_budget)
        return 230;
    if (form && form->render.counters.batch_page > page_budget)
        return 230;
    return cold_print_cb(form, command);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const std::uint8_t choice = data[0];
    static const char letters[] = {'F', 'C', 'M', 'A'};
    const char letter = letters[choice & 3];
    const char mode = (choice & 4) ? 'F' : 'P';
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view form_text = rest.substr(0, nul);
    const std::string_view data_text = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    const std::filesystem::path folder = work_folder();
    const std::string form_path = (folder / "page.frm").string();
    if (File file {std::fopen(form_path.c_str(), "wb")})
        std::fwrite(form_text.data(), 1, form_text.size(), file.get());

    lp_reset();
    output_mode_reset();
    output_mode().pcl5_output = (choice & 8) == 0;
    printer_cfg_module_reset();
    pcl_model_reset();
    pcl_backend_reset();
    page_format_reset();
    vectors_reset();
    cold_print_reset();
    line0_reset();
    expression_reset();
    expression_services_reset();
    std::string job;
    const bool open = lp_open_printer((folder / "jobs").string(), "-o raw", job, 256) == 1;
    if (open)
        lp_start_job("page");
    raster_job_start();
    PageLayout& layout = page_layout();
    if (choice & 16) {
        layout.rows = 2;
        layout.columns = 2;
        layout.scale_mode = 2;
        layout.lock_mask = page_lock_nup_formfeed | page_lock_paper_size;
    }
    layout.image_only = (choice & 32) ? 1 : 0;

    File stream(std::tmpfile());
    if (stream) {
        std::fwrite(data_text.data(), 1, data_text.size(), stream.get());
        std::rewind(stream.get());
    }
    reset_form_transform();
    cold_print_cb(nullptr, nullptr);
    commands_drawn = 0;
    KelForm* opened = nullptr;
    if (KelFormOpen(&opened) == 0) {
        KelFormPtr form(opened);
        if (KelFormRead(form.get(), "", form_path) == 0 && KelFormSeek(form.get(), stream.get(), 0) == 0)
            KelFormRender(form.get(), letter, mode, 0, "fuzz", &budgeted_print_cb);
    }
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
    std::remove(form_path.c_str());
    zun_logerr_redirect(nullptr);
    if (std::getenv("KELORA_FUZZ_VERBOSE"))
        std::fprintf(stderr, "form_to_pcl: %ld bytes of printer output\n", written);
    // A few kilobytes of escapes for each byte of input at most.
    if (written > static_cast<long>((size + 16) * 16384))
        std::abort();
    return 0;
}
