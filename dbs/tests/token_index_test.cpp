/*
 * Word filing and querying are tested on a real index, once with 4-byte and once with 8-byte word
 * keys. add_text_words files a key for each word that is not a stop word; load_token_query then
 * picks the rarest query word, first_token_match starts a walk over that word's keys, and
 * next_token_match continues it. The walk's place is kept in the TokenQuery, so the calls must
 * come in that order on the same object. The tests count keys, compare the matching positions and
 * check that a walk comes to an end.
 */
#include "dbs/engine_binding.h"
#include "dbs/token_index.h"
#include "dbs/word_keys.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <set>

namespace {

namespace token_index_eb = engine_binding;

// The parameter is the width of a word key in bytes; the fixture builds its index and its
// TokenIndex from it.
class TokenIndexTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        engine_binding_reset();
        ASSERT_EQ(INTISAM(32, 2531, 16), 0);
        IFIL set;
        set.path = dir.str("token");
        set.record_length = width() + 4;
        isam::IndexDef words;
        // The segment covers just the word key, while the key length has 4 more bytes for the
        // position that follows it in an index with equal keys.
        words.key_length = width() + 4;
        words.duplicates = 1;
        words.segments = {{0, width(), 0}};
        set.indexes = {words};
        ASSERT_EQ(token_index_eb::create_file_set(set), 0);
        // The data file has the assigned number itself, so the first index is the number after it.
        tokens = {set.assigned_file + 1, width()};
    }
    void TearDown() override { engine_binding_reset(); }
    int width() const { return GetParam(); }

    // Collects a whole walk. A query with nothing but stop words loads as -1 and gives the empty
    // set without walking. Afterwards the query stands at the end of its walk, which some tests
    // use to call next_token_match once more.
    std::set<isam::Position> matches(std::string_view text)
    {
        std::set<isam::Position> found;
        if (load_token_query(query, tokens, field, text) < 0)
            return found;
        for (isam::Position at = first_token_match(query, tokens); at;
             at = next_token_match(query, tokens))
            found.insert(at);
        return found;
    }

    TempDir dir;
    TokenIndex tokens;
    TokenQuery query {};
    const int field = 3;
};

TEST_P(TokenIndexTest, QueryFindsTheRecordsHoldingEveryWord)
{
    ASSERT_EQ(add_text_words(tokens, field, 1, "Meet the Smiths"), 0);
    ASSERT_EQ(add_text_words(tokens, field, 2, "the Smiths meet again"), 0);
    ASSERT_EQ(add_text_words(tokens, field, 3, "Jones meets nobody"), 0);
    ASSERT_EQ(add_text_words(tokens, field + 1, 4, "meet smiths"), 0); // another field

    // "the" is not filed, so the four texts give 2, 3, 3 and 2 keys, 10 in all.
    EXPECT_EQ(token_index_eb::count_entries(tokens.number), 2 + 3 + 3 + 2);
    // Letter case does not matter. Record 4 holds both words but under another field number, which
    // is part of the key, and "meets" in record 3 is a different word.
    EXPECT_EQ(matches("smiths MEET"), (std::set<isam::Position> {1, 2}));
    EXPECT_EQ(matches("again, Smiths!"), (std::set<isam::Position> {2}));
    EXPECT_EQ(matches("smiths jones"), (std::set<isam::Position> {}));
    EXPECT_EQ(matches("the of an"), (std::set<isam::Position> {}));
    EXPECT_EQ(load_token_query(query, tokens, field, "the of an"), -1);
    // The result is the number of keys of the rarest word: "meet" has 2 in this field and "again"
    // has 1.
    EXPECT_EQ(load_token_query(query, tokens, field, "meet again"), 1);
    // 0 means that a word is not filed at all; unlike -1 it still leaves a loaded query.
    EXPECT_EQ(load_token_query(query, tokens, field, "unknown meet"), 0);
}

TEST_P(TokenIndexTest, AddingTwiceAndDeletingWhatIsMissingSucceed)
{
    // Five words make four keys, since the second "a" meets its own key and key_exists is
    // accepted. That is also why filing the same text again changes nothing.
    ASSERT_EQ(add_text_words(tokens, field, 7, "a cat and a hat"), 0);
    EXPECT_EQ(token_index_eb::count_entries(tokens.number), 4); // a, cat, and, hat
    ASSERT_EQ(add_text_words(tokens, field, 7, "a cat and a hat"), 0);
    EXPECT_EQ(token_index_eb::count_entries(tokens.number), 4);
    EXPECT_EQ(delete_text_words(tokens, field, 7, "never added words"), 0);
    // Deleting does not leave out stop words, so "the" is looked up, not found and passed over;
    // only "cat" goes, and 4 keys become 3.
    EXPECT_EQ(delete_text_words(tokens, field, 7, "the cat"), 0);
    EXPECT_EQ(token_index_eb::count_entries(tokens.number), 3);
    EXPECT_EQ(matches("a"), (std::set<isam::Position> {7}));
    zap_token_index(tokens.number);
    EXPECT_EQ(token_index_eb::count_entries(tokens.number), 0);
}

