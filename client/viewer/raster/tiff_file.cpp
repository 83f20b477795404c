#include "client/viewer/raster/tiff_file.h"

#include "base/log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

__attribute__((format(printf, 4, 0))) int log_tiff_error(
    TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (module && *module)
        zun_logerr("%s: %s", module, text);
    else
        zun_logerr("%s", text);
    return 1;
}

int drop_tiff_message(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

TiffFile open_tiff(std::string_view path, const char* mode, TiffErrors errors)
{
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return {};
    TIFFOpenOptionsSetErrorHandlerExtR(
        options.get(), errors == TiffErrors::logged ? log_tiff_error : drop_tiff_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_tiff_message, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(largest_page_bytes));
    const std::string name(path);
    return TiffFile(TIFFOpenExt(name.c_str(), mode, options.get()));
}

bool page_fits_memory(std::uint64_t width, std::uint64_t rows, std::uint64_t row_bytes)
{
    if (width > INT_MAX || rows > INT_MAX)
        return false;
    return rows == 0 || row_bytes <= largest_page_bytes / rows;
}
