/*
 * Checks how a data stream definition is read into a form and how the result is searched and
 * edited. Reading a file fills the current form type with data fields, sections, terms, and
 * display groups holding display fields, whose words go into an index searched by prefix. Edits
 * through the Kel functions have to keep that index and the form's current pointers in step with
 * the tree. Iteration is a first call followed by next calls that take just the item pointer, so
 * its position lives outside the caller, and removing what it stands on has to end it.
 */
#include "api/forms/model/dsd_entities.h"
#include "api/forms/definition/dsd_reader.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/tests/form_tree.h"
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string fixtures = KELORA_FIXTURES;

class DataStreamDefinition : public ::testing::Test {
protected:
    // The resets come before the form is opened, so that what an earlier test in the same process
    // left behind does not reach this one.
    void SetUp() override
    {
        family_iterators_reset();
        env_overlay_reset();
        kel_form_reset();
        dsd_entities_reset();
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        // From here on the smart pointer owns the form, also when a test stops early.
        form.reset(opened);
    }

    // Returns the form type the read made current, or null when the text defined nothing. A failed
    // read is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    FormType* read_dsd(const std::string& text)
    {
        write_file(dir.path() / "def.dsd", text);
        EXPECT_EQ(KelFormReadDSD(form.get(), dir.str("def.dsd")), 0u);
        return form->current_form_type;
    }

    // Every display field found for the prefix, as "group.field".
    std::vector<std::string> search(FormType* type, const std::string& prefix)
    {
        // The loop stops at the first nonzero result, so an empty list stands for no match as well
        // as for a failed search.
        std::vector<std::string> found;
        DisplayField* field = nullptr;
        for (ErrorWord e = KelDisplayFieldWordGetFirst(form.get(), type, prefix, field); e == 0;
             e = KelDisplayFieldWordGetNext(field))
            found.push_back(field->group_name + "." + field->name);
        return found;
    }

    KelFormPtr form;
    TempDir dir;
};

// Writes groups, their fields and then the terms as text, in the order the containers hold them,
// so one comparison covers names, texts, membership and order.
std::string display_tree(const FormType& type)
{
    std::string out;
    for (const DisplayGroup& group : type.display_groups) {
        out += "group " + group.name + " [" + group.text + "]\n";
        for (const DisplayField& field : group.fields)
            out += "  " + field.name + " " + field.type_letter + " [" + field.text1 + "|"
                + field.text2 + "|" + field.text3 + "] in " + field.group_name + "\n";
    }
    for (const Term& term : type.terms) {
        out += "term " + term.name + " [" + term.text + "]:";
        for (const TermField& field : term.fields)
            out += " " + field.name;
        out += "\n";
    }
    return out;
}

