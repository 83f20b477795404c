// The list walk against the stand-in: the page filter over documents of form, scanned and
// signature-form pages, flyers between documents, duplex binding with the server's fillers,
// range selection and file import.
#include "client/lib/tests/client_fixture.h"
#include "api/core/wire/list_objects.h"
#include "outside/kellist/kellist.h"
#include "spi/list/list_walk.h"

#include <cstring>
#include <tuple>
#include <vector>

namespace {

// Describes one page to store. Empty content is filed as "page\n", and an empty description goes
// out as an empty slot. The side value ends up in image_comp; 0 sets neither of the side bits used
// by the duplex test.
struct PageSpec {
    std::int16_t page;
    char type;
    std::string content; // the page's stored file
    std::string description;
    char side = 0;
};

// Runs the walk against a seeded server with a logged-in user and cabinet CAB1 open. List and walk
// state lives outside the fixture object, so it is reset both before and after a test; lists a
// test leaves open are not carried into the next one.
class ListWalkTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        list_walk_reset();
        kellist_reset();
        start_server();
        kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    }
    void TearDown() override
    {
        // Reverses the order of SetUp: the list state goes first, then the base fixture.
        list_walk_reset();
        kellist_reset();
        ClientLibTest::TearDown();
    }

    // A new document with its pages, each stored with its file.
    doc_t document(const std::vector<PageSpec>& pages, char flag = 0)
    {
        // Only the flag is set before the request. The server's answer fills in the document id
        // and sequence, which the page records below and the callers depend on.
        doc_t record;
        record.doc_flag = flag;
        // EXPECT is used in the helpers that return a value, because a gtest ASSERT can only
        // return from a void function.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10037, &record, WireSlot()}), 0u);
        // The page record has to exist before its file is put, since SvrPutPageFile names its
        // target by that same record.
        for (const PageSpec& wanted : pages) {
            image_t page;
            page.image_docid = record.doc_docid.view();
            page.image_docseq = record.doc_docseq;
            page.image_page = wanted.page;
            page.image_type = wanted.type;
            page.image_comp = wanted.side;
            std::string description = wanted.description;
            EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd,
                          {10051, &page, description.empty() ? WireSlot() : WireSlot(&description)}),
                0u);
            // One local path serves all pages in turn. The put request has returned before the
            // next round overwrites the file.
            std::string path = dir.str("page_file");
            write_file(path, wanted.content.empty() ? "page\n" : wanted.content);
            EXPECT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
        }
        return record;
    }

    // A server page list of the documents' pages, in order.
    std::int16_t page_list(const std::vector<doc_t>& documents)
    {
        // Builds the page list by way of a temporary document list: copying documents into a list
        // of pages gives one element per page, in page order. The document list is closed here,
        // while the page list stays open and belongs to the caller until the reset in TearDown.
        std::int16_t pages = -1, docs = -1;
        EXPECT_EQ(SpiListOpen(LIST_PAGES, pages, 1, -1, 0), 0u);
        EXPECT_EQ(SpiListOpen(LIST_DOCUMENTS, docs, 0, -1, 0), 0u);
        for (const doc_t& d : documents) {
            IDocument element;
            element.docid = d.doc_docid.view();
            element.docseq = d.doc_docseq;
            EXPECT_EQ(SpiListAdd(docs, std::as_bytes(std::span(&element, 1))), 0u);
        }
        EXPECT_EQ(SpiListSelectAll(docs), 0u);
        EXPECT_EQ(SpiListCopy(docs, pages), 0u);
        EXPECT_EQ(SpiListClose(docs), 0u);
        // The walk goes by selection, so an unselected page would not be visited.
        EXPECT_EQ(SpiListSelectAll(pages), 0u);
        return pages;
    }

    // One page returned by the walk; flyer is 1 for a page of the flyer and 0 for a page of a
    // listed document. The defaulted comparison lets a test compare a whole walk with one expected
    // vector.
    struct Step {
        std::string docid;
        std::int16_t page;
        int flyer;
        bool operator==(const Step&) const = default;
    };

    // Every step of a walk over the list until its end.
    std::vector<Step> walk_all(std::int16_t list, int* signature = nullptr)
    {
        std::vector<Step> steps;
        IPage element;
        // Views the storage of element, so both this span and position carry the walk's place from
        // one call to the next.
        std::span<std::byte> bytes(reinterpret_cast<std::byte*>(&element), sizeof element);
        std::int32_t position = 0;
        image_t page;
        // The opening call passes no page to fill and yields none: the expected walks still begin
        // with the first page of the list.
        IuListNextSelected(list, bytes, position, nullptr, nullptr, nullptr);
        // Bounds the loop, so that a walk which never reports its end fails its comparison instead
        // of hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            int flyer = -1;
            const ErrorWord error = IuListNextSelected(list, bytes, position, &page, signature, &flyer);
            // The walk signals its end as error 230. Another number is reported as a failure, but
            // the loop stops in both cases.
            if (error) {
                EXPECT_EQ(KelErrNo(error), 230) << KelErrMsg();
                break;
            }
            steps.push_back({page.image_docid.str(), page.image_page, flyer});
        }
        return steps;
    }

    std::vector<int> selected(std::int16_t list)
    {
        // Returns the positions counted from 0, whereas range texts count from 1.
        std::vector<int> chosen;
        std::int32_t count = 0;
        EXPECT_EQ(SpiListCount(list, count), 0u);
        IDocument element;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(SpiListGetPos(list, i, std::as_writable_bytes(std::span(&element, 1))), 0u);
            if (element.selected)
                chosen.push_back(i);
        }
        return chosen;
    }
};

