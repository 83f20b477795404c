/*
 * Checks that a form definition written as text reads back into equal records. A form is built in
 * memory or read from a fixture and then written to a temporary folder, and the result is compared
 * as exact text and as a dump of the form read back. The text comparison goes through a helper
 * that checks the plain first line and unscrambles the rest. The fixture resets state held outside
 * the forms before a test begins, and it owns the folder that the written files share.
 */
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/dsd_entities.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/definition/form_writer.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/tests/form_tree.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <span>
#include <string>

namespace {

const std::string writer_fixtures = KELORA_FIXTURES;

class FormWriter : public ::testing::Test {
protected:
    // The resets take no form, so what they clear outlives a single test. Without them the result
    // of a test could depend on which one ran before it.
    void SetUp() override
    {
        family_iterators_reset();
        env_overlay_reset();
        kel_form_reset();
    }

    // Ownership passes to the smart pointer at once. EXPECT is used because the fatal ASSERT
    // macros return without a value and cannot stand in a function that returns one.
    KelFormPtr open_form()
    {
        KelForm* form = nullptr;
        EXPECT_EQ(KelFormOpen(&form), 0u);
        return KelFormPtr(form);
    }

    // A failed read is reported with the text kept in KelErrLoc, but the form is still returned,
    // so the calling test goes on with whatever was loaded.
    KelFormPtr read(const std::string& group, const std::string& name)
    {
        KelFormPtr form = open_form();
        EXPECT_EQ(KelFormRead(form.get(), group, name), 0u) << KelErrLoc().text;
        return form;
    }

    // The written file's body, unscrambled, after checking its plain first line.
    std::string body_of(const std::string& name)
    {
        std::string text = read_file(dir.path() / name);
        const std::string first = "form(\"4.81\")\n";
        EXPECT_EQ(text.substr(0, first.size()), first);
        // The min keeps substr from throwing when the file is shorter than the expected first
        // line; the body is then empty and the check above reports the mismatch.
        std::string body = text.substr(std::min(first.size(), text.size()));
        // Unscrambles in place, and must be given the body without the first line, which is stored
        // plain.
        KelFormDecrypt(body);
        return body;
    }

