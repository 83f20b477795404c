// The extraction of fields from COLD pages into CSV and fixed-length files, against the
// main-server stand-in, the boxes answered by the window layer's driver.
#include "client/app/tasextract/tests/extract_fixture.h"

#include "api/forms/model/form_entities.h"

#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace extract_test {
namespace {

// Seeds one cabinet with pages that differ in type, form and data words, so that a test can tell
// from the number of output lines which pages were read. Most tests start a dialog on a list, fill
// cells of its grid with field references, queue the answers to the coming message boxes and call
// RunExtraction, then compare the output file and the recorded boxes. Others work on the pieces
// below that: the splitting of references, the writing of one value and the column widths.
class FieldExtraction : public ExtractTest {
protected:
    // CAB1 with DOC1: a TIFF page, the statement data (form 7), a page of form 6, the same
    // data words again and the data words of DOC2; DOC2: a page of form 7 with DOC1's words;
    // DOC3: only a TIFF page.
    void SetUp() override
    {
        ExtractTest::SetUp();
        // This creates the seeder that the calls below use to add documents and pages.
        start_with_forms();
        doc1 = cabinet->add_document("statement", 0, "DOC1");
        doc2 = cabinet->add_document("statement", 0, "DOC2");
        doc3 = cabinet->add_document("scan", 0, "DOC3");
        cabinet->add_page_file(doc1, 'T', kelsvr::testing::tiff_page());
        cold_page(doc1, 7, fixture("statements.txt"));
        cold_page(doc1, 6, fixture("statement2.txt"), other_words);
        // The page of form 6 with other words lies between this page and the earlier one with
        // first_words. DOC1 still has to give only six lines, so the page in between must not make
        // these data words count as new.
        cold_page(doc1, 7, fixture("statement2.txt"), first_words);
        cold_page(doc2, 7, fixture("statement2.txt"), first_words);
        cabinet->add_page_file(doc3, 'T', kelsvr::testing::tiff_page());
        // log_in drops the cabinet seeder, so documents and pages must be added above this line; a
        // later cold_page would go through a null pointer.
        log_in();
    }

    // A dialog started on DOC1 whose grid holds the account and customer in A and C of
    // "Background" and the order, item, quantity and amount in A to D of "Detail.Lines".
    std::unique_ptr<CExtractFieldsDlg> statement_dialog()
    {
        auto dialog = started(document_list({doc1}));
        // The row is looked up by its label because the rows after "Background", which is row 1,
        // come from the groups of the sample form.
        const int lines = dialog->field_grid.group_row("Detail.Lines");
        EXPECT_GT(lines, 0);
        // The function returns a value, so an ASSERT macro, which returns nothing, cannot be used;
        // a missing group is recorded by the EXPECT above and the half-filled dialog is returned.
        if (lines < 0)
            return dialog;
        dialog->field_grid.set_field(1, 1, "Account");
        dialog->field_grid.set_field(1, 3, "Customer");
        // Detail.Order belongs to the outer group but stands in the row of the inner one, so an
        // output line joins both: "B-1" from Detail, then "Hinge", "3" and "9.00" from
        // Detail.Lines.
        const char* references[] = {"Detail.Order", "Detail.Lines.Item", "Detail.Lines.Qty", "Detail.Lines.Amount"};
        // Grid columns count from 1 for A, while the array counts from 0.
        for (int column = 1; column <= 4; ++column)
            dialog->field_grid.set_field(lines, column, references[column - 1]);
        return dialog;
    }

    std::string output_path() const { return dir.str("out.txt"); }

