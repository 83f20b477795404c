// Search schemes of the earlier layout widened in memory: any 870 bytes give the 1352-byte
// layout (the ids begin with their earlier 15 bytes, every other field is copied) or, when
// the version word is not 2, nothing.
#include "client/app/schemewiden/scheme_widen.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string earlier(reinterpret_cast<const char*>(data), size);
    earlier.resize(earlier_search_scheme_size, '\0');
    const std::optional<std::string> current = widen_search_scheme(earlier);
    const bool version_two = earlier[0] == 2 && earlier[1] == 0;
    if (current.has_value() != version_two)
        __builtin_trap();
    if (!current)
        return 0;
    const std::string_view widened(*current);
    const std::string_view source(earlier);
    if (widened.size() != current_search_scheme_size || widened.substr(0, 17) != source.substr(0, 17)
        || widened.substr(17, 241).find_first_not_of('\0') != std::string_view::npos
        || widened.substr(258, 89) != source.substr(17, 89) || widened.substr(347, 15) != source.substr(106, 15)
        || widened.substr(362, 241).find_first_not_of('\0') != std::string_view::npos
        || widened.substr(603) != source.substr(121))
        __builtin_trap();
    return 0;
}
