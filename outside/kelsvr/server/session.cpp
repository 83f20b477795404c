/*
 * Finds a session's open lists and its lowest free id among 20 slots; an id outside 0 to 19 counts
 * as not open.
 */
#include "outside/kelsvr/server/session.h"

namespace kelsvr {

std::optional<int> Session::free_list_id() const
{
    for (int id = 0; id < list_id_count; ++id)
        if (!lists[static_cast<std::size_t>(id)])
            return id;
    return std::nullopt;
}

ServerList* Session::list(int id)
{
    if (id < 0 || id >= list_id_count || !lists[static_cast<std::size_t>(id)])
        return nullptr;
    return &*lists[static_cast<std::size_t>(id)];
}

} // namespace kelsvr