TEST_P(TokenIndexTest, WalkStaysWithinTheRarestWordAndEndsForGood)
{
    for (isam::Position at = 1; at <= 300; ++at) {
        // Records 100, 200 and 300 hold both words, so "rare" has 3 keys against 300 for "common".
        const std::string text = at % 100 == 0 ? "common rare" : "common";
        ASSERT_EQ(add_text_words(tokens, field, at, text), 0);
    }
    EXPECT_EQ(load_token_query(query, tokens, field, "common rare"), 3);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(query.rarest_key),
                  static_cast<std::size_t>(width())),
        word_key("rare", field, width()));
    EXPECT_EQ(matches("common rare"), (std::set<isam::Position> {100, 200, 300}));
    // A step that finds no further candidate leaves the walk key alone, so each later call starts
    // from the same place and answers 0 again.
    EXPECT_EQ(next_token_match(query, tokens), 0u);
    EXPECT_EQ(next_token_match(query, tokens), 0u);
}

TEST_P(TokenIndexTest, WalkOverManyKeysOfTheRarestWordFinishes)
{
    // Two words in 20000 records each, never in the same one: the walk visits every key of
    // the first and finds nothing; one record with both is found at the end.
    constexpr isam::Position each = 20000;
    // One write transaction for all of them.
    ASSERT_EQ(token_index_eb::write_lock(token_index_eb::lock_take), 0);
    // Records 1 to 20000 get "alpha" and 20001 to 40000 get "beta".
    for (isam::Position at = 1; at <= 2 * each; ++at)
        ASSERT_EQ(add_text_words(tokens, field, at, at <= each ? "alpha" : "beta"), 0);
    ASSERT_EQ(token_index_eb::write_lock(token_index_eb::lock_release), 0);
    EXPECT_EQ(matches("alpha beta"), (std::set<isam::Position> {}));
    // Record 20000 is the last one holding "alpha", so a walk over that word passes 19999 keys
    // before it can match.
    ASSERT_EQ(add_text_words(tokens, field, each, "beta"), 0);
    EXPECT_EQ(matches("alpha beta"), (std::set<isam::Position> {each}));
}

TEST_P(TokenIndexTest, WalkEndsOnAnIndexWhoseKeysRunPastThePosition)
{
    // Keys of a word key, a position column and the engine's position: a key that follows
    // the walk key's word and position is the one just visited.
    IFIL set;
    set.path = dir.str("long");
    set.record_length = width() + 8;
    isam::IndexDef words;
    words.key_length = width() + 8;
    words.duplicates = 1;
    // The segment takes in the position column as well, which makes keys of width + 8 bytes once
    // the engine adds its own position, 4 more than the walk key holds.
    words.segments = {{0, width() + 4, 0}};
    set.indexes = {words};
    ASSERT_EQ(token_index_eb::create_file_set(set), 0);
    tokens = {set.assigned_file + 1, width()};
    ASSERT_EQ(add_text_words(tokens, field, 1, "rare common"), 0);
    ASSERT_EQ(add_text_words(tokens, field, 2, "common"), 0);
    ASSERT_EQ(add_text_words(tokens, field, 3, "rare"), 0);
    // Each word is in two records, so the count is 2 whichever is taken as the rarest.
    EXPECT_EQ(load_token_query(query, tokens, field, "rare common"), 2);
    // Whatever the walk finds here, it ends.
    matches("rare common");
    EXPECT_EQ(next_token_match(query, tokens), 0u);
}

TEST_P(TokenIndexTest, QueryKeepsAsManyWordsAsItsRoomHolds)
{
    std::string text;
    // 120 words exceed the room at either width, and the stop words between them must not use any
    // of it.
    for (int i = 0; i < 120; ++i)
        text += "w" + std::to_string(i) + " the ";
    load_token_query(query, tokens, field, text);
    // The room is 400 bytes: 100 keys of 4 bytes or 50 of 8. Later words are dropped and the first
    // ones kept, in text order.
    EXPECT_EQ(query.key_count, 400 / width());
    EXPECT_EQ(std::string_view(
                  reinterpret_cast<const char*>(query.keys), static_cast<std::size_t>(width())),
        word_key("w0", field, width()));
}

INSTANTIATE_TEST_SUITE_P(KeyWidths, TokenIndexTest, ::testing::Values(4, 8));

} // namespace
