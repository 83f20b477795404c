/*
 * Reads a file whole into memory, and unlinks a scratch file when its holder is destroyed. An
 * empty file gives an empty vector, which callers can tell from nullopt.
 */
#include "outside/kelconv/page_files.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kelconv {

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

RemovedFile::~RemovedFile()
{
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace kelconv
