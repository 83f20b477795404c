// Any file in the virtual scanner's folder, delivered by a feeder run to its end: a one-page
// file as it lies, a multi-page file split into one-page copies without decoding, anything
// else refused. Nothing may crash or leak, and every page handed over must be a file that
// exists.
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/viewer/drivers/virtual_scanner.h"
#include "client/viewer/frame/frame_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

const std::filesystem::path& scanner_folder()
{
    static const std::filesystem::path folder = [] {
        std::random_device random;
        const auto path = std::filesystem::temp_directory_path()
            / ("kelora_fuzz_virtual_scanner." + std::to_string(random()));
        std::filesystem::create_directories(path / "scan");
        std::filesystem::create_directories(path / "tmp");
        std::filesystem::permissions(path / "tmp", std::filesystem::perms::owner_all);
        zun_putenv("KELTMP=" + (path / "tmp").string());
        zun_putenv("XDG_CONFIG_HOME=" + (path / "config").string());
        profile_folders_reset();
        frame_state().settings_file = "TRELM.INI";
        KelWritePrivateProfileString("ZUNVirtualScanner", "Directory", (path / "scan").c_str(), "TRELM.INI", 5);
        KelWritePrivateProfileString("ZUNVirtualScanner", "BLANKLIMIT", "0", "TRELM.INI", 5);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scanner_folder(), ignored);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* previous = zun_logerr_redirect(quiet_log());
    const std::filesystem::path& folder = scanner_folder();
    const std::filesystem::path page = folder / "scan" / "page.tif";
    {
        std::ofstream out(page, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string file;
    ErrorWord result = TasVirtualScanFile(nullptr, file, scan_first_feeder_page, nullptr);
    // A folder of one file: one page, or at most as many as a file of this size can hold.
    for (int pages = 0; pages < 64 && (result == 0 || KelErrNo(result) == 28); ++pages) {
        if (!std::filesystem::exists(file))
            std::abort();
        if (file != page.string())
            std::filesystem::remove(file);
        result = TasVirtualScanFile(nullptr, file, scan_next_feeder_page, nullptr);
    }
    const int number = KelErrNo(result);
    if (result != 0 && number != 28 && number != 67 && !file.empty())
        std::abort(); // a failure hands over no page
    TasVirtualScanFile(nullptr, file, scan_end_of_run, nullptr);
    std::error_code ignored;
    std::filesystem::remove(page, ignored);
    for (const auto& left : std::filesystem::directory_iterator(folder / "tmp", ignored))
        std::filesystem::remove(left.path(), ignored);
    zun_logerr_redirect(previous);
    return 0;
}
