/*
 * Turns one scan call into one page file, taken either from a folder of waiting files or from a
 * device driven through the imaging kit. Both scanner classes stand behind ServerScanner and are
 * made only by the two open functions at the end; results travel as a ScanFailure whose error 0
 * means success. The folder scanner keeps nothing between calls but its path. The kit scanner is
 * stateful: the module is loaded first, then the driver is opened and given its options, and the
 * first scan builds the pipeline that later pages reuse. Module loading is shared by the whole
 * process and guarded by a mutex.
 */
#include "outside/kelsvr/server/scanner_devices.h"

#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/server/scanner_service.h"
#include "platform/imaging/isis.h"
#include "platform/imaging/kit_status.h"
#include "platform/sys/unique_fd.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

ScanFailure scan_failed(int error, std::string text)
{
    return {error, std::move(text)};
}

std::string lower_case(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the text is lowered, so the words must be given in lower case. An empty text matches none
// of them.
bool mentions(std::string_view text, std::initializer_list<std::string_view> words)
{
    const std::string lowered = lower_case(text);
    return std::any_of(words.begin(), words.end(),
        [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

// Copies the open file into a new file at `to` (replacing one there, never through a link).
bool copy_out(int from, const fs::path& to)
{
    // The error is dropped because a folder that could not be made shows up as a failed open
    // below.
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // O_NOFOLLOW covers only the last path component; scan_page prepares the parent folders with
    // make_folders_in_root before it scans.
    const sys::UniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return false;
    std::array<char, 65536> chunk {};
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // write may take fewer bytes than asked, so the rest of the chunk is offered again from
        // where it stopped: 65536 read and 40000 written leaves 25536 for the next round.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(
                out.get(), chunk.data() + written, static_cast<std::size_t>(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += n;
        }
    }
}

class FolderScanner final : public ServerScanner {
public:
    explicit FolderScanner(fs::path folder)
        : folder_(std::move(folder))
    {
    }

    // The page is copied first and unlinked only after the copy succeeded, so a failed copy leaves
    // it waiting in the folder. The feeder flag has no effect here.
    ScanFailure scan(const fs::path& file, bool) override
    {
        const sys::UniqueFd folder(
            ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            return scan_failed(ERR_NO_PAPER, "The scanner's folder holds no pages");
        for (const std::string& name : regular_files(folder.get())) {
            // The name may stand for something else by now, so the type is checked again on the
            // opened descriptor itself. O_NONBLOCK keeps the open from hanging on a FIFO put in
            // the file's place.
            const sys::UniqueFd page(::openat(
                folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat status { };
            if (!page || ::fstat(page.get(), &status) != 0 || !S_ISREG(status.st_mode))
                continue; // replaced since it was listed
            if (!copy_out(page.get(), file))
                return scan_failed(ERR_NO_FILE, "The scanned page cannot be kept");
            ::unlinkat(folder.get(), name.c_str(), 0);
            return {};
        }
        return scan_failed(ERR_NO_PAPER, "The scanner's folder holds no pages");
    }

private:
    // The names of the folder's regular files (no links) in byte order.
    static std::vector<std::string> regular_files(int folder)
    {
        std::vector<std::string> names;
        // closedir closes the descriptor it was given, so the listing works on a duplicate and the
        // caller's stays open for openat and unlinkat.
        const int listing = ::dup(folder);
        if (listing < 0)
            return names;
        DIR* entries = ::fdopendir(listing);
        // After a failed fdopendir the duplicate still belongs to this function.
        if (!entries) {
            ::close(listing);
            return names;
        }
        while (const dirent* entry = ::readdir(entries)) {
            struct stat status { };
            if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode))
                names.emplace_back(entry->d_name);
        }
        ::closedir(entries);
        // readdir promises no order. Byte order puts "page10.tif" before "page2.tif", since '1'
        // sorts before '2'.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

// The kit's SANE family is registered while its module is loaded; the module stays for the
// process (SANE is started once and never left).
bool kit_scanning_ready(const std::string& module_folder, std::string& why)
{
    // The lock covers both the kit's startup and the load, so two first callers cannot do either
    // twice.
    static std::mutex loading;
    static void* module = nullptr;
    std::lock_guard lock(loading);
    if (!imaging::kit_started()) {
        imaging::kit_startup();
        imaging::kit_startup_level(1);
    }
    // Once loaded, the module serves every later call, whatever folder that call names. A failed
    // load leaves the pointer null, so the next call tries again.
    if (module)
        return true;
    const std::string path = module_folder + "/pixmdln.so";
    module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* error = ::dlerror();
        why = "The scanning module cannot be loaded: " + std::string(error ? error : path);
    }
    return module != nullptr;
}

class KitScanner final : public ServerScanner {
public:
    // Order matters: the batch is ended and the driver's link to pipe_ cleared while both filters
    // are still loaded; then the pipe goes, and the driver last. The instance checks let this run
    // on a scanner whose opening stopped halfway.
    ~KitScanner() override
    {
        if (driver_.instance) {
            imaging::filter_message(driver_, imaging::isis_message_end_batch, 0, {});
            imaging::filter_message(driver_, imaging::kit_message_link, 0, {});
        }
        if (pipe_.instance)
            imaging::kit_unload_filter(pipe_);
        if (driver_.instance)
            imaging::kit_unload_filter(driver_);
    }

    ScanFailure open(const std::string& name, const ScanOptions& options)
    {
        if (imaging::isis_driver_load(name, driver_) < 0) {
            const std::string why = imaging::isis_load_failure();
            return scan_failed(ERR_NO_SCANNER, why.empty() ? "No scanner " + name + " here" : why);
        }
        if (imaging::KitStatus status
            = imaging::isis_driver_initialize(driver_, name.c_str(), nullptr);
            status < 0)
            return failure_of(status);
        // Runs after initialization and cannot fail the opening, as the results of its messages
        // are ignored.
        apply(options);
        return {};
    }

    ScanFailure scan(const fs::path& file, bool feeder) override
    {
        // Built once and kept for later pages, so only the first call's feeder flag reaches the
        // device. scan_page passes the flag stored with the run each time.
        if (!pipe_.instance)
            if (ScanFailure made = make_pipe(feeder); made.error)
                return made;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fs::remove(file, ec);
        imaging::KitStatus status = imaging::filter_message(driver_, imaging::kit_message_text,
            imaging::attribute_output_path, std::string_view(file.native()));
        if (status >= 0) {
            std::array<std::byte, imaging::kit_work_buffer_bytes> work {};
            status = imaging::isis_run_zone(driver_, work);
        }
        // Tested before the general failure, which would report an empty feeder as 74 instead of
        // 67.
        if (imaging::kit_error_number(status) == static_cast<int>(imaging::KitError::no_paper))
            return scan_failed(ERR_NO_PAPER, "The scanner has no paper");
        if (status < 0)
            return failure_of(status);
        return {};
    }

private:
    // Asks the driver for its own words first and falls back to the kit's text. The error is 74
    // whatever the status was.
    ScanFailure failure_of(imaging::KitStatus status) const
    {
        std::string text;
        if (!driver_.instance
            || imaging::kit_driver_status_text(driver_.instance, status, text) < 0)
            text = imaging::kit_status_text(driver_.instance, status);
        return scan_failed(ERR_NO_SCANNER, text);
    }

    // Each option the device takes; one it refuses leaves the device's own.
    void apply(const ScanOptions& options)
    {
        auto set = [&](int tag, std::int32_t value) {
            imaging::filter_message(driver_, imaging::kit_message_integer, tag, value);
        };
        // atoi reads leading digits, so "300 dpi" gives 300; a text without them gives 0 and sends
        // nothing.
        if (const int dpi = std::atoi(options.dpi.c_str()); dpi > 0)
            set(imaging::isis_tag_resolution, dpi);
        // The first match wins. "colo" covers both "color" and "colour", and an unrecognized mode
        // sends nothing.
        if (mentions(options.mode, {"colo"}))
            set(imaging::tag_samples_per_pixel, 3);
        else if (mentions(options.mode, {"gray", "grey"}))
            set(imaging::tag_bits_per_sample, 8);
        else if (mentions(options.mode, {"line", "bilevel", "binary", "black", "b&w", "b/w"}))
            set(imaging::tag_bits_per_sample, 1);
        int source = 0;
        if (mentions(options.paper_source, {"flat"}))
            source = 2;
        else if (mentions(options.paper_source, {"adf", "feed", "auto"}))
            source = 3;
        // "no" is compared whole, because as a part it would also match longer words that merely
        // contain it.
        const bool one_side = options.duplex.empty()
            || mentions(options.duplex, {"single", "simplex", "none", "off"})
            || lower_case(options.duplex) == "no" || options.duplex == "0";
        // Duplex only upgrades a feeder: "ADF" with "Both Sides" goes from 3 to 4, while a flatbed
        // stays 2 and an unnamed source stays 0 and is not sent.
        if (source == 3 && !one_side)
            source = 4;
        if (source != 0)
            set(imaging::isis_tag_paper_source, source);
    }

    // The pipeline that writes the pages: Group 4 for bilevel pages, PackBits otherwise.
    ScanFailure make_pipe(bool feeder)
    {
        std::int32_t samples = 1, bits = 1;
        if (imaging::filter_message(
                driver_, imaging::kit_message_query, imaging::tag_samples_per_pixel, &samples)
            < 0)
            samples = 1;
        if (imaging::filter_message(
                driver_, imaging::kit_message_query, imaging::tag_bits_per_sample, &bits)
            < 0)
            bits = 1;
        // Element 0 is a placeholder for the number of tag and value pairs that follow, filled in
        // once the list is complete.
        std::vector<std::int32_t> tags = {0, 1687, 1, 1688, 1, 1685, 1};
        if (samples == 1 && bits == 1) {
            tags.insert(tags.end(), {imaging::tag_compression, 4});
        } else {
            // In TIFF terms, 32773 is PackBits, photometric 2 is RGB and 0 is white-is-zero, and
            // planar 1 keeps a pixel's samples together.
            tags.insert(tags.end(),
                {imaging::tag_samples_per_pixel, samples, imaging::tag_bits_per_sample, bits,
                    imaging::tag_photometric, samples == 3 ? 2 : 0, imaging::tag_compression, 32773,
                    imaging::tag_planar, 1});
        }
        // Bilevel: 7 + 2 = 9 elements, so (9 - 1) / 2 = 4 pairs. Otherwise 7 + 10 = 17 elements
        // give 8.
        tags[0] = static_cast<std::int32_t>((tags.size() - 1) / 2);
        std::array<char, imaging::isis_pipe_text_bytes> text {};
        imaging::KitStatus status
            = imaging::isis_auto_pipe(driver_, tags.data(), text.data(), text.size());
        // PIXFPACK ends the chain; the "|" is left out when the proposed text is empty. From here
        // on each step runs only if the one before succeeded, so status keeps the first failure.
        if (status >= 0)
            status = imaging::isis_load_pipe(
                std::string(text.data()) + (text[0] ? "|" : "") + "PIXFPACK", pipe_);
        if (status >= 0)
            status = imaging::filter_message(pipe_, imaging::kit_message_integer,
                imaging::attribute_file_format, imaging::file_format_tiff);
        if (status >= 0)
            status = imaging::filter_message(driver_, imaging::kit_message_link, 0, &pipe_);
        if (status >= 0)
            status = imaging::filter_message(
                driver_, imaging::kit_message_integer, imaging::isis_tag_batch, feeder ? 1 : 0);
        if (status < 0)
            return failure_of(status);
        return {};
    }

    // The driver is linked to pipe_ by address, so the object must stay where it is; the base
    // class's deleted copy operations see to that.
    imaging::FilterRecord driver_ {};
    imaging::FilterRecord pipe_ {};
};

} // namespace

ServerScanner::~ServerScanner() = default;

std::unique_ptr<ServerScanner> open_folder_scanner(fs::path folder)
{
    return std::make_unique<FolderScanner>(std::move(folder));
}

std::unique_ptr<ServerScanner> open_kit_scanner(const std::string& driver,
    const ScanOptions& options, const std::string& module_folder, ScanFailure& failure)
{
    std::string why;
    if (!kit_scanning_ready(module_folder, why)) {
        failure = scan_failed(ERR_NO_SCANNER, why);
        return nullptr;
    }
    auto scanner = std::make_unique<KitScanner>();
    // On failure the unique_ptr destroys the scanner, which unloads whatever had been loaded; on
    // success failure.error is 0.
    failure = scanner->open(driver, options);
    if (failure.error)
        return nullptr;
    return scanner;
}

} // namespace kelsvr
