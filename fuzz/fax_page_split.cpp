// The inbound fax splitter over any TIFF bytes: nothing crashes, and the only files made
// are page files (page.aaa ...) inside the job's own folder, no more than the splitter's
// limit.
#include "fax/faxinbox/page_split.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        char name[] = "/tmp/kelora-fuzz-split-XXXXXX";
        return fs::path(::mkdtemp(name));
    }();
    const fs::path job = root / "job";
    fs::remove_all(job);
    fs::create_directories(job);
    const fs::path received = root / "received.tif";
    std::ofstream(received, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const int folder = ::open(job.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const PageSplit split = split_pages(received.string(), folder);
    ::close(folder);
    if (split.pages > largest_page_count)
        std::abort();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(job)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 8 || name.compare(0, 5, "page.") != 0)
            std::abort();
        ++files;
    }
    if (files > split.pages)
        std::abort();
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != job && entry.path() != received)
            std::abort();
    return 0;
}