// One file is checked through three views: the display tree, the dump of the form and the word
// search. The term Region shows up in each part: as a term with two fields, as a display field
// with the text Standard Term, and as a data field in section TERM.
TEST_F(DataStreamDefinition, TheFileBuildsFieldsGroupsTermsAndSections)
{
    ASSERT_EQ(KelFormReadDSD(form.get(), fixtures + "/statement.dsd"), 0u);
    EXPECT_EQ(form->form_file_name, fixtures + "/statement.dsd");
    ASSERT_EQ(form->form_types.size(), 1);
    // The file names no form type, so everything hangs on one with an empty name.
    FormType* type = form->form_types.get("");
    ASSERT_NE(type, nullptr);

    EXPECT_EQ(display_tree(*type),
        "group Customer [Customer fields]\n"
        "  Account D [Customer Account|Account number|third] in Customer\n"
        "  Date M [Statement date||] in Customer\n"
        "  Name D [Name||] in Customer\n"
        "  Region T [Standard Term||] in Customer\n"
        "group Default [Default]\n"
        "  Amount D [Amount|Amount due|] in Default\n"
        "  Balance M [Balance||] in Default\n"
        "term Region []: RegionCode RegionName\n");
    EXPECT_EQ(form_tree::dump(*form),
        "formtype [] condition=[] letter=0 length=0 cpi=10 lpi=6 offsets=0,0 separators=[] "
        "test=[] document=[]\n"
        "  section Header [^STATEMENT]\n"
        "  field Account 0[3] 0[0] 0[1] 0[999] type=C format=[] cell=0,0,0 delimiter=[] "
        "extra=[] section=[Header]\n"
        "  field Amount 0[5] 1[2] 0[1] 1[1] type=N format=[] cell=0,0,0 delimiter=[,] extra=[] "
        "section=[Header]\n"
        "  field Balance 0[6] 0[0] 0[1] 1[] type=N format=[_PickMD2_] cell=0,0,0 delimiter=[2C] "
        "extra=[] section=[Header]\n"
        "  field Date 0[2] 0[0] 0[1] 1[999] type=D format=[YY] cell=0,0,0 delimiter=[ ] extra=[] "
        "section=[Header]\n"
        "  field Name 4[4] 0[10] 0[1] 0[30] type=C format=[] cell=0,0,0 delimiter=[] extra=[] "
        "section=[]\n"
        "  field Region 3[^Region=] 2[=] 0[1] 0[999] type=C format=[] cell=0,0,0 delimiter=[] "
        "extra=[] section=[TERM]\n");

    // The prefix is compared without case; a word found twice in a field counts once.
    EXPECT_EQ(search(type, "CUST"), (std::vector<std::string> {"Customer.Account"}));
    // Account has the word in its name and in two of its texts, yet is listed once. The group name
    // is not searched: Date is in Customer too, but CUST does not find it.
    EXPECT_EQ(search(type, "ACC"), (std::vector<std::string> {"Customer.Account"}));
    // Matches from several groups come in group order, Customer before Default.
    EXPECT_EQ(search(type, "a"), (std::vector<std::string> {"Customer.Account", "Default.Amount"}));
    EXPECT_EQ(search(type, "term"), (std::vector<std::string> {"Customer.Region"}));
    EXPECT_TRUE(search(type, "third").empty()) << "the third text is not indexed";
    EXPECT_TRUE(search(type, "zzz").empty());
}

// The second word sets the type, the fifth the group, the eighth the separator and the ninth the
// column. With a trailing h the separator is a hexadecimal character code, so 2Ch becomes a comma,
// while 2C stays as written. 00h is kept as text too. Columns are written from 1 and stored from
// 0, so 1 becomes "0".
TEST_F(DataStreamDefinition, SeparatorWordsAndTypeWords)
{
    FormType* type = read_dsd("A C a b g s 1 2Ch 1\n"
                              "B C a b g s 1 2C 2\n"
                              "C C a b g s 1 00h 3\n"
                              "D PickMD0 a b g s 1 \"\"\n"
                              "E PickDate a b g s 1 \"\"\n"
                              "F PickTime a b g s 1 \"\"\n"
                              "G Other a b g s 1 \"\"\n"
                              "H D a b g s 1 \"\" 0 0 4\n");
    ASSERT_NE(type, nullptr);
    const auto field = [&](const char* name) { return type->data_fields.get(name); };
    EXPECT_EQ(field("A")->delimiter, ",");
    EXPECT_EQ(field("A")->column, "0");
    EXPECT_EQ(field("A")->column_rule, ColumnRule::Word);
    EXPECT_EQ(field("B")->delimiter, "2C");
    EXPECT_EQ(field("B")->column, "1");
    EXPECT_EQ(field("C")->delimiter, "00h");
    EXPECT_EQ(field("D")->type_letter, 'N');
    EXPECT_EQ(field("E")->format, "_PickDate_");
    EXPECT_EQ(field("F")->type_letter, 'T');
    // An unknown type word is accepted and leaves the letter at 0.
    EXPECT_EQ(field("G")->type_letter, 0);
    EXPECT_EQ(field("H")->type_letter, 'D');
    // A plain D sets the type but no format, unlike the Pick words.
    EXPECT_EQ(field("H")->format, "");
    // No line describes the group g, so it takes its own name as its text.
    EXPECT_EQ(type->display_groups.get("g")->text, "g");
}

