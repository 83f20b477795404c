// Custom fields and custom search against the stand-in: the cabinet information file and the
// field-map form lie in the seeded cabinet's folder on the server.
#include "client/lib/tests/client_fixture.h"
#include "api/core/wire/list_objects.h"
#include "outside/kellist/kellist.h"
#include "spi/search/custom_search.h"

#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One link line that asks for "Invoice" with its last argument empty, so a search with this form
// sends a single document search. The reference-count test opens it as well, since an open needs a
// readable field map to succeed.
const char* const one_search_map = R"(formtype("Search")
link("S", "", "", "", "Invoice", "", "", "", "", "", "", "")
datatype("A", 0, 10, 6, 0, 0, "", , )
datagroup("Line", 0, 60, 0, ".")
ply("Search#1", , 0.5, 10, 0, "", "")
breakgroup("Line", "detail", "")
move(0.3, 1)
text("line")
)";

// Two link lines, hence two document searches for one call. With "last_result" on the second line
// IuCustomSearchShowMatches gives 1, where the single-link form gives 0.
const char* const two_search_map = R"(formtype("Search")
link("S", "", "", "", "Invoice", "", "", "", "", "", "", "keep_going")
link("T", "", "", "", "", "", "second", "", "", "", "", "keep_going last_result")
datatype("A", 0, 10, 6, 0, 0, "", , )
datagroup("Line", 0, 60, 0, ".")
ply("Search#1", , 0.5, 10, 0, "", "")
breakgroup("Line", "detail", "")
move(0.3, 1)
text("line")
)";

// The word "ERROR" in the link ends the search with error 1 before a document search is sent,
// although the line also carries "keep_going".
const char* const stopping_map = R"(formtype("Search")
link("S", "", "", "ERROR", "", "", "", "", "", "", "", "keep_going")
datatype("A", 0, 10, 6, 0, 0, "", , )
datagroup("Line", 0, 60, 0, ".")
ply("Search#1", , 0.5, 10, 0, "", "")
breakgroup("Line", "detail", "")
move(0.3, 1)
text("line")
)";

