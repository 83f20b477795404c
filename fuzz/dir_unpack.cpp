// The directory tree reader over any bytes from the peer, into a fresh folder each time:
// nothing may appear beside the folder it was given.
#include "api/core/services/file_transfer.h"
#include "base/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        return sink;
    }();
    (void)quiet;
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "kelora-fuzz-dir-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            __builtin_trap();
        return fs::path(pattern);
    }();
    const fs::path target = root / "target";
    std::error_code error;
    fs::remove_all(target, error);

    std::size_t at = 0;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return at < size ? data[at++] : -1; });
    kel_unpack_dir(buffer, target.string(), false);

    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != target)
            __builtin_trap();
    }
    fs::remove_all(target, error);
    return 0;
}
