// Client paths confined to a host's data root: whatever the text, an accepted path lies
// inside the root and has no ".." part.
#include "outside/kelsvr/server/client_paths.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path root = "/nonexistent-kelsvr-root/host";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto confined = kelsvr::confine_to_root(root, text);
    if (confined) {
        const std::string path = confined->string();
        if (path.rfind(root.string(), 0) != 0 || path.find("/../") != std::string::npos)
            __builtin_trap();
    }
    kelsvr::safe_path_part(text);
    return 0;
}