// Gives each test a seeded server, a logged-in connection and CAB1 as the open, current cabinet.
// Tests write the cabinet's files through put() and then call the library, which reads them from
// the server.
class CustomSearchTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        // The custom search definition and the lists outlive a single test, so both are reset here
        // and again in TearDown; otherwise a definition left open would change the reference
        // counts of the next test.
        custom_search_reset();
        kellist_reset();
        start_server();
        // Order matters from here: seeding needs the started server, the folder needs the seeded
        // cabinet, and opening the cabinet needs the login.
        seed = kelsvr::testing::seed_standard(*test_server);
        folder = test_server->cabinet("CAB1")->folder();
        ASSERT_EQ(login(), 0u);
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        // The cabinet record as the server keeps it; the current cabinet of the connection.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10003, &cabinet, WireSlot()}), 0u);
        KelGetCurrentCab() = cabinet;
    }
    void TearDown() override
    {
        custom_search_reset();
        kellist_reset();
        ClientLibTest::TearDown();
    }

    void put(const std::string& name, const std::string& text)
    {
        // Parent folders are made first so that names such as "maps/one.frm" work. Writing again
        // under the same name replaces the file, which the end-to-end test uses to swap CABINFO
        // between searches.
        fs::create_directories(fs::path(folder / fs::path(name)).parent_path());
        std::ofstream(folder / fs::path(name), std::ios::binary) << text;
    }

    // A document with its description and pages numbered from first.
    doc_t document(const std::string& description, int pages = 1, std::int16_t first = 1)
    {
        doc_t record;
        record.doc_date = 20240301;
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10037, &record, &text}), 0u);
        for (int i = 0; i < pages; ++i) {
            image_t page;
            // The pages are tied to the document through the id and sequence that the record holds
            // after the add, so the document has to be added before its pages.
            page.image_docid = record.doc_docid.view();
            page.image_docseq = record.doc_docseq;
            page.image_page = static_cast<std::int16_t>(first + i);
            page.image_type = 'T';
            EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
        }
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10037, &record, WireSlot()}), 0u);
        return record;
    }

    // Collects tag and value pairs by position until the tag call returns an error. That error is
    // the normal end of the list, so an empty result means that position 0 already failed.
    std::vector<std::pair<std::string, std::string>> fields(int table, const void* record)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0;; ++i) {
            char tag[32], value[64];
            if (IuCustomFieldTag(table, record, i, tag, sizeof tag) != 0)
                break;
            EXPECT_EQ(IuCustomFieldValue(table, record, i, value, sizeof value), 0u);
            out.emplace_back(tag, value);
        }
        return out;
    }

    std::int32_t count(std::int16_t list)
    {
        // Starts at -1 so that a failed count cannot pass for an empty list.
        std::int32_t n = -1;
        EXPECT_EQ(SpiListCount(list, n), 0u);
        return n;
    }

    kelsvr::testing::StandardSeed seed;
    fs::path folder;
    cab_t cabinet;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST_F(CustomSearchTest, CabinetInfoVersionTagsAndFields)
{
    // Seven named tags take positions 0 to 6, HIDDEN with its empty label included, so T0 stands
    // at 7 and T92 at 99. That is the hundredth and last position; 100 gives error 230.
    std::string info = "5\n[FieldTags]\n; the cabinet's fields\nNAME=Customer name\n"
                       "CUSTNO=Customer number\nAMOUNT=Amount,MONEY\nPAGECNT=Pages\nINV=Invoice\n"
                       "HIDDEN=\nDOCID=Document\n";
    for (int i = 0; i < 95; ++i)
        info += "T" + std::to_string(i) + "=Filler\n";
    info += "\nLATE=After the empty line\n";
    put("CABINFO", info);
    // The open fails for want of a field map, yet the tags it read stay loaded, and the calls
    // below depend on that.
    EXPECT_EQ(KelErrNo(IuCustomSearchOpen(cabinet)), 261); // no field map
    char tag[16], rest[16];
    ASSERT_EQ(IuCustomTagByPos(99, tag, sizeof tag, rest, sizeof rest), 0u);
    EXPECT_STREQ(tag, "T92");
    EXPECT_EQ(KelErrNo(IuCustomTagByPos(100, tag, sizeof tag, rest, sizeof rest)), 230);
    EXPECT_EQ(KelErrNo(IuCustomTag("LATE", rest, sizeof rest)), 230);
    EXPECT_EQ(KelErrNo(IuCustomTagByPos(-1, tag, sizeof tag, rest, sizeof rest)), 1);
    // Texts are cut to the caller's size.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(IuCustomTag("NAME", small, 4), 0u);
    EXPECT_STREQ(small, "Cus");
    // The buffer has five bytes but the call was told four: three letters and the terminator. The
    // fifth must keep its 'x', which shows that nothing is written past the given size.
    EXPECT_EQ(small[4], 'x');

    // A value runs on to the next word with a tag form, so "John Smith" keeps its blank, and a tab
    // separates as a blank does. AMOUNT is marked MONEY, which turns 1999 into 19.99, and three
    // pages from 5 give "5-7".
    const doc_t tagged = document("NAME_John Smith CUSTNO_12345\tAMOUNT_1999 OTHER_x", 3, 5);
    const Fields expected {{"NAME", "John Smith"}, {"CUSTNO", "12345"}, {"AMOUNT", "19.99"},
        {"PAGECNT", "5-7"}, {"DOCID", tagged.doc_docid.str()}};
    EXPECT_EQ(fields(10036, &tagged), expected);
    std::int32_t visible = 0;
    ASSERT_EQ(IuCustomFieldCount(10036, &tagged, &visible), 0u);
    EXPECT_EQ(visible, 5);
    char label[8];
    ASSERT_EQ(IuCustomFieldLabel(10036, &tagged, 0, label, sizeof label), 0u);
    EXPECT_STREQ(label, "Custome");
    char value[32];
    ASSERT_EQ(IuCustomFieldValueByTag(10036, &tagged, "CUSTNO", value, sizeof value), 0u);
    EXPECT_STREQ(value, "12345");
    EXPECT_EQ(KelErrNo(IuCustomFieldValueByTag(10036, &tagged, "NOPE", value, sizeof value)), 230);
    // Five fields have positions 0 to 4, so position 5 gives error 1, while an unknown tag gives
    // 230.
    EXPECT_EQ(KelErrNo(IuCustomFieldValue(10036, &tagged, 5, value, sizeof value)), 1);
    // The field calls take table number 10036 although the document was stored through 10037; the
    // count refuses 10037 and a null record with error 1.
    EXPECT_EQ(KelErrNo(IuCustomFieldCount(10037, &tagged, &visible)), 1);
    EXPECT_EQ(KelErrNo(IuCustomFieldCount(10036, nullptr, &visible)), 1);

    // The search text is left as a sample in the cabinet, and the search file removed.
    const char* lines[] = {"smith", "12345"};
    EXPECT_EQ(KelErrNo(IuCustomSearch(2, lines, -1, -1, -1)), 261);
    EXPECT_EQ(read_file((folder / "custom" / "samples" / "search.txt").string()),
        "smith\n12345\n\f");
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

TEST_F(CustomSearchTest, IdPrefixesAsTagsByVersion)
{
    // One version line, one tag list and one document id, with the field expected from the id
    // alone. With "4.93" the listed tag IN may split INV123 into IN and V123; with "4.50" the
    // whole part before the digit, INV, must be listed.
    struct Case {
        const char* version;
        const char* tags;
        const char* id;
        Fields expected;
    };
    const Case cases[] = {
        {"4.93", "INV=Invoice\nIN=In\n", "INV123", {{"INV", "123"}}},
        {"4.93", "IN=In\n", "INV123", {{"IN", "V123"}}}, // the longest listed prefix
        {"4.50", "IN=In\n", "INV123", {}}, // older files: only the part before the digit
        {"4.50", "INV=Invoice\n", "INV123", {{"INV", "123"}}},
        {"4.93", "INV=Invoice\n", "123INV", {}},
    };
    for (const Case& c : cases) {
        // Drops the definition of the previous case so that the new CABINFO is read.
        custom_search_reset();
        put("CABINFO", std::string(c.version) + "\n[FieldTags]\n" + c.tags);
        EXPECT_EQ(KelErrNo(IuCustomSearchOpen(cabinet)), 261);
        doc_t record;
        record.doc_docid = c.id;
        // The description holds no tag, so a field found can come from the id only.
        std::string text = "plain";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10037, &record, &text}), 0u);
        EXPECT_EQ(fields(10036, &record), c.expected) << c.version << " " << c.id;
    }
}

