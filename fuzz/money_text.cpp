// Money texts as users type them and masks as forms give them: the first byte splits the
// rest into text and mask. Any amount shown through a mask reads back through the same mask
// to itself.
#include "client/lib/taswcf/money.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (rest.size() + 1);
    const std::string text = rest.substr(0, cut);
    const std::string mask = rest.substr(cut);

    (void)clean_number(text.c_str());
    const std::int32_t amount = TasStrToLongDollar(text.c_str(), mask.c_str());
    (void)TasStrToDoubleDollar(text.c_str());
    (void)TasSpellNumber(text.c_str(), mask.c_str());
    (void)TasDoubleDollarToStr(TasStrToDoubleDollar(text.c_str()), mask.c_str());

    std::int32_t value = amount;
    if (text.size() >= sizeof value)
        std::memcpy(&value, text.data(), sizeof value);
    for (const std::int32_t shown : {amount, value}) {
        const std::string formatted = TasLongDollarToStr(shown, mask.c_str());
        if (mask.find("SPELL") == std::string::npos
            && TasStrToLongDollar(formatted.c_str(), mask.c_str()) != shown)
            __builtin_trap();
    }
    return 0;
}
