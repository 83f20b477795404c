// Pages handed to the display frame by another process: the first byte is the message's
// number word, the rest the data block. A block that is not exactly number x 880 bytes
// gives nothing; otherwise every record is read with its texts inside their fields.
#include "client/viewer/show/show.h"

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
        // A shortened title of a handed-in path keeps within the title's 40 characters.
        const std::string title = local_file_title(file.path.view());
        if (title.size() > 3 && title.compare(3, 3, "...") == 0 && title.size() > 40)
            __builtin_trap();
    }
    return 0;
}