TEST_F(ListWalkTest, PageFilterByModeAndDocument)
{
    // Two scanned pages and three form pages.
    const doc_t mixed = document({{1, 'T', {}, {}}, {2, 'T', {}, {}}, {3, 'C', {}, {}},
        {4, 'C', {}, {}}, {5, 'C', {}, {}}});
    // A signature form: its F page begins with the verification line; an M page that is not
    // page 1 counts as nothing.
    const doc_t signed_form = document({{1, 'F', "verify(abc)\nrest of the form\n", {}},
        {2, 'M', {}, {}}, {3, 'X', {}, {}}});
    // Its only scanned page is omitted from the counts.
    const doc_t omitted = document({{1, 'T', {}, "Please OMIT this"}, {2, 'C', {}, {}}});
    // The counterpart to the signature form: the F page's text does not begin with the
    // verification line, so mode 2 refuses letter F here and passes it there.
    const doc_t plain_form = document({{1, 'F', "form(abc)\n", {}}, {2, 'T', {}, {}}});

    struct Case {
        const doc_t* doc;
        char letter;
        PageFilterMode mode;
        bool passes;
    };
    // Mode 3 weighs the two counts: mixed has 2 scanned against 3 form pages, so C passes and T
    // does not. Mode 4 asks whether a signature page is counted at all: mixed has two, so T
    // passes, while omitted has none left and C passes instead.
    const Case cases[] = {
        {&mixed, 'C', 1, true}, {&mixed, 'F', 1, true}, {&mixed, 'M', 1, true},
        {&mixed, 'T', 1, false}, {&mixed, 'T', 0, true}, {&mixed, 'X', 9, true},
        {&mixed, 'C', 3, true}, {&mixed, 'T', 3, false}, // fewer signature than form pages
        {&mixed, 'T', 4, true}, {&mixed, 'C', 4, false}, // it has signature pages
        {&mixed, 'T', 2, true}, {&mixed, 'C', 2, false}, {&mixed, 'X', 2, false},
        {&signed_form, 'F', 2, true}, {&signed_form, 'M', 2, true}, {&signed_form, 'X', 2, false},
        {&signed_form, 'M', 3, true}, // its form page also counts as a signature page
        {&plain_form, 'F', 2, false}, {&plain_form, 'T', 2, true},
        {&omitted, 'C', 4, true}, {&omitted, 'T', 4, false}, // no counted signature page
    };
    // The letter comes from the case and need not occur in the document: mixed has no F, M or X
    // page and is still asked about them.
    for (const Case& c : cases) {
        const ErrorWord error
            = IuPageFilter(c.doc->doc_docid.str(), c.doc->doc_docseq, c.letter, c.mode);
        EXPECT_EQ(error == 0, c.passes) << c.doc->doc_docid.str() << " " << c.letter << " mode "
                                        << c.mode;
        // A refusal carries 230, the same number that ends a walk.
        if (!c.passes) {
            EXPECT_EQ(KelErrNo(error), 230);
        }
    }
    // Starting from -1, an output that is never written cannot match an expected count.
    std::int32_t signature = -1, form = -1;
    int signature_form = -1;
    ASSERT_EQ(IuPageTypeCounts(signed_form.doc_docid.str(), signed_form.doc_docseq, &signature,
                  &form, &signature_form),
        0u);
    // The F page counts once as a form page and, for its verification line, once as a signature
    // page. The M page is not page 1 and the X page adds nothing, which leaves 1 and 1 with the
    // flag set.
    EXPECT_EQ(std::tie(signature, form, signature_form), std::make_tuple(1, 1, 1));
    ASSERT_EQ(IuPageTypeCounts(omitted.doc_docid.str(), omitted.doc_docseq, &signature, &form,
                  &signature_form),
        0u);
    // The OMIT in its description takes the T page out of the signature count, so only the C page
    // remains.
    EXPECT_EQ(std::tie(signature, form, signature_form), std::make_tuple(0, 1, 0));
}

