/*
 * Exercises the record functions of a form: adding, finding, renaming, deleting and iterating form
 * types, groups, fields, plies, inserts, bands, links and values. A test starts from an empty form
 * and adds records from the top down, because adding a child takes a pointer to its parent. Those
 * pointers mostly come from the form's current_ members, which an add moves to the stored copy.
 * The checks look at the stored record, at which current pointers moved or were cleared, and at
 * what is dropped when a record goes away. Functions return an error word, where 0 is success and
 * KelErrNo extracts the error number.
 */
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/kel_form.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

FormType form_type_named(std::string name)
{
    FormType record;
    record.name = std::move(name);
    return record;
}

DataGroup group_named(std::string name)
{
    DataGroup record;
    record.name = std::move(name);
    return record;
}

DataField field_named(std::string name)
{
    DataField record;
    record.name = std::move(name);
    return record;
}

Ply ply_named(std::string name)
{
    Ply record;
    record.name = std::move(name);
    return record;
}

// The group name becomes the key of the ply's outer band map and may be a pattern such as Order.*.
// The order is the key of the inner map and is compared as text, which is why the tests write two
// digits: "00" comes before "10".
BreakGroup band(std::string group, std::string order)
{
    BreakGroup record;
    record.data_group_name = std::move(group);
    record.band_order = std::move(order);
    return record;
}

// The form pointer owns the form, so records obtained from it are borrowed and die with it. A test
// that resets the form early must not read such a record afterwards.
class FormEntities : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The GetNext functions take no form, so the place of an iteration is kept outside of it.
        // Clearing that state first keeps an iteration begun by an earlier test from reaching into
        // this one.
        family_iterators_reset();
        KelForm* opened = nullptr;
        // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs on a null form.
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        form.reset(opened);
    }

    // Returns the stored record, which the add has just made the current form type. The pointer
    // stays usable while other form types are added, but not once this one is replaced or deleted.
    FormType* add_form_type(std::string name)
    {
        EXPECT_EQ(KelFormTypeAdd(form.get(), form_type_named(name)), 0u);
        return form->current_form_type;
    }

    // Collects the names in the map's own iteration order, so comparing the result with a list
    // checks the order as well as the contents.
    template <class Record> static std::vector<std::string> names(const RecordMap<Record>& map)
    {
        std::vector<std::string> found;
        for (const Record& record : map)
            found.push_back(record_name(record));
        return found;
    }

    KelFormPtr form;
};

