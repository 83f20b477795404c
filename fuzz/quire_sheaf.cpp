// Sheaf jobs through print_sheaf: the input is the text of a sheaf, which the harness gives
// a destination record (a folder inside a private root, so the sheaf's own device records
// are ignored) and its verification line. Whatever the sheaf says, the job stays inside the
// root: its temporary page data may only be deleted below the root's temporary folder, and
// nothing outside the root is written or removed. Only the first page records are printed.
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/quire/quire_driver.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/xerox/xerox_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string make_world()
{
    char pattern[] = "/tmp/quire_sheaf_fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        std::abort();
    const std::string root = made;
    for (const char* folder : {"/queue/bin", "/omra/bin", "/omra/etc", "/tmp", "/out", "/pages", "/settings/P"})
        std::filesystem::create_directories(root + folder);
    ::setenv("KELQUEUE_PATH", (root + "/queue").c_str(), 1);
    ::setenv("OMRA", (root + "/omra").c_str(), 1);
    ::setenv("KELTMP", (root + "/tmp").c_str(), 1);
    ::setenv("SETTINGS", (root + "/settings").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("CUPS_SERVER", (root + "/no-cups.sock").c_str(), 1);
    ::unsetenv("ROZIRERU");
    ::unsetenv("DEBUG");
    ::unsetenv("LOGFILE");
    // Fax data files are written to the current folder.
    std::filesystem::current_path(root);
    // A data file "-" reads standard input: give it nothing to wait for.
    if (!std::freopen("/dev/null", "r", stdin))
        std::abort();
    return root;
}

void empty_folder(const std::string& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

// The sheaf text with its page records after the first few left out. Every page record goes
// through the same code, and each page of a raster format costs a whole page raster, dithered
// and coded: a long job of one-line records would take minutes without finding anything more.
constexpr int page_record_budget = 24;

std::string with_page_budget(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    int pages = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (line.starts_with("page:") && ++pages > page_record_budget)
            continue;
        kept.append(line);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string root = make_world();
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);

    const std::string sheaf = root + "/job.shf";
    std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
    if (!out)
        return 0;
    KelSheafVerifyAdd(out);
    std::fseek(out, 0, SEEK_END);
    const std::string device = "device:" + root + "/out\n";
    std::fwrite(device.data(), 1, device.size(), out);
    const std::string text = with_page_budget(std::string_view(reinterpret_cast<const char*>(data), size));
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    KelSheafVerifyAdd(out);
    std::fclose(out);

    // A sentinel outside the temporary folder that no sheaf may delete.
    const std::string sentinel = root + "/omra/keep.txt";
    if (std::FILE* keep = std::fopen(sentinel.c_str(), "w"))
        std::fclose(keep);

    quire_driver_reset();
    quire_run().send_to_device = true;
    output_mode_reset();
    output_mode().output_location = root + "/pages";
    printer_cfg_module_reset();
    page_layout_reset();
    page_record_reset();
    caption_band_reset();
    xerox_stream_reset();
    lp_reset();
    print_sheaf(sheaf.c_str(), 0);
    lp_reset();
    xerox_stream_reset();
    env_overlay_reset();

    if (!std::filesystem::exists(sentinel) || !std::filesystem::exists(sheaf))
        std::abort();
    empty_folder(root + "/out");
    empty_folder(root + "/pages");
    empty_folder(root + "/queue/logs");
    zun_logerr_redirect(nullptr);
    return 0;
}
