// The description and page requests as the COLD loader sends them: texts added, read,
// replaced and read with the last record of a key, and page files named by a byte range of
// a file on this machine.

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Each test starts logged in, with a cabinet LOAD made for it and open, so the records it reads
// are those it added.
class KelServerLoaderRecords : public KelServerTest {
protected:
    void SetUp() override
    {
        KelServerTest::SetUp();
        start();
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "LOAD";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10002, &cabinet, WireSlot()}), 0u);
        // Opening uses a fresh record with the id alone, whatever the add may have written into
        // the first one.
        cab_t name;
        name.cab_cabid = "LOAD";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&name}), 0u);
    }

    // Returns the record as it stands after the request, because callers use its id and sequence
    // as the key of later requests. No text is sent as an empty slot, which is different from
    // sending an empty text.
    static doc_t add_document(const std::string& id, std::optional<std::string> text)
    {
        doc_t doc;
        doc.doc_docid = id;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd,
                      {10036, &doc, text ? WireSlot(&*text) : WireSlot()}),
            0u);
        return doc;
    }
    // The key is taken by value, so a read can't change the caller's record.
    static ErrorWord text_read(doc_t doc, std::optional<std::string>& text)
    {
        return api_send(KelGetServerKel(), SvrRecTextRead, {10036, &doc, &text});
    }
    // Adding and replacing a text take the same arguments, so the caller chooses the request.
    static ErrorWord text_send(int request, doc_t doc, std::string text)
    {
        return api_send(KelGetServerKel(), request, {10036, &doc, &text});
    }
};

TEST_F(KelServerLoaderRecords, DocumentTextsAreAddedOnceReadAndReplaced)
{
    // A record with a text refuses a second one; the loader then replaces it.
    const doc_t described = add_document("DESC", std::string("first words"));
    EXPECT_NE(text_send(SvrRecTextAdd, described, "second words"), 0u);
    EXPECT_EQ(text_send(SvrRecTextUpdate, described, "second words"), 0u);
    std::optional<std::string> text;
    ASSERT_EQ(text_read(described, text), 0u);
    EXPECT_EQ(text, "second words");

    // A record without a text reads as empty and takes one.
    const doc_t bare = add_document("BARE", std::nullopt);
    // An answer that left the variable alone would keep "stale" and fail the check below, which
    // accepts a missing text as well as an empty one.
    text = "stale";
    ASSERT_EQ(text_read(bare, text), 0u);
    EXPECT_EQ(text.value_or(""), "");
    std::string long_text;
    // The letters run a, h, o, v, c and so on, and repeat only after 26. A piece lost or sent
    // twice in the middle would therefore nearly always change the text, which a row of equal
    // letters would not show.
    for (int i = 0; i < 2000; ++i)
        long_text += static_cast<char>('a' + (i * 7) % 26);
    // A blank inside the text must not be taken for its end.
    long_text[999] = ' ';
    EXPECT_EQ(text_send(SvrRecTextAdd, bare, long_text), 0u);
    ASSERT_EQ(text_read(bare, text), 0u);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), long_text.size());
    EXPECT_EQ(*text, long_text);

    // No such record: every text request fails.
    doc_t missing;
    missing.doc_docid = "NONE";
    // The key is complete, so the requests fail because the record isn't there and not because of
    // a half-filled key.
    missing.doc_docseq = 1;
    EXPECT_NE(text_read(missing, text), 0u);
    EXPECT_NE(text_send(SvrRecTextUpdate, missing, "x"), 0u);
}

TEST_F(KelServerLoaderRecords, TheLastFolderOfAnIdComesWithItsDescription)
{
    // Both folders are added under the same id with no sequence set, so the second becomes number
    // 2.
    for (const char* description : {"Older folder", "Newer folder"}) {
        fol_t folder;
        folder.fol_folid = "BOX";
        std::string text = description;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10046, &folder, &text}), 0u);
    }
    fol_t last;
    last.fol_folid = "BOX";
    std::optional<std::string> text;
    // Only the id is given. The last record with that id is written over the key, and its
    // description comes with it.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecLast, {10047, &last, 15, &text}), 0u);
    EXPECT_EQ(last.fol_folseq, 2);
    EXPECT_EQ(text, "Newer folder");
    std::string replaced = "Replaced";
    // The record just read serves as the key, so the text of folder 2 is replaced and not that of
    // folder 1.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecTextUpdate, {10046, &last, &replaced}), 0u);
    fol_t again;
    again.fol_folid = "BOX";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecLast, {10047, &again, 15, &text}), 0u);
    EXPECT_EQ(text, "Replaced");
}

TEST_F(KelServerLoaderRecords, ASubFileNameStoresOnlyItsBytes)
{
    const doc_t doc = add_document("PAGES", std::nullopt);
    const std::string file = dir.str("tmp/report.dat");
    // Each byte tells its offset: '3' is at 3, 'a' at 10 and 'f' at 15. Both ends of a range
    // count, so 3,9 gives the seven bytes "3456789".
    write_file(file, "0123456789abcdefghij");
    // A range that ends past the file is cut at its end, while one whose first byte lies after its
    // last, or whose file doesn't exist, is refused.
    struct Case {
        std::string name;
        bool stored;
        std::string bytes;
    } cases[] = {
        {":3,9," + file, true, "3456789"},
        {":0,0," + file, true, "0123456789abcdefghij"}, // no last byte: the whole file
        {":15,40," + file, true, "fghij"}, // as far as the file goes
        {":9,3," + file, false, ""},
        {":3,9," + dir.str("tmp/none.dat"), false, ""},
    };
    for (const Case& c : cases) {
        image_t page;
        page.image_docid = doc.doc_docid;
        page.image_docseq = doc.doc_docseq;
        page.image_type = 'A';
        // Each case gets a page record of its own, so a refused file can't affect the next case.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
        std::string name = c.name;
        const ErrorWord put = api_send(KelGetServerKel(), SvrPutPageFile, {&page, &name});
        EXPECT_EQ(put == 0, c.stored) << c.name;
        // Nothing was stored for a refused name, so there is no file to fetch and compare.
        if (!c.stored)
            continue;
        std::string fetched;
        char temporary = 0;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrGetPageFile, {&page, &fetched, &temporary}), 0u);
        EXPECT_EQ(read_file(fetched), c.bytes) << c.name;
    }
}

} // namespace
