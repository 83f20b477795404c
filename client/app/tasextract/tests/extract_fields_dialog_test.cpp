// The extract-fields dialog driven as the user drives it, against the main-server stand-in:
// the grid and the Field box, Extract and Preview Sample, saved schemes, Browse, resizing,
// the end of the dialog and its picture.
#include "client/app/tasextract/tests/extract_fixture.h"

#include "client/app/tasextract/extract_fields_ids.h"
#include "client/lib/taswcf/schemes.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/qt/qt_view.h"
#include "testing/file_modes.h"

#include <QImage>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::StartsWith;

namespace extract_test {
namespace {

using namespace win;
using namespace std::string_literals;

// Row 0 of the grid holds the column letters, so the data groups start at row 1. These numbers fit
// form 7; the invoice form has no row 3, and on the form of the summary document row 2 is
// "Orders".
constexpr int background = 1, detail = 2, lines = 3;

// The tests queue steps with ui.then and then call TasExtractFields, which runs them in order and
// returns when the dialog ends. Steps may therefore capture locals of the test by reference, and
// what only exists while the dialog is open has to be checked or copied inside a step.
class ExtractFieldsDialog : public ExtractTest {
protected:
    // CAB1: DOC1 (a TIFF page, then the statements of form 7), DOC2 (a statement of form 7),
    // INV1 (an invoice of form 9), SUM1 (a statement and a summary page of form 6).
    void SetUp() override
    {
        ExtractTest::SetUp();
        start_with_forms();
        doc1 = cabinet->add_document("statement", 0, "DOC1");
        cabinet->add_page_file(doc1, 'T', kelsvr::testing::tiff_page());
        cold_page(doc1, 7, fixture("statements.txt"));
        doc2 = cabinet->add_document("statement", 0, "DOC2");
        cold_page(doc2, 7, fixture("statement2.txt"), other_words);
        invoice = cabinet->add_document("invoice", 0, "INV1");
        cold_page(invoice, 9, fixture("invoice.txt"));
        summary = cabinet->add_document("summary", 0, "SUM1");
        cold_page(summary, 6, fixture("twotypes.txt"));
        log_in();
    }

    // Looked up on each call, because several tests open the dialog more than once and a handle
    // kept from an earlier run would be stale.
    HWND dialog() const { return ui.dialog(IDD_EXTRACT_FIELDS); }
    // The dialog's object is reached through the pointer kept in its window data, so this may be
    // used only in a step, while the dialog is open.
    CExtractFieldsDlg& state() const { return *from_lparam<CExtractFieldsDlg>(GetWindowLongPtr(dialog(), DWLP_USER)); }
    HWND grid() const { return ui.item(dialog(), IDC_XF_GRID); }

    // A cell clicked and an entry of the Field box chosen for it.
    void choose(int row, int column, const std::string& entry)
    {
        // The click comes first because the Field box is refilled for the row of the focused cell;
        // the entry must be one that this row offers. Pumping between the two lets the refill
        // happen before the pick.
        ui.click_cell(dialog(), IDC_XF_GRID, row, column);
        ui.pump();
        ui.pick(dialog(), IDC_XF_FIELD, entry);
        ui.pump();
    }

    std::vector<std::string> row_labels() const
    {
        // Row 0 is included, so the first label is the corner text "Sections" and the result has
        // one entry more than the form has group rows.
        std::vector<std::string> labels;
        for (int row = 0; row < Grid_GetRowCount(grid()); ++row)
            labels.push_back(Grid_GetText(grid(), row, 0));
        return labels;
    }

    // The texts of a row's data cells that are not empty, as "<column letter>=<text>".
    std::vector<std::string> row_cells(int row) const
    {
        std::vector<std::string> cells;
        // Column 0 holds the group name, so the letters start at column 1: column 3 gives 'A' + 3
        // - 1 = 'C'. The text is what the cell shows, the field part only, so "Detail.Order" in
        // column 2 reads "B=Order".
        for (int column = 1; column <= 26; ++column)
            if (const std::string text = Grid_GetText(grid(), row, column); !text.empty())
                cells.push_back(std::string(1, static_cast<char>('A' + column - 1)) + "=" + text);
        return cells;
    }

    void close_with_cancel()
    {
        // Queued as the last step, just before the call of TasExtractFields, which then returns
        // IDCANCEL.
        ui.then([&] { ui.click(dialog(), IDCANCEL); });
    }

    std::string scheme_file(int number) const
    {
        // The number is padded to four digits, so 1 gives "xfld0001". The numbers follow the order
        // in which a test saves its schemes, starting at 1.
        char name[16];
        std::snprintf(name, sizeof name, "xfld%04d", number);
        return read_file(dir.path() / "omra" / "schemes" / name);
    }

    static void store_scheme(const std::string& name, const std::string& body)
    {
        // The body starts at the output file name, without the two leading bytes that a saved file
        // shows. A failed assertion here leaves only this helper, not the test that called it.
        std::unique_ptr<SchemeFile> scheme = TasOpenScheme("xfld", name.c_str(), "wb", 1);
        ASSERT_TRUE(scheme);
        scheme->write(body.data(), body.size());
        TasCloseScheme(scheme);
    }