TEST_F(FormEntities, AddStoresACopyAndMovesTheCurrentRecords)
{
    FormType caller = form_type_named("Invoice");
    // Neither -1 nor 0 is kept as a pitch: the stored copy gets 10 characters and 6 lines per inch
    // instead. The offset of 0.5 is a valid value and passes through unchanged.
    caller.characters_per_inch = -1;
    caller.lines_per_inch = 0;
    caller.top_offset = 0.5;
    ASSERT_EQ(KelFormTypeAdd(form.get(), caller), 0u);
    FormType* stored = form->current_form_type;
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &caller);
    EXPECT_EQ(stored->name, "Invoice");
    EXPECT_DOUBLE_EQ(stored->characters_per_inch, 10.0);
    EXPECT_DOUBLE_EQ(stored->lines_per_inch, 6.0);
    EXPECT_DOUBLE_EQ(stored->top_offset, 0.5);
    EXPECT_DOUBLE_EQ(caller.characters_per_inch, -1) << "the caller's record stays the caller's";

    // The section is put into the map directly and made current by hand, so that the null check
    // after the group add shows the pointer being cleared and not merely never set.
    DataSection section;
    section.name = "S";
    form->current_data_section = stored->data_sections.set("S", section);
    ASSERT_EQ(KelDataGroupAdd(form.get(), stored, group_named("Detail")), 0u);
    EXPECT_EQ(form->current_data_group, stored->data_groups.get("Detail"));
    EXPECT_EQ(form->current_data_section, nullptr);
    EXPECT_EQ(form->last_added, LastGroupStatement::data_group);

    ASSERT_EQ(KelPlyAdd(form.get(), stored, ply_named("Ply1")), 0u);
    Ply* ply = stored->plies.get("Ply1");
    EXPECT_EQ(form->current_ply, ply);
    ASSERT_EQ(KelBreakGroupAdd(form.get(), ply, band("Detail", "10")), 0u);
    EXPECT_NE(form->current_break_group, nullptr);
    EXPECT_EQ(form->last_added, LastGroupStatement::break_group);
    // The current band belongs to Ply1, so making Ply2 current has to clear it. Otherwise later
    // statements could attach to a band of the wrong ply.
    ASSERT_EQ(KelPlyAdd(form.get(), stored, ply_named("Ply2")), 0u);
    EXPECT_EQ(form->current_break_group, nullptr);

    Insert insert;
    insert.key = "1";
    // The insert goes to the ply passed in, Ply1, although Ply2 is the current one by now. The
    // argument decides the parent, not the current pointer.
    ASSERT_EQ(KelInsertAdd(form.get(), ply, insert), 0u);
    EXPECT_EQ(form->current_insert, ply->inserts.get("1"));

    // A new form type starts with no group and no ply of its own, so both current pointers fall
    // back to null.
    add_form_type("Other");
    EXPECT_EQ(form->current_data_group, nullptr);
    EXPECT_EQ(form->current_ply, nullptr);
    EXPECT_EQ(form->current_form_type->name, "Other");
}

// Adding under a taken name replaces the record instead of merging into it. The count therefore
// stays 1, and field F goes with the first group because the new group arrives without fields.
TEST_F(FormEntities, AddingAGroupTwiceDropsTheFirstGroupsFields)
{
    FormType* type = add_form_type("T");
    KelDataGroupAdd(form.get(), type, group_named("G"));
    KelDataFieldAdd(form.get(), type, form->current_data_group, field_named("F"));
    ASSERT_EQ(KelDataGroupAdd(form.get(), type, group_named("G")), 0u);
    int count = -1;
    ASSERT_EQ(KelDataGroupCount(form.get(), type, count), 0u);
    EXPECT_EQ(count, 1);
    // The group is read from the form again because the second add replaced the record that the
    // earlier pointer referred to.
    ASSERT_EQ(KelDataFieldCount(form.get(), type, form->current_data_group, count), 0u);
    EXPECT_EQ(count, 0);
}

// The group argument selects the owner: with a group the field lands there, with null it lands on
// the form type itself. Top and Inner are thus found in only one place each.
TEST_F(FormEntities, FieldsBelongToTheGroupWhenOneIsGivenElseToTheFormType)
{
    FormType* type = add_form_type("T");
    KelDataFieldAdd(form.get(), type, nullptr, field_named("Top"));
    KelDataGroupAdd(form.get(), type, group_named("G"));
    DataGroup* group = form->current_data_group;
    KelDataFieldAdd(form.get(), type, group, field_named("Inner"));

    int index = -1;
    EXPECT_EQ(KelDataFieldFind(form.get(), type, nullptr, "Top", index), 0u);
    EXPECT_EQ(index, 0);
    // A search that fails also writes -1 to the index, overwriting the 0 left by the successful
    // search before it.
    EXPECT_EQ(KelErrNo(KelDataFieldFind(form.get(), type, nullptr, "Inner", index)), ERR_END);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(KelDataFieldFind(form.get(), type, group, "Inner", index), 0u);
    EXPECT_EQ(KelErrNo(KelDataFieldFind(form.get(), nullptr, nullptr, "Top", index)),
        ERR_MISSING_ARGUMENT);
    // A group alone is enough to identify the owner, so the form type may be null here. Only when
    // both are null, as in the call before, is an argument reported as missing.
    EXPECT_EQ(KelDataFieldFind(form.get(), nullptr, group, "Inner", index), 0u);

    CFD command;
    // The count includes the statement word, so a link with one real argument has a count of 2.
    command.argument_count = 2;
    command.arguments[0] = "link";
    command.arguments[1] = "\"L\"";
    KelLinkAdd(form.get(), type, nullptr, Link(command));
    int count = -1;
    KelLinkCount(form.get(), type, nullptr, count);
    EXPECT_EQ(count, 1);
    KelLinkCount(form.get(), type, group, count);
    EXPECT_EQ(count, 0);
}

