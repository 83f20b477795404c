// fill_env_vars over any text and size, with a few variables set, one of them holding the
// instance placeholder.
#include "base/env_overlay.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        zun_putenv("A=alpha");
        zun_putenv("KELA=/srv/kel");
        zun_putenv("INSTANCE2BASE=/i0 /i1  /i3");
        zun_putenv("FORMS=$KELINSTANCE_BASE/forms");
        fill_env_vars_set_instance(2);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    const int limit = data[0] * 4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = fill_env_vars(text, limit);
    if (limit > 0 && out.size() >= static_cast<std::size_t>(limit))
        __builtin_trap();
    std::string path(text);
    str2env(path, data[0] & 1);
    return 0;
}
