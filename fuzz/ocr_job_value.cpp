// The splitter of a background OCR job row's value ("<computer>!<user>") and the job file name
// of its second value, over arbitrary texts: neither part holds a '!', the computer is the
// value's start, and a usable file name never leads out of the ocr folder.
#include "spi/ocr/job/ocr_job_store.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const OcrJobOwner owner = split_ocr_job_value(text);
    if (owner.computer.find('!') != std::string::npos || owner.user.find('!') != std::string::npos)
        __builtin_trap();
    if (!text.starts_with(owner.computer))
        __builtin_trap();
    if (!owner.user.empty() && text.substr(owner.computer.size() + 1, owner.user.size()) != owner.user)
        __builtin_trap();
    const std::string name = ocr_job_file_name(text);
    if (usable_ocr_job_name(name)
        && (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos))
        __builtin_trap();
    return 0;
}