    doc_t doc1, doc2, invoice, summary;
};

TEST_F(ExtractFieldsDialog, OpensWithTheSampleFormsGroupsAsRowsAndTheColumnsAToZ)
{
    // Both are filled in while the dialog is open, since state() cannot be used once it has ended,
    // and are checked after the call returns.
    std::int16_t work_list = -1;
    std::string sample_data;
    ui.then([&] {
        const HWND shown = dialog();
        EXPECT_EQ(GetWindowText(shown), "Extract Fields from Form Data");
        EXPECT_EQ(GetClassName(grid()), "MFCGridCtrl");
        EXPECT_THAT(row_labels(), ElementsAre("Sections", "Background", "Detail", "Detail.Lines"));
        // One column of group names and 26 for the letters A to Z.
        EXPECT_EQ(Grid_GetColumnCount(grid()), 27);
        EXPECT_EQ(Grid_GetFixedRows(grid()), 1);
        EXPECT_EQ(Grid_GetFixedColumns(grid()), 1);
        std::vector<std::string> headers;
        for (int column = 1; column < 27; ++column) {
            headers.push_back(Grid_GetText(grid(), 0, column));
            EXPECT_EQ(Grid_GetFormat(grid(), 0, column), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        EXPECT_EQ(headers.front(), "A");
        EXPECT_EQ(headers.back(), "Z");
        EXPECT_EQ(Grid_GetFocusRow(grid()), 1);
        EXPECT_EQ(Grid_GetFocusColumn(grid()), 1);
        for (int row = 1; row < 4; ++row)
            EXPECT_THAT(row_cells(row), IsEmpty());
        // The focus starts on the Background row, which has no fields of its own here, so only the
        // empty entry and the form's top-level fields are offered.
        EXPECT_THAT(ui.items(shown, IDC_XF_FIELD), ElementsAre("", "Account", "Customer", "Title"));
        EXPECT_EQ(ui.selection(shown, IDC_XF_FIELD), 0);
        EXPECT_TRUE(ui.checked(shown, IDC_XF_CSV));
        EXPECT_FALSE(ui.checked(shown, IDC_XF_FIXED));
        EXPECT_FALSE(ui.checked(shown, IDC_XF_SHOW_RESULT));
        EXPECT_EQ(ui.text(shown, IDC_XF_COUNT), "2");
        EXPECT_THAT(ui.text(shown, IDC_XF_MESSAGE), StartsWith("Form 7 was the first form found"));
        EXPECT_THAT(ui.items(shown, IDC_XF_SCHEME), ElementsAre(""));
        EXPECT_FALSE(ui.enabled(shown, IDC_XF_DELETE));
        // Extract is disabled because no output file name has been entered yet; the later steps
        // enter one and take it away again.
        EXPECT_FALSE(ui.enabled(shown, IDOK));
        // The accessors read and set the dialog's own controls.
        EXPECT_TRUE(state().IsDocumentList());
        EXPECT_FALSE(state().IsFileList());
        // The two formats exclude each other: choosing fixed length makes IsCSV false, and SetCSV
        // brings the first choice back before the test goes on.
        state().SetFixedLength(true);
        state().SetShowResult(true);
        EXPECT_TRUE(ui.checked(shown, IDC_XF_FIXED));
        EXPECT_TRUE(ui.checked(shown, IDC_XF_SHOW_RESULT));
        EXPECT_FALSE(state().IsCSV());
        state().SetCSV(true);
        state().SetShowResult(false);
        EXPECT_TRUE(ui.checked(shown, IDC_XF_CSV));
        // The user's list id is put back after the check, so that the dialog goes on with the list
        // it was opened for.
        const std::int16_t users_list = state().list_id;
        std::int16_t files = -1;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &files, 0, -1, 0}), 0u);
        state().SetListId(files);
        EXPECT_TRUE(state().IsFileList()) << "the kind is read again";
        state().SetListId(users_list);
        EXPECT_TRUE(state().IsDocumentList());
        // The name is typed at the end of the step, and its effect on Extract is looked at in the
        // next one, once the dialog has handled the change.
        ui.type(shown, IDC_XF_FILE_NAME, "out.csv");
        work_list = state().work_list_id;
        sample_data = state().data_path;
    });
    ui.then([&] {
        EXPECT_TRUE(ui.enabled(dialog(), IDOK));
        EXPECT_EQ(state().GetFileName(), "out.csv");
        ui.type(dialog(), IDC_XF_FILE_NAME, "");
        ui.key(VK_BACK);
    });
    ui.then([&] {
        EXPECT_FALSE(ui.enabled(dialog(), IDOK)) << "no name, no Extract";
        // Enter reaches the disabled Extract: the dialog stays.
        ui.key(VK_RETURN);
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1, doc2})), IDCANCEL);
    EXPECT_THAT(box_texts(), IsEmpty());
    EXPECT_EQ(ui.steps_left(), 0u);
    // The work list is closed on the server and the sample's copy is gone.
    std::int32_t type = 0;
    // A nonzero result is the server's refusal: the id that was valid during the dialog no longer
    // names an open list.
    EXPECT_NE(api_send(KelGetServerKel(), SvrListGetType, {work_list, &type}), 0u);
    // Without this check an empty path would let the next one pass, because no file exists under
    // an empty name.
    EXPECT_FALSE(sample_data.empty());
    EXPECT_FALSE(fs::exists(sample_data));
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(ExtractFieldsDialog, FieldBoxOffersTheRowsGroupThenItsAncestorsThenTheTopLevelFields)
{
    ui.then([&] {
        const HWND shown = dialog();
        struct Case {
            int row;
            std::vector<std::string> entries;
        };
        // The row decides the order: Detail.Lines offers its own three fields, then Order of its
        // parent Detail, then the three top-level ones. Detail does not offer the fields of
        // Detail.Lines, so the search goes up the groups and never down.
        const Case cases[] = {
            {lines,
                {"", "Detail.Lines.Amount", "Detail.Lines.Item", "Detail.Lines.Qty", "Detail.Order", "Account",
                    "Customer", "Title"}},
            {detail, {"", "Detail.Order", "Account", "Customer", "Title"}},
            {background, {"", "Account", "Customer", "Title"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.row);
            ui.click_cell(shown, IDC_XF_GRID, c.row, 2);
            ui.pump();
            EXPECT_THAT(ui.items(shown, IDC_XF_FIELD), ElementsAreArray(c.entries));
        }
        // A chosen entry: the field part shown, the reference kept, the column widened.
        const int narrow = Grid_GetColumnWidth(grid(), 4);
        choose(lines, 4, "Detail.Lines.Amount");
        // One choice is seen in three places: the cell's text is the last part of the reference,
        // while the cell's data and the dialog's own field_grid keep the full reference, which is
        // what a scheme stores.
        EXPECT_EQ(Grid_GetText(grid(), lines, 4), "Amount");
        EXPECT_EQ(Grid_GetData(grid(), lines, 4), "Detail.Lines.Amount");
        EXPECT_EQ(state().field_grid.cell(lines, 4).reference, "Detail.Lines.Amount");
        EXPECT_GT(Grid_GetColumnWidth(grid(), 4), narrow);
        // Back on the cell the box selects its reference; a header click changes nothing.
        ui.click_cell(shown, IDC_XF_GRID, detail, 1);
        ui.pump();
        ui.click_cell(shown, IDC_XF_GRID, lines, 4);
        ui.pump();
        // Row 0 and column 0 are the fixed cells. After both clicks the focus must still be on row
        // 3, column 4, with the box showing that cell's reference.
        ui.click_cell(shown, IDC_XF_GRID, 0, 2);
        ui.click_cell(shown, IDC_XF_GRID, detail, 0);
        ui.pump();
        EXPECT_EQ(Grid_GetFocusRow(grid()), lines);
        EXPECT_EQ(Grid_GetFocusColumn(grid()), 4);
        EXPECT_EQ(ComboBox_GetLBText(ui.item(shown, IDC_XF_FIELD), ui.selection(shown, IDC_XF_FIELD)),
            "Detail.Lines.Amount");
        // The empty entry empties the cell.
        ui.pick(shown, IDC_XF_FIELD, 0);
        ui.pump();
        EXPECT_EQ(Grid_GetText(grid(), lines, 4), "");
        EXPECT_EQ(state().field_grid.cell(lines, 4).reference, "");
        choose(background, 3, "Customer");
        EXPECT_THAT(row_cells(background), ElementsAre("C=Customer"));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
}

// Background gets columns A and C with B left empty, and the Lines row mixes its parent's Order
// with its own fields, so the expected file covers both a gap and an inherited value.
TEST_F(ExtractFieldsDialog, ExtractWritesTheChosenFieldsAndPreviewShowsTheSample)
{
    const std::string output = dir.str("fields.csv");
    ui.then([&] {
        choose(background, 1, "Account");
        choose(background, 3, "Customer");
        const char* references[] = {"Detail.Order", "Detail.Lines.Item", "Detail.Lines.Qty", "Detail.Lines.Amount"};
        for (int column = 1; column <= 4; ++column)
            choose(lines, column, references[column - 1]);
        ui.type(dialog(), IDC_XF_FILE_NAME, output);
    });
    // The answer is queued before the click because the message box comes up while the click is
    // being handled. The same order is kept wherever a step expects a box.
    ui.then([&] {
        ui.answer_message_box(IDOK);
        ui.click(dialog(), IDOK);
    });
    ui.then([&] {
        EXPECT_EQ(read_file(output), fixture("doc1.csv"));
        EXPECT_THAT(box_texts(), ElementsAre("Information: 1 document extracted."));
        // Here "shown" is the fixture's record of displayed files, not the local window handle
        // that other tests give the same name. It is empty because Show Result was left unchecked.
        EXPECT_THAT(shown.files, IsEmpty());
        ui.click(dialog(), IDC_XF_PREVIEW);
    });
    ui.then([&] {
        ASSERT_EQ(shown.files.size(), 1u);
        // The preview goes to a file of its own in the temporary folder, so the output file the
        // user named is not its target.
        EXPECT_THAT(shown.files[0], StartsWith("A " + dir.str("tmp") + "/~pr"));
        EXPECT_THAT(shown.files[0], testing::EndsWith(" Extracted Form Fields"));
        EXPECT_EQ(box_texts().size(), 1u) << "a preview reports no count";
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
}

// Three runs of the dialog share one scheme: the first saves it on form 7, the second loads it
// there, the third loads it on form 9 and deletes it. The recorded message boxes add up over all
// three, so later checks count from the earlier ones.
TEST_F(ExtractFieldsDialog, SchemesAreSavedLoadedOnThisOrAnotherFormAndDeleted)
{
    const std::string output = dir.str("inv.txt");
    ui.then([&] {
        choose(background, 1, "Account");
        choose(background, 3, "Customer");
        choose(detail, 2, "Detail.Order");
        choose(lines, 4, "Detail.Lines.Amount");
        ui.click(dialog(), IDC_XF_FIXED);
        ui.click(dialog(), IDC_XF_SHOW_RESULT);
        ui.type(dialog(), IDC_XF_FILE_NAME, output);
        ui.click(dialog(), IDC_XF_SAVE_AS);
    });
    // An empty name is refused and asked again; then "inv".
    ui.then([&] {
        // Enter on the empty name brings up the error box, which this answer closes. The name
        // dialog is then asked again, and the next step finds it open.
        ui.answer_message_box(IDOK);
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "");
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "inv");
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        // The refused name is the only message; the successful save reports nothing.
        EXPECT_THAT(box_texts(), ElementsAre("Error: You must enter a name\nto save this scheme."));
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre("", "inv"));
        EXPECT_EQ(ui.text(dialog(), IDC_XF_SCHEME), "inv");
        EXPECT_TRUE(ui.enabled(dialog(), IDC_XF_DELETE));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    // After two leading bytes come the output name, 0 because CSV is off, and 1 because Show
    // Result is on. Then each group with filled cells has one line of column and reference pairs.
    // The length is passed for the leading bytes since the second is zero and would end a plain C
    // string.
    EXPECT_EQ(scheme_file(1),
        std::string("\x01\x00", 2) + output
            + "\n0\n1\nBackground,1,Account,3,Customer\nDetail,2,Detail.Order\nDetail.Lines,4,Detail.Lines.Amount\n");

    // A new dialog on the same form: everything back.
    ui.then([&] {
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre("", "inv"));
        ui.pick(dialog(), IDC_XF_SCHEME, "inv");
    });
    ui.then([&] {
        EXPECT_THAT(row_cells(background), ElementsAre("A=Account", "C=Customer"));
        EXPECT_THAT(row_cells(detail), ElementsAre("B=Order"));
        EXPECT_THAT(row_cells(lines), ElementsAre("D=Amount"));
        EXPECT_EQ(Grid_GetData(grid(), lines, 4), "Detail.Lines.Amount");
        EXPECT_TRUE(ui.checked(dialog(), IDC_XF_FIXED));
        EXPECT_FALSE(ui.checked(dialog(), IDC_XF_CSV));
        EXPECT_TRUE(ui.checked(dialog(), IDC_XF_SHOW_RESULT));
        EXPECT_EQ(ui.text(dialog(), IDC_XF_FILE_NAME), output);
        EXPECT_TRUE(ui.enabled(dialog(), IDOK));
        EXPECT_TRUE(ui.enabled(dialog(), IDC_XF_DELETE));
        // The empty entry keeps the grid and disables Delete.
        ui.pick(dialog(), IDC_XF_SCHEME, 0);
    });
    ui.then([&] {
        EXPECT_THAT(row_cells(background), ElementsAre("A=Account", "C=Customer"));
        EXPECT_FALSE(ui.enabled(dialog(), IDC_XF_DELETE));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    // Still the one box of the first run, so loading a scheme that fits the form gives no message.
    EXPECT_EQ(box_texts().size(), 1u);

    // On the invoice form: a warning for each group and field it lacks, the rest loaded.
    ui.then([&] {
        // Three answers for three warnings: two for the missing fields of Background and one for
        // the missing group Detail.Lines. A missing group warns once, and its field Amount is not
        // reported separately.
        for (int i = 0; i < 3; ++i)
            ui.answer_message_box(IDOK);
        ui.pick(dialog(), IDC_XF_SCHEME, "inv");
    });
    ui.then([&] {
        // The first text is the empty-name error of the first run and is skipped.
        const std::vector<std::string> texts = box_texts();
        EXPECT_THAT(std::vector<std::string>(texts.begin() + 1, texts.end()),
            ElementsAre("Warning: The stored data field 'Account' in data group 'Background' doesn't exist or isn't "
                        "visible anymore.",
                "Warning: The stored data field 'Customer' in data group 'Background' doesn't exist or isn't "
                "visible anymore.",
                "Warning: The stored data group 'Detail.Lines' doesn't exist (anymore)."));
        EXPECT_EQ(ui.message_boxes().back().request.type, MB_OK | MB_ICONEXCLAMATION);
        EXPECT_THAT(row_labels(), ElementsAre("Sections", "Background", "Detail"));
        EXPECT_THAT(row_cells(background), IsEmpty());
        // Detail exists on both forms, so its cell is loaded although the lines before and after
        // it in the scheme gave warnings.
        EXPECT_THAT(row_cells(detail), ElementsAre("B=Order"));
        EXPECT_EQ(ui.text(dialog(), IDC_XF_FILE_NAME), output);
        // Delete asks first: Cancel keeps the scheme, OK removes it.
        ui.answer_message_box(IDCANCEL);
        ui.click(dialog(), IDC_XF_DELETE);
    });
    ui.then([&] {
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre("", "inv"));
        EXPECT_TRUE(ui.enabled(dialog(), IDC_XF_DELETE));
        // Two answers for one click: the first confirms the deletion, the second closes the
        // "Scheme deleted." message.
        ui.answer_message_box(IDOK);
        ui.answer_message_box(IDOK);
        ui.click(dialog(), IDC_XF_DELETE);
    });
    ui.then([&] {
        const auto texts = box_texts();
        // The last three boxes are the question that was cancelled, the same question accepted,
        // and the report of the deletion.
        EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
            ElementsAre("Confirmation: Are you sure you want to remove the\n\"inv\" scheme?",
                "Confirmation: Are you sure you want to remove the\n\"inv\" scheme?",
                "Information: Scheme deleted."));
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre(""));
        EXPECT_FALSE(ui.enabled(dialog(), IDC_XF_DELETE));
        EXPECT_THAT(row_cells(detail), ElementsAre("B=Order")) << "the grid keeps its cells";
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({invoice})), IDCANCEL);
    EXPECT_FALSE(fs::exists(dir.path() / "omra" / "schemes" / "xfld0001"));
}

TEST_F(ExtractFieldsDialog, SchemeLinesThatTheFormCannotHoldWarnAndThePairsAroundThemLoad)
{
    // Longer than the 255 characters that loading keeps of a token, so the warning must quote
    // exactly 255 of them.
    const std::string cut_reference(300, 'x');
    struct Case {
        const char* name;
        std::string body;
        // Compared with the bare text of the box, without the "Warning: " that box_texts puts in
        // front.
        std::vector<std::string> warnings;
        std::vector<std::string> detail_cells;
        std::vector<std::string> lines_cells;
        // Background is the last member although it is the first row of the grid; mind the order
        // when adding a case.
        std::vector<std::string> background_cells;
    };
    // A bad column ends its line: after 27 the pair for column 2 is not loaded. An unknown field
    // loses only its own pair: Detail still gets B=Order. Text that is no number counts as column
    // 0 and is refused. Runs of commas count as one separator. The 20000 commas split one line
    // into two reads, so the second starts with "2", which is taken for a group name.
    const Case cases[] = {
        {"top-level field in C", "f\n1\n0\nBackground,3,Title\n", {}, {}, {}, {"C=Title"}},
        {"column 27", "f\n1\n0\nDetail.Lines,1,Detail.Order,27,Detail.Lines.Item,2,Detail.Lines.Qty\n",
            {"Invalid column index (27) for data group 'Detail.Lines'."}, {}, {"A=Order"}, {}},
        {"column without a field", "f\n1\n0\nDetail,1,Detail.Order,2\n",
            {"Invalid file format.\nNo data field specified for data group 'Detail' and column 2."}, {"A=Order"}, {},
            {}},
        {"column that is no number", "f\n1\n0\nDetail,abc,Detail.Order\n",
            {"Invalid column index (0) for data group 'Detail'."}, {}, {}, {}},
        {"group without a row", "f\n1\n0\nNotes,1,Notes.Note\n", {}, {}, {}, {}},
        {"unknown group, field of another group",
            "f\n1\n0\nGhost,1,Title\nDetail,1,Detail.Lines.Item,2,Detail.Order\n",
            {"The stored data group 'Ghost' doesn't exist (anymore).",
                "The stored data field 'Detail.Lines.Item' in data group 'Detail' doesn't exist or isn't visible "
                "anymore."},
            {"B=Order"}, {}, {}},
        {"empty tokens", "f\n1\n0\n,,Detail,,3,,Detail.Order,,\n", {}, {"C=Order"}, {}, {}},
        {"long reference cut at 255", "f\n1\n0\nDetail,1," + cut_reference + "\n",
            {"The stored data field '" + std::string(255, 'x')
                + "' in data group 'Detail' doesn't exist or isn't visible anymore."},
            {}, {}, {}},
        {"line read in pieces", "f\n1\n0\nDetail,1,Detail.Order" + std::string(20000, ',') + "2,Detail.Order\n",
            {"The stored data group '2' doesn't exist (anymore)."}, {"A=Order"}, {}, {}},
        {"only a file name", "named.txt\n", {}, {}, {}, {}},
    };
    // Stored before the dialog opens, so that its scheme box lists them all.
    for (const Case& c : cases)
        store_scheme(c.name, c.body);
    ui.then([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The boxes of earlier cases stay in the record, so each case looks only at those
            // added after this count.
            const std::size_t before = ui.message_boxes().size();
            for (std::size_t i = 0; i < c.warnings.size(); ++i)
                ui.answer_message_box(IDOK);
            ui.pick(dialog(), IDC_XF_SCHEME, c.name);
            ui.pump();
            std::vector<std::string> warnings;
            for (std::size_t i = before; i < ui.message_boxes().size(); ++i)
                warnings.push_back(ui.message_boxes()[i].request.text);
            EXPECT_EQ(warnings, c.warnings);
            // The cells of the case before are still in the grid when a scheme is picked.
            // Expecting exactly these cells, or none, also shows that loading clears what was
            // there.
            EXPECT_EQ(row_cells(detail), c.detail_cells);
            EXPECT_EQ(row_cells(lines), c.lines_cells);
            EXPECT_EQ(row_cells(background), c.background_cells);
        }
        // A body without its format lines: the name is taken, the format stays as it was.
        EXPECT_EQ(ui.text(dialog(), IDC_XF_FILE_NAME), "named.txt");
        EXPECT_TRUE(ui.checked(dialog(), IDC_XF_CSV));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
}

TEST_F(ExtractFieldsDialog, SchemesThatCannotBeOpenedWrittenOrDeletedAreReported)
{
    // The last part takes away write permission from the schemes folder, which has no effect where
    // the user may write regardless of file modes; the test is skipped there.
    FileModesBind binding;
    if (!binding.binds())
        GTEST_SKIP() << "file modes cannot bind root here";
    const fs::path schemes = dir.path() / "omra" / "schemes";
    // The first scheme stored gets number 1, so the file removed below is the data of "gone",
    // while its name stays in the index and in the scheme box.
    store_scheme("gone", "f\n1\n0\n");
    store_scheme("kept", "kept.csv\n1\n0\nBackground,1,Account\n");
    fs::remove(schemes / "xfld0001");
    ui.then([&] {
        // A scheme whose data file has gone: the message, Delete as it was.
        ui.pick(dialog(), IDC_XF_SCHEME, "kept");
        ui.pump();
        EXPECT_THAT(row_cells(background), ElementsAre("A=Account"));
        ui.answer_message_box(IDOK);
        ui.pick(dialog(), IDC_XF_SCHEME, "gone");
        ui.pump();
        EXPECT_THAT(box_texts(), ElementsAre("Error: Could not open scheme."));
        EXPECT_TRUE(ui.enabled(dialog(), IDC_XF_DELETE));
        EXPECT_THAT(row_cells(background), ElementsAre("A=Account")) << "the grid as it was";
        // A scheme the index no longer names cannot be deleted.
        fs::remove(schemes / "xfld_idx");
        // One answer for the confirmation and one for the error that follows it.
        ui.answer_message_box(IDOK);
        ui.answer_message_box(IDOK);
        ui.click(dialog(), IDC_XF_DELETE);
        ui.pump();
        EXPECT_EQ(box_texts().back(), "Error: Error deleting scheme");
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre("", "gone", "kept"));
        // A folder that cannot be written: the scheme is not saved.
        fs::permissions(schemes, fs::perms::owner_read | fs::perms::owner_exec);
        ui.click(dialog(), IDC_XF_SAVE_AS);
    });
    ui.then([&] {
        // Queued for the "Could not save scheme." box, which comes up once the name has been
        // entered.
        ui.answer_message_box(IDOK);
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "new");
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        EXPECT_EQ(box_texts().back(), "Error: Could not save scheme.");
        EXPECT_THAT(ui.items(dialog(), IDC_XF_SCHEME), ElementsAre("", "gone", "kept"));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    // Write permission on the folder is needed to remove the files in it, so it is given back once
    // the dialog has ended.
    fs::permissions(schemes, fs::perms::owner_all);
}

// Three saves must give the same bytes: from the edited grid, from that grid once more, and from
// the grid after the first scheme has been loaded back.
TEST_F(ExtractFieldsDialog, SavedSchemesReadBackAsWrittenAndHoldNoReferenceTheFormatCannotHold)
{
    ui.then([&] {
        choose(lines, 2, "Detail.Lines.Item");
        // A reference with a comma (a field so named) is left out; the other cells stay.
        state().field_grid.set_field(lines, 5, "Detail.Lines.Net,Total");
        // At 256 characters it is one longer than loading keeps, so it is left out as well. It is
        // the only cell of Background, so the saved file has no line for that group at all.
        state().field_grid.set_field(background, 7, std::string(256, 'y'));
        // A comma is allowed in the file name because the name has a line to itself and is not
        // split into tokens.
        ui.type(dialog(), IDC_XF_FILE_NAME, "a,b.csv");
        ui.click(dialog(), IDC_XF_SAVE_AS);
    });
    ui.then([&] {
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "first");
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        ui.click(dialog(), IDC_XF_SAVE_AS);
    });
    ui.then([&] {
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "again");
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        ui.pick(dialog(), IDC_XF_SCHEME, "first");
        ui.pump();
        ui.click(dialog(), IDC_XF_SAVE_AS);
    });
    ui.then([&] {
        ui.type(ui.dialog("DIALOG_ASK"), IDC_ASK_ANSWER, "reloaded");
        ui.key(VK_RETURN);
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    const std::string written = std::string("\x01\x00", 2) + "a,b.csv\n1\n0\nDetail.Lines,2,Detail.Lines.Item\n";
    EXPECT_EQ(scheme_file(1), written);
    EXPECT_EQ(scheme_file(2), written);
    EXPECT_EQ(scheme_file(3), written) << "loaded and saved again";
    // References are left out on saving without any message.
    EXPECT_THAT(box_texts(), IsEmpty());
}

TEST_F(ExtractFieldsDialog, AfterAnExtractionOverPagesOfAnotherFormTypeTheBoxesStillFollowTheGrid)
{
    // A form of two types: the grid has the first's groups; the data's second page is of the
    // second type.
    const std::string output = dir.str("orders.csv");
    // Row 2 is "Orders" on this form, so the row is given as a number here and not by the names
    // used for form 7.
    ui.then([&] {
        EXPECT_THAT(row_labels(), ElementsAre("Sections", "Background", "Orders"));
        choose(2, 1, "Orders.Order");
        ui.type(dialog(), IDC_XF_FILE_NAME, output);
    });
    ui.then([&] {
        ui.answer_message_box(IDOK);
        ui.click(dialog(), IDOK);
    });
    ui.then([&] {
        // The one line comes from the first page; the page of the other type adds none.
        EXPECT_EQ(read_file(output), "\"A-1\"\r\n");
        // The extraction has just gone through a page of the second type, yet a click on the
        // Orders row must still offer the fields of the first type, the one the grid was built
        // from.
        ui.click_cell(dialog(), IDC_XF_GRID, 2, 2);
        ui.pump();
        EXPECT_THAT(ui.items(dialog(), IDC_XF_FIELD), ElementsAre("", "Orders.Order", "Title"));
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({summary})), IDCANCEL);
}

TEST_F(ExtractFieldsDialog, BrowseAsksForTheOutputFileOfTheChosenFormat)
{
    ui.then([&] {
        ui.type(dialog(), IDC_XF_FILE_NAME, "old.csv");
        ui.answer_file_dialog("/data/out/fields.csv");
        ui.click(dialog(), IDC_XF_BROWSE);
    });
    ui.then([&] {
        EXPECT_EQ(ui.text(dialog(), IDC_XF_FILE_NAME), "/data/out/fields.csv");
        EXPECT_TRUE(ui.enabled(dialog(), IDOK));
        ui.click(dialog(), IDC_XF_FIXED);
        // No value stands for a file dialog that the user cancels; the name in the box must then
        // stay as it was.
        ui.answer_file_dialog(std::nullopt);
        ui.click(dialog(), IDC_XF_BROWSE);
    });
    ui.then([&] { EXPECT_EQ(ui.text(dialog(), IDC_XF_FILE_NAME), "/data/out/fields.csv") << "cancelled"; });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    ASSERT_EQ(ui.file_dialogs().size(), 2u);
    // Pairs of a label and a pattern, each ended by a zero character. The s suffix makes the
    // string keep its full length, zeros included, where a plain C string would stop after the
    // first label.
    const std::string filters = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0CSV Files (*.csv)\0*.csv\0"s;
    struct Case {
        DWORD index;
        const char* extension;
        const char* name;
    };
    // Filter numbers start at 1, so CSV is 3 and text is 2, each with its matching default
    // extension. The dialog starts from the name then in the box: the typed one first, then the
    // path picked by the first Browse.
    const Case cases[] = {{3, "csv", "old.csv"}, {2, "txt", "/data/out/fields.csv"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const OPENFILENAME& asked = ui.file_dialogs()[i];
        EXPECT_EQ(asked.lpstrTitle, "Browse...");
        EXPECT_EQ(asked.lpstrFilter, filters);
        EXPECT_EQ(asked.nFilterIndex, cases[i].index);
        EXPECT_EQ(asked.lpstrDefExt, cases[i].extension);
        EXPECT_EQ(asked.lpstrFile, cases[i].name);
        EXPECT_EQ(asked.nMaxFile, 260u);
        EXPECT_EQ(asked.Flags, OFN_HIDEREADONLY);
        EXPECT_NE(asked.hwndOwner, nullptr);
    }
}

TEST_F(ExtractFieldsDialog, HelpShowsTheDialogsTopic)
{
    const std::string settings = dir.str("trelm.ini");
    write_file(settings, "[Help]\r\nExt=.chm\r\nPath=/opt/kelora/help\r\nFile=trelm.chm\r\n");
    // Set before the dialog opens, so that the settings file is in place when Help is clicked.
    zun_putenv("INIFILE=" + settings);
    ui.then([&] { ui.click(dialog(), IDC_XF_HELP); });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
    ASSERT_EQ(ui.help_requests().size(), 1u);
    // The folder and file name come from the settings; the part after "::" names the dialog's page
    // inside the help file.
    EXPECT_EQ(ui.help_requests()[0].file, "/opt/kelora/help/trelm.chm::/EXTRFLDS.htm");
}

TEST_F(ExtractFieldsDialog, ResizingMovesAndWidensTheControlsByTheirAnchors)
{
    ui.then([&] {
        const HWND shown = dialog();
        EXPECT_TRUE(GetWindowLongPtr(shown, GWL_STYLE) & WS_THICKFRAME);
        EXPECT_FALSE(GetWindowLongPtr(shown, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        // Positions are taken relative to the dialog's client area, so they do not depend on where
        // the window stands on the screen.
        const auto place = [&](HWND control) {
            RECT rect;
            GetWindowRect(control, &rect);
            POINT corner {rect.left, rect.top};
            ScreenToClient(shown, &corner);
            return RECT {corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
        };
        // All places are recorded before the resize, because the expected ones are worked out from
        // them.
        std::vector<std::pair<HWND, RECT>> before;
        for (HWND child = GetWindow(shown, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            before.emplace_back(child, place(child));
        RECT opened;
        GetWindowRect(shown, &opened);

        // Two different amounts, so that a control moved by the width where the height was meant
        // does not pass.
        const int dx = 120, dy = 90;
        ui.resize(shown, {opened.width() + dx, opened.height() + dy});
        ui.pump();
        // How each edge moved: left, top, right, bottom.
        struct Case {
            int id;
            RECT moved;
        };
        // Equal shifts on opposite edges mean the control moves, and a shift on one of them means
        // it stretches. The grid keeps its left and top edges and grows by 120 and 90; Preview
        // moves by both and keeps its size. A new control needs an entry here and a higher count
        // below.
        const Case cases[] = {
            {IDC_XF_COUNT_LABEL, {dx, 0, dx, 0}},
            {IDC_XF_COUNT, {dx, 0, dx, 0}},
            {IDC_XF_TOP_LINE, {0, 0, dx, 0}},
            {IDC_XF_MESSAGE, {0, 0, dx, 0}},
            {IDC_STATIC, {0, 0, 0, 0}},
            {IDC_XF_FIELD, {0, 0, dx, 0}},
            {IDC_XF_GRID, {0, 0, dx, dy}},
            {IDC_XF_FORMAT_GROUP, {0, dy, dx, dy}},
            {IDC_XF_CSV, {0, dy, 0, dy}},
            {IDC_XF_FIXED, {0, dy, 0, dy}},
            {IDC_XF_PREVIEW, {dx, dy, dx, dy}},
            {IDC_XF_FILE_LABEL, {0, dy, 0, dy}},
            {IDC_XF_FILE_NAME, {0, dy, dx, dy}},
            {IDC_XF_BROWSE, {dx, dy, dx, dy}},
            {IDC_XF_SHOW_RESULT, {0, dy, 0, dy}},
            {IDC_XF_SCHEME_LINE, {0, dy, dx, dy}},
            {IDC_XF_SCHEME_LABEL, {0, dy, 0, dy}},
            {IDC_XF_SCHEME, {0, dy, dx, dy}},
            {IDC_XF_SAVE_AS, {dx, dy, dx, dy}},
            {IDC_XF_DELETE, {dx, dy, dx, dy}},
            {IDC_XF_BUTTON_LINE, {0, dy, dx, dy}},
            {IDOK, {0, dy, 0, dy}},
            {IDCANCEL, {0, dy, 0, dy}},
            {IDC_XF_HELP, {dx, dy, dx, dy}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            const HWND control = GetDlgItem(shown, c.id);
            const auto was = std::find_if(before.begin(), before.end(), [&](const auto& p) { return p.first == control; });
            ASSERT_NE(was, before.end());
            const RECT r = was->second;
            EXPECT_EQ(place(control),
                (RECT {r.left + c.moved.left, r.top + c.moved.top, r.right + c.moved.right, r.bottom + c.moved.bottom}));
        }
        EXPECT_EQ(before.size(), 25u) << "the 24 controls and the size grip";
        // The size grip is the last child window, after the controls of the dialog, and must sit
        // in the bottom right corner after the resize too.
        const HWND grip = before.back().first;
        EXPECT_EQ(GetClassName(grip), "ScrollBar");
        EXPECT_TRUE(GetWindowLongPtr(grip, GWL_STYLE) & SBS_SIZEGRIP);
        RECT client;
        GetClientRect(shown, &client);
        EXPECT_EQ(place(grip).right, client.right);
        EXPECT_EQ(place(grip).bottom, client.bottom);

        // Asks for 40 less than the opening size in both directions; the size that results must be
        // the opening one.
        ui.resize(shown, {opened.width() - 40, opened.height() - 40});
        ui.pump();
        RECT now;
        GetWindowRect(shown, &now);
        EXPECT_EQ(now.width(), opened.width()) << "never smaller than it opened";
        EXPECT_EQ(now.height(), opened.height());
    });
    close_with_cancel();
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
}

TEST_F(ExtractFieldsDialog, ListWhoseTypeCannotBeReadShowsTheErrorAndNoDialog)
{
    ui.answer_message_box(IDOK);
    // This step must never run. It is still waiting after the call, which is why one step is
    // expected to be left at the end.
    ui.then([] { ADD_FAILURE() << "no dialog was to open"; });
    EXPECT_EQ(TasExtractFields(owner_dialog, 42), -1);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.owner, nullptr);
    EXPECT_EQ(ui.steps_left(), 1u);
}

// How many pixels of the picture inside the rectangle are dark (text).
int dark_pixels(const QImage& picture, RECT inside)
{
    int count = 0;
    for (int y = inside.top; y < inside.bottom; ++y)
        for (int x = inside.left; x < inside.right; ++x)
            if (qGray(picture.pixel(x, y)) < 100)
                ++count;
    return count;
}

TEST_F(ExtractFieldsDialog, PictureShowsTheHeaderLettersAndThePlacedFieldInTheirCells)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform variable is set first because Qt reads it when the application object is made.
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/app/tasextract/extract_fields.png";
    // A picture left by an earlier run is removed, so that it cannot be taken for the new one.
    fs::remove(path);
    ui.then([&] { choose(background, 3, "Customer"); });
    ui.then([&] {
        const HWND shown = dialog();
        // Brings the view up to date with the field just chosen before the picture is taken.
        view.sync();
        ui.screenshot(shown, path);
        const QImage picture(QString::fromStdString(path));
        ASSERT_FALSE(picture.isNull());
        RECT frame;
        GetWindowRect(shown, &frame);
        POINT origin {0, 0};
        // The picture starts at the corner of the window's frame, while cell rectangles are
        // relative to the grid. The grid's origin on the screen minus the frame's corner gives the
        // offset between the two.
        ClientToScreen(grid(), &origin);
        // A cell's inside (its grid lines left out) in the picture's coordinates.
        const auto in_picture = [&](int row, int column) {
            const RECT cell = Grid_GetCellRect(grid(), row, column);
            const int x = origin.x - frame.left;
            const int y = origin.y - frame.top;
            return RECT {x + cell.left + 1, y + cell.top + 1, x + cell.right - 1, y + cell.bottom - 1};
        };
        // The limits are low, so that they show that text was drawn without depending on the exact
        // shapes of the font; a single letter needs fewer dark pixels than a word.
        EXPECT_GT(dark_pixels(picture, in_picture(0, 1)), 5) << "A";
        EXPECT_GT(dark_pixels(picture, in_picture(0, 3)), 5) << "C";
        EXPECT_GT(dark_pixels(picture, in_picture(1, 3)), 30) << "Customer";
        EXPECT_GT(dark_pixels(picture, in_picture(2, 0)), 20) << "Detail";
        // This cell lies between the row's label and the placed field, so a count of exactly zero
        // also shows that neither text nor grid lines reach into it.
        EXPECT_EQ(dark_pixels(picture, in_picture(1, 2)), 0) << "an empty cell";
        ui.click(shown, IDCANCEL);
    });
    EXPECT_EQ(TasExtractFields(owner_dialog, document_list({doc1})), IDCANCEL);
}

} // namespace
} // namespace extract_test