TEST_F(ListWalkTest, FilteredWalkSkipsRefusedPages)
{
    const doc_t mixed = document({{1, 'T', {}, {}}, {2, 'C', {}, {}}, {3, 'T', {}, {}},
        {4, 'F', "form\n", {}}});
    // The list itself holds all four pages, so any page missing from the result was dropped during
    // the walk.
    const std::int16_t list = page_list({mixed});
    ASSERT_EQ(IuListInit(0, 0, 0, 0, list, 1, "", 0, 0), 0u);
    int signature = 0;
    const std::string id = mixed.doc_docid.str();
    // Mode 1 refuses letter T, so pages 1 and 3 are passed over without ending the walk, and 2 and
    // 4 remain.
    EXPECT_EQ(walk_all(list, &signature), (std::vector<Step> {{id, 2, 0}, {id, 4, 0}}));
}

TEST_F(ListWalkTest, FlyerBeforeEachDocumentAndAfterTheLast)
{
    const doc_t a = document({{1, 'T', {}, {}}, {2, 'T', {}, {}}});
    const doc_t b = document({{1, 'T', {}, {}}});
    const doc_t flyer = document({{1, 'C', {}, {}}, {2, 'C', {}, {}}});
    // The flyer is not in the list; the walk finds its pages through the id and sequence given to
    // IuListInit.
    const std::int16_t list = page_list({a, b});
    ASSERT_EQ(IuListInit(0, 0, 0, 0, list, 0, flyer.doc_docid.str(), flyer.doc_docseq, 2), 0u);
    const std::string ia = a.doc_docid.str(), ib = b.doc_docid.str(), f = flyer.doc_docid.str();
    // Nothing precedes the first page of a. The flyer's two pages come where the walk passes from
    // a to b and again after b, making 3 + 2 * 2 = 7 steps.
    EXPECT_EQ(walk_all(list), (std::vector<Step> {{ia, 1, 0}, {ia, 2, 0}, {f, 1, 1}, {f, 2, 1},
                                  {ib, 1, 0}, {f, 1, 1}, {f, 2, 1}}));
    // The flyer list was closed at the end: a second walk has no flyers.
    ASSERT_EQ(IuListInit(0, 0, 0, 0, list, 0, "", 0, 2), 0u);
    EXPECT_EQ(walk_all(list).size(), 3u);
}