    // They stay usable after the seeder is gone, since document_list reads only their docid and
    // docseq.
    doc_t doc1, doc2, doc3;
};

TEST_F(FieldExtraction, WritesOneLinePerInstanceAsCsvOrFixedLength)
{
    auto dialog = statement_dialog();
    ASSERT_THAT(box_texts(), IsEmpty());
    // RunExtraction works on the list it is given. The list the dialog was started on is a
    // separate one, and PreviewSample is what uses that.
    const std::int16_t list = document_list({doc1});
    struct Case {
        bool csv;
        const char* golden;
    };
    for (const Case& c : {Case {true, "doc1.csv"}, Case {false, "doc1.txt"}}) {
        SCOPED_TRACE(c.golden);
        // A file left by the first case would bring up the overwrite question, which would take
        // the one queued answer.
        std::filesystem::remove(output_path());
        dialog->SetCSV(c.csv);
        ui.answer_message_box(win::IDOK);
        dialog->RunExtraction(list, output_path(), false);
        EXPECT_EQ(read_file(output_path()), fixture(c.golden));
    }
    EXPECT_THAT(box_texts(), ElementsAre("Information: 1 document extracted.", "Information: 1 document extracted."));
    // There is one width for each column from A to Z, taken over the rows that use it. B holds
    // only the item (12) and D only the amount (9), while A and C are shared by both rows; the 22
    // unused columns stay 0.
    EXPECT_THAT(dialog->column_widths, testing::ElementsAreArray({30, 12, 20, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_THAT(shown.files, IsEmpty());
    dialog.reset();
    EXPECT_THAT(temporary_files(), IsEmpty()) << "no page copy stays behind";
}

TEST_F(FieldExtraction, EmptyColumnsInsideTheRowAreWrittenEmpty)
{
    auto dialog = started(document_list({doc1}));
    const int detail = dialog->field_grid.group_row("Detail");
    ASSERT_GT(detail, 0);
    // Column 26 is Z, the last one. The 25 unfilled columns before it must each be written as an
    // empty quoted value, giving 25 times "", and then the order.
    dialog->field_grid.set_field(detail, 26, "Detail.Order");
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(document_list({doc1}), output_path(), false);
    std::string empties;
    for (int i = 0; i < 25; ++i)
        empties += "\"\",";
    // The data has four instances of Detail, A-1 to A-4, hence four lines, each ended by CR and
    // LF.
    EXPECT_EQ(read_file(output_path()), empties + "\"A-1\"\r\n" + empties + "\"A-2\"\r\n" + empties + "\"A-3\"\r\n"
            + empties + "\"A-4\"\r\n");
}

TEST_F(FieldExtraction, PagesOfTheSampleFormAndNewDataOnly)
{
    auto dialog = statement_dialog();
    struct Case {
        const char* what;
        std::vector<doc_t> documents;
        std::string message;
        std::size_t lines;
    };
    // DOC1 gives one Background line and five Detail.Lines lines, six in all. DOC2's single page
    // adds one of each, which makes eight.
    const Case cases[] = {
        // A TIFF page, a page of form 6 and a page with the data words of the page before.
        {"one document", {doc1}, "Information: 1 document extracted.", 6},
        // DOC2's page has DOC1's words, in another document: read.
        {"two documents", {doc1, doc2}, "Information: 2 documents extracted.", 8},
        {"no COLD page", {doc3}, "Information: 0 documents extracted.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(output_path());
        ui.answer_message_box(win::IDOK);
        dialog->RunExtraction(document_list(c.documents), output_path(), false);
        const std::string written = read_file(output_path());
        EXPECT_EQ(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')), c.lines) << written;
        // The records of earlier cases stay in the list, so only the last box belongs to this run.
        EXPECT_EQ(box_texts().back(), c.message);
    }
    // DOC2's data follows DOC1's.
    ui.answer_message_box(win::IDOK);
    // A new file name keeps the overwrite question away, as the loop removes the output only
    // before a run. The first line expected here ends at column C although the other row reaches
    // D: a row stops at its own last filled column.
    dialog->RunExtraction(document_list({doc1, doc2}), dir.str("both.txt"), false);
    EXPECT_THAT(read_file(dir.str("both.txt")), testing::EndsWith("\"2002\",\"\",\"Beta Works\"\r\n\"B-1\",\"Hinge\",\"3\",\"9.00\"\r\n"));
    dialog.reset();
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(FieldExtraction, ExistingOutputIsReplacedOnlyAfterYes)
{
    auto dialog = statement_dialog();
    write_file(output_path(), "kept");
    ui.answer_message_box(win::IDNO);
    dialog->RunExtraction(document_list({doc1}), output_path(), false);
    EXPECT_EQ(read_file(output_path()), "kept");
    // A single box shows that No ends the run without a count message. The assert also guards the
    // indexing that follows.
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Overwrite existing file?");
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "");
    EXPECT_EQ(ui.message_boxes()[0].request.type, win::MB_YESNO | win::MB_ICONQUESTION);

    // Answers are used in the order they are queued: Yes for the overwrite question, OK for the
    // count at the end.
    ui.answer_message_box(win::IDYES);
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(document_list({doc1}), output_path(), false);
    EXPECT_EQ(read_file(output_path()), fixture("doc1.csv"));
}

TEST_F(FieldExtraction, MissingGroupPartWarnsAndWritesNothingForItsColumn)
{
    auto dialog = started(document_list({doc1}));
    dialog->field_grid.set_field(1, 1, "Account");
    // The part before the dot names a group the form lacks, so the warning is about the group.
    // "Unknown" below has no dot and is searched as a field without a group, so its warning is
    // about the field.
    dialog->field_grid.set_field(1, 2, "Nowhere.Field");
    dialog->field_grid.set_field(1, 3, "Customer");
    dialog->field_grid.set_field(1, 4, "Unknown");
    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(document_list({doc1}), output_path(), false);
    // A column whose reference cannot be found leaves no empty value behind, so the customer
    // follows the account directly. That differs from an unfilled column inside a row, which is
    // written as "".
    EXPECT_EQ(read_file(output_path()), "\"1001\",\"ACME Tools\"\r\n");
    EXPECT_THAT(box_texts(), ElementsAre("Warning: Unable to find data group 'Nowhere'.",
                                 "Warning: Unable to find data field 'Unknown'.", "Information: 1 document extracted."));
    EXPECT_EQ(ui.message_boxes()[0].request.type, win::MB_OK | win::MB_ICONEXCLAMATION);
}

TEST_F(FieldExtraction, ResultShownAndPreviewOfTheWorkList)
{
    auto dialog = statement_dialog();
    dialog->SetShowResult(true);
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(document_list({doc1, doc2}), output_path(), false);
    EXPECT_THAT(shown.files, ElementsAre("A " + output_path() + " Extracted Form Fields"));

    // Preview Sample: the work list (DOC1) into a temporary file, shown, no count.
    dialog->PreviewSample();
    ASSERT_EQ(shown.files.size(), 2u);
    // A recorded entry is the type letter, a space, the path and the title after another space.
    // Cutting 2 characters in front and the title with its space at the end leaves the path of the
    // temporary file.
    const std::string preview = shown.files[1].substr(2, shown.files[1].size() - 2 - std::string(" Extracted Form Fields").size());
    EXPECT_THAT(preview, HasSubstr("/tmp/"));
    EXPECT_EQ(read_file(preview), fixture("doc1.csv"));
    EXPECT_EQ(ui.message_boxes().size(), 1u);

    // Without a temporary folder: the error, nothing written, nothing shown.
    env_overlay_reset();
    // The reset also drops the OMRA set by the fixture, so it is put back; only the temporary
    // folder shall be missing. KELTMP is then hidden in the process environment as well, for the
    // rest of this test.
    zun_putenv("OMRA=" + dir.str("omra"));
    ScopedProcessEnv no_temporary_folder("KELTMP", nullptr);
    ui.answer_message_box(win::IDOK);
    dialog->PreviewSample();
    EXPECT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_EQ(shown.files.size(), 2u);
}

TEST_F(FieldExtraction, FailuresEndTheRunWithTheFileClosed)
{
    auto dialog = statement_dialog();
    struct Case {
        const char* what;
        int request;
        int carried_out_first;
        std::string content; // of the output afterwards
        std::size_t boxes;
    };
    // carried_out_first is the number of requests served before the refusal starts. With 1, DOC1's
    // first page of form 7 is fetched and the next request is already for DOC2, so DOC1's other
    // pages are passed over without fetching their files.
    const Case cases[] = {
        {"list count refused", SvrListSelectedCount, 0, "", 1},
        {"list type refused", SvrListGetType, 0, "", 1},
        // The second page file (DOC2's) cannot be fetched: DOC1's lines stay.
        {"page file refused", SvrGetPageFile, 1, fixture("doc1.csv"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int16_t list = document_list({doc1, doc2});
        kelsvr::RequestScript refusal {{}, word(261), std::nullopt};
        refusal.carried_out_first = c.carried_out_first;
        // The refusal is set only after the dialog and the list exist, so that it hits the run and
        // not the preparation.
        server->script(c.request, refusal);
        const std::size_t before = ui.message_boxes().size();
        ui.answer_message_box(win::IDOK);
        dialog->RunExtraction(list, output_path(), false);
        // An empty script lets the server answer normally again before the next case builds its
        // list.
        server->script(c.request, {});
        EXPECT_EQ(ui.message_boxes().size() - before, c.boxes);
        EXPECT_EQ(read_file(output_path()), c.content);
        EXPECT_FALSE(TasIsTimeoutCursorOn());
        std::filesystem::remove(output_path());
    }
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(document_list({doc1}), dir.str("no such folder/out.txt"), false);
    EXPECT_EQ(box_texts().back(), "Error: Unable to open output file '" + dir.str("no such folder/out.txt") + "'.");
    dialog.reset();
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(FieldExtraction, LocalFilesAreReadWithTheSampleForm)
{
    const std::string first = dir.str("first.txt"), second = dir.str("second.txt");
    write_file(first, fixture("statements.txt"));
    write_file(second, fixture("statement2.txt"));
    fs::create_directories(dir.path() / "omra" / "coldform" / "stmt");
    // For local files the form is found under OMRA in coldform, by group and name. It must be
    // there before the dialog starts, because start-up loads the sample form.
    write_file(dir.path() / "omra" / "coldform" / "stmt" / "statement.frm", fixture("statement.frm"));
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &list, 0, -1, 0}), 0u);
    // No other.frm is ever written. The second file can give its "2002" only if it is read with
    // the sample form taken from the first.
    for (const auto& [path, form] : {std::pair {first, "statement.frm"}, std::pair {second, "other.frm"}}) {
        IFile file;
        file.selected = 1;
        file.page_type = 'C';
        file.path = path;
        file.form_group = "stmt";
        file.form_name = form;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &file}), 0u);
    }
    auto dialog = started(list);
    EXPECT_FALSE(dialog->close_requested);
    // A list of files carries a form group and name but no catalogue number, so the id stays 0.
    EXPECT_EQ(dialog->sample_form_id, 0);
    dialog->field_grid.set_field(1, 1, "Account");
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(list, output_path(), false);
    EXPECT_EQ(read_file(output_path()), "\"1001\"\r\n\"2002\"\r\n");
    EXPECT_EQ(box_texts().back(), "Information: 2 documents extracted.");
    // Copies of fetched pages are removed after use, but a local file is the user's own and must
    // still be there unchanged.
    EXPECT_EQ(read_file(first), fixture("statements.txt"));
}

// Report data the form engine cannot attach (a pipe cannot be positioned) fails that
// file: the error once, the lines of the files before it kept, no count.
TEST_F(FieldExtraction, DataTheFormCannotAttachEndsTheRun)
{
    const std::string first = dir.str("first.txt");
    write_file(first, fixture("statements.txt"));
    fs::create_directories(dir.path() / "omra" / "coldform" / "stmt");
    write_file(dir.path() / "omra" / "coldform" / "stmt" / "statement.frm", fixture("statement.frm"));
    // Both ends stay open until the run is over, since opening a pipe for reading waits until
    // there is a writer.
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string unseekable = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &list, 0, -1, 0}), 0u);
    // The first file is listed again after the pipe, so a run that went on after the error would
    // show up as a second "1001" line.
    for (const std::string& path : {first, unseekable, first}) {
        IFile file;
        file.selected = 1;
        file.page_type = 'C';
        file.path = path;
        file.form_group = "stmt";
        file.form_name = "statement.frm";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &file}), 0u);
    }
    auto dialog = started(list);
    dialog->field_grid.set_field(1, 1, "Account");
    ui.answer_message_box(win::IDOK);
    dialog->RunExtraction(list, output_path(), false);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(read_file(output_path()), "\"1001\"\r\n");
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    EXPECT_FALSE(TasIsTimeoutCursorOn());
}

