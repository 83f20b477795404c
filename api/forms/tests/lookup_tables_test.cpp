/*
 * These tests drive the lookup tables of a form: named tables of keys with values that are
 * created, walked, read with a default, and used to replace text or to turn a string of on and off
 * marks into values. Each test opens its own form and fills tables by name. The walk functions
 * take no position from the caller, so the order of the First and Next calls matters. The last
 * test puts parse hooks in front of the form's tables; those are set without naming a form, so the
 * fixture clears them around each test.
 */
#include "api/forms/expression/expression.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "api/forms/definition/parse_hooks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The fixture hands the opened form to its owning pointer at once, so it is released even when a
// test stops early.
class LookupTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        parse_hooks_reset();
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        form.reset(opened);
    }
    void TearDown() override { parse_hooks_reset(); }

    // Starts a new entry walk and copies each key into a string, so the result stays valid when
    // the table changes afterwards.
    std::vector<std::string> keys(std::string_view table)
    {
        std::vector<std::string> found;
        for (const char* key = KelCfsTableEntryFirst(form.get(), table); key;
             key = KelCfsTableEntryNext(form.get()))
            found.emplace_back(key);
        return found;
    }

    KelFormPtr form;
};

TEST_F(LookupTables, KeysSortByTheirLeadingIntegerThenByBytes)
{
    // "abc" has no leading integer and counts as 0, so it ties with "0" and follows it because '0'
    // is the smaller byte. " 2x" and "2" tie at 2, and the space sorts first.
    for (const char* key : {"10", "abc", "2", "1", "0", "-1", " 2x"})
        KelCfsTableEntrySet(form.get(), "t", key, "v");
    EXPECT_EQ(keys("t"), (std::vector<std::string> {"-1", "0", "abc", "1", " 2x", "2", "10"}));

    // Pure byte order would put "10" before "9"; the leading integers 9 and 10 decide first.
    KelCfsTableEntrySet(form.get(), "u", "10", "ten");
    KelCfsTableEntrySet(form.get(), "u", "9", "nine");
    EXPECT_STREQ(KelCfsTableEntryFirst(form.get(), "u"), "9");
    EXPECT_STREQ(KelCfsTableEntryNext(form.get()), "10");
    EXPECT_EQ(KelCfsTableEntryNext(form.get()), nullptr);
    // Asking again after the end still gives null and does not start the walk over.
    EXPECT_EQ(KelCfsTableEntryNext(form.get()), nullptr);
}

TEST_F(LookupTables, EntriesAreSetReplacedAndRemoved)
{
    EXPECT_FALSE(KelCfsTableExists(form.get(), "states"));
    ASSERT_NE(KelCfsTableAdd(form.get(), "states"), nullptr);
    EXPECT_TRUE(KelCfsTableExists(form.get(), "states"));
    EXPECT_EQ(KelCfsTableEntryFirst(form.get(), "states"), nullptr);

    EXPECT_STREQ(KelCfsTableEntrySet(form.get(), "states", "1", "Ohio"), "Ohio");
    EXPECT_STREQ(KelCfsTableEntrySet(form.get(), "states", "1", "Iowa"), "Iowa");
    EXPECT_STREQ(KelCfsTableEntryGet(form.get(), "states", "1"), "Iowa");
    // A null value keeps what is there and makes an absent entry without a value.
    EXPECT_STREQ(KelCfsTableEntrySet(form.get(), "states", "1", nullptr), "Iowa");
    // Get answers null both for this entry and for an absent one, so only the key walk shows that
    // "2" now exists.
    EXPECT_EQ(KelCfsTableEntrySet(form.get(), "states", "2", nullptr), nullptr);
    EXPECT_EQ(keys("states"), (std::vector<std::string> {"1", "2"}));
    EXPECT_EQ(KelCfsTableEntryGet(form.get(), "states", "2"), nullptr);

    KelCfsTableEntryDelete(form.get(), "states", "1");
    // Deleting a key that is not there is accepted and leaves the other entries alone.
    KelCfsTableEntryDelete(form.get(), "states", "absent");
    EXPECT_EQ(KelCfsTableEntryGet(form.get(), "states", "1"), nullptr);
    KelCfsTableDelete(form.get(), "states");
    EXPECT_FALSE(KelCfsTableExists(form.get(), "states"));
    EXPECT_EQ(KelCfsTableEntryGet(form.get(), "states", "2"), nullptr);
}

