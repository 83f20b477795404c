#include "client/viewer/drivers/virtual_scanner.h"

#include "api/core/services/temp_name.h"
#include "base/files.h"
#include "base/log.h"
#include "base/profile.h"
#include "client/viewer/drivers/scan_steps.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/raster/tiff_file.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "platform/sys/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr const char* virt_source = "virtualscan";
constexpr const char* virt_section = "ZUNVirtualScanner";
constexpr int virt_settings_level = 5;
// Read wider than a path may be, so that an over-long folder is refused rather than cut.
constexpr int virt_folder_read_size = 1024;

// The entries of the folder as the run found them: "." and "..", then the names in byte order.
struct VirtualFolderRun {
    std::vector<std::string> entries;
    std::size_t next = 0;
};

struct VirtualScannerState {
    std::string folder;
    int blank_limit = default_blank_limit;
    std::optional<VirtualFolderRun> run;
    // Set while the file being delivered is a multi-page file with pages left.
    bool multi_page = false;
    std::string multi_page_source;
    // The multi-page file, open at the next page to copy.
    TiffFile split_source;
    std::string split_name;
    // A multi-page file whose last page was handed over: deleted once the next page is asked
    // for, which tells that the last one was filed.
    std::string finished_source;
};

VirtualScannerState& virt_state()
{
    static VirtualScannerState state;
    return state;
}

void virt_close_split()
{
    VirtualScannerState& s = virt_state();
    s.split_source.reset();
    s.split_name.clear();
}

// Closes the folder search, the split source and the multi-page flag.
void virt_end_run()
{
    VirtualScannerState& s = virt_state();
    s.run.reset();
    virt_close_split();
    s.multi_page = false;
}

bool virt_never_delivered(std::string_view name, bool thumbs_too)
{
    if (name == "." || name == "..")
        return true;
    constexpr std::string_view thumbs = "thumbs.db";
    return thumbs_too && name.size() == thumbs.size()
        && std::equal(name.begin(), name.end(), thumbs.begin(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The platform's search gives "." and ".." first; the other names follow in byte order so
// that a run over the same folder always delivers the same pages in the same order.
std::optional<VirtualFolderRun> virt_search_folder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return std::nullopt;
    VirtualFolderRun run;
    for (const std::filesystem::directory_entry& entry : entries)
        run.entries.push_back(entry.path().filename().string());
    std::sort(run.entries.begin(), run.entries.end());
    run.entries.insert(run.entries.begin(), {".", ".."});
    return run;
}

// The entry opened for reading when it is a plain file: a FIFO, a device, a folder or a link
// is never opened as a page (a FIFO's reader would wait for a writer for ever). The name is
// checked before the open, and what was opened, without following a link and without
// waiting, is checked again. Anything else is logged by its path and gives no descriptor.
sys::UniqueFd virt_open_plain(const std::string& path)
{
    struct stat status {};
    sys::UniqueFd fd;
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        fd = sys::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)))
            fd = sys::UniqueFd();
    }
    if (!fd)
        zun_logerr("Virtual scanner: %s is not a plain file; skipped", path.c_str());
    return fd;
}

bool virt_is_tiff(int fd, const std::string& path)
{
    return open_tiff_descriptor(fd, path, "rb") != nullptr;
}

// 1 when a page follows the first, 0 when not, -1 when the file cannot be opened.
int virt_is_multipage(int fd, const std::string& path)
{
    const TiffFile tiff = open_tiff_descriptor(fd, path, "r");
    if (!tiff)
        return -1;
    return TIFFLastDirectory(tiff.get()) ? 0 : 1;
}

// The raw strips or tiles of the page, one at a time through one buffer that starts at the
// chunk size and grows to the largest chunk. No chunk can be larger than the file it is read
// from, nor can there be more chunks than bytes: such a page is refused before anything is
// allocated for it.
bool virt_copy_chunks(TIFF* in, TIFF* out, bool tiled)
{
    const char* name = TIFFFileName(in);
    std::error_code error;
    const std::uint64_t file_size = name ? std::filesystem::file_size(name, error) : 0;
    if (!name || error)
        return false;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    if (count > file_size)
        return false;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t size = TIFFGetStrileByteCount(in, i);
        if (size > file_size)
            return false;
        total += size;
    }
    if (total > largest_page_bytes)
        return false;
    const tmsize_t chunk_size = tiled ? TIFFTileSize(in) : TIFFStripSize(in);
    try {
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(std::clamp<std::uint64_t>(chunk_size > 0 ? chunk_size : 0, 0, file_size)));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t size = TIFFGetStrileByteCount(in, i);
            if (size > buffer.size())
                buffer.resize(static_cast<std::size_t>(size));
            const auto wanted = static_cast<tmsize_t>(size);
            const tmsize_t read
                = tiled ? TIFFReadRawTile(in, i, buffer.data(), wanted) : TIFFReadRawStrip(in, i, buffer.data(), wanted);
            if (read < 0)
                return false;
            const tmsize_t written
                = tiled ? TIFFWriteRawTile(out, i, buffer.data(), read) : TIFFWriteRawStrip(out, i, buffer.data(), read);
            if (written != read)
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool virt_copy_strips(TIFF* in, TIFF* out)
{
    return virt_copy_chunks(in, out, false);
}