TEST_F(FieldExtraction, ReferencesSplitAtTheirLastDot)
{
    struct Case {
        std::string reference;
        std::string group;
        std::string field;
    };
    // Group and field are each cut to 255 characters on their own, so 300 characters on both sides
    // of the dot give 255 and 255. Without a dot the whole text is the field; with nothing after
    // the dot the field is empty.
    const Case cases[] = {
        {"Detail.Lines.Item", "Detail.Lines", "Item"},
        {"Account", "", "Account"},
        {"Detail.", "Detail", ""},
        {std::string(300, 'g') + "." + std::string(300, 'f'), std::string(255, 'g'), std::string(255, 'f')},
        {std::string(300, 'f'), "", std::string(255, 'f')},
    };
    for (const Case& c : cases) {
        const FieldReference parts = split_field_reference(c.reference);
        EXPECT_EQ(parts.group, c.group) << c.reference.substr(0, 20);
        EXPECT_EQ(parts.field, c.field) << c.reference.substr(0, 20);
    }
    FieldGrid grid;
    grid.reset();
    grid.set_field(1, 2, "Detail.Lines.Item");
    // The cell keeps the full reference for the extraction, while its text is just the field name
    // after the last dot.
    EXPECT_EQ(grid.cell(1, 2).reference, "Detail.Lines.Item");
    EXPECT_EQ(grid.cell(1, 2).text, "Item");
    grid.clear_field(1, 2);
    EXPECT_EQ(grid.cell(1, 2).reference, "");
}