    TempDir dir;
};

// A link statement as the reader keeps it.
Link link_of(const std::string& text)
{
    // The command is local to this function, so the returned link has to stand without it.
    CFD command;
    EXPECT_EQ(KelParseCFD(text, command), 0u);
    return Link(command);
}

TEST_F(FormWriter, FieldsFileHasTheGivenLines)
{
    KelFormPtr form = open_form();
    FormType form_writer_type;
    // This name does not reach the written file: the datatype line starts with the letter "A"
    // instead, which is why the form is later looked up under an empty name.
    form_writer_type.name = "X";
    form_writer_type.length = 5;
    form_writer_type.characters_per_inch = 12;
    form_writer_type.lines_per_inch = 8;
    form_writer_type.top_offset = 0.5;
    form_writer_type.separators = ";";
    form_writer_type.data_type_test = "t()";
    ASSERT_EQ(KelFormTypeAdd(form.get(), form_writer_type), 0u);
    // Adding a type makes it the current one. The calls below need this stored record, not the
    // local variable it was added from.
    FormType* stored = form->current_form_type;

    DataField first;
    first.name = "F1";
    first.row = "1";
    first.column = "2";
    first.rows = "1";
    first.columns = "3";
    // F1 has a letter and is written with "C". F2 has none, so its line has a bare empty argument
    // there, which reads back as 0.
    first.type_letter = 'C';
    first.cell = FormCell {0, 0, 1};
    first.extra_text = "x";
    KelDataFieldAdd(form.get(), stored, nullptr, first);
    DataField second;
    second.name = "F2";
    // The value 9 is written with the same word "Line" that F1 gets from its default rule.
    second.row_rule = static_cast<RowRule>(9);
    second.width_rule = WidthRule::EndBeforeColumn;
    second.cell = FormCell {0, 0, 1};
    // The section is named here before it is added. In the output the datasection line comes just
    // ahead of F2, so that the reader can tie the field to it, while F1, which has no section,
    // comes before both.
    second.data_section_name = "S";
    KelDataFieldAdd(form.get(), stored, nullptr, second);
    KelDataSectionAdd(form.get(), stored, DataSection {"S", "^S"});
    // The command word, "L", a and b make 4 arguments. The writer adds nine empty ones, giving 13,
    // and as the last reads as absent the count after reading is 12.
    KelLinkAdd(form.get(), stored, nullptr, link_of("link(\"L\", a, b)"));
    for (const char* name : {"G1", "G2"}) {
        DataGroup group;
        group.name = name;
        group.window_lines = 3;
        group.anchor_pattern = "^A";
        // Both groups share this cell, yet one cell line is expected, ahead of G1. The line holds
        // until the next one, so G2 gets 1, 2, 3 back without its own. The fields above sit in 0,
        // 0, 1, where a read starts, and need no cell line.
        group.cell = FormCell {1, 2, 3};
        KelDataGroupAdd(form.get(), stored, group);
    }
    KelDataGroupBreakOnAdd(form.get(), stored->data_groups.get("G1"), BreakOn {"x", {}});
    // A break with an empty name leaves no line in the expected text.
    KelDataGroupBreakOnAdd(form.get(), stored->data_groups.get("G1"), BreakOn {"", {}});

    ASSERT_EQ(KelFormWriteFields(form.get(), dir.str("fields")), 0u);
    EXPECT_EQ(body_of("fields"),
        "datatype(\"A\", 5, 12.000, 8.000, 0.500, 0.000, \";\", t(), )\n"
        "datafield(\"F1\", \"Line\", \"1\", \"Column\", \"2\", \"Lines\", \"1\", \"Columns\", "
        "\"3\", "
        "\"C\", \"\", \"\", \"x\")\n"
        "datasection(\"S\", \"^S\")\n"
        "datafield(\"F2\", \"Line\", \"\", \"Column\", \"\", \"Lines\", \"\", \"EndBeforeColumn\", "
        "\"\", , \"\")\n"
        "link(\"L\", a, b, , , , , , , , , )\n"
        "cell(1, 2, 3)\n"
        "datagroup(\"G1\", 0, 3, 0, \"^A\", \"\")\n"
        "breakon(x)\n"
        "datagroup(\"G2\", 0, 3, 0, \"^A\", \"\")\n");

    // Read back: the form type is unnamed, the letter is A, everything else is as it was.
    KelFormPtr again = read(dir.str(), "fields");
    const FormType* back = again->form_types.get("");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type_letter, 'A');
    EXPECT_EQ(back->data_fields.get("F2")->type_letter, 0);
    EXPECT_EQ(back->data_fields.get("F2")->data_section_name, "S");
    EXPECT_EQ(back->data_fields.get("F1")->extra_text, "x");
    // Nine empty arguments follow; the last, before the ")", reads as absent.
    EXPECT_EQ(back->links.get("L")->command.command().argument_count, 12);
    EXPECT_EQ(back->data_groups.get("G2")->cell, (FormCell {1, 2, 3}));
}

// Expected twice below: for the form read from the first written file, and for the one read from a
// second file written from that form. Equal dumps show that a further round trip changes nothing.
const char* const statements_fields
    = R"(formtype [] condition=[] letter=A length=12 cpi=10 lpi=6 offsets=0,0 separators=[] test=[left(line(1), 7) == "SUMMARY"] document=[]
  section Totals [^TOTAL]
  field Number 0[3] 0[60] 0[1] 0[10] type=C format=[] cell=0,0,1 delimiter=[] extra=[] section=[]
  field Total 3[^TOTAL] 2[:] 3[] 1[1] type=N format=[#,###.##] cell=0,0,1 delimiter=[;] extra=[extra] section=[Totals]
  link Anchor link("Anchor", "Detail", Amount, , , , , , , , , "object=x mode=doc")
  group Detail 10,40,1 anchor=[^ *[0-9]] options=[vertical=Detail.*] cell=2,3,4
    field Amount 0[0] 1[3] 0[1] 1[1] type=N format=[] cell=2,3,4 delimiter=[] extra=[] section=[]
    breakon Amount
    link GroupLink link("GroupLink", "Detail", , , , , , , , , )
)";