TEST_F(ListWalkTest, DuplexBindingFillsMissingSidesAndDropsDuplicates)
{
    // Side bits as stored in image_comp, telling the walk which side of the sheet a page belongs
    // on.
    constexpr char front = 0x10, back = 0x20;
    // The numbers leave gaps at 2 and 5, just where a sheet lacks one side, and the last page is a
    // front without its back.
    const doc_t d = document({{1, 'T', {}, {}, front}, {3, 'T', {}, {}, front},
        {4, 'T', {}, {}, back}, {6, 'T', {}, {}, back}, {7, 'T', {}, {}, front}});
    const std::int16_t list = page_list({d});
    // Page 6 twice in a row.
    IPage six;
    // Positions 0 to 4 hold pages 1, 3, 4, 6 and 7. Page 7 has to be read from position 4 before
    // page 6 is written over it; adding it back at the end gives 1, 3, 4, 6, 6, 7.
    ASSERT_EQ(SpiListGetPos(list, 3, std::as_writable_bytes(std::span(&six, 1))), 0u);
    std::vector<IPage> rest(1);
    ASSERT_EQ(SpiListGetPos(list, 4, std::as_writable_bytes(std::span(rest))), 0u);
    ASSERT_EQ(SpiListSetPos(list, 4, std::as_bytes(std::span(&six, 1))), 0u);
    ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(rest))), 0u);
    // Selects again after the changes, so that the appended element is certain to be part of the
    // walk.
    ASSERT_EQ(SpiListSelectAll(list), 0u);

    const std::string id = d.doc_docid.str();
    ASSERT_EQ(IuListInit(0, 1, 1, 1, list, 0, "", 0, 0), 0u);
    std::vector<std::int16_t> pages;
    for (const Step& step : walk_all(list))
        pages.push_back(step.page);
    // 2 fills the missing back of 1, 5 the missing front of 6, 8 the back of the last page.
    EXPECT_EQ(pages, (std::vector<std::int16_t> {1, 2, 3, 4, 5, 6, 7, 8}));
    // Six matches the number of list entries, the repeated page 6 included, and not the eight
    // pages the walk returns.
    EXPECT_EQ(server->trace().count(SvrBoundIsNotDup), 6);

    // Without binding, back sides are left out.
    ASSERT_EQ(IuListInit(0, 0, 0, 0, list, 0, "", 0, 0), 0u);
    pages.clear();
    for (const Step& step : walk_all(list))
        pages.push_back(step.page);
    // The backs 4, 6 and 6 drop out and no fillers appear, leaving only the three fronts.
    EXPECT_EQ(pages, (std::vector<std::int16_t> {1, 3, 7}));
}

TEST_F(ListWalkTest, RangeTextSelectsPositions)
{
    // The list holds five documents, so valid places in a range text run from 1 to 5, giving
    // positions 0 to 4.
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, list, 1, -1, 0), 0u);
    for (int i = 0; i < 5; ++i) {
        IDocument element;
        element.docid = "D" + std::to_string(i);
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
    }
    struct Case {
        const char* text;
        std::vector<int> chosen;
    };
    // "3-1" is read as 1 to 3, and 7 lies past the end and is ignored. A 0 leaves that end of a
    // range open: "4-0" runs from 4 to the last, "0-2" from the first to 2. An empty text selects
    // all, a null one nothing.
    const Case cases[] = {
        {"3-1,7", {0, 1, 2}},
        {"", {0, 1, 2, 3, 4}},
        {nullptr, {}},
        {"2", {1}},
        {"4-0", {3, 4}},
        {"0-2,5", {0, 1, 4}},
    };
    for (const Case& c : cases) {
        // The cases share one list without clearing it, so a call has to replace the previous
        // selection: the null text follows one that selected everything.
        IuListSelectRange(list, c.text);
        EXPECT_EQ(selected(list), c.chosen) << (c.text ? c.text : "(null)");
    }
}