TEST_F(LookupTables, ANestedWalkVisitsEveryEntryOnce)
{
    // Setting an entry creates its table, so no add call is needed. "b" is made before "a", yet
    // the walk gives the tables in key order.
    KelCfsTableEntrySet(form.get(), "b", "1", "x");
    KelCfsTableEntrySet(form.get(), "a", "2", "y");
    KelCfsTableEntrySet(form.get(), "a", "1", "z");
    KelCfsTableAdd(form.get(), "c");
    std::vector<std::string> visited;
    for (const char* table = KelCfsTableFirst(form.get()); table;
         table = KelCfsTableNext(form.get())) {
        // The inner walk runs between two steps of the outer one, so the table position and the
        // entry position must be kept apart. The empty table "c" adds nothing to the list.
        for (const char* key = KelCfsTableEntryFirst(form.get(), table); key;
             key = KelCfsTableEntryNext(form.get()))
            visited.push_back(std::string(table) + "/" + key);
    }
    EXPECT_EQ(visited, (std::vector<std::string> {"a/1", "a/2", "b/1"}));
}

TEST_F(LookupTables, ANullFormHasNoTables)
{
    EXPECT_EQ(KelCfsGetTables(nullptr), nullptr);
    EXPECT_EQ(KelCfsTableAdd(nullptr, "t"), nullptr);
    EXPECT_EQ(KelCfsTableEntrySet(nullptr, "t", "k", "v"), nullptr);
    EXPECT_FALSE(KelCfsTableExists(nullptr, "t"));
    EXPECT_EQ(KelCfsTableFirst(nullptr), nullptr);
    EXPECT_EQ(form_table_lookup(nullptr, "t", "k", "default"), "default");
    ASSERT_NE(KelCfsGetTables(form.get()), nullptr);
    // The call gives access to the form's own tables, not to a copy of them.
    EXPECT_EQ(*KelCfsGetTables(form.get()), form->lookup_tables.get());
}

TEST_F(LookupTables, LookupFallsBackToTheDefault)
{
    form_table_set(form.get(), "codes", "A", "Alpha");
    EXPECT_EQ(form_table_lookup(form.get(), "codes", "A", "?"), "Alpha");
    // A missing key and a missing table both give the default, so a caller cannot tell them apart.
    EXPECT_EQ(form_table_lookup(form.get(), "codes", "B", "?"), "?");
    EXPECT_EQ(form_table_lookup(form.get(), "none", "A", "?"), "?");
}

