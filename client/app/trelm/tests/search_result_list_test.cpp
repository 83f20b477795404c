// Search result list files saved from and retrieved into the client's lists, against the
// main-server stand-in, the file dialogs answered by the window layer's driver.
#include "client/app/trelm/search_result_list.h"
#include "client/app/trelm/tests/trelm_fixture.h"

#include "testing/file_modes.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Written as in the saved files: a sequence of 0 is left out, so F1 stays "F1" while the third F2
// is "F2.3".
std::string shown(const IFolder& e)
{
    return std::string(e.folid.view()) + (e.folseq ? "." + std::to_string(e.folseq) : "");
}
std::string shown(const IDocument& e)
{
    return std::string(e.docid.view()) + (e.docseq ? "." + std::to_string(e.docseq) : "");
}
std::string shown(const IPage& e)
{
    return std::string(e.docid.view()) + (e.docseq ? "." + std::to_string(e.docseq) : "") + " "
        + std::to_string(e.page);
}

// The elements of a list as "ID[.seq][ page]", a "*" after a selected one.
template <class Element> std::vector<std::string> listed(std::int16_t list)
{
    // Asks the server for the count and then for each position from 0, so the tests see the list
    // itself and not a client's copy. Element must be the record type of the list, because only a
    // pointer to it is passed. The checks are EXPECT, since ASSERT cannot be used in a function
    // that returns a value.
    std::int32_t count = 0;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListCount, {list, &count}), 0u);
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < count; ++i) {
        Element element;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListGetPos, {list, i, &element}), 0u);
        out.push_back(shown(element) + (element.selected ? "*" : ""));
    }
    return out;
}

// Selected unless told otherwise, because saving writes the selected elements alone. The element
// comes by value, so the mark does not touch the caller's record.
template <class Element> void add_element(std::int16_t list, Element element, bool selected = true)
{
    element.selected = selected ? 1 : 0;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &element}), 0u);
}

// Fills in just the key. The record need not exist in the cabinet: F9 is listed in the saving test
// though no cabinet holds it, since saving works from the list.
IFolder folder_element(const char* id, std::int16_t sequence)
{
    IFolder e;
    e.folid = id;
    e.folseq = sequence;
    return e;
}
IDocument document_element(const char* id, std::int16_t sequence)
{
    IDocument e;
    e.docid = id;
    e.docseq = sequence;
    return e;
}
IPage page_element(const char* id, std::int16_t sequence, std::int16_t page)
{
    IPage e;
    e.docid = id;
    e.docseq = sequence;
    e.page = page;
    return e;
}

// The name serves twice: for the expected file among the fixtures and for the file in the test's
// own lists folder.
const char* const saved_list_file = "saved.srl";

class SearchResultList : public TrelmTest {
protected:
    // Fills both cabinets before the login, then opens CAB1 and the three lists that the tests
    // save from and retrieve into. Their ids stay -1 until then.
    void SetUp() override
    {
        TrelmTest::SetUp();
        start_server();
        {
            auto cabinet = test_server->cabinet("CAB1");
            cabinet->add_folder("first", "F1", 0);
            // Adding the same id three times gives the sequences 1 to 3, so that F2.3 can be
            // found. F1 is added with sequence 0 and is therefore named without one.
            for (int i = 0; i < 3; ++i)
                cabinet->add_folder("second", "F2");
            const doc_t d1 = cabinet->add_document("one", 0, "D1");
            // Three pages and no more: the reader test asks for page 4 to see a missing page
            // passed over.
            for (std::int16_t page = 1; page <= 3; ++page)
                cabinet->add_page(d1, {}, page);
            cabinet->add_document("two", 0, "D2");
            // Exactly 14 characters, the length to which the reader cuts ids, so a longer id in a
            // file can still find this document.
            cabinet->add_document("long id", 0, "ABCDEFGHIJKLMN");
        }
        {
            // A cabinet that holds only some of CAB1's records.
            auto cabinet = test_server->cabinet("CAB2");
            for (int i = 0; i < 3; ++i)
                cabinet->add_folder("second", "F2");
            // No pages are added to this D1 and F1 is left out of the cabinet. The test with the
            // other cabinet rests on both gaps.
            cabinet->add_document("one", 0, "D1");
        }
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("CAB1"), 0u);
        open_client_lists();
    }

    void open_client_lists()
    {
        folders = open_list(LIST_FOLDERS);
        documents = open_list(LIST_DOCUMENTS);
        pages = open_list(LIST_PAGES);
    }

    // SetUp does not create this folder. The dialog test needs it absent at first, and tests that
    // put a file there go through write_list.
    std::string lists_folder() const { return dir.str("omra") + "/LISTS"; }
    std::string list_file(const std::string& name) const { return lists_folder() + "/" + name; }

    void write_list(const std::string& name, const std::string& text)
    {
        fs::create_directories(lists_folder());
        write_file(list_file(name), text);
    }

    // The dialog's answer is queued before the call, since the call does not return until its
    // dialog is answered. Takes a name within the lists folder.
    int retrieve(const std::string& name)
    {
        ui.answer_file_dialog(list_file(name));
        return retrieve_search_result(owner, folders, documents, pages);
    }

    // Takes a whole path, unlike retrieve, because one test saves into a folder below the lists
    // folder.
    int save(const std::string& path)
    {
        ui.answer_file_dialog(path);
        return save_search_result(owner, folders, documents, pages);
    }

    std::int16_t folders = -1;
    std::int16_t documents = -1;
    std::int16_t pages = -1;
};