TEST_F(ListWalkTest, ImportFilesAfterTheLastPageStopsAtAClash)
{
    const doc_t d = document({{1, 'T', {}, {}}, {2, 'T', {}, {}}, {3, 'T', {}, {}},
        {4, 'T', {}, {}}});
    std::int16_t files = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, files, 1, -1, 0), 0u);
    // Empty content writes no file, which leaves a list entry whose path does not exist.
    const auto add_file = [&](const std::string& name, const std::string& content, char type) {
        IFile element;
        element.page_type = type;
        const std::string path = dir.str(name);
        if (!content.empty())
            write_file(path, content);
        element.path = path;
        ASSERT_EQ(SpiListAdd(files, std::as_bytes(std::span(&element, 1))), 0u);
    };
    add_file("one.tif", "first file", 'T');
    add_file("two.tif", "second file", 'C');
    ASSERT_EQ(SpiListSelectAll(files), 0u);
    const std::string id = d.doc_docid.str();
    // A start page of 0 means after the last page: with four pages stored, the two files become 5
    // and 6. The last argument is the step from one page number to the next.
    ASSERT_EQ(IuImportFileList(files, id, d.doc_docseq, 0, 1), 0u) << KelErrMsg();

    // Returns false if the page has no record. Type comes from the record, content from a separate
    // file request, and either pointer may be null when the caller does not need it.
    const auto stored = [&](std::int16_t number, std::string* content, char* type) {
        image_t page;
        page.image_docid = id;
        page.image_docseq = d.doc_docseq;
        page.image_page = number;
        if (api_send(KelGetServerKel(), SvrRecRead, {10052, &page, WireSlot()}) != 0)
            return false;
        if (type)
            *type = page.image_type;
        std::string path;
        char temporary = 0;
        // If the file cannot be fetched, content keeps its former text. Successive checks expect
        // different texts, so a stale one would show.
        if (content && api_send(KelGetServerKel(), SvrGetPageFile, {&page, &path, &temporary}) == 0)
            *content = read_file(path);
        return true;
    };
    std::string content;
    char type = 0;
    ASSERT_TRUE(stored(5, &content, &type));
    EXPECT_EQ(std::tie(content, type), std::make_tuple(std::string("first file"), 'T'));
    ASSERT_TRUE(stored(6, &content, &type));
    EXPECT_EQ(std::tie(content, type), std::make_tuple(std::string("second file"), 'C'));

    // Counting down from 7 files page 7 and then meets page 6: an error naming the clash.
    const ErrorWord clash = IuImportFileList(files, id, d.doc_docseq, 7, -1);
    EXPECT_NE(clash, 0u);
    EXPECT_NE(KelErrMsg().find("Page 6"), std::string::npos) << KelErrMsg();
    // The clash does not undo what was filed before it: page 7 keeps the first file.
    ASSERT_TRUE(stored(7, &content, nullptr));
    EXPECT_EQ(content, "first file");

    // A file that cannot be stored leaves no page record behind.
    ASSERT_EQ(SpiListClearAll(files), 0u);
    add_file("missing.tif", "", 'T');
    ASSERT_EQ(SpiListSelectAll(files), 0u);
    EXPECT_NE(IuImportFileList(files, id, d.doc_docseq, 0, 1), 0u);
    // Page 7 was the last one stored, so 8 is the number the missing file would have received.
    EXPECT_FALSE(stored(8, nullptr, nullptr));
    // An empty document id is refused with error 6.
    EXPECT_EQ(KelErrNo(IuImportFileList(files, "", 0, 0, 1)), 6);
}

} // namespace