// Positions follow the names in sorted order and not the order of adding: b, a, c is stored as a,
// b, c, which puts c at 2 and b at 1.
TEST_F(FormEntities, PositionsNamesAndAbsentRecords)
{
    for (const char* name : {"b", "a", "c"})
        add_form_type(name);
    int index = -1;
    EXPECT_EQ(KelFormTypeFind(form.get(), "c", index), 0u);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(KelErrNo(KelFormTypeFind(form.get(), "x", index)), ERR_END);
    EXPECT_EQ(index, -1);

    FormType* record = nullptr;
    EXPECT_EQ(KelFormTypeGet(form.get(), 1, record), 0u);
    EXPECT_EQ(record->name, "b");
    // Valid positions are 0 to 2 here. Position 3 and position -1 give the same ERR_END, and the
    // output pointer is set to null so that the record from the previous call cannot be mistaken
    // for a result.
    EXPECT_EQ(KelErrNo(KelFormTypeGet(form.get(), 3, record)), ERR_END);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(KelErrNo(KelFormTypeGet(form.get(), -1, record)), ERR_END);
    EXPECT_EQ(KelErrNo(KelFormTypeGetByName(form.get(), "x", record)), ERR_END);
    EXPECT_EQ(record, nullptr);

    // Renaming moves the record to its new key, so it changes place in the order: a, b, c becomes
    // b, c, d. The old name is free afterwards, and a second rename from it finds nothing.
    EXPECT_EQ(KelFormTypeRename(form.get(), "a", "d"), 0u);
    EXPECT_EQ(names(form->form_types), (std::vector<std::string> {"b", "c", "d"}));
    EXPECT_EQ(KelErrNo(KelFormTypeRename(form.get(), "a", "e")), ERR_END);

    EXPECT_EQ(KelFormTypeDelete(form.get(), "b"), 0u);
    // Deleting a name that is not there counts as success, so callers need not look it up first.
    // Only c and d remain.
    EXPECT_EQ(KelFormTypeDelete(form.get(), "absent"), 0u);
    int count = -1;
    EXPECT_EQ(KelFormTypeCount(form.get(), count), 0u);
    EXPECT_EQ(count, 2);
}

// When the new name is already a key, the record stays under its old key and only its name field
// changes. Code that relies on this map must therefore not assume that key and name agree after a
// rename.
TEST_F(FormEntities, RenamingOntoATakenNameChangesOnlyTheRecordsName)
{
    add_form_type("a");
    add_form_type("b");
    EXPECT_EQ(KelFormTypeRename(form.get(), "a", "b"), 0u);
    EXPECT_EQ(form->form_types.key_at(0), std::string("a"));
    EXPECT_EQ(form->form_types.at(0)->name, "b");
}