// F9.1 and D2.1 are in the lists but not selected, so they must be missing from the file, which is
// compared byte for byte with the fixture, line ends included.
TEST_F(SearchResultList, SavesTheSelectionsAsAsked)
{
    add_element(folders, folder_element("F1", 0));
    add_element(folders, folder_element("F9", 1), false);
    add_element(folders, folder_element("F2", 3));
    add_element(documents, document_element("D2", 1), false);
    add_element(documents, document_element("D1", 1));
    for (std::int16_t page = 1; page <= 3; ++page)
        add_element(pages, page_element("D1", 1, page));

    ASSERT_EQ(save(list_file(saved_list_file)), 1);
    EXPECT_EQ(read_file(list_file(saved_list_file)), read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    EXPECT_THAT(ui.message_boxes(), IsEmpty());

    // With nothing selected the section is still written: its heading, then the empty line that
    // ends it. A saved file thus has its three sections whatever was chosen.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListDeselectAll, {pages}), 0u);
    ASSERT_EQ(save(list_file("no pages.srl")), 1);
    const std::string without_pages = read_file(list_file("no pages.srl"));
    EXPECT_TRUE(without_pages.ends_with("D1.1\r\n\r\n[Pages]\r\n\r\n")) << without_pages;

    // No value stands for a cancelled dialog. The folder still holds just the two files saved
    // above, so neither the cancelled save nor the finished ones left anything else behind.
    ui.answer_file_dialog(std::nullopt);
    EXPECT_EQ(save_search_result(owner, folders, documents, pages), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(lists_folder()), fs::directory_iterator()), 2)
        << "nothing but the chosen files is written";
}

// Both dialogs are cancelled, yet the lists folder exists afterwards: it is made before the dialog
// opens, which needs it as its first folder.
TEST_F(SearchResultList, FileDialogsAskAsTheCommandsDo)
{
    ASSERT_FALSE(fs::exists(lists_folder()));
    ui.answer_file_dialog(std::nullopt);
    EXPECT_EQ(save_search_result(owner, folders, documents, pages), 2);
    ui.answer_file_dialog(std::nullopt);
    EXPECT_EQ(retrieve_search_result(owner, folders, documents, pages), 2);
    EXPECT_TRUE(fs::is_directory(lists_folder()));

    ASSERT_EQ(ui.file_dialogs().size(), 2u);
    // Each description and each pattern ends with a NUL, so the text needs the s suffix; as a
    // plain literal it would stop after the first description.
    const std::string filters = "Search Result List (*.srl)\0*.srl\0Text (*.txt)\0*.txt\0All Files (*.*)\0*.*\0"s;
    struct Expected {
        const char* title;
        win::DWORD flags;
        const char* extension;
    };
    // In the order of the calls above. Saving asks before it replaces a file and adds "srl" to a
    // bare name; retrieving demands that the file exists and adds no extension.
    const Expected expected[] = {
        {"Save Search Result", win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT | win::OFN_PATHMUSTEXIST, "srl"},
        {"Retrieve Search Result", win::OFN_HIDEREADONLY | win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST, ""},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const win::OPENFILENAME& asked = ui.file_dialogs()[i];
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(asked.hwndOwner, owner);
        EXPECT_EQ(asked.lpstrTitle, expected[i].title);
        EXPECT_EQ(asked.lpstrFilter, filters);
        EXPECT_EQ(asked.nFilterIndex, 1u);
        EXPECT_EQ(asked.lpstrFile, "");
        EXPECT_EQ(asked.nMaxFile, 260u);
        EXPECT_EQ(asked.Flags, expected[i].flags);
        EXPECT_EQ(asked.lpstrDefExt, expected[i].extension);
        EXPECT_EQ(asked.lpstrInitialDir, lists_folder());
    }
    EXPECT_THAT(ui.message_boxes(), IsEmpty());
}

