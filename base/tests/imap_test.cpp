/*
 * Tests an ordered map from keys to payloads, kept as a red-black tree, through its public calls
 * and by looking into its nodes. A constant IMap acts as a template whose function pointers decide
 * how keys and payloads are copied, compared and freed; IMapDup turns it into a live map, which an
 * IMapPtr owns for the length of a test. Helpers check the tree rules, depth and shape directly,
 * since a broken balance would not show in lookup results alone. Payloads are copied text, inner
 * maps or plain numbers held in pointers, depending on the template.
 */
#include "base/imap.h"
#include "base/imap_tree.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const IMap text_map = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = string_word_dup,
    .payload_free = string_word_free,
};

// Payloads are the caller's words: stored as they are and never freed.
const IMap borrowed_payloads = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
};

// Like text_map, but a zero payload is replaced by a copy of "dflt".
const IMap inner_with_default = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = string_word_dup,
    .payload_free = string_word_free,
    .default_payload = "dflt",
};

// The payloads are maps themselves. The default points at inner_with_default, so setting an entry
// under an outer key that does not exist yet first makes an inner map from that template.
const IMap map_of_maps = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = imap_payload_dup,
    .payload_free = imap_payload_free,
    .default_payload = &inner_with_default,
};

// Global because compare is a plain function pointer with no room for a context. The counter keeps
// growing, so it is set to 0 before each measurement.
int compare_calls = 0;
int counting_compare(const void* a, const void* b)
{
    ++compare_calls;
    return string_word_compare(a, b);
}

const IMap counted_map = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = counting_compare,
};