TEST_F(DataStreamDefinition, CommentsAloneAddNothingAndMissingFilesFail)
{
    // Comment lines, blank lines, the two header lines and a line with too few words are passed
    // over without an error.
    FormType* type
        = read_dsd("; comment\n# comment\n\n   \nVersion: 1\nBuildDate: x\nshort line\n");
    EXPECT_EQ(type, nullptr);
    EXPECT_TRUE(form->form_types.empty());
    // The file name is recorded even though the file added nothing.
    EXPECT_EQ(form->form_file_name, dir.str("def.dsd"));

    const std::string missing = dir.str("none.dsd");
    EXPECT_EQ(KelErrNo(KelFormReadDSD(form.get(), missing)), ERR_FILE_OPEN);
    EXPECT_EQ(KelErrLoc().text, missing);
    // The file is missing here as well, so the result shows that the form is checked before the
    // file is opened.
    EXPECT_EQ(KelErrNo(KelFormReadDSD(nullptr, missing)), ERR_MISSING_ARGUMENT);
}

// Follows one group through rename, refused changes, delete and replacement, checking after each
// step that the index agrees with the fields.
TEST_F(DataStreamDefinition, RenamingAndReplacingKeepTheWordIndexTrue)
{
    FormType* type = read_dsd("Account C \"Customer Account\" x Grp s 1 \"\"\n"
                              "Other C Other x Grp s 1 \"\"\n");
    DisplayGroup* group = type->display_groups.get("Grp");
    ASSERT_NE(group, nullptr);

    ASSERT_EQ(KelDisplayFieldRename(form.get(), group, "Account", "Client"), 0u);
    EXPECT_EQ(search(type, "client"), (std::vector<std::string> {"Grp.Client"}));
    EXPECT_EQ(search(type, "customer"), (std::vector<std::string> {"Grp.Client"}));
    // The old word is still found, because renaming changes the name and not the text Customer
    // Account.
    EXPECT_EQ(search(type, "account"), (std::vector<std::string> {"Grp.Client"}));
    EXPECT_EQ(search(type, "acc"), (std::vector<std::string> {"Grp.Client"}));

    // Refusals leave everything as it was.
    EXPECT_EQ(KelErrNo(KelDisplayFieldRename(form.get(), group, "Client", "Other")),
        ERR_MISSING_ARGUMENT);
    // A field that does not exist gives ERR_END, while a new name that is already taken gives
    // ERR_MISSING_ARGUMENT.
    EXPECT_EQ(KelErrNo(KelDisplayFieldRename(form.get(), group, "Nobody", "X")), ERR_END);
    EXPECT_EQ(group->fields.get("Client")->name, "Client");

    // Adding a field that is there keeps the old one.
    DisplayField again;
    again.name = "Other";
    again.text1 = "replaced";
    // The call reports success although nothing was replaced, so the result does not tell whether
    // the field was new.
    EXPECT_EQ(KelDisplayFieldAdd(form.get(), group, again), 0u);
    EXPECT_TRUE(search(type, "replaced").empty());

    // Deleting removes the field's words along with it.
    ASSERT_EQ(KelDisplayFieldDelete(form.get(), group, "Other"), 0u);
    EXPECT_TRUE(search(type, "other").empty());

    // A group replaced by one of its name takes its fields' entries with it.
    DisplayField* found = nullptr;
    // Leaves a search standing on Client, the field that goes away with the old group.
    ASSERT_EQ(KelDisplayFieldWordGetFirst(form.get(), type, "cl", found), 0u);
    ASSERT_EQ(KelDisplayGroupAdd(form.get(), type, DisplayGroup {"Grp", "new", {}}), 0u);
    EXPECT_EQ(KelErrNo(KelDisplayFieldWordGetNext(found)), ERR_END);
    // Client was the last field with entries, so a stale one would show here.
    EXPECT_TRUE(type->word_index.empty());
    EXPECT_TRUE(type->display_groups.get("Grp")->fields.empty());

    // A group that no form type holds takes fields but indexes none.
    DisplayGroup loose {"Loose", "", {}};
    DisplayField field;
    field.name = "F";
    // The error comes back even though the field was stored, so here it does not mean that nothing
    // happened.
    EXPECT_EQ(KelErrNo(KelDisplayFieldAdd(form.get(), &loose, field)), ERR_MISSING_ARGUMENT);
    EXPECT_NE(loose.fields.get("F"), nullptr);
}

