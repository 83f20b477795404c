// Pages handed to the display frame by another process: the first byte is the message's
// number word, the rest the data block. A block that is not exactly number x 880 bytes
// gives nothing; otherwise every record is read with its texts inside their fields.
#include "client/viewer/show/show.h"

#include "base/paths.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint64_t number = data[0] < 250 ? data[0] : (std::uint64_t {data[0]} << 56);
    const auto block = std::as_bytes(std::span(data + 1, size - 1));
    const CopyDataBlock pages = read_copy_data(number, block);
    const bool fits = block.size() == number * 880;
    if (pages.malformed == fits)
        __builtin_trap();
    if (!fits && !pages.records.empty())
        __builtin_trap();
    if (fits && pages.records.size() != number)
        __builtin_trap();
    for (const IFile& file : pages.records) {
        if (file.path.view().size() > 255 || file.form_group.view().size() > 255
            || file.form_name.view().size() > 272 || file.docid.view().size() > 15)
            __builtin_trap();
        // A title of a handed-in path is the path itself, "File", the bare name, or a
        // shortened path within the title's 40 characters.
        const std::string path = file.path.str();
        const std::string title = local_file_title(path);
        if (title != path && title != "File" && title != zun_basename(path)
            && (title.size() > 40 || title.compare(0, 3, path, 0, 3) != 0))
            __builtin_trap();
    }
    return 0;
}
