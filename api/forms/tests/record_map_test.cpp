/*
 * These tests pin the two key orders that the record containers use, and how the containers store
 * what they are given. The comparators are checked directly through tables of key pairs, then the
 * wildcard order is used through an index of pointers. The last test checks that a map of maps
 * copies its contents and not references to them.
 */
#include "api/forms/model/record_map.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables fix its direction and not its size.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(KeyOrder, WildcardPartsMatchOneDottedPart)
{
    // A star stands for one part that is not empty, on either side. "*" against "Order.Line" uses
    // up "Order", then the shorter key sorts first. Equality here does not carry over: "Order.*"
    // equals both "Order.Line" and "Order.Item", which differ from each other.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"Order.*", "Order.Line", 0},
        {"Order.Line", "Order.*", 0},
        {"Order.*.Tax", "Order.Line.Tax", 0},
        {"*", "Order", 0},
        {"*", "Order.Line", -1},
        {"Order.*", "Order.Line.Tax", -1},
        {"Order.*", "Order.", 1},
        {"Order.Line", "Order.Item", 1},
        {"Invoice", "Order.*", -1},
    };
    for (const auto& item : cases)
        EXPECT_EQ(sign(wildcard_key_compare(item.a, item.b)), item.order)
            << item.a << " " << item.b;
}

TEST(KeyOrder, NumericKeysCompareTheirLeadingIntegersFirst)
{
    // "abc" counts as 0, after "0" by bytes and before "1" by number. The last pair spans the
    // whole 32-bit range, where comparing by subtraction would overflow.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2", "10", -1},
        {"-1", "0", -1},
        {"0", "abc", -1},
        {"abc", "1", -1},
        {"007", "7", -1}, // equal numbers: byte order
        {"2147483647", "-2147483648", 1},
    };
    for (const auto& item : cases)
        EXPECT_EQ(sign(numeric_key_compare(item.a, item.b)), item.order) << item.a << " " << item.b;
}

TEST(RecordIndex, AnInstanceKeyedWithAStarIsFoundByAnyPart)
{
    std::string group = "the Line group";
    // The index keeps the address it is given, so the record must outlive its entry; erasing goes
    // by that address and needs no key.
    RecordIndex<std::string> instances(KeyOrder::wildcard);
    instances.set("Order.*", &group);
    EXPECT_EQ(instances.get("Order.Line"), &group);
    EXPECT_EQ(instances.get("Order.Tax"), &group);
    EXPECT_EQ(instances.get("Order.Line.Tax"), nullptr);
    instances.erase_record(&group);
    EXPECT_TRUE(instances.empty());
}

TEST(RecordMap, CopiesAreDeepAndIndependent)
{
    RecordMap<RecordMap<std::string>> tables;
    // Setting returns the stored inner map, so the entry goes into the map's own element and not
    // into the temporary.
    tables.set("a", RecordMap<std::string>())->set("1", "one");
    RecordMap<RecordMap<std::string>> copy = tables;
    copy.get("a")->set("1", "uno");
    copy.get("a")->set("2", "dos");
    EXPECT_EQ(*tables.get("a")->get("1"), "one");
    EXPECT_EQ(tables.get("a")->size(), 1);
    EXPECT_EQ(*copy.get("a")->get("1"), "uno");
    EXPECT_NE(copy.get("a"), tables.get("a"));
}

} // namespace
