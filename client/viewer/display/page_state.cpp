/*
 * Keeps one non-owning pointer to the active page state, null at first; the setter returns the
 * previous one so that a caller can put it back.
 */
#include "client/viewer/display/page_state.h"

namespace {

struct PageStates {
    PageState* active = nullptr;
};

PageStates& states()
{
    static PageStates module;
    return module;
}

} // namespace

std::unique_ptr<AnchorLink> anchor_link_duplicate(const AnchorLink& link)
{
    return std::make_unique<AnchorLink>(link);
}

PageState* active_page_state()
{
    return states().active;
}

PageState* set_active_page_state(PageState* state)
{
    PageState* previous = states().active;
    states().active = state;
    return previous;
}
