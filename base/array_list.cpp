/*
 * Keeps a growing array of items, each holding either a caller's pointer or a private copy of the
 * caller's bytes. Adding makes room first, then builds the item, then appends it, so a failed
 * allocation leaves the items as they were and comes back as null. Each item has its own heap
 * block, so pointers to it stay valid while the array grows, until the item is deleted.
 */
#include "base/array_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int growth_step = 500;

// Makes room for one more item, growing the array by one step when it is full; false (and
// the list as it was) when memory runs out.
bool make_room(IArrayList& list)
{
    if (static_cast<int>(list.items.size()) < list.capacity)
        return true;
    try {
        // A list full at 500 goes to 1000. The count is raised only once reserve has succeeded, so
        // it does not promise slots that are not there.
        list.items.reserve(static_cast<std::size_t>(list.capacity) + growth_step);
    } catch (const std::bad_alloc&) {
        return false;
    }
    list.capacity += growth_step;
    return true;
}

IArrayListItem* append(IArrayList& list, std::unique_ptr<IArrayListItem> item)
{
    // The caller has made room, so push_back neither reallocates nor throws.
    list.items.push_back(std::move(item));
    return list.items.back().get();
}

} // namespace

IArrayList* IArrayListInit()
{
    try {
        auto list = std::make_unique<IArrayList>();
        if (!make_room(*list))
            return nullptr;
        return list.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

IArrayListItem* IArrayListAdd(IArrayList* list, void* pointer)
{
    if (!list || !make_room(*list))
        return nullptr;
    try {
        auto item = std::make_unique<IArrayListItem>();
        item->data = pointer;
        return append(*list, std::move(item));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* IArrayListAddAsCopy(IArrayList* list, const void* data, int size)
{
    if (!list || size < 0 || !make_room(*list))
        return nullptr;
    try {
        auto item = std::make_unique<IArrayListItem>();
        item->owned = 1;
        item->size = size;
        // Null or empty data still adds an item, with its size but no block behind it.
        if (data && size > 0) {
            item->copy
                = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(size));
            std::memcpy(item->copy.get(), data, static_cast<std::size_t>(size));
            item->data = item->copy.get();
        }
        return append(*list, std::move(item))->data;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int IArrayListAddAll(IArrayList* target, const IArrayList* source)
{
    if (!target || !source)
        return 1;
    // Counted once, so that a list appended to itself is appended once.
    const std::size_t count = source->items.size();
    for (std::size_t n = 0; n < count; ++n) {
        // This refers to the heap item, not to its slot, so it survives growth even when target
        // and source are one list. Items appended before a failure stay in the target.
        const IArrayListItem& item = *source->items[n];
        const bool added = item.owned ? IArrayListAddAsCopy(target, item.data, item.size) != nullptr
                                      : IArrayListAdd(target, item.data) != nullptr;
        if (!added)
            return 1;
    }
    return 0;
}

void* IArrayListGetPos(const IArrayList* list, unsigned n)
{
    if (!list || n >= list->items.size())
        return nullptr;
    return list->items[n]->data;
}

void IArrayListDeletePos(IArrayList* list, unsigned n)
{
    if (!list || n >= list->items.size())
        return;
    // Later items move down by one, and a copy held by the item is freed with it.
    list->items.erase(list->items.begin() + n);
}

void IArrayListDeleteAll(IArrayList* list)
{
    if (list)
        list->items.clear();
}

void IArrayListDestroy(IArrayList* list)
{
    std::unique_ptr<IArrayList> owned(list);
}

void IArrayListSort(IArrayList* list, int (*compare)(const void*, const void*))
{
    if (!list || !compare || list->items.empty())
        return;
    // qsort moves raw item pointers; ownership goes back to the slots in the sorted order.
    std::vector<IArrayListItem*> order;
    // Reserved before the first release, since a push_back that threw later would leak the
    // released items.
    order.reserve(list->items.size());
    for (auto& item : list->items)
        order.push_back(item.release());
    // compare receives pointers to the elements of order, so it must dereference once to reach an
    // item. It must not throw or read the list, whose slots are empty until the loop below.
    std::qsort(order.data(), order.size(), sizeof(IArrayListItem*), compare);
    for (std::size_t n = 0; n < order.size(); ++n)
        list->items[n].reset(order[n]);
}