// The file names B before A and z before y, so reading them back sorted shows that the order comes
// from the names and not from the file.
TEST_F(DataStreamDefinition, FamiliesIterateInNameOrder)
{
    FormType* type = read_dsd("DisplayGroupDef: B b\nDisplayGroupDef: A a\n"
                              "StandardTerm: T A z\nStandardTerm: T A y\n");
    int count = 0;
    ASSERT_EQ(KelDisplayGroupCount(form.get(), type, count), 0u);
    EXPECT_EQ(count, 2);
    int position = -1;
    EXPECT_EQ(KelDisplayGroupFind(form.get(), type, "B", position), 0u);
    // Positions count from 0 in name order, and a name that is not found sets the position to -1.
    EXPECT_EQ(position, 1);
    EXPECT_EQ(KelErrNo(KelDisplayGroupFind(form.get(), type, "C", position)), ERR_END);
    EXPECT_EQ(position, -1);

    std::string names;
    DisplayGroup* group = nullptr;
    for (ErrorWord e = KelDisplayGroupGetFirst(form.get(), type, group); e == 0;
         e = KelDisplayGroupGetNext(group))
        names += group->name;
    EXPECT_EQ(names, "AB");

    Term* term = nullptr;
    // Two lines for the term T add up to one term with two fields.
    ASSERT_EQ(KelTermGetByName(form.get(), type, "T", term), 0u);
    names.clear();
    TermField* field = nullptr;
    for (ErrorWord e = KelTermFieldGetFirst(form.get(), term, field); e == 0;
         e = KelTermFieldGetNext(field))
        names += field->name;
    EXPECT_EQ(names, "yz");

    DisplayField* display = nullptr;
    ASSERT_EQ(KelDisplayFieldGetFirst(form.get(), type->display_groups.get("A"), display), 0u);
    // Both lines also lead to a single display field, named after the term.
    EXPECT_EQ(display->name, "T");
    EXPECT_EQ(KelErrNo(KelDisplayFieldGetNext(display)), ERR_END);

    // Deleting the group ends the iteration on it.
    ASSERT_EQ(KelDisplayGroupGetFirst(form.get(), type, group), 0u);
    // B is still there, but the iteration stands on A, so it ends instead of going on to B.
    ASSERT_EQ(KelDisplayGroupDelete(form.get(), type, "A"), 0u);
    EXPECT_EQ(KelErrNo(KelDisplayGroupGetNext(group)), ERR_END);
    // The deleted group's field had the text Standard Term, and its words have gone as well.
    EXPECT_TRUE(search(type, "standard").empty());

    // A form type that goes ends a word search on it.
    DisplayField* found = nullptr;
    ASSERT_EQ(KelDisplayGroupAdd(form.get(), type, DisplayGroup {"A", "", {}}), 0u);
    DisplayField term_field;
    term_field.name = "Word";
    ASSERT_EQ(KelDisplayFieldAdd(form.get(), type->display_groups.get("A"), term_field), 0u);
    ASSERT_EQ(KelDisplayFieldWordGetFirst(form.get(), type, "w", found), 0u);
    // Frees the form type, so type and found must not be used as pointers to live items after
    // this. The next call may still be made, as it just reports the end.
    ASSERT_EQ(KelFormTypeDelete(form.get(), ""), 0u);
    EXPECT_EQ(KelErrNo(KelDisplayFieldWordGetNext(found)), ERR_END);
}

TEST_F(DataStreamDefinition, DataSectionsBecomeCurrentAndReplaceCleanly)
{
    // An added form type becomes the current one, which is how the test gets its pointer.
    KelFormTypeAdd(form.get(), FormType {});
    FormType* type = form->current_form_type;
    ASSERT_EQ(KelDataSectionAdd(form.get(), type, DataSection {"S", "^A"}), 0u);
    EXPECT_EQ(form->current_data_section, type->data_sections.get("S"));
    // The same name replaces the section. The current pointer has to follow to the new one, since
    // the form would otherwise keep pointing at the section that was replaced.
    ASSERT_EQ(KelDataSectionAdd(form.get(), type, DataSection {"S", "^B"}), 0u);
    DataSection* section = nullptr;
    ASSERT_EQ(KelDataSectionGetByName(form.get(), type, "S", section), 0u);
    EXPECT_EQ(section->text, "^B");
    EXPECT_EQ(form->current_data_section, section);
    EXPECT_EQ(KelErrNo(KelDataSectionGetByName(form.get(), type, "T", section)), ERR_END);
    EXPECT_EQ(KelErrNo(KelDataSectionAdd(nullptr, type, DataSection {})), ERR_MISSING_ARGUMENT);
}

} // namespace
