#include "platform/twain/manager/source.h"

namespace twain {

std::unique_ptr<Source> open_sane_source(const SourceEntry&, TW_UINT16& condition)
{
    condition = TWCC_NODS;
    return nullptr;
}

} // namespace twain