TEST_F(CustomSearchTest, ReferenceCountKeepsTheDefinition)
{
    // The empty line ends the tag section before FieldMap. The path is written with a backslash
    // and still finds maps/one.frm.
    put("CABINFO", "4.93\n[FieldTags]\nDOCDESC=Description\n\nFieldMap=maps\\one.frm\n");
    put("maps/one.frm", one_search_map);
    ASSERT_EQ(IuCustomSearchOpen(cabinet), 0u) << KelErrMsg();
    ASSERT_EQ(IuCustomSearchOpen(cabinet), 0u);
    EXPECT_TRUE(fs::exists(folder / "CABINFO"));
    // Two opens need two closes: the tag survives the first close, is gone with error 230 after
    // the second, and a third close returns -1.
    EXPECT_EQ(IuCustomSearchClose(), 0u);
    char rest[32];
    EXPECT_EQ(IuCustomTag("DOCDESC", rest, sizeof rest), 0u);
    EXPECT_EQ(IuCustomSearchClose(), 0u);
    EXPECT_EQ(KelErrNo(IuCustomTag("DOCDESC", rest, sizeof rest)), 230);
    EXPECT_EQ(IuCustomSearchClose(), static_cast<ErrorWord>(-1));
}

TEST_F(CustomSearchTest, SearchesEndToEnd)
{
    put("maps/one.frm", one_search_map);
    put("maps/two.frm", two_search_map);
    put("maps/stop.frm", stopping_map);
    std::int16_t folders = -1, documents = -1, pages = -1;
    ASSERT_EQ(SpiListOpen(LIST_FOLDERS, folders, 0, -1, 0), 0u);
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, documents, 0, -1, 0), 0u);
    ASSERT_EQ(SpiListOpen(LIST_PAGES, pages, 0, -1, 0), 0u);
    const char* lines[] = {"invoice"};

    put("CABINFO", "4.93\nFieldMap=maps\\one.frm\n");
    ASSERT_EQ(IuCustomSearch(1, lines, folders, documents, pages), 0u) << KelErrMsg();
    // The trace counts over the whole test: 1 after the first form, 1 + 2 = 3 after the second,
    // and still 3 after the form that stops.
    EXPECT_EQ(server->trace().count(SvrDocumentSearch), 1);
    EXPECT_EQ(count(documents), 2); // "Invoice March" and "Invoice April"
    EXPECT_EQ(IuCustomSearchShowMatches(), 0);
    // A search that succeeds leaves its definition open, so it is closed here before CABINFO names
    // another form.
    ASSERT_EQ(IuCustomSearchClose(), 0u);

    put("CABINFO", "4.93\nFieldMap=maps\\two.frm\n");
    ASSERT_EQ(IuCustomSearch(1, lines, folders, documents, pages), 0u) << KelErrMsg();
    EXPECT_EQ(server->trace().count(SvrDocumentSearch), 3);
    EXPECT_EQ(IuCustomSearchShowMatches(), 1);
    EXPECT_GE(count(pages), 1);
    EXPECT_GE(count(folders), 1);
    ASSERT_EQ(IuCustomSearchClose(), 0u);

    put("CABINFO", "4.93\nFieldMap=maps\\stop.frm\n");
    const ErrorWord stopped = IuCustomSearch(1, lines, folders, documents, pages);
    EXPECT_EQ(KelErrNo(stopped), 1);
    EXPECT_EQ(server->trace().count(SvrDocumentSearch), 3);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

} // namespace