// Each record family keeps its own iteration place, so walking the groups can be nested inside a
// walk over the form types. A walk over one family does not move the other.
TEST_F(FormEntities, EachFamilyHasOneIterationThatEndsOnce)
{
    FormType* type = add_form_type("T");
    for (const char* name : {"G2", "G1"})
        KelDataGroupAdd(form.get(), type, group_named(name));
    add_form_type("U");

    FormType* form_type = nullptr;
    ASSERT_EQ(KelFormTypeGetFirst(form.get(), form_type), 0u);
    EXPECT_EQ(form_type->name, "T");

    DataGroup* group = nullptr;
    std::vector<std::string> seen;
    // The error word drives the loop: GetFirst begins the walk for this form type, GetNext
    // continues it without being told the parent, and the nonzero word at the end stops it and
    // leaves group null.
    for (ErrorWord e = KelDataGroupGetFirst(form.get(), type, group); e == 0;
         e = KelDataGroupGetNext(group))
        seen.push_back(group->name);
    EXPECT_EQ(seen, (std::vector<std::string> {"G1", "G2"}));
    EXPECT_EQ(group, nullptr);
    // Starting a group walk without a form type is treated as an empty walk and gives ERR_END, not
    // ERR_MISSING_ARGUMENT.
    EXPECT_EQ(KelErrNo(KelDataGroupGetFirst(form.get(), nullptr, group)), ERR_END);

    // The form type walk was not disturbed by the group walk.
    ASSERT_EQ(KelFormTypeGetNext(form_type), 0u);
    EXPECT_EQ(form_type->name, "U");
    EXPECT_EQ(KelErrNo(KelFormTypeGetNext(form_type)), ERR_END);
}

TEST_F(FormEntities, FreeingTheRecordUnderAnIterationEndsTheIteration)
{
    FormType* type = add_form_type("T");
    for (const char* name : {"G1", "G2", "G3"})
        KelDataGroupAdd(form.get(), type, group_named(name));
    DataGroup* group = nullptr;
    ASSERT_EQ(KelDataGroupGetFirst(form.get(), type, group), 0u);
    // G1 is the record the iteration stands on. Once it is freed there is no place to continue
    // from, so the next call ends the walk even though G2 and G3 still exist.
    KelDataGroupDelete(form.get(), type, "G1");
    EXPECT_EQ(KelErrNo(KelDataGroupGetNext(group)), ERR_END);

    ASSERT_EQ(KelDataGroupGetFirst(form.get(), type, group), 0u);
    // The group is not deleted by name this time. It disappears with the form type that owns it,
    // and the iteration has to end just the same.
    KelFormTypeDelete(form.get(), "T");
    EXPECT_EQ(KelErrNo(KelDataGroupGetNext(group)), ERR_END);

    add_form_type("A");
    FormType* form_type = nullptr;
    ASSERT_EQ(KelFormTypeGetFirst(form.get(), form_type), 0u);
    // Closing the form frees its form types, so form_type is left pointing at a freed record. The
    // next call must give ERR_END without following that record.
    form.reset();
    EXPECT_EQ(KelErrNo(KelFormTypeGetNext(form_type)), ERR_END);
}

