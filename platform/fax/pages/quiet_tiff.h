// TIFF files opened for the fax service's own reading and writing: libtiff's complaints stay
// with the file (the caller reports what it makes of them), nothing is sent to the process's
// global handlers, which other threads may be using, and no single allocation a file asks for
// grows past a limit.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <memory>

namespace fax {

struct TiffCloser {
    void operator()(TIFF* file) const { TIFFClose(file); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

namespace quiet_tiff_detail {

inline int keep_quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // handled: not passed on to the global handler
}

struct Options {
    Options()
        : options(TIFFOpenOptionsAlloc())
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, keep_quiet, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
    }
    ~Options() { TIFFOpenOptionsFree(options); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    TIFFOpenOptions* options;
};

} // namespace quiet_tiff_detail

inline TiffFile open_tiff_quietly(const char* path, const char* mode)
{
    quiet_tiff_detail::Options options;
    return TiffFile(TIFFOpenExt(path, mode, options.options));
}

// The file open at fd: closing it closes fd; when the open fails, fd stays the caller's.
inline TiffFile open_tiff_quietly(int fd, const char* name, const char* mode)
{
    quiet_tiff_detail::Options options;
    return TiffFile(TIFFFdOpenExt(fd, name, mode, options.options));
}

} // namespace fax