TEST_F(FieldExtraction, ValuesAreCleanedQuotedAndCut)
{
    // No owner, list or start-up is needed, as writing a value depends only on the CSV setting and
    // the arguments.
    CExtractFieldsDlg dialog(nullptr, 0);
    struct Case {
        bool csv;
        int width;
        bool right;
        std::string value;
        std::string written;
    };
    // Quotes are doubled in both formats and before the width is applied: ab"c becomes five
    // characters, padded to 6 or cut to 4. Line feeds are dropped and carriage returns kept. A
    // value that is too long loses its right end even when right-aligned, so 12345 in width 3
    // gives 123. CSV ignores the width and cuts nothing, as the 10000 characters show.
    const Case cases[] = {
        {true, 0, false, "ab\"c", "\"ab\"\"c\""},
        {false, 6, false, "ab\"c", "ab\"\"c "},
        {false, 4, false, "ab\"c", "ab\"\""},
        {true, 0, false, "one\r\ntwo\n", "\"one\rtwo\""},
        {false, 3, true, "12345", "123"},
        {false, 7, true, "12345", "  12345"},
        {false, 0, false, "gone", ""},
        {true, 0, false, "", "\"\""},
        {false, 2, false, "", "  "},
        {true, 0, false, std::string(10000, 'v'), "\"" + std::string(10000, 'v') + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 20));
        dialog.SetCSV(c.csv);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string value = c.value;
        bool started = false;
        dialog.WriteFieldValue(out, c.width, value, c.right, started);
        // The flag tells the next call that a separator is due. It is set even when a width of 0
        // wrote nothing, so "gone" is still followed by the two spaces in front of x.
        EXPECT_TRUE(started);
        std::string second = "x";
        dialog.WriteFieldValue(out, 1, second, false, started);
        // C requires a repositioning between writing to a stream and reading from it.
        std::rewind(out);
        std::string written;
        // ch is an int so that EOF stays distinct from any byte value.
        for (int ch; (ch = std::fgetc(out)) != EOF;)
            written += static_cast<char>(ch);
        std::fclose(out);
        EXPECT_EQ(written, c.written + (c.csv ? ",\"x\"" : "  x"));
    }
}

