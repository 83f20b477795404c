/*
 * Checks the reader that turns form definition text into the records of a form. Most tests read a
 * fixture or a short text written to a temporary file, then compare either the dump of the whole
 * form tree or single records. Along the way they pin down which record a statement attaches to,
 * how inline bytes and included files are consumed, and how a bad statement is reported. Reading
 * works on a form that is already open, and records read before an error stay in it.
 */
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/definition/form_reader.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/tests/form_tree.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/log.h"

#include "testing/temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace {

// The directory comes from the build as a macro and is used without a trailing slash, so tests
// append "/name" to form a full path.
const std::string fixtures = KELORA_FIXTURES;

class FormReader : public ::testing::Test {
protected:
    // Iterators, environment overlay and form state are shared by the whole process and not tied
    // to one form, so they are reset before a test opens its own.
    void SetUp() override
    {
        family_iterators_reset();
        env_overlay_reset();
        kel_form_reset();
    }

    KelFormPtr open_form()
    {
        KelForm* form = nullptr;
        // EXPECT is used because an ASSERT macro returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_EQ(KelFormOpen(&form), 0u);
        return KelFormPtr(form);
    }

    // Reads the fixture (by its full group folder) into a new form.
    KelFormPtr read_fixture(const std::string& name)
    {
        KelFormPtr form = open_form();
        EXPECT_EQ(KelFormRead(form.get(), fixtures, name), 0u) << KelErrLoc().text;
        return form;
    }

    // Reads the text from a file of its own into a new form; the read's error word goes to
    // error.
    KelFormPtr read_text(const std::string& text, ErrorWord* error = nullptr)
    {
        // Calls within a test overwrite the same file. Its fixed name, form.frm, is also what the
        // error messages quote.
        write_file(dir.path() / "form.frm", text);
        KelFormPtr form = open_form();
        const ErrorWord got = KelFormRead(form.get(), dir.str(), "form.frm");
        if (error)
            *error = got;
        else
            EXPECT_EQ(got, 0u) << KelErrLoc().text;
        return form;
    }

    TempDir dir;
};