TEST_F(LookupTables, ReplaceAppliesEntriesInKeyOrderUntilAnEmptyKey)
{
    // Each "a" becomes "ab" in one pass. The written text is not searched again for the same key,
    // or this replacement would have no end.
    form_table_set(form.get(), "r", "a", "ab");
    EXPECT_EQ(form_table_replace(form.get(), "r", "aa"), "abab");

    // The entries are set in reverse to show that key order decides. Key 1 turns "1 2" into "2 2",
    // and key 2 then turns that into "b b".
    form_table_set(form.get(), "s", "2", "b");
    form_table_set(form.get(), "s", "1", "2");
    EXPECT_EQ(form_table_replace(form.get(), "s", "1 2"), "b b")
        << "2 comes after 1 and sees what 1 wrote";

    // The empty key counts as 0 and so comes before 1; the walk stops there and the entry for "1"
    // is not applied.
    form_table_set(form.get(), "e", "", "never");
    form_table_set(form.get(), "e", "1", "one");
    EXPECT_EQ(form_table_replace(form.get(), "e", "1"), "1")
        << "the empty key sorts first and ends the walk";
    EXPECT_EQ(form_table_replace(form.get(), "absent", "text"), "text");

    // Values that hold the keys of later entries multiply the text only up to its limit.
    for (const char* key : {"a", "b", "c", "d", "e", "f"}) {
        // Key "a" holds a hundred "b", and so on up to "f", which holds a hundred "g". Six steps
        // of times 100 on 100 characters would give 10^14 characters without the limit.
        const char next = static_cast<char>(key[0] + 1);
        form_table_set(form.get(), "grow", key, std::string(100, next).c_str());
    }
    const std::string grown = form_table_replace(form.get(), "grow", std::string(100, 'a'));
    EXPECT_EQ(grown, std::string(expression_text_limit, 'g'));
}

TEST_F(LookupTables, BitLookupAppendsTheValuesOfTheOnPositions)
{
    // Keys 0 to 12 hold the letters a to m, so each letter in a result names its position, counted
    // from 0.
    for (int i = 0; i <= 12; ++i)
        form_table_set(form.get(), "bits", std::to_string(i),
            std::string(1, static_cast<char>('a' + i)).c_str());
    // Positions 0 and 3 are on, which gives "a" and "d". The on value "Yes" matches a single "Y",
    // so its first character is enough.
    EXPECT_EQ(form_table_bitlookup(form.get(), "bits", "YNNY", "Yes"), "ad");
    EXPECT_EQ(form_table_bitlookup(form.get(), "bits", "NNNNNNNNNNNNY", "Y"), "m");
    EXPECT_EQ(form_table_bitlookup(form.get(), "bits", "", "Y"), "");
    // With an empty on value no position counts as on.
    EXPECT_EQ(form_table_bitlookup(form.get(), "bits", "YYY", ""), "");
    EXPECT_EQ(form_table_bitlookup(form.get(), "bits", "NNNNNNNNNNNNNNY", "Y"), "")
        << "key 14 has no value";
}

TEST_F(LookupTables, HooksAnswerInsteadOfTheForm)
{
    form_table_set(form.get(), "t", "k", "form value");
    ParseHooks hooks;
    // The hook answers for three keys; for others it returns no value, and the lookup then falls
    // to the caller's default.
    hooks.table_lookup
        = [](std::string_view table, std::string_view key) -> std::optional<std::string> {
        if (key == "k" || key == "0" || key == "ab")
            return std::string(table) + ":" + std::string(key);
        return std::nullopt;
    };
    KelParseSetHooks(&hooks);
    EXPECT_EQ(form_table_lookup(form.get(), "t", "k", "?"), "t:k");
    EXPECT_EQ(form_table_lookup(form.get(), "t", "x", "?"), "?");
    // Position 0 is answered by the hook and position 1 is not, so the second "Y" adds nothing.
    EXPECT_EQ(form_table_bitlookup(form.get(), "t", "YY", "Y"), "t:0");
    // Replace takes its entries from the hooks only when both slots are set.
    EXPECT_EQ(form_table_replace(form.get(), "t", "k"), "form value");
    // Keys are asked for by index, and the missing value at index 1 ends the list after "ab".
    hooks.table_key = [](std::string_view, int index) -> std::optional<std::string> {
        if (index == 0)
            return std::string("ab");
        return std::nullopt;
    };
    KelParseSetHooks(&hooks);
    // The form's own entry "k" is not applied now, so "k" stays while "ab" takes the hook's value.
    EXPECT_EQ(form_table_replace(form.get(), "t", "k ab"), "k t:ab");
    KelParseSetHooks(nullptr);
    EXPECT_EQ(form_table_lookup(form.get(), "t", "k", "?"), "form value");
}

} // namespace