// The reverse of the saving test, from the same fixture. The lists start empty, so each star shows
// a selection made by retrieving. The file must come through unchanged, with no second file beside
// it.
TEST_F(SearchResultList, RetrievedFileGivesTheSameElementsSelected)
{
    write_list(saved_list_file, read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    ASSERT_EQ(retrieve(saved_list_file), 1);
    EXPECT_THAT(listed<IFolder>(folders), ElementsAre("F1*", "F2.3*"));
    EXPECT_THAT(listed<IDocument>(documents), ElementsAre("D1.1*"));
    EXPECT_THAT(listed<IPage>(pages), ElementsAre("D1.1 1*", "D1.1 2*", "D1.1 3*"));
    EXPECT_THAT(ui.message_boxes(), IsEmpty());
    EXPECT_EQ(read_file(list_file(saved_list_file)), read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    EXPECT_EQ(std::distance(fs::directory_iterator(lists_folder()), fs::directory_iterator()), 1);
}

TEST_F(SearchResultList, ReaderTakesWhatTheLinesName)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> folders, documents, pages;
    };
    // "F1" and 125 blanks fill the first piece of 127 characters exactly, so "F2.3" begins the
    // second. That piece ends after 123 of the 169 blanks; the remaining 46 begin a third piece,
    // which is skipped because it starts with a blank.
    const std::string long_line = "F1" + std::string(125, ' ') + "F2.3" + std::string(169, ' ') + "\r\n";
    // The numbers beyond 16 bits are picked to look valid if they were cut: 65539 would become 3
    // and 65537 would become 1, naming F2.3 and page 1 of D1.1 a second time. Repeated sections
    // add to the same list, in the order of the file.
    const Case cases[] = {
        {"sections reversed and repeated", "[Pages]\r\nD1.1\t2\r\n[Documents]\r\nD1.1\r\n[Folders]\r\nF2.3\r\n[Pages]\r\nD1.1\t3\r\n",
            {"F2.3*"}, {"D1.1*"}, {"D1.1 2*", "D1.1 3*"}},
        {"section letters in either case", "[pages]\r\nD1.1\t1\r\n[dOCUMENTS]\nD2.1\n", {}, {"D2.1*"}, {"D1.1 1*"}},
        {"another section's lines ignored", "[Folders]\r\nF1\r\n[X]\r\nF2.3\r\n[Documents]\r\nD1.1\r\n", {"F1*"},
            {"D1.1*"}, {}},
        {"lines that begin with neither letter nor digit", "[Folders]\r\n;F2.3\r\n!F2.2\r\n F2.1\r\n\r\nF1\r\n", {"F1*"}, {},
            {}},
        {"blanks and tabs before the page number", "[Pages]\r\nD1.1  \t 3\r\nD1.1\t\t2\r\n", {}, {},
            {"D1.1 3*", "D1.1 2*"}},
        {"records that do not exist passed over", "[Documents]\r\nD9.1\r\nD1.1\r\nD1.7\r\n[Pages]\r\nD1.1\t4\r\n", {},
            {"D1.1*"}, {}},
        {"ids read as their first 14 characters", "[Documents]\r\nABCDEFGHIJKLMNOPQ.1\r\n", {}, {"ABCDEFGHIJKLMN.1*"}, {}},
        {"no final line end", "[Folders]\r\nF2.3", {"F2.3*"}, {}, {}},
        {"a long line read in pieces", "[Folders]\r\n" + long_line, {"F1*", "F2.3*"}, {}, {}},
        {"numbers beyond 16 bits skip the line", "[Folders]\r\nF2.65539\r\nF2.3\r\n[Pages]\r\nD1.1\t65537\r\nD1.1\t-70000\r\nD1.1\t1\r\n",
            {"F2.3*"}, {}, {"D1.1 1*"}},
        {"a NUL ends the line where it stands", "[Folders]\r\nF2.3\0junk\r\n"s, {"F2.3*"}, {}, {}},
        {"no sections at all", "F1\r\nD1.1\r\n", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Retrieving appends, so without clearing each case would also show the elements of the
        // ones before.
        for (const std::int16_t list : {folders, documents, pages})
            ASSERT_EQ(api_send(KelGetServerKel(), SvrListClear, {list}), 0u);
        write_list("case.srl", c.text);
        // 1 means that the file was read, not that something was found: the case without sections
        // returns it as well.
        EXPECT_EQ(retrieve("case.srl"), 1);
        EXPECT_EQ(listed<IFolder>(folders), c.folders);
        EXPECT_EQ(listed<IDocument>(documents), c.documents);
        EXPECT_EQ(listed<IPage>(pages), c.pages);
    }
    EXPECT_THAT(ui.message_boxes(), IsEmpty());
}

// The same file as before, but looked up in CAB2: F1 is not there, and D1.1 is there without its
// pages. The lists opened under CAB1 stay in use, and the missing records cause neither an error
// nor a box.
TEST_F(SearchResultList, AnotherCabinetGetsOnlyTheRecordsItHolds)
{
    write_list(saved_list_file, read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    ASSERT_EQ(api_send(KelGetServerKel(), SvrCloseCab, {}), 0u);
    ASSERT_EQ(open_cabinet("CAB2"), 0u);
    ASSERT_EQ(retrieve(saved_list_file), 1);
    EXPECT_THAT(listed<IFolder>(folders), ElementsAre("F2.3*"));
    EXPECT_THAT(listed<IDocument>(documents), ElementsAre("D1.1*"));
    EXPECT_THAT(listed<IPage>(pages), IsEmpty());
}

TEST_F(SearchResultList, FilesThatCannotBeOpenedOrCreatedChangeNothing)
{
    // One element is there beforehand, so the test can tell an untouched list from one that was
    // emptied before the file was opened.
    add_element(folders, folder_element("F2", 2));
    ui.answer_message_box(win::IDOK);
    const std::string missing = list_file("missing.srl");
    ui.answer_file_dialog(missing);
    EXPECT_EQ(retrieve_search_result(owner, folders, documents, pages), 2);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Could not open " + missing);
    EXPECT_THAT(listed<IFolder>(folders), ElementsAre("F2.2*"));
    EXPECT_THAT(listed<IDocument>(documents), IsEmpty());

    const std::string locked = lists_folder() + "/locked";
    fs::create_directories(locked);
    write_file(locked + "/kept.srl", "earlier list");
    // Write permission is taken from the folder alone, and kept.srl itself stays as it was. A
    // plain write into an existing file needs no write permission on its folder, so the refusal
    // expected below means that saving has to make a new entry there.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    {
        FileModesBind binding;
        // Where file modes do not hold the process back, the save would succeed, so this part is
        // left out. The checks after the block still run.
        if (binding.binds()) {
            ui.answer_message_box(win::IDOK);
            EXPECT_EQ(save(locked + "/kept.srl"), 2);
            // The count includes the box from the failed retrieval above, so the new one is at
            // index 1.
            ASSERT_EQ(ui.message_boxes().size(), 2u);
            EXPECT_EQ(ui.message_boxes()[1].request.text, "Could not create " + locked + "/kept.srl");
        }
    }
    // Given back so that the folder and its file can be removed after the test.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(read_file(locked + "/kept.srl"), "earlier list");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

TEST_F(SearchResultList, ListThatCannotBeOpenedIsReportedOnceAndNoneStaysOpen)
{
    write_list(saved_list_file, read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    // The connection's list ids but two are taken: the third temporary list is refused.
    std::vector<std::int16_t> taken;
    // Together with the three lists of the fixture this makes 18 open ones. With two ids left,
    // retrieving gets two of its three temporary lists and fails on the third.
    for (int i = 0; i < 15; ++i)
        taken.push_back(open_list(LIST_FILES));
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(retrieve(saved_list_file), 2);
    EXPECT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_THAT(listed<IFolder>(folders), IsEmpty());
    std::vector<ErrorWord> opened;
    // Counts the free ids again after the failure. Two opens succeed and the third is refused with
    // 60, just as many as before, so the two temporary lists that did open were closed again.
    for (int i = 0; i < 3; ++i) {
        std::int16_t id = -1;
        opened.push_back(KelErrNo(api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &id, 0, -1, 0})));
    }
    EXPECT_THAT(opened, ElementsAre(0u, 0u, 60u));
}

TEST_F(SearchResultList, RefusedCopyIsReportedOnceAndEarlierCopiesStay)
{
    write_list(saved_list_file, read_file(fs::path(KELORA_FIXTURES) / saved_list_file));
    kelsvr::RequestScript refusal {{}, word(59), std::nullopt};
    // The first two copies are carried out and the third is refused with 59. The lists are copied
    // in the order folders, documents, pages, so it is the pages that are missing at the end;
    // nothing copied earlier is taken back.
    refusal.carried_out_first = 2;
    server->script(SvrListCopy, refusal);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(retrieve(saved_list_file), 2);
    EXPECT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_THAT(listed<IFolder>(folders), ElementsAre("F1*", "F2.3*"));
    EXPECT_THAT(listed<IDocument>(documents), ElementsAre("D1.1*"));
    EXPECT_THAT(listed<IPage>(pages), IsEmpty());
}

} // namespace
