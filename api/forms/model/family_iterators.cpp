/*
 * Holds one iterator for each entity family in a static array indexed by the enum value, so count
 * must stay the enum's last entry. Ending an iteration means putting its slot back to the default
 * state.
 */
#include "api/forms/model/family_iterators.h"

#include <array>

namespace {

using Iterators = std::array<IMapIterator, static_cast<std::size_t>(EntityFamily::count)>;

Iterators& iterators()
{
    static Iterators state {};
    return state;
}

} // namespace

IMapIterator& family_iterator(EntityFamily family)
{
    return iterators()[static_cast<std::size_t>(family)];
}

void end_iterations_on_map(const IMap* map)
{
    for (IMapIterator& iterator : iterators()) {
        if (iterator.map == map)
            iterator = IMapIterator {};
    }
}

void end_iterations_on_record(const void* record)
{
    for (IMapIterator& iterator : iterators()) {
        // An iterator standing on no node has no current record to compare.
        if (iterator.node && iterator.payload == record)
            iterator = IMapIterator {};
    }
}

void family_iterators_reset()
{
    iterators() = Iterators {};
}
