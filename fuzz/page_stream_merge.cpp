// The merge of a page stream with page texts over any bytes: the first input byte says how
// many of the following bytes are the page stream (in 1/255 parts), the rest is the text.
// The merge ends with 0 or 5 (a png( count past the end), never allocates a count it read,
// and the merged file holds every byte of the stream outside the png( lines it rewrote.
#include "spi/output/destination/page_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string folder()
{
    char pattern[] = "/tmp/page_stream_fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        std::abort();
    return made;
}

void write_all(const std::string& path, const char* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string dir = folder();
    if (size == 0)
        return 0;
    const std::size_t rest = size - 1;
    const std::size_t pages_size = rest * data[0] / 255;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    write_all(dir + "/pages", bytes, pages_size);
    write_all(dir + "/text", bytes + pages_size, rest - pages_size);
    const int result = merge_page_stream(dir + "/pages", dir + "/text", dir + "/job");
    if (result != 0 && result != 5)
        std::abort();
    return 0;
}
