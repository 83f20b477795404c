#include "api/core/requests/trap_slot.h"

#include <utility>

namespace {

TrapHandler& slot()
{
    static TrapHandler handler;
    return handler;
}

} // namespace

int KelInitTrap(TrapHandler handler)
{
    slot() = std::move(handler);
    return 0;
}

ErrorWord KelHandleError(ErrorWord word, std::string& text)
{
    // A copy, so that a handler that replaces itself keeps running to its end.
    const TrapHandler handler = slot();
    return handler ? handler(word, text) : word;
}

void trap_slot_reset()
{
    slot() = nullptr;
}
