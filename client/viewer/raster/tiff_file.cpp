#include "client/viewer/raster/tiff_file.h"

#include "api/core/requests/debug_level.h"
#include "base/log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// libtiff's own warnings and errors are detail behind the operations' log lines: they reach
// the log only when the debug level asks for it.
constexpr int tiff_detail_level = 1;

__attribute__((format(printf, 4, 0))) int log_tiff_detail(
    TIFF*, void* errors, const char* module, const char* format, va_list args)
{
    if (errors == nullptr || KelDebugLevel() < tiff_detail_level)
        return 1;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (module && *module)
        zun_logerr("%s: %s", module, text);
    else
        zun_logerr("%s", text);
    return 1;
}

// libtiff's process-wide handlers, for messages of calls that take no open options.
__attribute__((format(printf, 2, 0))) void log_tiff_message(
    const char* module, const char* format, va_list args)
{
    static int shown = 0;
    log_tiff_detail(nullptr, &shown, module, format, args);
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

namespace {

using OpenOptions = std::unique_ptr<TIFFOpenOptions, OptionsFree>;

OpenOptions tiff_open_options(TiffErrors errors)
{
    OpenOptions options(TIFFOpenOptionsAlloc());
    if (!options)
        return options;
    // Any handle passed as user data marks messages worth showing as detail.
    static int shown = 0;
    void* detail = errors == TiffErrors::logged ? &shown : nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), log_tiff_detail, detail);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), log_tiff_detail, detail);
    // Messages of calls without a handle's options take the same road, never stderr.
    static const bool routed = [] {
        TIFFSetErrorHandler(log_tiff_message);
        TIFFSetWarningHandler(log_tiff_message);
        return true;
    }();
    static_cast<void>(routed);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(largest_page_bytes));
    return options;
}

} // namespace

TiffFile open_tiff(std::string_view path, const char* mode, TiffErrors errors)
{
    const OpenOptions options = tiff_open_options(errors);
    if (!options)
        return {};
    const std::string name(path);
    return TiffFile(TIFFOpenExt(name.c_str(), mode, options.get()));
}

TiffFile open_tiff_descriptor(int fd, std::string_view name, const char* mode, TiffErrors errors)
{
    const OpenOptions options = tiff_open_options(errors);
    if (!options)
        return {};
    // The duplicate shares the caller's file offset, which earlier reads may have moved;
    // libtiff reads the header from where the offset stands.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return {};
    if (::lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return {};
    }
    const std::string text(name);
    TiffFile tiff(TIFFFdOpenExt(own, text.c_str(), mode, options.get()));
    if (!tiff)
        ::close(own);
    return tiff;
}

bool page_fits_memory(std::uint64_t width, std::uint64_t rows, std::uint64_t row_bytes)
{
    if (width > INT_MAX || rows > INT_MAX)
        return false;
    return rows == 0 || row_bytes <= largest_page_bytes / rows;
}
