// The cached section file reader over any file: lookups of a few sections and keys, and of
// the first key the file defines, must agree between a fresh load and the cached file and
// give values that fit on one line.
#include "base/cfs_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One private folder for the run, removed at exit.
class ScratchFile {
public:
    ScratchFile()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "kelora-fuzz-cfs-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            folder_ = pattern;
    }
    ~ScratchFile()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    std::string path() const { return (folder_ / "site.cfg").string(); }
    bool ready() const { return !folder_.empty(); }

private:
    std::filesystem::path folder_;
};

bool write(const std::string& path, std::string_view contents)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
    return std::fclose(out) == 0 && written;
}

std::string first_key(std::string_view file)
{
    const auto equals = file.find('=');
    if (equals == std::string_view::npos)
        return "Name";
    const auto line_start = file.rfind('\n', equals);
    const auto start = line_start == std::string_view::npos ? 0 : line_start + 1;
    return std::string(file.substr(start, equals - start));
}

void check_value(const std::optional<std::string>& value)
{
    if (value && (value->size() > 1023 || value->find('\n') != std::string::npos))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ScratchFile scratch;
    if (!scratch.ready())
        return 0;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch.path();
    if (!write(path, file))
        return 0;
    cfs_free();
    const std::string key = first_key(file);
    const char* sections[] = {nullptr, "Site", "S", ""};
    for (const char* section : sections) {
        for (const char* name : {key.c_str(), "Name", "A"}) {
            const auto loaded = get_cfsvalue_def(path.c_str(), section, name, "\x01");
            check_value(loaded);
            if (get_cfsvalue_def(path.c_str(), section, name, "\x01") != loaded)
                __builtin_trap();
            (void)get_cfsvalue_int(path.c_str(), section, name, -1);
        }
    }
    cfs_free();
    return 0;
}