bool virt_copy_tiles(TIFF* in, TIFF* out)
{
    return virt_copy_chunks(in, out, true);
}

// Copies the current page of in to out without decoding its image data. 1 done, 0 failed.
int virt_copy_page(TIFF* in, TIFF* out)
{
    tiff_copy_page_tags(in, out);
    const bool copied = TIFFIsTiled(in) ? virt_copy_tiles(in, out) : virt_copy_strips(in, out);
    return copied ? 1 : 0;
}

// Writes the next page of source into output. With the close flag only the split source is
// closed (-1). Otherwise 1 the source cannot be opened, 2 the output cannot be created, 3 the
// page cannot be copied, -1 the page was the last one, 0 pages remain.
int virt_split(const std::string& source, const std::string& output, bool close)
{
    VirtualScannerState& s = virt_state();
    if (close) {
        virt_close_split();
        return -1;
    }
    if (s.split_source && s.split_name != source)
        virt_close_split();
    if (!s.split_source) {
        s.split_source = open_tiff(source, "rb", TiffErrors::silent);
        if (!s.split_source)
            return 1;
        s.split_name = source;
    }
    // Raw data of samples wider than a byte is in the source's byte order: such a page keeps
    // it, every other page is written big-endian.
    std::uint16_t bits = 1;
    TIFFGetFieldDefaulted(s.split_source.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    const bool keep_little = bits > 8 && !TIFFIsBigEndian(s.split_source.get());
    TiffFile page = open_tiff(output, keep_little ? "wl" : "wb", TiffErrors::silent);
    if (!page)
        return 2;
    if (!virt_copy_page(s.split_source.get(), page.get()) || !TIFFFlush(page.get()))
        return 3;
    if (!TIFFReadDirectory(s.split_source.get())) {
        virt_close_split();
        return -1;
    }
    return 0;
}

// The next page of the multi-page source as a new temporary "ti" file, whose path goes into
// file_name. libtiff's own messages about the file are not reported.
ErrorWord virt_next_page(const std::string& source, std::string& file_name)
{
    VirtualScannerState& s = virt_state();
    std::string page;
    if (const ErrorWord error = KelTemp(page, "ti")) {
        virt_end_run();
        file_name.clear();
        return error;
    }
    const int split = virt_split(source, page, false);
    if (split > 0) {
        std::error_code ignored;
        std::filesystem::remove(page, ignored);
        virt_end_run();
        file_name.clear();
        constexpr int lines[] = {286, 294, 302};
        return KelErr(virt_source, lines[std::min(split, 3) - 1], {}, 3);
    }
    if (split < 0) {
        s.multi_page = false;
        s.finished_source = source;
    }
    file_name = page;
    return 0;
}

ErrorWord virt_blank_test(const std::string& file_name, int line)
{
    const std::int64_t size = getfilesize(file_name);
    if (size == 0 || size >= virt_state().blank_limit)
        return 0;
    return KelErr(virt_source, line, {}, 28);
}

// Where each failure of delivering an entry is recorded: run start, mode 2, mode 0.
struct VirtDeliveryLines {
    int not_tiff;
    int blank;
    int too_long;
};
constexpr VirtDeliveryLines virt_start_lines {486, 505, 488};
constexpr VirtDeliveryLines virt_next_lines {538, 564, 540};
constexpr VirtDeliveryLines virt_single_lines {410, 436, 412};

// The entry as the next page; nullopt when it is not a plain file and is skipped (logged).
std::optional<ErrorWord> virt_deliver(const std::string& name, std::string& file_name, const VirtDeliveryLines& lines)
{
    VirtualScannerState& s = virt_state();
    const std::string path = s.folder + '/' + name;
    if (path.size() > scan_path_limit) {
        s.run.reset();
        file_name.clear();
        return KelErr(virt_source, lines.too_long, path, 3);
    }
    const sys::UniqueFd fd = virt_open_plain(path);
    if (!fd)
        return std::nullopt;
    file_name = path;
    if (!virt_is_tiff(fd.get(), path)) {
        s.run.reset();
        file_name.clear();
        return KelErr(virt_source, lines.not_tiff, {}, 18);
    }
    if (virt_is_multipage(fd.get(), path) == 1) {
        s.multi_page_source = path;
        s.multi_page = true;
        // The split reads the file that was checked, not whatever the name holds later.
        virt_close_split();
        s.split_source = open_tiff_descriptor(fd.get(), path, "rb", TiffErrors::silent);
        if (s.split_source)
            s.split_name = path;
        if (const ErrorWord error = virt_next_page(path, file_name)) {
            s.run.reset();
            return error;
        }
    } else {
        s.multi_page = false;
    }
    return virt_blank_test(file_name, lines.blank);
}

ErrorWord virt_start_run(std::string& file_name)
{
    VirtualScannerState& s = virt_state();
    virt_end_run();
    s.finished_source.clear();
    const char* settings = display_settings_file().c_str();
    std::string folder;
    KelGetPrivateProfileString(virt_section, "Directory", "", folder, virt_folder_read_size, settings,
        virt_settings_level);
    s.blank_limit = KelGetPrivateProfileInt(virt_section, "BLANKLIMIT", default_blank_limit, settings,
        virt_settings_level);
    s.folder = folder;
    if (folder.empty())
        return KelErr(virt_source, 446, {}, 67);
    s.run = virt_search_folder(folder);
    if (!s.run)
        return KelErr(virt_source, 461, {}, 67);
    VirtualFolderRun& run = *s.run;
    for (;;) {
        while (run.next < run.entries.size() && virt_never_delivered(run.entries[run.next], true))
            ++run.next;
        if (run.next == run.entries.size()) {
            s.run.reset();
            return KelErr(virt_source, 474, {}, 67);
        }
        const std::string name = run.entries[run.next++];
        if (const std::optional<ErrorWord> delivered = virt_deliver(name, file_name, virt_start_lines))
            return *delivered;
    }
}

ErrorWord virt_take_next(std::string& file_name, int mode)
{
    VirtualScannerState& s = virt_state();
    const bool feeder = mode == scan_next_feeder_page;
    if (!s.run)
        return KelErr(virt_source, 512, {}, 67);
    // Asking for another page means the last page of a finished multi-page file was filed.
    if (!s.finished_source.empty()) {
        std::error_code ignored;
        std::filesystem::remove(s.finished_source, ignored);
        s.finished_source.clear();
    }
    const VirtDeliveryLines& lines = feeder ? virt_next_lines : virt_single_lines;
    if (s.multi_page) {
        if (const ErrorWord error = virt_next_page(s.multi_page_source, file_name)) {
            s.run.reset();
            return error;
        }
        return virt_blank_test(file_name, lines.blank);
    }
    VirtualFolderRun& run = *s.run;
    for (;;) {
        if (run.next == run.entries.size()) {
            virt_end_run();
            return KelErr(virt_source, feeder ? 561 : 433, {}, 67);
        }
        const std::string name = run.entries[run.next++];
        if (virt_never_delivered(name, feeder))
            return KelErr(virt_source, feeder ? 529 : 401, {}, 67);
        if (const std::optional<ErrorWord> delivered = virt_deliver(name, file_name, lines))
            return *delivered;
    }
}

} // namespace