// Packs a number into a pointer. The result must not be dereferenced, so it suits just the maps
// without payload functions, which store the word untouched.
void* word(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

// Null becomes "(null)", which lets keys and payloads that may be missing be compared and printed
// as strings.
std::string text(const void* p)
{
    return p ? static_cast<const char*>(p) : "(null)";
}

std::string key_name(int n)
{
    // The zero padding makes text order equal number order: k000009 sorts before k000010, whereas
    // k9 would sort after k10.
    char name[16];
    std::snprintf(name, sizeof name, "k%06d", n);
    return name;
}

std::vector<std::string> walk_keys(const IMap* map)
{
    std::vector<std::string> keys;
    IMapIterator it;
    // The loop ends on the node, not on the returned payload, because an entry may hold a zero
    // payload.
    for (IMapFirst(&it, map); it.node; IMapNext(&it))
        keys.push_back(text(it.key));
    return keys;
}

// Black height of the subtree, or -1 when a red-black rule or a parent link is broken.
int black_height(IMapTree& tree, const IMapNode* node, const IMapNode* parent)
{
    // The sentinel stands for a missing child and counts as one black level.
    if (node == tree.nil())
        return 1;
    if (node->parent != parent)
        return -1;
    // Reading the children's colour needs no null test, as a missing child is the sentinel, a real
    // node that valid_red_black_tree has already found to be black.
    if (node->red && (node->smaller->red || node->larger->red))
        return -1;
    const int smaller = black_height(tree, node->smaller, node);
    const int larger = black_height(tree, node->larger, node);
    // A failure on the larger side also ends here, since -1 cannot equal a smaller height that is
    // at least 1.
    if (smaller < 0 || smaller != larger)
        return -1;
    return smaller + (node->red ? 0 : 1);
}

bool valid_red_black_tree(const IMap* map)
{
    IMapTree& tree = *map->tree;
    // The root hangs below a holder node instead of having a null parent, so the holder is passed
    // below as the root's expected parent. Root and sentinel must be black, and the holder's
    // larger link must stay at the sentinel.
    if (tree.root()->red || tree.sentinel.red || tree.holder.larger != tree.nil())
        return false;
    return black_height(tree, tree.root(), &tree.holder) > 0;
}

// Counts the node itself, so the root has depth 1; the climb stops at the holder above the root.
// The node must belong to this tree, or the loop would miss its end.
int depth_of(IMapTree& tree, const IMapNode* node)
{
    int depth = 1;
    for (const IMapNode* up = node->parent; up != &tree.holder; up = up->parent)
        ++depth;
    return depth;
}

bool same_shape(IMapTree& a, const IMapNode* x, IMapTree& b, const IMapNode* y)
{
    // Each tree has its own sentinel, so each node is tested against that of its own tree, and
    // both sides have to end at the same place.
    if (x == a.nil() || y == b.nil())
        return x == a.nil() && y == b.nil();
    return x->red == y->red && text(x->element.key) == text(y->element.key)
        && same_shape(a, x->smaller, b, y->smaller) && same_shape(a, x->larger, b, y->larger);
}

TEST(IMap, SetStoresCopiesAndReplacesOnlyThroughPayloadFree)
{
    IMapPtr owned(IMapDup(&text_map));
    IMap* map = owned.get();
    char key[] = "alpha";
    char value[] = "one";
    void* stored = IMapSet(map, key, value);
    EXPECT_NE(stored, static_cast<void*>(value));
    // Spoiling the caller's buffers shows that the map kept copies of both key and payload.
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_EQ(text(IMapGet(map, "alpha")), "one");
    EXPECT_EQ(IMapGet(map, "Xlpha"), nullptr);

    // The cast is needed since payloads are passed as void*; what the map stores is the copy made
    // by payload_dup, not the literal.
    EXPECT_EQ(text(IMapSet(map, "alpha", const_cast<char*>("two"))), "two");
    EXPECT_EQ(text(IMapGet(map, "alpha")), "two");
    void* kept = IMapGet(map, "alpha");
    EXPECT_EQ(IMapSet(map, "alpha", nullptr), kept) << "a zero payload keeps the stored one";
    EXPECT_EQ(IMapCount(map), 1);

    IMapPtr borrowed(IMapDup(&borrowed_payloads));
    EXPECT_EQ(IMapSet(borrowed.get(), "k", word(1)), word(1));
    EXPECT_EQ(IMapSet(borrowed.get(), "k", word(2)), word(1))
        << "without payload_free an existing payload stays and the new one is ignored";
    EXPECT_EQ(IMapGet(borrowed.get(), "k"), word(1));
}

TEST(IMap, ZeroPayloadsTakeACopyOfTheDefault)
{
    IMapPtr owned(IMapDup(&inner_with_default));
    IMap* map = owned.get();
    void* first = IMapSet(map, "a", nullptr);
    EXPECT_EQ(text(first), "dflt");
    // The entry must hold a copy, not the template's own pointer: payload_free would otherwise be
    // handed a string literal.
    EXPECT_NE(first, inner_with_default.default_payload);
    EXPECT_NE(IMapSet(map, "b", nullptr), first) << "each entry owns its own copy";

    // An entry that holds 0 (made before the map had a default) takes the default on the
    // next zero set.
    IMapPtr plain(IMapDup(&text_map));
    EXPECT_EQ(IMapSet(plain.get(), "z", nullptr), nullptr);
    plain->default_payload = "late";
    EXPECT_EQ(text(IMapSet(plain.get(), "z", nullptr)), "late");
}

TEST(IMap, NullMapsAndTemplatesAnswerWithoutChanging)
{
    // For a null map, counts and positions answer -1, calls that give a pointer answer null, and
    // the three calls without a result just have to return.
    EXPECT_EQ(IMapDup(nullptr), nullptr);
    EXPECT_EQ(IMapCount(nullptr), -1);
    EXPECT_EQ(IMapGet(nullptr, "k"), nullptr);
    EXPECT_EQ(IMapSet(nullptr, "k", word(1)), nullptr);
    EXPECT_EQ(IMapPos(nullptr, "k"), -1);
    EXPECT_EQ(IMapElementN(nullptr, 0), nullptr);
    EXPECT_EQ(IMapFirst(nullptr, &text_map), nullptr);
    IMapDelete(nullptr, "k");
    IMapClear(nullptr);
    IMapFree(nullptr);

    // This template has not been through IMapDup and so has no tree: it refuses IMapSet and counts
    // 0 rather than -1. It lives on the stack and is read again after IMapFree.
    IMap scratch_template = {.key_dup = string_word_dup, .compare = string_word_compare};
    EXPECT_EQ(IMapSet(&scratch_template, "k", word(1)), nullptr);
    EXPECT_EQ(IMapCount(&scratch_template), 0);
    IMapFree(&scratch_template);
    EXPECT_EQ(scratch_template.tree, nullptr);
}

TEST(IMap, AscendingInsertsThenEverySecondDeletedStayBalancedOrderedAndInPlace)
{
    IMapPtr owned(IMapDup(&text_map));
    IMap* map = owned.get();
    // Ascending keys would turn an unbalanced tree into a list, so they force rebalancing again
    // and again. The temporary strings live to the end of the statement, which is enough because
    // text_map copies key and payload.
    for (int n = 0; n < 1000; ++n)
        IMapSet(map, key_name(n).c_str(), const_cast<char*>(key_name(n).c_str()));
    ASSERT_TRUE(valid_red_black_tree(map));

    std::vector<IMapElement*> survivors;
    // Remembers the addresses of the odd entries before the even ones are removed. Afterwards
    // position n holds key 2n + 1 and must still have the same address, so a deletion has to
    // relink nodes instead of copying one entry's contents into another.
    for (int n = 1; n < 1000; n += 2)
        survivors.push_back(IMapElementN(map, n));
    for (int n = 0; n < 1000; n += 2)
        IMapDelete(map, key_name(n).c_str());

    ASSERT_TRUE(valid_red_black_tree(map));
    ASSERT_EQ(IMapCount(map), 500);
    std::vector<std::string> expected;
    for (int n = 1; n < 1000; n += 2)
        expected.push_back(key_name(n));
    EXPECT_EQ(walk_keys(map), expected);
    for (int n = 0; n < 500; ++n) {
        ASSERT_EQ(IMapElementN(map, n), survivors[n]) << "entries never move in memory";
        ASSERT_EQ(text(survivors[n]->payload), expected[n]);
    }
}

TEST(IMap, RandomInsertsAndDeletesMatchAnOrderedReference)
{
    IMapPtr owned(IMapDup(&borrowed_payloads));
    IMap* map = owned.get();
    std::map<std::string, std::uintptr_t> reference;
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(20240611);
    for (int round = 0; round < 6000; ++round) {
        // With 700 keys over 6000 rounds, setting a key that exists and deleting one that does not
        // both come up often.
        const int n = static_cast<int>(random() % 700);
        const std::string key = key_name(n);
        if (random() % 3 == 0) {
            IMapDelete(map, key.c_str());
            reference.erase(key);
        } else {
            // Adding 1 keeps the payload from being zero. emplace leaves an existing entry alone,
            // just as IMapSet does in a map without payload_free.
            IMapSet(map, key.c_str(), word(static_cast<std::uintptr_t>(n) + 1));
            reference.emplace(key, n + 1);
        }
        // The check visits the whole tree, so it runs at every 500th round rather than after each
        // change.
        if (round % 500 == 0) {
            ASSERT_TRUE(valid_red_black_tree(map)) << "round " << round;
        }
    }
    ASSERT_TRUE(valid_red_black_tree(map));
    ASSERT_EQ(IMapCount(map), static_cast<int>(reference.size()));
    IMapIterator it;
    auto expected = reference.begin();
    // The equal counts asserted above keep the reference iterator from running past its end.
    for (void* payload = IMapFirst(&it, map); it.node; payload = IMapNext(&it), ++expected) {
        ASSERT_EQ(text(it.key), expected->first);
        ASSERT_EQ(payload, word(expected->second));
    }
    EXPECT_EQ(expected, reference.end());
}

TEST(IMap, LookupsCallCompareOncePerLevel)
{
    IMapPtr owned(IMapDup(&counted_map));
    IMap* map = owned.get();
    // 7 and 300 share no factor, so n * 7 % 300 meets each of the 300 keys once, in mixed order:
    // 0, 7, 14 and on to 294, then 1.
    for (int n = 0; n < 300; ++n)
        IMapSet(map, key_name(n * 7 % 300).c_str(), word(1));
    IMapTree& tree = *map->tree;
    for (int n = 0; n < 300; n += 17) {
        const std::string key = key_name(n);
        // Leads to the node whose depth is wanted. This call may compare keys as well, so the
        // counter is reset after it.
        IMapSetCurrent(map, key.c_str());
        const int depth = depth_of(tree, tree.current);
        compare_calls = 0;
        IMapGet(map, key.c_str());
        EXPECT_EQ(compare_calls, depth) << key;
        compare_calls = 0;
        // Setting an existing key must cost no more than finding it; a separate lookup ahead of
        // the insertion would double the count and fail here.
        IMapSet(map, key.c_str(), word(2));
        EXPECT_EQ(compare_calls, depth) << key;
    }
}

TEST(IMap, DupOfAMapOfMapsIsADeepCopyWithTheSameShape)
{
    IMapPtr original(IMapDup(&map_of_maps));
    IMap* outer = original.get();
    // No inner map exists under "g" yet, which gives -1; an inner map that has been emptied counts
    // 0, as the check on "h" near the end shows.
    EXPECT_EQ(IMapCount2(outer, "g"), -1);
    EXPECT_EQ(IMapPos2(outer, "g", "f"), -1);
    EXPECT_EQ(text(IMapSet2(outer, "g", "f1", const_cast<char*>("v1"))), "v1");
    IMapSet2(outer, "g", "f2", nullptr);
    IMapSet2(outer, "h", "f1", const_cast<char*>("w1"));
    for (int n = 0; n < 40; ++n)
        IMapSet2(outer, key_name(n).c_str(), "x", const_cast<char*>("y"));
    EXPECT_EQ(IMapCount2(outer, "g"), 2);
    EXPECT_EQ(text(IMapGet2(outer, "g", "f2")), "dflt") << "inner map made from the default";
    EXPECT_EQ(IMapPos2(outer, "g", "f2"), 1);

    IMapPtr copied(IMapDup(outer));
    IMap* copy = copied.get();
    ASSERT_EQ(IMapCount(copy), IMapCount(outer));
    // The copy must match node for node in key and colour, which inserting the keys afresh would
    // not guarantee.
    EXPECT_TRUE(same_shape(*outer->tree, outer->tree->root(), *copy->tree, copy->tree->root()));
    EXPECT_TRUE(valid_red_black_tree(copy));
    EXPECT_NE(IMapGet(copy, "g"), IMapGet(outer, "g"));
    EXPECT_NE(IMapGet2(copy, "g", "f1"), IMapGet2(outer, "g", "f1"));

    // Changes one entry, removes one, renames one and drops a whole inner map in the copy. The
    // original must still answer as before, which fails if the two share a node or an inner map.
    IMapSet2(copy, "g", "f1", const_cast<char*>("changed"));
    IMapDelete2(copy, "h", "f1");
    IMapRename2(copy, "g", "f2", "f3");
    IMapDelete(copy, key_name(3).c_str());
    EXPECT_EQ(text(IMapGet2(outer, "g", "f1")), "v1");
    EXPECT_EQ(text(IMapGet2(outer, "h", "f1")), "w1");
    EXPECT_EQ(IMapPos2(outer, "g", "f2"), 1);
    EXPECT_EQ(IMapCount2(outer, key_name(3).c_str()), 1);
    EXPECT_EQ(text(IMapGet2(copy, "g", "f1")), "changed");
    EXPECT_EQ(IMapCount2(copy, "h"), 0);
    EXPECT_EQ(text(IMapGet2(copy, "g", "f3")), "dflt");
}

TEST(IMap, RenameMovesTheSamePayloadOnlyToAFreeDifferentKey)
{
    IMapPtr owned(IMapDup(&text_map));
    IMap* map = owned.get();
    IMapSet(map, "a", const_cast<char*>("pa"));
    IMapSet(map, "b", const_cast<char*>("pb"));
    void* payload_a = IMapGet(map, "a");

    struct Case {
        const char* from;
        const char* to;
    };
    // In turn: the target key is taken, both keys are equal, the source is missing, the source is
    // null and the target is null.
    const Case refused[] = {{"a", "b"}, {"a", "a"}, {"zz", "c"}, {nullptr, "c"}, {"a", nullptr}};
    for (const auto& c : refused) {
        IMapRename(map, c.from, c.to);
        EXPECT_EQ(walk_keys(map), (std::vector<std::string> {"a", "b"}))
            << text(c.from) << text(c.to);
        // Comparing addresses rather than text also catches a payload that was replaced by an
        // equal copy.
        EXPECT_EQ(IMapGet(map, "a"), payload_a);
    }

    IMapSetCurrent(map, "a");
    IMapRename(map, "a", "c");
    EXPECT_EQ(walk_keys(map), (std::vector<std::string> {"b", "c"}));
    EXPECT_EQ(IMapGet(map, "c"), payload_a) << "the payload itself is moved";
    EXPECT_EQ(IMapElementCurrent(map), nullptr) << "the renamed entry was current";
    EXPECT_TRUE(valid_red_black_tree(map));
}

TEST(IMap, IteratorsWalkInKeyOrderAndReportTheEnd)
{
    IMapPtr owned(IMapDup(&borrowed_payloads));
    IMap* map = owned.get();
    IMapIterator it;
    EXPECT_EQ(IMapFirst(&it, map), nullptr);
    EXPECT_EQ(it.node, nullptr);

    IMapSet(map, "b", nullptr);
    IMapSet(map, "d", word(4));
    IMapSet(map, "f", word(6));
    // The result is null though the map is not empty, because the payload of "b" is 0. The key and
    // node in the iterator tell this from a real end.
    EXPECT_EQ(IMapFirst(&it, map), nullptr) << "a zero payload reads as the end";
    EXPECT_EQ(text(it.key), "b");
    EXPECT_EQ(IMapNext(&it), word(4));
    EXPECT_EQ(IMapNext(&it), word(6));
    EXPECT_EQ(IMapNext(&it), nullptr);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.key, nullptr);
    // A finished iterator can be advanced again and stays at the end.
    EXPECT_EQ(IMapNext(&it), nullptr);

    struct Case {
        const char* from;
        const char* lands_on;
    };
    // IMapGTE stops at the first key not smaller than the one asked for: "c" lies between b and d
    // and lands on "d", while "g" is past the last key and leaves a null key.
    const Case cases[]
        = {{"a", "b"}, {"d", "d"}, {"c", "d"}, {"e", "f"}, {"f", "f"}, {"g", nullptr}};
    for (const auto& c : cases) {
        IMapGTE(&it, map, c.from);
        EXPECT_EQ(text(it.key), text(c.lands_on)) << c.from;
    }
    EXPECT_EQ(IMapGTE(nullptr, map, "a"), nullptr);
}

