// Volume names and volume rows as the server's records hold them: the input is a volume
// name, a text of volume words and a row's second value. Parts and prefixes never come out
// longer than 14 characters.
#include "client/lib/tasutil/volumes.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string prefix, part;
    (void)IuValidVol(input.c_str(), &prefix, &part);
    if (prefix.size() > 14 || part.size() > 14)
        __builtin_trap();
    (void)IuValidImageVol(input.c_str(), nullptr, nullptr);
    (void)IuValidIndexVol(input.c_str(), &prefix, nullptr);
    (void)IuValidVolPrefix(input.c_str());

    std::string words = input;
    int duplicate = 0;
    for (int i = 0; i < 64 && IuVolBrk(words, duplicate); ++i) {
    }

    abva_t record;
    record.abva_key = input;
    record.abva_value = input;
    record.abva_value2 = input;
    VolumeInfo info;
    (void)IuGetVolInfo(record, info);
    if (info.name.size() > 14)
        __builtin_trap();
    return 0;
}