// Insert keys are numbers held as text and compared character by character, so 10, 11 and 12 come
// before 2. Code that needs numeric order cannot take it from the map.
TEST_F(FormEntities, InsertsIterateInTextOrderOfTheirNumbers)
{
    FormType* type = add_form_type("T");
    KelPlyAdd(form.get(), type, ply_named("P"));
    Ply* ply = form->current_ply;
    for (int n = 1; n <= 12; ++n) {
        Insert insert;
        insert.key = std::to_string(n);
        insert.condition = "page() > " + std::to_string(n);
        ASSERT_EQ(KelInsertAdd(form.get(), ply, insert), 0u);
    }
    EXPECT_EQ(names(ply->inserts),
        (std::vector<std::string> {"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(ply->inserts.get("10")->condition, "page() > 10");
}

// The ply is looked up by name across the form types and not only in the current one: A and Cover
// are current, yet the index info named Statement switches to form type B and its ply.
TEST_F(FormEntities, AnIndexInfoBindsThePlyOfItsName)
{
    FormType* b = add_form_type("B");
    KelPlyAdd(form.get(), b, ply_named("Statement"));
    Ply* statement = form->current_ply;
    FormType* a = add_form_type("A");
    KelPlyAdd(form.get(), a, ply_named("Cover"));
    Ply* cover = form->current_ply;
    KelDataGroupAdd(form.get(), a, group_named("G"));

    IndexInfo info;
    info.members[IndexInfo::name] = "Statement";
    ASSERT_EQ(KelIndexInfoAdd(form.get(), info), 0u);
    EXPECT_EQ(form->current_index_info->members[IndexInfo::name], "Statement");
    EXPECT_EQ(form->current_data_group, nullptr);
    EXPECT_EQ(form->current_form_type, b);
    EXPECT_EQ(form->current_ply, statement);

    // The first add moved the current records to B, so they are put back on A and Cover. An index
    // info that matches no ply must then leave them where they are.
    form->current_form_type = a;
    form->current_ply = cover;
    info.members[IndexInfo::name] = "Nothing";
    ASSERT_EQ(KelIndexInfoAdd(form.get(), info), 0u);
    EXPECT_EQ(form->current_form_type, a);
    EXPECT_EQ(form->current_ply, cover);
}

// The outer band map is keyed by group patterns. Order.Line matches the stored key Order.*, so its
// band joins that entry instead of opening a second one, and the size stays 1.
TEST_F(FormEntities, BandsOfAGroupPatternShareOneInnerMap)
{
    FormType* type = add_form_type("T");
    KelPlyAdd(form.get(), type, ply_named("P"));
    Ply* ply = form->current_ply;
    ASSERT_EQ(KelBreakGroupAdd(form.get(), ply, band("Order.*", "10")), 0u);
    ASSERT_EQ(KelBreakGroupAdd(form.get(), ply, band("Order.Line", "00")), 0u);
    ASSERT_EQ(ply->bands.size(), 1);
    // Order.Tax was not added itself. It is found because the lookup also matches the pattern,
    // whereas Invoice does not fit and gives null.
    RecordMap<BreakGroup>* bands = ply->bands.get("Order.Tax");
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(names(*bands), (std::vector<std::string> {"00", "10"}));
    EXPECT_EQ(ply->bands.get("Invoice"), nullptr);

    BreakGroup* detail = bands->get("10");
    Bucket bucket;
    bucket.name = "total";
    bucket.kind = "sum";
    EXPECT_EQ(KelBucketAdd(form.get(), detail, bucket), 0u);
    EXPECT_EQ(KelBreakOnAdd(form.get(), detail, BreakOn {"Order.Number", {}}), 0u);
    EXPECT_EQ(detail->buckets.get("total")->kind, "sum");
    EXPECT_NE(detail->break_ons.get("Order.Number"), nullptr);
}

// The form holds many borrowed pointers into its tree of records. Replacing or deleting a record
// has to clear those that refer to it or to something it owns.
TEST_F(FormEntities, NothingPointsAtAReplacedOrDeletedRecord)
{
    FormType* type = add_form_type("T");
    KelDataGroupAdd(form.get(), type, group_named("G"));
    DataGroup* old_group = form->current_data_group;
    // These page entries are set by hand to stand for pointers kept outside the tree. Both the
    // form's map and the current page's map must lose the old group when it is replaced under the
    // same name.
    form->page_instances.set("G", old_group);
    form->current_page = std::make_unique<PageRecord>();
    form->current_page->instances.set("         3 \"\" 0000", old_group);
    form->current_page->form_type = type;

    ASSERT_EQ(KelDataGroupAdd(form.get(), type, group_named("G")), 0u);
    EXPECT_NE(form->current_data_group, nullptr);
    EXPECT_EQ(form->page_instances.get("G"), nullptr);
    EXPECT_TRUE(form->current_page->instances.empty());

    KelDataGroupDelete(form.get(), type, "G");
    EXPECT_EQ(form->current_data_group, nullptr);

    KelPlyAdd(form.get(), type, ply_named("P"));
    Ply* ply = form->current_ply;
    form->next_ply = ply;
    // The same ply is queued twice so that removing only the first match would be noticed.
    form->ply_queue = {ply, ply};
    KelBreakGroupAdd(form.get(), ply, band("G", "10"));
    // The command lives inside the ply's own list, two levels below the form type. Deleting the
    // form type frees that list, so current_command must be cleared along with the ply pointers.
    form->current_command = &ply->page_start_commands.emplace_back();
    ASSERT_EQ(KelFormTypeDelete(form.get(), "T"), 0u);
    EXPECT_EQ(form->current_form_type, nullptr);
    EXPECT_EQ(form->current_ply, nullptr);
    EXPECT_EQ(form->next_ply, nullptr);
    EXPECT_TRUE(form->ply_queue.empty());
    EXPECT_EQ(form->current_break_group, nullptr);
    EXPECT_EQ(form->current_command, nullptr);
    // The page record belongs to the form and outlives the form type. Only its pointer to the
    // deleted type becomes null.
    EXPECT_EQ(form->current_page->form_type, nullptr);
}

TEST_F(FormEntities, AddingARecordToItselfKeepsIt)
{
    FormType* type = add_form_type("T");
    KelDataGroupAdd(form.get(), type, group_named("G"));
    DataGroup* group = form->current_data_group;
    group->window_lines = 40;
    KelDataFieldAdd(form.get(), type, group, field_named("F"));
    // The source of this add is the very record it replaces. The contents therefore have to be
    // copied before the old record is freed, or the 40 lines and field F would be lost.
    ASSERT_EQ(KelDataGroupAdd(form.get(), type, *group), 0u);
    EXPECT_EQ(form->current_data_group->window_lines, 40);
    EXPECT_NE(form->current_data_group->data_fields.get("F"), nullptr);
}

TEST_F(FormEntities, ALinkKeepsItsOwnTextsAndTakesItsKeyFromItsFirstArgument)
{
    FormType* type = add_form_type("T");
    // The text sits in a heap buffer that is freed after the add, so the later comparisons only
    // hold if the link has copied it. The views split it into link (4 characters), "Anchor" with
    // its quotes (8) and object=box (the rest, from position 12).
    auto buffer = std::make_unique<std::string>("link\"Anchor\"object=box");
    CFD command;
    command.argument_count = 3;
    command.arguments[0] = std::string_view(*buffer).substr(0, 4);
    command.arguments[1] = std::string_view(*buffer).substr(4, 8);
    command.arguments[2] = std::string_view(*buffer).substr(12);
    Link link(command);
    EXPECT_EQ(link.key, "Anchor");
    // The caller's key decides where the link is filed, but the stored copy derives its own key
    // from the first argument again. It is therefore found under Other while its key reads Anchor.
    link.key = "Other";
    ASSERT_EQ(KelLinkAdd(form.get(), type, nullptr, link), 0u);
    buffer.reset();

    Link* stored = nullptr;
    ASSERT_EQ(KelLinkGetByName(form.get(), type, nullptr, "Other", stored), 0u);
    EXPECT_EQ(stored->key, "Anchor");
    EXPECT_EQ(stored->command.command().argument_count, 3);
    EXPECT_EQ(stored->command.command().arguments[1], "\"Anchor\"");
    EXPECT_EQ(stored->command.command().arguments[2], "object=box");
    // Arguments beyond the count read as empty text, so looking at an optional one needs no check
    // of the count.
    EXPECT_EQ(stored->command.command().arguments[3], "");
}

TEST_F(FormEntities, AFieldKeepsItsSectionNameWhenTheSectionIsReplaced)
{
    FormType* type = add_form_type("T");
    DataSection section {"Totals", "^TOTAL"};
    type->data_sections.set("Totals", section);
    DataField field = field_named("Sum");
    // The field takes over the name of the section and not a pointer to the section record, so
    // replacing that record leaves the field's value intact.
    field.data_section_name = type->data_sections.get("Totals")->name;
    KelDataFieldAdd(form.get(), type, nullptr, field);
    type->data_sections.set("Totals", DataSection {"Totals", "^SUM"});
    EXPECT_EQ(type->data_fields.get("Sum")->data_section_name, "Totals");
}

TEST_F(FormEntities, OverrideValuesAndBreakOnsOfGroups)
{
    ASSERT_EQ(KelOverrideValueAdd(form.get(), OverrideValue {"rate", "1.5"}), 0u);
    // A second value under the same name overwrites the first, so the lookup gives 2.5 and the
    // count stays 1.
    ASSERT_EQ(KelOverrideValueAdd(form.get(), OverrideValue {"rate", "2.5"}), 0u);
    OverrideValue* value = nullptr;
    ASSERT_EQ(KelOverrideValueGetByName(form.get(), "rate", value), 0u);
    EXPECT_EQ(value->value, "2.5");
    int count = 0;
    KelOverrideValueCount(form.get(), count);
    EXPECT_EQ(count, 1);
    KelOverrideValueDelete(form.get(), "rate");
    EXPECT_EQ(KelErrNo(KelOverrideValueGetFirst(form.get(), value)), ERR_END);

    FormType* type = add_form_type("T");
    KelDataGroupAdd(form.get(), type, group_named("G"));
    DataGroup* group = form->current_data_group;
    KelDataGroupBreakOnAdd(form.get(), group, BreakOn {"Account", {}});
    // The key is the break text with its quotes. A quote character sorts before letters, so
    // "Branch" takes position 0 and Account, although added first, takes position 1.
    KelDataGroupBreakOnAdd(form.get(), group, BreakOn {"\"Branch\"", {}});
    int index = -1;
    EXPECT_EQ(KelDataGroupBreakOnFind(form.get(), group, "Account", index), 0u);
    EXPECT_EQ(index, 1);
    BreakOn* break_on = nullptr;
    EXPECT_EQ(KelDataGroupBreakOnGet(form.get(), group, 0, break_on), 0u);
    EXPECT_EQ(break_on->text, "\"Branch\"");
}

TEST_F(FormEntities, MissingArgumentsAreRefused)
{
    FormType* type = add_form_type("T");
    KelPlyAdd(form.get(), type, ply_named("P"));
    Ply* ply = form->current_ply;
    int n = 0;
    DataGroup* group = nullptr;
    DataField* field = nullptr;
    // Each entry pairs a label, printed on failure, with a call that lacks a required argument.
    // The lambdas hold n, type, ply, group and field by reference, so those variables must outlive
    // the table, and group must stay null for the break-on entry.
    const std::vector<std::pair<const char*, std::function<ErrorWord()>>> calls = {
        {"form type add", [] { return KelFormTypeAdd(nullptr, FormType {}); }},
        {"form type count", [&] { return KelFormTypeCount(nullptr, n); }},
        {"group add without form type",
            [&] { return KelDataGroupAdd(form.get(), nullptr, DataGroup {}); }},
        {"group count without form", [&] { return KelDataGroupCount(nullptr, type, n); }},
        {"field add without parents",
            [&] { return KelDataFieldAdd(form.get(), nullptr, nullptr, DataField {}); }},
        {"field get by name without form",
            [&] { return KelDataFieldGetByName(nullptr, type, nullptr, "F", field); }},
        {"group break-on add without group",
            [&] { return KelDataGroupBreakOnAdd(form.get(), group, BreakOn {}); }},
        {"index info add", [] { return KelIndexInfoAdd(nullptr, IndexInfo {}); }},
        {"override value add", [] { return KelOverrideValueAdd(nullptr, OverrideValue {}); }},
        {"ply add", [&] { return KelPlyAdd(nullptr, type, Ply {}); }},
        {"insert add without ply", [&] { return KelInsertAdd(form.get(), nullptr, Insert {}); }},
        {"band add without form", [&] { return KelBreakGroupAdd(nullptr, ply, BreakGroup {}); }},
        {"band break-on without band",
            [&] { return KelBreakOnAdd(form.get(), nullptr, BreakOn {}); }},
        {"bucket without form", [&] { return KelBucketAdd(nullptr, nullptr, Bucket {}); }},
    };
    for (const auto& [what, call] : calls)
        EXPECT_EQ(KelErrNo(call()), ERR_MISSING_ARGUMENT) << what;
}

} // namespace
