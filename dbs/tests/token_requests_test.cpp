/*
 * The token requests are called as the host calls them, on a document table and a token table made
 * by the shared fixture. Adding a document stores its record and then files the title's words
 * under it; queries find documents through DbsTokenFirst and DbsTokenNext, which read the matching
 * record into the caller's buffer. Passing -1 for the token index selects the table named TOKEN.
 * Besides the results, the tests fix the error numbers for queries without words, finished walks
 * and unsuitable tables.
 */
#include "dbs/request_bodies.h"
#include "dbs/word_keys.h"
#include "request_tables.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The error number is the upper 16 bits of the word, so 0x00E60000 gives 230; the lower half is
// ignored.
int number_of(ErrorWord word)
{
    return static_cast<int>(word >> 16);
}

// Documents: id (long) at 0, title (20 characters) at 4; their token descriptor names field
// 1. TOKEN: field number (1 byte), hash (3 bytes), position; its index is the word key with
// equal keys allowed.
class TokenRequests : public RequestTables {
protected:
    void SetUp() override
    {
        RequestTables::SetUp();
        // The last argument makes column 1, the title, the token field. The index over id becomes
        // number docs + 1, which is used to find a document again.
        docs
            = make_table("DOCS", {{"id", COLUMN_LONG, 4}, {"title", COLUMN_CHARS, 20}}, {{{0}}}, 1);
        // The index joins field and hash, 1 + 3 bytes, into the 4-byte word key and allows equal
        // keys, since many documents can share a word.
        tokens = make_table("TOKEN",
            {{"field", COLUMN_NONE, 1}, {"hash", COLUMN_NONE, 3}, {"position", COLUMN_LONG, 4}},
            {{{0, 1}, true}});
    }

    // Adds a document and files the words of its title.
    void add_document(std::int32_t id, std::string_view title)
    {
        Record r(docs);
        r.set_long(0, id);
        r.set_text(4, title, 20);
        // The record has to be added first: DbsTokenAdd is given no position and files the words
        // under the table's current record.
        ASSERT_EQ(DbsRecAdd(docs, r.data()), 0u);
        ASSERT_EQ(DbsTokenAdd(-1, docs, std::string(title).c_str()), 0u);
    }

    std::vector<std::int32_t> query(const char* text)
    {
        std::vector<std::int32_t> ids;
        Record r(docs);
        // Any answer other than 0 ends the loop, so an error gives the same list as a finished
        // walk; ids come in the order the walk finds them.
        for (ErrorWord rc = DbsTokenFirst(-1, docs, r.data(), text); rc == 0;
             rc = DbsTokenNext(-1, docs, r.data(), text))
            ids.push_back(r.long_at(0));
        return ids;
    }

    int docs = -1;
    int tokens = -1;
};

TEST_F(TokenRequests, QueriesFindDocumentsHoldingEveryWord)
{
    add_document(1, "Meet the Smiths");
    add_document(2, "The Smiths meet a cat");
    add_document(3, "A cat alone");
    // "the" is left out but "a" is filed, so the titles give 2, 4 and 3 keys.
    EXPECT_EQ(engine_binding::count_entries(tokens + 1), 2 + 4 + 3);
    EXPECT_EQ(query("smiths meet"), (std::vector<std::int32_t> {1, 2}));
    EXPECT_EQ(query("a CAT"), (std::vector<std::int32_t> {2, 3}));
    EXPECT_EQ(query("dog"), (std::vector<std::int32_t> {}));
    std::int32_t count = 0;
    ASSERT_EQ(DbsTokenCount(-1, docs, "cat smiths meet", &count), 0u);
    // This is the key count of the rarest word, not the number of matches: each of the three words
    // is in two documents, but only document 2 holds them all.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(DbsTokenCount(-1, docs, "the of", &count), 0u);
    // A query of stop words only still succeeds as a count request and reports -1, whereas
    // DbsTokenFirst below refuses it with 230.
    EXPECT_EQ(count, -1);
    Record r(docs);
    EXPECT_EQ(number_of(DbsTokenFirst(-1, docs, r.data(), "the of")), 230);
    ASSERT_EQ(DbsTokenFirst(-1, docs, r.data(), "alone"), 0u);
    // Only document 3 holds "alone", so the walk is over after one match; 230 is the answer then,
    // and again when the call is repeated.
    EXPECT_EQ(number_of(DbsTokenNext(-1, docs, r.data(), "")), 230);
    EXPECT_EQ(number_of(DbsTokenNext(-1, docs, r.data(), "")), 230);
    // The token index's own number works as well as -1.
    ASSERT_EQ(DbsTokenFirst(tokens + 1, docs, r.data(), "alone"), 0u);
    EXPECT_EQ(r.long_at(0), 3);
}