TEST(IMap, PositionsAndElementsByIndex)
{
    IMapPtr owned(IMapDup(&borrowed_payloads));
    IMap* map = owned.get();
    // Inserted out of order, so that positions are seen to follow the sorted order a, c, m, x and
    // not the order of insertion.
    for (const char* key : {"m", "c", "x", "a"})
        IMapSet(map, key, word(1));
    struct PosCase {
        const char* key;
        int position;
    };
    const PosCase positions[]
        = {{"a", 0}, {"c", 1}, {"m", 2}, {"x", 3}, {"b", -1}, {"z", -1}, {nullptr, -1}};
    for (const auto& c : positions)
        EXPECT_EQ(IMapPos(map, c.key), c.position) << text(c.key);

    struct ElementCase {
        int n;
        const char* key;
    };
    // Valid positions run from 0 to 3 for the four entries; the numbers just outside that range
    // give null.
    const ElementCase elements[] = {{-1, nullptr}, {0, "a"}, {3, "x"}, {4, nullptr}};
    for (const auto& c : elements) {
        IMapElement* element = IMapElementN(map, c.n);
        EXPECT_EQ(text(element ? element->key : nullptr), text(c.key)) << c.n;
    }
}

TEST(IMap, CurrentElementFollowsItsEntry)
{
    IMapPtr owned(IMapDup(&borrowed_payloads));
    IMap* map = owned.get();
    EXPECT_EQ(IMapElementFirst(map), nullptr);
    IMapSet(map, "a", word(1));
    IMapSet(map, "b", word(2));

    // IMapElementFirst and IMapElementNext move a cursor kept in the map itself, so a map carries
    // one walk of this kind at a time, unlike the separate IMapIterator.
    EXPECT_EQ(text(IMapElementFirst(map)->key), "a");
    EXPECT_EQ(text(IMapElementNext(map)->key), "b");
    EXPECT_EQ(IMapPayloadCurrent(map), word(2));
    EXPECT_EQ(IMapElementNext(map), nullptr);
    EXPECT_EQ(IMapElementNext(map), nullptr) << "and on every later call";
    EXPECT_EQ(IMapKeyCurrent(map), nullptr);

    // Seeking a missing key leaves no current element rather than settling on a neighbour.
    IMapSetCurrent(map, "missing");
    EXPECT_EQ(IMapElementCurrent(map), nullptr);
    IMapSetCurrent(map, "a");
    EXPECT_EQ(IMapPayloadCurrent(map), word(1));
    IMapDelete(map, "b");
    EXPECT_EQ(text(IMapKeyCurrent(map)), "a") << "removing another entry keeps the current one";
    // Removing the current entry must clear the cursor, or it would go on pointing at an entry
    // that is no longer in the map.
    IMapDelete(map, "a");
    EXPECT_EQ(IMapElementCurrent(map), nullptr);

    IMapSet(map, "c", word(3));
    IMapSetCurrent(map, "c");
    // Clearing the map has to drop the cursor along with the entries, for the same reason.
    IMapClear(map);
    EXPECT_EQ(IMapElementCurrent(map), nullptr);
    EXPECT_EQ(IMapCount(map), 0);
    EXPECT_EQ(IMapSet(map, "d", word(4)), word(4)) << "a cleared map is still usable";
}

} // namespace