// The expected dump of statements.frm, used for both the plain and the scrambled read. Indentation
// shows ownership: fields, links and plies lie under their form type, bands and inserts under
// their ply, and drawing statements under the band, the insert or the start or end of the page.
// Form types appear in name order. A change to the fixture or to the dump format has to be
// repeated here.
const char* const statements_tree = R"(table states: 1=Ohio 2=Utah 10=Texas
formtype [Credit] condition=[line(1) == "CREDIT"] letter=0 length=30 cpi=10 lpi=6 offsets=0,0 separators=[] test=[] document=[]
formtype [Invoice] condition=[line(1) == "INVOICE"] letter=A length=66 cpi=10 lpi=6 offsets=0.5,0.25 separators=[,] test=[page_no() > 0] document=[left(line(2), 3) == "NEW"]
  section Totals [^TOTAL]
  field Number 0[3] 0[60] 0[1] 0[10] type=C format=[] cell=0,0,1 delimiter=[] extra=[] section=[]
  field Total 3[^TOTAL] 2[:] 3[] 1[1] type=N format=[#,###.##] cell=0,0,1 delimiter=[;] extra=[extra] section=[Totals]
  link Anchor link("Anchor", "Detail", Amount, , , , , , , , , "object=x mode=doc")
  group Detail 10,40,1 anchor=[^ *[0-9]] options=[vertical=Detail.*] cell=2,3,4
    field Amount 0[0] 1[3] 0[1] 1[1] type=N format=[] cell=2,3,4 delimiter=[] extra=[] section=[]
    breakon Amount
    link GroupLink link("GroupLink", "Detail")
  ply [Invoice] condition=[page_no() == 1] type=[] detail=[0.5,10] layouts=0 options=[] title=[title()]
  ply [Invoice#Ply1] condition=[""] type=[Invoice] detail=["0","11"] layouts=2 options=[condition_each] title=["Invoice " + Number]
    start typeface("courier")
    start link("Drawn", 1, 2)
    band Detail/10 [detail] flags=["columns=1"] cell=2,3,4
      breakon Amount
      bucket Sum sum [Amount]
      draw move(1, 1)
      draw text(Amount)
    band Detail/19 [total1] flags=[""] cell=2,3,4
    band Other/99 [footer] flags=[""] cell=2,3,4
    insert 1 [page_no() == 1]
      draw text("Insert page")
    end formfeed()
    end cell(1, 1, 1)
formtype [Summary] condition=[] letter=0 length=12 cpi=10 lpi=6 offsets=0,0 separators=[] test=[left(line(1), 7) == "SUMMARY"] document=[]
indexinfo [Invoice#Ply1] 1="AR" 2="Receivables" 3=Number 4="Invoice " + Number 5=date() 7="INV" 8=a 9=b 10="C" 11=1 12="CUST" 13=Number 16="Customers" 17="By number" 20=0 21=1 24=Page 25=page_no() 26=P 27=S 28=3 29=Other 30=1 32=Y 33=2 74=1 75=2 76=3 77=4 78=5 79=6 80=1 81=2 82=3 83=4 84=5 85=6 86=7 87=8 88=9 89=10 90=11 91=12
)";

TEST_F(FormReader, EveryStatementKindBuildsItsRecords)
{
    KelFormPtr form = read_fixture("statements.frm");
    EXPECT_EQ(form_tree::dump(*form), statements_tree);
    EXPECT_EQ(form->form_file_name, fixtures + "/statements.frm");
    // The first command of the ply is enough to show that statements carry the full path of their
    // file, built from the group folder and the name.
    const CFD& first
        = form->form_types.get("Invoice")->plies.get("Invoice#Ply1")->page_start_commands.front();
    EXPECT_EQ(first.source_file, fixtures + "/statements.frm");
    // The last cell statement of the form is the one dumped as end cell(1, 1, 1). It is kept as a
    // drawing statement and also moves the current cell, away from the 2,3,4 that the group and
    // its bands took.
    EXPECT_EQ(form->current_cell, (FormCell {1, 1, 1}));
    EXPECT_NE(form->current_insert, nullptr) << "no statement closes an insert";
}

TEST_F(FormReader, AScrambledFormReadsLikeItsPlainText)
{
    // The plain fixture is the scrambled one unscrambled, form line included.
    const std::string plain_text = read_file(fixtures + "/form_plain.txt");
    // Everything up to and including the first newline is the form line. It is cut off so that the
    // plain text is read as ordinary statements.
    KelFormPtr plain = read_text(plain_text.substr(plain_text.find('\n') + 1));
    KelFormPtr scrambled = read_fixture("form_scrambled.txt");
    EXPECT_EQ(form_tree::dump(*scrambled), form_tree::dump(*plain));
    EXPECT_NE(plain->form_types.get("Invoice"), nullptr);

    // Any form text behind a form line: the statement fixture scrambled by our writer's
    // scrambler.
    std::string text = read_file(fixtures + "/statements.frm");
    // Scrambling changes the text in place. The form line is added afterwards because it has to
    // stay readable: it tells the reader that the rest is scrambled.
    KelFormEncrypt(text);
    KelFormPtr again = read_text("form(\"4.81\")\n" + text);
    EXPECT_EQ(form_tree::dump(*again), statements_tree);
}

// For text and bitmap a leading number is the count of raw bytes that follow the statement: 12
// covers the two lines of six bytes each, and 5 covers the four punctuation marks and a newline.
// The box statement also begins with 12 but takes no bytes, so the statement word decides.
TEST_F(FormReader, InlineBytesBelongToTheirStatement)
{
    KelFormPtr form = read_fixture("inline_data.frm");
    EXPECT_EQ(form_tree::dump(*form),
        "formtype [] condition=[] letter=0 length=0 cpi=10 lpi=6 offsets=0,0 separators=[] "
        "test=[] document=[]\n"
        "  ply [Main] condition=[\"\"] type=[] detail=[\"0\",\"11\"] layouts=0 options=[] "
        "title=[\"\"]\n"
        "    start text(12, \"twelve\") +12 bytes\n"
        "    start move(1, 2)\n"
        "    start box(12, 1)\n"
        "    start bitmap(5, \"logo\") +5 bytes\n"
        "    start formfeed()\n");
    const CommandList& start = form->form_types.at(0)->plies.get("Main")->page_start_commands;
    EXPECT_EQ(start[0].inline_data, "line1\nline2\n");
    // These bytes would be a syntax error if they were parsed as statements, so their arrival
    // unchanged shows that they were skipped by count.
    EXPECT_EQ(start[3].inline_data, ")(,\"\n");
}

TEST_F(FormReader, IncludedFilesReadIntoTheSameContext)
{
    KelFormPtr form = read_fixture("include_outer.frm");
    const Ply* ply = form->form_types.at(0)->plies.get("Main");
    ASSERT_NE(ply, nullptr);
    std::vector<std::string> texts;
    std::vector<std::string> sources;
    // Both lists are gathered in one pass, so the same position in each refers to the same
    // statement.
    for (const CFD& command : ply->page_start_commands) {
        texts.push_back(form_tree::command_text(command));
        sources.emplace_back(command.source_file);
    }
    // The inner file's statements are enclosed by an offset of 1.5, 2 and a reset to 0.0, 0.0. All
    // of them land in the one ply Main, because an include keeps the current records.
    EXPECT_EQ(texts,
        (std::vector<std::string> {"text(\"before\")", "includeoffset(1.5, 2)", "move(0, 0)",
            "text(\"inner\")", "includeoffset(0.0, 0.0)", "text(\"after\")", "text(\"second\")"}));
    const std::string outer = fixtures + "/include_outer.frm";
    const std::string inner = fixtures + "/include_inner.frm";
    // Statements after an include carry the path opened last.
    EXPECT_EQ(sources,
        (std::vector<std::string> {
            outer, outer, inner, inner, inner, inner, fixtures + "/include_second.frm"}));
    // The form keeps the text of each file it has read: the outer one and the two included ones.
    EXPECT_EQ(form->loaded_texts.size(), 3u);
}

TEST_F(FormReader, AnIncludeCycleEndsAtTheDepthLimit)
{
    KelFormPtr form = open_form();
    const ErrorWord error = KelFormRead(form.get(), fixtures, "include_cycle.frm");
    EXPECT_EQ(KelErrNo(error), ERR_FORM_SYNTAX);
    EXPECT_EQ(KelErrLoc().text, "Form include_cycle.frm Line 2");
    const Ply* ply = form->form_types.at(0)->plies.at(0);
    // Statements read on the way down stay in the ply. The first file adds to the nested ones, so
    // the count is the limit plus one; a limit of 4 would leave 5.
    EXPECT_EQ(ply->page_start_commands.size(), std::size_t(form_include_depth_limit) + 1);
}

TEST_F(FormReader, BadStatementsReportTheirStatementNumber)
{
    struct Case {
        std::string text;
        int line;
    };
    // In the first text formtype, cell, move and text are statements 1 to 4, so the unclosed box
    // is the fifth. The third has too many arguments. In the last, the 6 bytes "move(" and newline
    // are inline data, so text(99) is statement 2, and it asks for more bytes than remain.
    const std::vector<Case> cases {
        // Comment lines and blank lines do not count; statements do.
        {"# head\n\nformtype(\"A\", \"\")\n' x\ncell(1,1,1)\nmove(1,1)\ntext(\"a\")\nbox(1, 2\n",
            5},
        {"ply(\"P\")\n)stray\n", 2},
        {"text(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)\n", 1},
        // Inline data does not count as statements either; a count past the text is an error.
        {"text(6, \"x\")\nmove(\ntext(99, \"y\")\nshort\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorWord error = 0;
        KelFormPtr form = read_text(c.text, &error);
        EXPECT_EQ(KelErrNo(error), ERR_FORM_SYNTAX);
        EXPECT_EQ(KelErrLoc().text, "Form form.frm Line " + std::to_string(c.line));
    }
    // What was read before the error stays.
    ErrorWord error = 0;
    KelFormPtr form = read_text("formtype(\"A\", \"\")\nmove(1\n", &error);
    EXPECT_NE(form->form_types.get("A"), nullptr);
}

TEST_F(FormReader, FilesNamesAndEmptyTexts)
{
    KelFormPtr form = open_form();
    EXPECT_EQ(KelErrNo(KelFormRead(nullptr, fixtures, "x")), ERR_MISSING_ARGUMENT);
    // An empty name means there is nothing to read: the call succeeds and loads no text.
    EXPECT_EQ(KelFormRead(form.get(), fixtures, ""), 0u);
    EXPECT_TRUE(form->loaded_texts.empty());

    // Unlike the empty name, a name that does not exist in the group is an error, and the message
    // gives the full path that was tried.
    const ErrorWord missing = KelFormRead(form.get(), fixtures, "no_such.frm");
    EXPECT_EQ(KelErrNo(missing), ERR_FILE_OPEN);
    EXPECT_EQ(KelErrLoc().text, fixtures + "/no_such.frm");

    // A full-path name is used as it stands, whatever the group.
    write_file(dir.path() / "copy.tmp", "formtype(\"Copy\", \"\")\n");
    ASSERT_EQ(KelFormRead(form.get(), "g_other", dir.str("copy.tmp")), 0u);
    EXPECT_NE(form->form_types.get("Copy"), nullptr);
    EXPECT_EQ(form->form_file_name, dir.str("copy.tmp"));

    // A name that is no regular file reads as an empty text.
    KelFormPtr folder = open_form();
    EXPECT_EQ(KelFormRead(folder.get(), "", dir.str()), 0u);
    EXPECT_TRUE(folder->form_types.empty());

    KelFormPtr quiet = read_text("# only comments\n\n' and blanks\n   \n");
    EXPECT_EQ(form_tree::dump(*quiet), "");
    // The length is given explicitly because a plain literal would be cut at the NUL. Each
    // formtype line has 18 bytes, so with the NUL between them the text is 37 bytes long.
    KelFormPtr stops
        = read_text(std::string("formtype(\"A\", \"\")\n\0formtype(\"B\", \"\")\n", 37));
    EXPECT_EQ(stops->form_types.size(), 1) << "a NUL byte ends the text";
}

TEST_F(FormReader, ContextRulesOfTheStatements)
{
    // A field before any form type gets an unnamed one.
    KelFormPtr form
        = read_text("datafield(\"F\", \"Line\", \"1\", \"Column\", \"1\", \"Lines\", \"1\", "
                    "\"Columns\", \"9\", \"C\", \"\")\n");
    ASSERT_EQ(form->form_types.size(), 1);
    EXPECT_NE(form->form_types.get("")->data_fields.get("F"), nullptr);

    // A link before the first ply is a link, after it a drawing statement.
    form = read_text("link(\"L1\", 1)\nply(\"P\")\nlink(\"L2\", 2)\n");
    // No form type is named in this text, so the reader creates an unnamed one, which is the only
    // entry and is fetched by position.
    const FormType* type = form->form_types.at(0);
    EXPECT_NE(type->links.get("L1"), nullptr);
    EXPECT_EQ(type->links.get("L2"), nullptr);
    EXPECT_EQ(type->plies.get("P")->page_start_commands.size(), 1u);

    // Drawing statements of a later ply still go to the insert.
    form = read_text("ply(\"A\")\ninsert(x)\nbox(1)\nply(\"B\")\nbox(2)\n");
    // Assigning to form closes the previous form and frees its records, so type has to be fetched
    // again before it is used.
    type = form->form_types.at(0);
    // The statement gives only a condition, so the insert is filed under its number, "1". Nothing
    // closes it, which is why both boxes end up in it and ply B stays empty.
    EXPECT_EQ(type->plies.get("A")->inserts.get("1")->commands.size(), 2u);
    EXPECT_TRUE(type->plies.get("B")->page_start_commands.empty());

    // layout: into the form type of its name, else the last one; a pending condition is used
    // once; an unknown band name orders last.
    form = read_text("formtype(\"B\", \"\")\nformtype(\"A\", \"\")\ncondition(c1)\n"
                     "layout(\"A\", 1, 2, d1, t)\nlayout(\"Z\", 1, 2, d2, t)\n"
                     "breakgroup(\"G\", \"total\", \"\")\nbreakgroup(\"G\", \"nofooter\", \"\")\n");
    const FormType* a = form->form_types.get("A");
    const FormType* b = form->form_types.get("B");
    EXPECT_EQ(a->plies.get("A")->condition, "c1");
    EXPECT_EQ(a->document_condition, "d1");
    EXPECT_EQ(b->plies.get("Z")->condition, "");
    // No form type is called Z, so the last one takes the layout. Last means last in name order: B
    // is chosen although A was defined after it and was the one used just before. The condition c1
    // was already used up by A.
    EXPECT_EQ(b->document_condition, "d2");
    EXPECT_EQ(form->current_form_type, b);
    // The band name is translated into an order key: total becomes 20, and the unknown nofooter
    // becomes 99, which places it at the end.
    EXPECT_NE(b->plies.get("Z")->bands.get("G")->get("20"), nullptr);
    EXPECT_NE(b->plies.get("Z")->bands.get("G")->get("99"), nullptr);

    // Statements with nothing to attach to are dropped without an error.
    form = read_text(
        "bucket(\"S\", \"sum\", x)\nbreakon(x)\nbreakgroup(\"GGG\", \"detail\", \"\")\n");
    // The dump is empty, so these statements do not create an unnamed form type the way a data
    // field does.
    EXPECT_EQ(form_tree::dump(*form), "");
    // A bare word is a drawing statement whatever it is called.
    form = read_text("formtype\n");
    // Without parentheses the word formtype defines nothing. An unnamed form type and a ply are
    // created to hold it as a drawing statement.
    EXPECT_EQ(form->form_types.at(0)->plies.at(0)->page_start_commands.size(), 1u);
}

TEST_F(FormReader, AnAnnotationOverlayDrawsAtTheEndOfTheCurrentPly)
{
    KelFormPtr form = read_fixture("barcode_page.frm");
    // A band and an insert left open by the form do not take the overlay's statements.
    form->current_ply = form->form_types.at(0)->plies.at(0);
    // The band and the insert become the current targets here. Normally drawing statements would
    // go to them, so their presence tests that the overlay is sent to the end of the page
    // regardless.
    BreakGroup band;
    band.data_group_name = "G";
    band.band_order = "10";
    KelBreakGroupAdd(form.get(), form->current_ply, band);
    KelInsertAdd(form.get(), form->current_ply, Insert {"1", "x", {}});

    ASSERT_EQ(KelFormReadAnnotation(form.get(), fixtures + "/annotation.ovl"), 0u);
    const Ply* ply = form->form_types.at(0)->plies.at(0);
    ASSERT_EQ(ply->page_end_commands.size(), 10u);
    EXPECT_EQ(form_tree::command_text(ply->page_end_commands.front()), "adjust(0, 0)");
    EXPECT_EQ(form_tree::command_text(ply->page_end_commands.back()), "box(0.500, 2.000)");
    EXPECT_TRUE(ply->inserts.get("1")->commands.empty());
    // The 24 statements that the fixture itself puts at the start of the page are unchanged, so
    // the overlay has only added to the end list.
    EXPECT_EQ(ply->page_start_commands.size(), 24u);
    EXPECT_EQ(KelFormReadAnnotation(form.get(), ""), 0u);
}

TEST_F(FormReader, TheBarcodePageShapeReads)
{
    KelFormPtr form = read_fixture("barcode_page.frm");
    const FormType* type = form->form_types.get("Form_Type1");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->type_letter, 'D');
    EXPECT_EQ(type->data_fields.size(), 2);
    const Ply* ply = type->plies.get("Form_Type1#Ply1");
    ASSERT_NE(ply, nullptr);
    EXPECT_EQ(ply->options, "condition_each");
    EXPECT_EQ(ply->form_type_name, "Form_Type1");
    std::vector<std::string> names;
    // Argument 0 holds the statement word, so the list shows the order of the statements without
    // their arguments.
    for (const CFD& command : ply->page_start_commands)
        names.emplace_back(command.arguments[0]);
    // The if and endif words are stored as commands like the others, and both branches are
    // present. Conditions are therefore not decided while the form is read.
    EXPECT_EQ(names,
        (std::vector<std::string> {"papersize", "orientation", "duplex", "papersource", "paperbin",
            "typeface", "cpi", "weight", "style", "horizontal", "vertical", "sep", "if", "color",
            "move", "barcode", "text", "endif", "if", "color", "move", "barcode", "text",
            "endif"}));
}

TEST_F(FormReader, VerboseReadingLogsEachFormType)
{
    TempDir logs;
    std::FILE* log = std::fopen(logs.str("log").c_str(), "w+");
    ASSERT_NE(log, nullptr);
    zun_logerr_redirect(log);
    // The variable must be set before the read, as that is when it is consulted, and it is put
    // back when the test leaves this scope.
    ScopedProcessEnv verbose("KELAPI_VERBOSE", "1");
    read_text("formtype(\"Invoice\", \"\")\n");
    // The redirection is undone before the file is closed, so that later log output does not go to
    // a closed stream. Closing also flushes the text that is read back next.
    zun_logerr_redirect(nullptr);
    std::fclose(log);
    EXPECT_EQ(read_file(logs.path() / "log"), "_KelFormRead() - Reading form [Invoice]\n");
}

TEST_F(FormReader, AFormDefinitionPageEndsAtAFormFeedOutsideInlineData)
{
    // The statement text(4, "x") claims the four bytes form feed, newline, form feed and Z, so
    // neither of those form feeds ends the page. The one added after "ab" lies outside inline data
    // and does.
    const std::string first = "formtype(\"A\", \"\")\ntext(4, \"x\")\n\f\n\fZ\nmove(1, 1)\nab";
    const std::string stream_text = first + "\fsecond(1)\n";
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(stream_text.data(), 1, stream_text.size(), stream);
    // The stream was just written and has to be moved back to its start before it can be read.
    std::rewind(stream);
    ASSERT_EQ(KelFormDefinitionPage(stream, dir.str("page1")), 0u);
    EXPECT_EQ(read_file(dir.path() / "page1"), first);
    // The second call continues where the first one stopped. The separating form feed belongs to
    // neither page, and the end of the stream closes the last page.
    ASSERT_EQ(KelFormDefinitionPage(stream, dir.str("page2")), 0u);
    EXPECT_EQ(read_file(dir.path() / "page2"), "second(1)\n");
    std::fclose(stream);

    EXPECT_EQ(KelErrNo(KelFormDefinitionPage(nullptr, dir.str("x"))), ERR_END);
    std::FILE* empty = std::tmpfile();
    // The target folder does not exist, so opening the output fails. This is reported even though
    // the stream has nothing to copy.
    EXPECT_EQ(KelErrNo(KelFormDefinitionPage(empty, dir.str("missing/x"))), ERR_FILE_OPEN);
    std::fclose(empty);
}

} // namespace
