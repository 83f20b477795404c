/*
 * Checks a growing list of untyped pointers: its capacity steps, copied entries, joining, deleting
 * and sorting. An entry is either a pointer stored as given or a copy the list made, and the tests
 * tell the two apart by comparing addresses and by changing the source bytes afterwards.
 */
#include "base/array_list.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Makes a recognisable pointer value out of a number. It points to nothing, so the tests compare
// it and do not read through it.
void* word(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

TEST(IArrayList, GrowsInStepsOf500)
{
    IArrayListPtr list(IArrayListInit());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 500);
    // Counts from 1 because word(0) would be null, which is also the answer for a position outside
    // the list.
    for (std::uintptr_t n = 1; n <= 500; ++n)
        ASSERT_NE(IArrayListAdd(list.get(), word(n)), nullptr);
    EXPECT_EQ(list->capacity, 500);
    // The 501st entry no longer fits the first 500 places and must bring the next step; it sits at
    // position 500.
    IArrayListItem* item = IArrayListAdd(list.get(), word(501));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->owned, 0);
    EXPECT_EQ(item->size, 0);
    EXPECT_EQ(list->capacity, 1000);
    EXPECT_EQ(IArrayListGetPos(list.get(), 500), word(501));
    EXPECT_EQ(IArrayListGetPos(list.get(), 501), nullptr);

    // Deleting the entries keeps the capacity reached.
    IArrayListDeleteAll(list.get());
    EXPECT_TRUE(list->items.empty());
    EXPECT_EQ(list->capacity, 1000);
}

TEST(IArrayList, CopiesAreOwnedAndAnEmptyCopyStopsAddAll)
{
    IArrayListPtr source(IArrayListInit());
    char bytes[] = "abc";
    void* copy = IArrayListAddAsCopy(source.get(), bytes, 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<void*>(bytes));
    // Changing the source after the copy shows that the list holds bytes of its own.
    bytes[0] = 'X';
    EXPECT_STREQ(static_cast<char*>(copy), "abc");
    IArrayListAdd(source.get(), bytes);
    EXPECT_EQ(IArrayListAddAsCopy(source.get(), bytes, 0), nullptr);
    EXPECT_EQ(IArrayListAddAsCopy(source.get(), nullptr, 8), nullptr);
    EXPECT_EQ(IArrayListAddAsCopy(source.get(), bytes, -1), nullptr);
    ASSERT_EQ(source->items.size(), 4u) << "empty copies are added, a negative size is not";
    // A fifth entry behind the empty copies, which IArrayListAddAll must not reach.
    IArrayListAdd(source.get(), word(9));

    IArrayListPtr target(IArrayListInit());
    // The answer 1 reports the early stop; a complete run gives 0, as the self-append test shows.
    EXPECT_EQ(IArrayListAddAll(target.get(), source.get()), 1);
    ASSERT_EQ(target->items.size(), 3u) << "stops after the empty copy";
    // The target gets another copy rather than the source's pointer, while the plain pointer below
    // is passed on unchanged.
    EXPECT_NE(IArrayListGetPos(target.get(), 0), copy);
    EXPECT_STREQ(static_cast<char*>(IArrayListGetPos(target.get(), 0)), "abc");
    EXPECT_EQ(IArrayListGetPos(target.get(), 1), static_cast<void*>(bytes));
    EXPECT_EQ(IArrayListGetPos(target.get(), 2), nullptr);

    EXPECT_EQ(IArrayListAddAll(nullptr, source.get()), 1);
    EXPECT_EQ(IArrayListAddAll(target.get(), nullptr), 1);
}

TEST(IArrayList, AddAllOfAListToItselfAppendsItOnce)
{
    IArrayListPtr list(IArrayListInit());
    IArrayListAdd(list.get(), word(1));
    IArrayListAddAsCopy(list.get(), "x", 2);
    // Source and target are the same list, so the two entries present at the start must be
    // appended without following the growing end.
    EXPECT_EQ(IArrayListAddAll(list.get(), list.get()), 0);
    ASSERT_EQ(list->items.size(), 4u);
    EXPECT_EQ(IArrayListGetPos(list.get(), 2), word(1));
    EXPECT_STREQ(static_cast<char*>(IArrayListGetPos(list.get(), 3)), "x");
}

int by_text(const void* a, const void* b)
{
    // The comparison function receives the addresses of item pointers, as with an array of
    // pointers given to qsort, so one more step leads to the item.
    const auto* x = *static_cast<IArrayListItem* const*>(a);
    const auto* y = *static_cast<IArrayListItem* const*>(b);
    return std::strcmp(static_cast<const char*>(x->data), static_cast<const char*>(y->data));
}

TEST(IArrayList, DeletePosClosesTheGapAndSortSeesItemPointers)
{
    IArrayListPtr list(IArrayListInit());
    // The size includes the terminator, which strcmp and the joining below rely on.
    for (const char* text : {"pear", "apple", "fig", "kiwi"})
        IArrayListAddAsCopy(list.get(), text, static_cast<int>(std::strlen(text) + 1));
    // Position 4 is just past the last entry and must change nothing; position 2 then removes
    // "fig".
    IArrayListDeletePos(list.get(), 4);
    IArrayListDeletePos(list.get(), 2);
    IArrayListSort(list.get(), by_text);
    std::string joined;
    for (unsigned n = 0; n < list->items.size(); ++n)
        joined += std::string(static_cast<char*>(IArrayListGetPos(list.get(), n))) + " ";
    EXPECT_EQ(joined, "apple kiwi pear ");
    IArrayListDeletePos(nullptr, 0);
    EXPECT_EQ(IArrayListGetPos(nullptr, 0), nullptr);
}

} // namespace