int TasVirtualProcessMessage(const win::MSG*, win::HWND)
{
    return 1;
}

int TasVirtualSelectScanner(win::HWND)
{
    return 0;
}

int TasVirtualScannerSettings(win::HWND, int)
{
    return 0;
}

int TasVirtualScannerOptions(win::HWND, int, std::string*)
{
    return 0;
}

int TasVirtualLoadScannerName(win::HWND)
{
    return 1;
}

int TasVirtualGetScannerName(std::string& name)
{
    name = virtual_scanner_name;
    return 1;
}

int TasVirtualGetPaperSource(std::string& source)
{
    source = "Adf";
    return 1;
}

int TasVirtualGetBarData(std::string&, int)
{
    return 0;
}

int TasVirtualSetScanType(int)
{
    return 0;
}

int TasVirtualIsScannerLoaded()
{
    return driver_loaded;
}

int TasVirtualScanInit()
{
    return 0;
}

int TasVirtualScanFree()
{
    return 0;
}

ErrorWord TasVirtualScanFile(win::HWND, std::string& file_name, int mode, const ScanAreaItem*)
{
    VirtualScannerState& s = virt_state();
    if (mode == scan_end_of_run) {
        virt_end_run();
        s.finished_source.clear();
        return 0;
    }
    // Modes outside the contract (a cancelled run among them) do nothing, and keep a
    // finished multi-page file.
    if (mode < scan_single_page || mode > scan_end_of_run) {
        s.finished_source.clear();
        return 0;
    }
    if (mode == scan_first_feeder_page || (mode == scan_single_page && !s.run))
        return virt_start_run(file_name);
    return virt_take_next(file_name, mode);
}

void virtual_scanner_reset()
{
    virt_state() = VirtualScannerState {};
}
