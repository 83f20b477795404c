// IArrayList: a growable array of items, each either a plain pointer or a copy of some bytes
// that the list owns. The array grows in steps of 500 slots.
//
//   IArrayListPtr list(IArrayListInit());
//   IArrayListAddAsCopy(list.get(), &record, sizeof record);
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct IArrayListItem {
    int owned = 0; // 1 when the list owns a copy of the data
    int size = 0; // bytes of the copy; 0 for a plain pointer
    void* data = nullptr;
    std::unique_ptr<std::byte[]> copy; // the storage behind data when owned
};

struct IArrayList {
    int capacity = 0; // slots the array has room for
    std::vector<std::unique_ptr<IArrayListItem>> items; // count = items.size()
};

// A new empty list with capacity 500; null when memory runs out. Free it with
// IArrayListDestroy.
IArrayList* IArrayListInit();
// Appends an item {0, 0, pointer}; returns the item, 0 on failure.
IArrayListItem* IArrayListAdd(IArrayList* list, void* pointer);
// Appends an item {1, size, copy of size bytes of data}; returns the copy. When data is null
// or size is 0 the item is still added, without data, and 0 is returned; when memory runs
// out (or size is negative) nothing is added and 0 is returned.
void* IArrayListAddAsCopy(IArrayList* list, const void* data, int size);
// Appends every item of source in order: owned items as new copies, others as the same
// pointer. 0 when all were added; 1 when a list is null or an add gives 0 (the rest is not
// added).
int IArrayListAddAll(IArrayList* target, const IArrayList* source);
// Data of item n; 0 when n >= count.
void* IArrayListGetPos(const IArrayList* list, unsigned n);
// Frees item n (and its data when owned) and closes the gap; nothing when n >= count.
void IArrayListDeletePos(IArrayList* list, unsigned n);
// Frees every item; count 0, capacity unchanged.
void IArrayListDeleteAll(IArrayList* list);
// Frees the items and the list.
void IArrayListDestroy(IArrayList* list);
// Sorts the items with qsort; compare receives two pointers, each to one item pointer
// (IArrayListItem* const*).
void IArrayListSort(IArrayList* list, int (*compare)(const void*, const void*));

// Owning handle: IArrayListPtr list(IArrayListInit());
struct IArrayListDeleter {
    void operator()(IArrayList* list) const { IArrayListDestroy(list); }
};
using IArrayListPtr = std::unique_ptr<IArrayList, IArrayListDeleter>;