TEST_F(TokenRequests, DeleteAndZapRemoveKeys)
{
    add_document(1, "red green blue");
    Record r(docs);
    r.set_long(0, 1);
    // Makes the document current, since the delete request, like the add, works on the current
    // record.
    ASSERT_EQ(DbsRecFind(docs + 1, r.data(), 0), 0u);
    // "never" was not filed, and a missing key does not make the request fail.
    ASSERT_EQ(DbsTokenDelete(-1, docs, "green never"), 0u);
    EXPECT_EQ(query("green"), (std::vector<std::int32_t> {}));
    EXPECT_EQ(query("red blue"), (std::vector<std::int32_t> {1}));
    ASSERT_EQ(DbsTokenZap(-1), 0u);
    EXPECT_EQ(engine_binding::count_entries(tokens + 1), 0);
}

TEST_F(TokenRequests, RecordTableWithoutTokenDescriptorIsRefused)
{
    // Without a token_field argument the table gets no key_list and so no token descriptor.
    const int plain = make_table("PLAIN", {{"id", COLUMN_LONG, 4}}, {{{0}}});
    Record r(plain);
    std::int32_t count = 0;
    // Adding answers 200 where the other requests answer 1, and does so too for 2600, a number
    // with no table registered.
    EXPECT_EQ(number_of(DbsTokenAdd(-1, plain, "word")), 200);
    EXPECT_EQ(number_of(DbsTokenDelete(-1, plain, "word")), 1);
    EXPECT_EQ(number_of(DbsTokenFirst(-1, plain, r.data(), "word")), 1);
    EXPECT_EQ(number_of(DbsTokenCount(-1, plain, "word", &count)), 1);
    EXPECT_EQ(number_of(DbsTokenAdd(-1, 2600, "word")), 200);
}

TEST_F(TokenRequests, TokenTableWhoseKeysRunPastThePositionIsRefusedWithItsReason)
{
    // Its index also covers the position column, with the engine's position after it.
    const int longer = make_table("WORDS",
        {{"field", COLUMN_NONE, 1}, {"hash", COLUMN_NONE, 3}, {"position", COLUMN_LONG, 4}},
        {{{0, 1, 2}, true}});
    // Files its words through -1, so they go to TOKEN and not to the longer table.
    add_document(1, "alpha beta");
    Record r(docs);
    std::int32_t count = 0;
    const std::vector<std::pair<const char*, ErrorWord>> answers {
        {"add", DbsTokenAdd(longer + 1, docs, "alpha")},
        {"count", DbsTokenCount(longer + 1, docs, "alpha", &count)},
        {"first", DbsTokenFirst(longer + 1, docs, r.data(), "alpha beta")},
        {"next", DbsTokenNext(longer + 1, docs, r.data(), "")},
        {"delete", DbsTokenDelete(longer + 1, docs, "alpha")},
        {"zap", DbsTokenZap(longer + 1)},
    };
    for (const auto& [request, answer] : answers) {
        // As with a table lacking a descriptor, add has its own number, 200, and the other five
        // give 1.
        EXPECT_EQ(number_of(answer), std::string(request) == "add" ? 200 : 1) << request;
        char file[dbs_error_file_room];
        char text[dbs_error_text_room];
        SpiErrLoc(file, nullptr, text);
        // The 12 bytes are the 4-byte word key, the 4-byte position column and the engine's 4-byte
        // position. The reason names the table, so a caller can tell which one was unsuitable.
        EXPECT_NE(std::string(text).find("token table WORDS: its first index keys are 12 bytes"),
            std::string::npos)
            << request << ": " << text;
    }
    // The table named TOKEN still serves.
    EXPECT_EQ(query("alpha beta"), (std::vector<std::int32_t> {1}));
}

// Each successful call hands over a newly allocated text that the caller must release with free
// before using the pointer again.
TEST_F(TokenRequests, DelimitersAndExceptionsComeAsNewTexts)
{
    char* text = nullptr;
    ASSERT_EQ(DbsTokenGetDelimiters(0, &text), 0u);
    EXPECT_EQ(std::string(text), token_delimiters());
    std::free(text);
    ASSERT_EQ(DbsTokenGetExceptions(tokens, &text), 0u);
    EXPECT_EQ(std::string(text), "Mr Mrs Ms Miss the an a of");
    std::free(text);
    add_document(7, "x");
    ASSERT_EQ(DbsTokenGetExceptions(docs, &text), 0u);
    // For the document table the same request gives the current record's position in digits
    // instead of the word list, so a record is added first to have one.
    EXPECT_EQ(std::string(text), std::to_string(engine_binding::current_position(docs)));
    std::free(text);
    // No table is registered under 2000.
    EXPECT_EQ(number_of(DbsTokenGetExceptions(2000, &text)), 1);
}

} // namespace
