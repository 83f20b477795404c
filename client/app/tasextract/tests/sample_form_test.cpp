// The extract-fields dialog's start-up: the sample form found in the user's first selected
// element, loaded with its data, and the grid's rows; every failure with its message and
// whether the dialog closes.
#include "client/app/tasextract/tests/extract_fixture.h"

#include "api/core/requests/trap_slot.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

namespace extract_test {
namespace {

const std::string further_sentences = " Only Data that uses this form will qualify for extraction."
                                      " Please define what you want to extract in the grid below by"
                                      " choosing a cell and then the field to go in the cell.";
// Shared by two rows of the failure table, the document without defined fields and the cancelled
// search. It carries the "Information: " caption because the table compares caption, colon and
// text as one string.
const std::string not_found = "Information: No forms with defined fields were found.\n"
                              "You may want to use Extract Pages instead or reselect the documents.";

class SampleForm : public ExtractTest {
protected:
    // GoogleTest calls just the most derived SetUp, so the base fixture's must be called here,
    // ahead of start_with_forms.
    void SetUp() override
    {
        ExtractTest::SetUp();
        start_with_forms();
    }

    // A document whose pages are a TIFF page and a COLD page of the form.
    doc_t document_of_form(const std::string& id, std::int32_t form)
    {
        // The TIFF page goes in ahead of the COLD page, so the dialog must pass over a page that
        // is not of the form before it finds its sample.
        const doc_t document = cabinet->add_document("statement", 0, id);
        cabinet->add_page_file(document, 'T', kelsvr::testing::tiff_page());
        cold_page(document, form, fixture("statements.txt"));
        return document;
    }
};

TEST_F(SampleForm, FirstColdPageOfTheFirstSelectedDocumentGivesTheForm)
{
    // Both documents carry a form, 7 and 8, and both are selected. Finding form 7 and a list named
    // after DOC1 shows that the order of the list decides and the search ends at the first hit.
    const doc_t first = document_of_form("DOC1", 7);
    const doc_t second = document_of_form("DOC2", 8);
    log_in();
    auto dialog = started(document_list({first, second}));
    EXPECT_THAT(box_texts(), IsEmpty());
    EXPECT_FALSE(dialog->close_requested);
    EXPECT_EQ(dialog->sample_form_id, 7);
    EXPECT_THAT(grid_labels(*dialog), ElementsAre("Sections", "Background", "Detail", "Detail.Lines"));
    // Column 1 reads A and column 26 reads Z, so the lettered columns are counted from 1 and not
    // from 0.
    EXPECT_EQ(dialog->field_grid.cell(0, 1).text, "A");
    EXPECT_EQ(dialog->field_grid.cell(0, 26).text, "Z");
    EXPECT_EQ(dialog->documents_selected, "2");
    EXPECT_EQ(dialog->message_area,
        "Form 7 was the first form found in the selected documents, and is showing in the display window."
            + further_sentences);
    EXPECT_THAT(shown.lists, ElementsAre("1 Extract Fields Form: DOC1"));
    EXPECT_EQ(dialog->form->page_type, 'A');
    // The sample page's data stays attached while the dialog lives; its copy goes with it.
    EXPECT_TRUE(dialog->data_is_temporary);
    // The copy has to be compared before the reset below, because destroying the dialog removes
    // it.
    EXPECT_EQ(read_file(dialog->data_path), fixture("statements.txt"));
    dialog.reset();
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(SampleForm, GridRowsComeFromTheFirstFormTypesGroups)
{
    struct Case {
        std::int32_t form;
        std::vector<std::string> labels;
    };
    // Form 8 yields just the two fixed rows, while form 6 adds a row for its "Orders" group.
    // Neither has the "Detail" rows that form 7 gives in the test above, so the rows must follow
    // the form that was found.
    const Case cases[] = {
        {8, {"Sections", "Background"}},
        {6, {"Sections", "Background", "Orders"}},
    };
    // Kept parallel to cases: documents[i] holds the form of cases[i], and the second loop relies
    // on that shared index.
    std::vector<doc_t> documents;
    for (const Case& c : cases)
        documents.push_back(document_of_form("FORM" + std::to_string(c.form), c.form));
    log_in();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(cases[i].form);
        // A fresh dialog for each form, destroyed at the end of the pass, so no rows can carry
        // over from one case to the next.
        auto dialog = started(document_list({documents[i]}));
        EXPECT_THAT(box_texts(), IsEmpty());
        EXPECT_EQ(dialog->sample_form_id, cases[i].form);
        EXPECT_EQ(grid_labels(*dialog), cases[i].labels);
    }
}

TEST_F(SampleForm, LocalFileIsShownThroughTheOwnersOwnMessage)
{
    log_in();
    const std::string path = dir.str("sample.txt");
    write_file(path, fixture("statements.txt"));
    // The form is laid out as omra/coldform/<form_group>/<form_name>, here "stmt" and
    // "statement.frm", matching the two fields set on the IFile below.
    fs::create_directories(dir.path() / "omra" / "coldform" / "stmt");
    write_file(dir.path() / "omra" / "coldform" / "stmt" / "statement.frm", fixture("statement.frm"));
    // SvrListOpen writes the new list's number here. The ASSERT ends the test if the open is
    // refused, so -1 is not handed on as a list.
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &list, 0, -1, 0}), 0u);
    IFile file;
    // The sample is looked for among selected elements, so the file must be marked before it is
    // added to the list.
    file.selected = 1;
    file.page_type = 'C';
    file.path = path;
    file.form_group = "stmt";
    file.form_name = "statement.frm";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &file}), 0u);

    auto dialog = started(list);
    EXPECT_THAT(box_texts(), IsEmpty());
    // For a local file the dialog sends its owner one message carrying the path, where the
    // document test above expects a list in shown.lists instead.
    EXPECT_THAT(owner_record().messages, ElementsAre(WM_TASEXTRACT_SHOW_FILES));
    EXPECT_THAT(owner_record().listed_files, ElementsAre(path));
    EXPECT_EQ(dialog->message_area,
        "Form 'statement.frm' was the first form found in the selected documents, and is showing in the display window."
            + further_sentences);
    // A form found by group and file name has no number, so the id stays 0 and the message quotes
    // the file name instead of saying "Form 7".
    EXPECT_EQ(dialog->sample_form_id, 0);
    // The dialog works on the user's own file here, not on a temporary copy, which is why the file
    // has to survive the reset at the end.
    EXPECT_EQ(dialog->data_path, path);
    EXPECT_THAT(grid_labels(*dialog), ElementsAre("Sections", "Background", "Detail", "Detail.Lines"));
    dialog.reset();
    EXPECT_EQ(read_file(path), fixture("statements.txt")) << "a local sample file is not removed";
}