TEST_F(FormWriter, WrittenFilesReadBackIntoTheSameRecords)
{
    KelFormPtr form = read(writer_fixtures, "statements.frm");
    // The three writers get separate files, and each file starts with its own form line, so each
    // can be read back alone.
    ASSERT_EQ(KelFormWriteFields(form.get(), dir.str("fields")), 0u);
    ASSERT_EQ(KelFormWriteTables(form.get(), dir.str("tables")), 0u);
    ASSERT_EQ(KelFormWriteIndexInfos(form.get(), dir.str("infos")), 0u);

    // The data type lines of the three form types all apply to one unnamed form type; the
    // last (Summary) sets its data type.
    KelFormPtr fields = read(dir.str(), "fields");
    EXPECT_EQ(form_tree::dump(*fields), statements_fields);
    // What the writer writes reads back to itself.
    ASSERT_EQ(KelFormWriteFields(fields.get(), dir.str("fields2")), 0u);
    EXPECT_EQ(form_tree::dump(*read(dir.str(), "fields2")), statements_fields);

    KelFormPtr tables = read(dir.str(), "tables");
    // Key 10 follows key 2, here and in the written file. Plain text order would put it before 2.
    EXPECT_EQ(form_tree::dump(*tables), "table states: 1=Ohio 2=Utah 10=Texas\n");
    EXPECT_EQ(body_of("tables"),
        "table(\"states\", \"1\", \"Ohio\")\ntable(\"states\", \"2\", \"Utah\")\n"
        "table(\"states\", \"10\", \"Texas\")\n");

    KelFormPtr infos = read(dir.str(), "infos");
    // This has to be fatal, since the next line takes the element at index 0.
    ASSERT_EQ(infos->index_infos.size(), 1);
    EXPECT_EQ(infos->index_infos.at(0)->members, form->index_infos.at(0)->members);
    // The exact text also fixes the order of the lines and the quoting: Number and date() stay
    // bare while literals keep their quotes. In the second page_index the part before the colon is
    // empty, and the colon is still written.
    EXPECT_EQ(body_of("infos"),
        "indexinfo(\"Invoice#Ply1\")\n"
        "fol_index(\"CUST\", \"Customers\", 0)\n"
        "fol_index(Number, \"By number\", 1)\n"
        "doc_index(\"AR\", \"Receivables\", Number, \"Invoice \" + Number, date(), \"INV\", a, b, "
        "\"C\", 1)\n"
        "page_index(\"Page\", page_no(), 3, \"Prefix=P:S\")\n"
        "page_index(\"Other\", 1, 2, \"Prefix=:Y\")\n"
        "qx(1, 2, 3, 4, 5, 6)\n"
        "batch(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)\n");
}

TEST_F(FormWriter, RefusalsAndNullRecords)
{
    KelFormPtr form = open_form();
    EXPECT_EQ(KelErrNo(KelFormWriteTables(nullptr, dir.str("t"))), ERR_MISSING_ARGUMENT);
    // An empty path counts as a missing argument and is refused before a file is opened.
    EXPECT_EQ(KelErrNo(KelFormWriteFields(form.get(), "")), ERR_MISSING_ARGUMENT);
    const std::string unwritable = dir.str("no/such/folder/x");
    EXPECT_EQ(KelErrNo(KelFormWriteIndexInfos(form.get(), unwritable)), ERR_FILE_OPEN);
    // After a failed open the error text is the path itself, so a caller can say which file it
    // was.
    EXPECT_EQ(KelErrLoc().text, unwritable);

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // A null record is not an error: the call returns 0 and writes nothing, which the stream
    // position of 0 confirms after the last of these calls.
    EXPECT_EQ(KelFormWriteDT(form.get(), nullptr, stream), 0u);
    EXPECT_EQ(KelFormWriteDF(form.get(), nullptr, stream), 0u);
    EXPECT_EQ(KelFormWriteDG(form.get(), nullptr, stream), 0u);
    EXPECT_EQ(KelFormWriteDS(form.get(), nullptr, nullptr, stream), 0u);
    EXPECT_EQ(KelFormWriteBO(form.get(), nullptr, stream), 0u);
    EXPECT_EQ(KelFormWriteCell(form.get(), nullptr, stream), 0u);
    EXPECT_EQ(std::ftell(stream), 0);
    // Here the record is null too, yet the result is an error, so a missing form is not excused by
    // a missing record.
    EXPECT_EQ(KelErrNo(KelFormWriteBO(nullptr, nullptr, stream)), ERR_MISSING_ARGUMENT);
    std::fclose(stream);

    // An empty form still writes its form line.
    ASSERT_EQ(KelFormWriteTables(form.get(), dir.str("empty")), 0u);
    EXPECT_EQ(read_file(dir.path() / "empty"), "form(\"4.81\")\n");
}

} // namespace
