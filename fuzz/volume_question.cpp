// The server's volume question "volume:error:host": whatever the text, the parts stay within
// their limits and hold no colon where one would have ended the part.
#include "client/lib/taswcf/media.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const VolumeQuestion question = parse_volume_question(text.c_str());
    if (question.volume.size() > 14 || question.host.size() > 69)
        std::abort();
    if (question.volume.find(':') != std::string::npos)
        std::abort();
    return 0;
}