TEST_F(FieldExtraction, ColumnWidthsFollowTheFieldDefinitions)
{
    write_file(dir.path() / "widths.frm", R"(formtype("W", 1)
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Words", "Line", "0", "Word", "2", "Lines", "1", "Words", "1", "C", "")
datafield("Before", "Line", "0", "Column", "0", "Lines", "1", "EndBeforeColumn", "40", "C", "")
datafield("While", "Line", "0", "Column", "0", "WhileNotBlank", "3", "Columns", "17", "C", "")
datafield("Block", "Line", "0", "Column", "0", "Lines", "3", "Columns", "12", "C", "")
datafield("Wide", "Line", "0", "Column", "0", "Lines", "1", "Columns", "50", "C", "")
datafield("Rows", "Line", "0", "Column", "0", "Lines", "x", "Columns", "12", "C", "")
)");
    CExtractFieldsDlg dialog(nullptr, 0);
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    // The dialog takes ownership of the opened form, so the test does not close it itself.
    dialog.form.reset(opened);
    ASSERT_EQ(KelFormRead(dialog.form.get(), dir.str(), "widths.frm"), 0u);
    dialog.field_grid.reset();
    const int second = dialog.field_grid.add_row("Any");
    struct Case {
        const char* field;
        std::int32_t width;
    };
    // A block is its lines times its columns, so Block gives 3 * 12 = 36. WhileNotBlank does not
    // multiply, so While stays 17. Extents given by words or by an end column get 30, whatever the
    // 40 in Before says. The line count "x" is not a number and gives 0.
    const Case cases[] = {{"Words", 30}, {"Before", 30}, {"While", 17}, {"Block", 36}, {"Rows", 0}};
    for (int column = 1; column <= 5; ++column)
        dialog.field_grid.set_field(1, column, cases[column - 1].field);
    // A column takes the widest of its rows.
    dialog.field_grid.set_field(second, 4, "Wide");
    // Column 4 holds Block (36) in row 1 and Wide (1 * 50) in the second row, so the larger, 50,
    // is expected there.
    dialog.ComputeColumnWidths();
    for (int column = 1; column <= 5; ++column)
        EXPECT_EQ(dialog.column_widths[static_cast<std::size_t>(column - 1)], column == 4 ? 50 : cases[column - 1].width)
            << cases[column - 1].field;
    EXPECT_EQ(dialog.column_widths[5], 0);
}

} // namespace
} // namespace extract_test