// Runs each failure through the same steps: make the list, script the server, start the dialog,
// put the scripts back, then check the one message box, the close request and the empty grid. A
// new row needs its list, its script, the start of the expected box and whether the dialog closes.
TEST_F(SampleForm, EveryFailureIsReportedAndClosesOrLeavesTheGridEmpty)
{
    const doc_t statement = document_of_form("DOC1", 7);
    const doc_t bare = document_of_form("BARE", 5);
    const doc_t unknown = document_of_form("UNKNOWN", 99);
    log_in();
    const auto no_script = [](kelsvr::KelServer&) {};
    const auto refuse = [](int request, int carried_out_first) {
        // Captured by value, because refuse has returned and its parameters are gone by the time
        // the loop runs the script.
        return [request, carried_out_first](kelsvr::KelServer& server) {
            kelsvr::RequestScript refusal {{}, word(261), std::nullopt};
            refusal.carried_out_first = carried_out_first;
            server.script(request, refusal);
        };
    };
    struct Case {
        const char* what;
        // A function rather than a list number, so that each list is opened when its case comes up
        // and before that case's refusal is scripted.
        std::function<std::int16_t()> list;
        std::function<void(kelsvr::KelServer&)> script;
        bool cancel;
        std::string box; // caption ": " text, or the beginning of it
        bool closes;
    };
    // The first six rows find no usable form and close the dialog. In the last two the form is
    // known but loading it is refused, so the dialog stays open with an empty grid. A box that
    // begins with ": " has an empty caption, and "Error: " alone pins the caption and leaves the
    // text open.
    const Case cases[] = {
        {"nothing selected",
            [&] {
                const std::int16_t list = document_list({statement});
                api_send(KelGetServerKel(), SvrListDeselectAll, {list});
                return list;
            },
            no_script, false,
            "Information: No documents or pages were selected.\nPlease select either a set of documents or pages.", true},
        {"a folder list", [&] { return open_folder_list(); }, no_script, false, ": List type not supported!", true},
        {"selected count refused", [&] { return document_list({statement}); }, refuse(SvrListSelectedCount, 0), false,
            "Warning: No documents selected.", true},
        {"no form with fields", [&] { return document_list({bare}); }, no_script, false, not_found, true},
        {"search cancelled", [&] { return document_list({statement}); }, no_script, true, not_found, true},
        {"form not in the catalogue", [&] { return document_list({unknown}); }, no_script, false, "Error: ", true},
        {"sample page file refused", [&] { return document_list({statement}); }, refuse(SvrGetPageFile, 1), false,
            "Error: ", false},
        {"form location refused", [&] { return document_list({statement}); }, refuse(SvrLocalizeForm, 1), false,
            "Error: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The boxes pile up over the whole table, so each case is measured against the count
        // before it and must add exactly one.
        const std::size_t before = ui.message_boxes().size();
        const std::int16_t list = c.list();
        c.script(*server);
        if (c.cancel) {
            cancel_polling_reset();
            // The trap answers each call with word(252), which ends the search. The user then sees
            // the same text as when no form with fields exists.
            KelInitTrap([](ErrorWord, std::string&) -> ErrorWord { return word(252); });
        }
        // Queued before the dialog starts, since the box comes up inside started(). One answer per
        // case and one box per case leave none over, which the check after the loop confirms.
        ui.answer_message_box(win::IDOK);
        auto dialog = started(list);
        // The trap and the scripts outlast a case, so both are cleared before the checks, or the
        // next row would meet this row's failure. A row that refuses some other request needs that
        // request added to the list below.
        KelInitTrap(nullptr);
        for (const int request : {SvrListSelectedCount, SvrGetPageFile, SvrLocalizeForm})
            server->script(request, {});
        ASSERT_EQ(ui.message_boxes().size(), before + 1);
        const auto& box = ui.message_boxes().back().request;
        EXPECT_THAT(box.caption + ": " + box.text, StartsWith(c.box));
        EXPECT_EQ(dialog->close_requested, c.closes);
        EXPECT_EQ(dialog->field_grid.row_count(), 0);
        // Each failure must also have switched the wait cursor off again.
        EXPECT_FALSE(TasIsTimeoutCursorOn());
        dialog.reset();
        EXPECT_THAT(temporary_files(), IsEmpty());
    }
    EXPECT_EQ(ui.steps_left(), 0u);
}

} // namespace
} // namespace extract_test
