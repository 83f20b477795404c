// Any page record printed by the page-record printer into a PCL5 job (or the printer model):
// the input's first ten lines are the record's type, flags, temporary-copy flag, caption
// values, scale, orientation, two-sided mode, paper source, data file name and overlay file
// name, the eleventh a caption line; after a NUL byte come the data file's bytes. The first
// byte of the first line also picks the output format, the form (one of a few small forms:
// form texts are fuzzed by form_to_pcl), the overlay, the keep flag, "-d" and a background.
// Every file lives in one temporary folder, which is also the only temporary folder, so the
// deletion of temporary copies can reach nothing else; file names are cut to plain
// characters so that no name leaves the folder or names a device.
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/parse_hooks.h"
#include "api/forms/stream/line0_record.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path work_folder()
{
    static const fs::path folder = [] {
        const auto path = fs::temp_directory_path() / ("kelora_fuzz_pages_" + std::to_string(::getpid()));
        fs::create_directories(path / "jobs");
        fs::create_directories(path / "tmp");
        return path;
    }();
    return folder;
}

void write(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A name inside the temporary folder: letters, digits, '.', '-' and '_' only, never only dots.
std::string inside(std::string_view name, std::string_view fallback)
{
    std::string plain;
    for (const char c : name.substr(0, 40))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_')
            plain += c;
    if (plain.find_first_not_of('.') == std::string::npos)
        plain = fallback;
    return (work_folder() / "tmp" / plain).string();
}

constexpr std::string_view forms[] = {
    "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n",
    "formtype(\"Page\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", )\norientation(\"landscape\")\npapersize(\"legal\")\n"
    "move(1, 1)\ntext(\"Statement\")\nbox(2, 1, 1, 6.5, \"s20\")\n",
    "formtype(\"Page\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", )\nformfeed()\nmove(0.5, 0.5)\ntext(\"next\")\n",
};

constexpr std::string_view overlays[] = {
    "move(0.5, 0.5)\ntext(\"OVERLAY\")\n",
    "box(1, 1, 2, 2, \"s50\")\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    // libtiff's own messages about unreadable image pages.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const std::uint8_t choice = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = input.find('\0');
    const std::string_view header = input.substr(0, nul);
    const std::string_view contents = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= header.size() && lines.size() < 11;) {
        const std::size_t end = std::min(header.find('\n', at), header.size());
        lines.emplace_back(header.substr(at, end - at).substr(0, 1023));
        at = end + 1;
    }
    lines.resize(11);

    const fs::path folder = work_folder();
    zun_putenv(("KELTMP=" + (folder / "tmp").string()).c_str());
    zun_putenv("KELSVR_TMP=");
    fs::create_directories(folder / "tmp" / "job");
    const std::string form_folder = (folder / "forms").string();
    fs::create_directories(form_folder);
    write(fs::path(form_folder) / "page.frm", forms[(choice >> 2) % std::size(forms)]);

    const std::string data_file = inside(lines[8], "job/page.dat");
    write(data_file, contents);
    std::string overlay;
    if (!lines[9].empty()) {
        overlay = inside(lines[9], "note.ovl");
        if (overlay != data_file)
            write(overlay, overlays[(choice >> 4) & 1]);
    }

    lp_reset();
    output_mode_reset();
    output_mode().pcl5_output = (choice & 1) == 0;
    output_mode().fax_mode = (choice & 3) == 3;
    output_mode().paper_fax_mode = (choice & 3) == 3 ? 1 : 0;
    printer_cfg_module_reset();
    pcl_model_reset();
    pcl_backend_reset();
    page_format_reset();
    vectors_reset();
    cold_print_reset();
    line0_reset();
    expression_reset();
    expression_services_reset();
    parse_hooks_reset();
    page_record_reset();
    std::string job;
    const bool open = lp_open_printer((folder / "jobs").string(), "-o raw", job, 256) == 1;
    if (open)
        lp_start_job("page");
    print_page_record(nullptr, {}, {}, {}, {}, {}, {}, {}, 0, {}, 0);
    page_record_remove_directories() = (choice & 0x20) != 0;
    set_caption_lines(lines[10].empty() ? std::vector<std::string> {} : std::vector<std::string> {lines[10]});

    SheafRecord record;
    record.field[0] = "page";
    record.field[1] = lines[0];
    record.field[2] = data_file;
    record.field[3] = lines[2];
    record.field[4] = "page.frm";
    record.field[5] = overlay;
    record.field[6] = lines[1];
    record.field[7] = form_folder;
    record.field[8] = lines[3];
    record.count = 9;
    // Two pages, as the driver prints them: the second meets the state the first left.
    for (int pass = 0; pass < 2; ++pass) {
        print_page_record(&record, "panel", lines[5], "panel", "letter", lines[7], lines[4], lines[6],
            pass == 0 || (choice & 0x40) != 0, "fuzz", (choice & 0x80) != 0);
        page_layout().lock_mask |= page_lock_nup_formfeed;
        next_cell_or_page();
        page_layout().lock_mask &= ~page_lock_nup_formfeed;
    }

    if (open) {
        const std::string path = lp_destination().job_file_path;
        lp_close_printer();
        if (!path.empty())
            std::remove(path.c_str());
    }
    lp_reset();
    std::error_code error;
    fs::remove_all(folder / "tmp", error);
    fs::create_directories(folder / "tmp", error);
    page_record_reset();
    parse_hooks_reset();
    zun_logerr_redirect(nullptr);
    return 0;
}
