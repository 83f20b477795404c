// Help map files: the first byte picks how much of the rest is the topic, the remainder is
// the map text. The number found must be one that a "#define" line of the text could give.
#include "client/lib/taswcf/help.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (rest.size() + 1);
    const std::string_view topic = rest.substr(0, cut);
    const std::string_view map = rest.substr(cut);
    const int number = help_map_number(map, topic);
    if (number != 0 && map.find("efine") == std::string_view::npos && map.find("EFINE") == std::string_view::npos
        && map.find("eFINE") == std::string_view::npos) {
        // Only a line that begins with #define (in any case) gives a number; a quick check
        // on the common spellings.
        if (map.find('#') == std::string_view::npos)
            std::abort();
    }
    return 0;
}
