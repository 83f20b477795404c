/*
 * Checks how data fields are located on a page and cut out of its lines, and how sections and
 * groups decide where a field or group lies. The field tests build a page from plain texts, run
 * parse_datafield() on it and read the result from the field's run record, which outcome() turns
 * into one comparable string. The group tests instead read a form definition, attach a text stream
 * and step through it. The remaining tests cover usage records, conversion between inch text and
 * thousandths, and the trimming of old line buffers.
 */
#include "api/forms/definition/command_parser.h"
#include "api/forms/stream/data_field_extract.h"
#include "api/forms/model/form_utilization.h"
#include "stream_walk_support.h"

#include <cstring>

namespace {

// A page whose lines are copies of the given texts.
class PageOfLines {
public:
    explicit PageOfLines(std::vector<std::string> lines)
        : texts_(std::move(lines))
    {
        // The page holds bare pointers into texts_, so the strings must not be edited, added to or
        // moved once this loop has run. The loop variable has to be a reference: a copy would
        // leave pointers to a string that is gone after each pass.
        for (std::string& text : texts_)
            page.lines.push_back(text.data());
    }
    PageRecord page;

private:
    std::vector<std::string> texts_;
};

// Row, column, extent and width values are passed as text, in the order the datafield() command of
// a form definition has them. An empty delimiter leaves words separated by blanks, while "," makes
// "a,b" two words.
DataField field_of(RowRule row_rule, std::string row, ColumnRule column_rule, std::string column,
    ExtentRule extent_rule, std::string rows, WidthRule width_rule, std::string columns,
    std::string delimiter = "")
{
    DataField field;
    field.name = "F";
    field.row_rule = row_rule;
    field.row = std::move(row);
    field.column_rule = column_rule;
    field.column = std::move(column);
    field.extent_rule = extent_rule;
    field.rows = std::move(rows);
    field.width_rule = width_rule;
    field.columns = std::move(columns);
    field.delimiter = std::move(delimiter);
    return field;
}

// Gives "line:value" with the line counted from 0 at the top of the page, or "-" if nothing was
// found. The field must have been through parse_datafield() first, because run is dereferenced
// unchecked.
std::string outcome(const DataField& field)
{
    if (!field.run->found)
        return "-";
    return std::to_string(field.run->line) + ":" + field.run->value;
}

} // namespace

TEST_F(StreamWalk, FieldRulesPlaceAndCutValues)
{
    read_form("formtype(\"R\")\n");
    form->header_names = "Name, Amount ,Date";
    PageOfLines sheet({
        "Invoice 1001  Total: 12.50 USD", // 0
        "Customer: ACME Corp", // 1
        "a,b,c,d", // 2
        "aa bb cc dd", // 3
        "   first", // 4
        "   second", // 5
        "      ", // 6
        "   third", // 7
        "Sum 12.50USD", // 8
    });
    struct Case {
        DataField field;
        const char* expected;
    };
    using R = RowRule;
    using C = ColumnRule;
    using X = ExtentRule;
    using W = WidthRule;
    const Case cases[] = {
        {field_of(R::Line, "1", C::Column, "10", X::Lines, "1", W::Columns, "4"), "1:ACME"},
        {field_of(R::After, "Total: ", C::Column, "21", X::Lines, "1", W::Words, "1"), "0:12.50"},
        // The row rule's start and the column rule's must agree.
        {field_of(R::After, "Total:", C::Column, "21", X::Lines, "1", W::Words, "1"), "-"},
        {field_of(R::RE, "^Cust", C::After, "Customer: ", X::Lines, "1", W::Columns, "9"),
            "1:ACME Corp"},
        // The column text is absent: the row rule tries the next lines, and none has it.
        {field_of(R::RE, "^[A-Z]", C::After, "Due:", X::Lines, "1", W::Columns, "3"), "-"},
        {field_of(R::Line, "2", C::Column, "0", X::Lines, "1", W::Words, "2", ","), "2:a,b"},
        {field_of(R::Line, "3", C::Word, "2 0", X::Lines, "1", W::Words, "1"), "3:cc"},
        {field_of(R::Line, "3", C::Word, "9 0", X::Lines, "1", W::Words, "1"), "-"},
        {field_of(R::Line, "4", C::Column, "3", X::Lines, "3", W::Columns, "6"),
            "4:first\nsecond\n   "},
        {field_of(R::Line, "4", C::Column, "3", X::Lines, "0", W::Columns, "6"), "4:first"},
        {field_of(R::Line, "4", C::Column, "3", X::WhileNotBlank, "", W::Columns, "6"),
            "4:first\nsecond"},
        {field_of(R::Line, "4", C::Column, "3", X::WhileAligned, "", W::Columns, "6"),
            "4:first\nsecond"},
        {field_of(R::Line, "8", C::Before, "USD", X::Lines, "1", W::Columns, "5"), "8:12.50"},
        {field_of(R::Line, "0", C::Column, "0", X::Lines, "1", W::EndBeforeColumn, "7"),
            "0:Invoice"},
        {field_of(R::Header, "Amount", C::Column, "0", X::Lines, "1", W::Columns, "4"), "1:Cust"},
        // No header name starts with the text: the row is the number of names.
        {field_of(R::Header, "Zip", C::Column, "0", X::Lines, "1", W::Columns, "2"), "3:aa"},
        {field_of(R::Special, "line1", C::Column, "0", X::Lines, "1", W::Columns, "2"), "-"},
    };
    for (const Case& c : cases) {
        // The cases are const and parse_datafield() writes its result into the field, so it works
        // on a copy.
        DataField field = c.field;
        // The return value is 1 for the "-" cases too, so it does not tell whether the field was
        // found; that is in run->found.
        EXPECT_EQ(parse_datafield(*form, sheet.page, field, 0, 0, 0, 0, nullptr), 1);
        EXPECT_EQ(outcome(field), c.expected) << field.row << " / " << field.column;
    }
}

TEST_F(StreamWalk, InstanceFieldsCountFromTheInstanceStart)
{
    read_form("formtype(\"R\")\n");
    std::vector<std::string> lines(20, "filler");
    lines[12] = "wanted here";
    PageOfLines sheet(lines);
    DataField field = field_of(RowRule::Line, "2", ColumnRule::Column, "0", ExtentRule::Lines, "1",
        WidthRule::Columns, "6");
    // Row 2 counts from the instance's first line, 10, not from 5 or from the top of the page: 10
    // + 2 = 12. The result is still reported as a line of the page.
    parse_datafield(*form, sheet.page, field, 5, 15, 10, 5, nullptr);
    EXPECT_EQ(outcome(field), "12:wanted");
    // Beyond the instance's lines.
    parse_datafield(*form, sheet.page, field, 5, 15, 10, 2, nullptr);
    // With 2 lines the instance has rows 0 and 1, so row 2 is outside. The field still held the
    // hit of the previous call, which shows that a new call replaces the old result.
    EXPECT_EQ(outcome(field), "-");
}

TEST_F(StreamWalk, SectionFieldsAreFoundOnlyWhereTheirSectionIs)
{
    read_form(R"(formtype("R")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datasection("Totals", "^TOTALS")
datafield("Sum", "Line", "1", "Column", "0", "Lines", "1", "Columns", "5", "C", "")
)");
    FormType* type = form->form_types.get("R");
    DataField& field = *type->data_fields.get("Sum");
    // The datafield() line names no section; the field belongs to "Totals" because it follows that
    // datasection() line.
    ASSERT_EQ(field.data_section_name, "Totals");

    PageOfLines with({"head", "TOTALS", "12.50", "x"});
    with.page.form_type = type;
    find_page_sections(with.page);
    parse_datafield(*form, with.page, field, 0, 0, 0, 0, &with.page.sections);
    EXPECT_EQ(outcome(field), "2:12.50");
    // Fields of an instance are read without a section map.
    parse_datafield(*form, with.page, field, 0, 4, 0, 4, nullptr);
    EXPECT_EQ(outcome(field), "-");

    PageOfLines without({"head", "12.50"});
    without.page.form_type = type;
    find_page_sections(without.page);
    parse_datafield(*form, without.page, field, 0, 0, 0, 0, &without.page.sections);
    EXPECT_EQ(outcome(field), "-");
}

TEST_F(StreamWalk, VerticalGroupsHandOutTheLeftColumnFirst)
{
    read_form(R"(formtype("R")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
cell(0, 5, 5)
datagroup("Col.Right", 0, 10, 0, "R$", "vertical=Col.*")
cell(0, 0, 5)
datagroup("Col.Left", 0, 10, 0, "L$", "vertical=Col.*")
datagroup("Col", 0, 10, 0, "^START", "")
)");
    attach_text("START\nrow 1 R\nrow 1 L\n", 'A');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {"page 1 R [START|row 1 R|row 1 L]", "  Col 0+10",
            "  Col.Left 2+8", "  Col.Right 1+9"}));
}

TEST_F(StreamWalk, LikeGroupsAreCountedAheadUntilAnotherGroup)
{
    read_form(R"(formtype("R")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datagroup("Item", 0, 10, 0, "^ITEM", "")
datagroup("Note", 0, 10, 0, "^NOTE", "")
)");
    attach_text("ITEM 1\nITEM 2\nITEM 3\nNOTE\nITEM 4\n", 'A');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    // The page has four ITEM lines, but ITEM 1 has been passed and ITEM 4 lies behind NOTE, which
    // leaves ITEM 2 and ITEM 3. "Note" gives 0 because the run at this point consists of items.
    EXPECT_EQ(DataGroupsLikeThis(form.get(), "Item"), 2);
    EXPECT_EQ(DataGroupsLikeThis(form.get(), "Note"), 0);
}

TEST_F(StreamWalk, UtilizationKeepsTheEarliestDrawnUse)
{
    read_form("formtype(\"R\")\n");
    ASSERT_EQ(KelFormUtilizeInit(form.get()), 0u);
    CFD if_command;
    if_command.argument_count = 1;
    if_command.arguments[0] = "if";
    CFD text_command;
    text_command.argument_count = 1;
    text_command.arguments[0] = "text";
    text_command.flags = command_flag::drawing_object;

    form->render.counters.batch_page = 1;
    form->current_command = &if_command;
    CheckUtilized(form.get(), "Amount", "FIELD", nullptr);
    // The same name is now used by a drawing command on the same page. The record must gain the
    // drawn mark without losing the condition mark that the "if" use gave it.
    form->current_command = &text_command;
    CheckUtilized(form.get(), "Amount", "FIELD", nullptr);
    // A use on a later page must not move the recorded position, which stays at page 1.
    form->render.counters.batch_page = 2;
    CheckUtilized(form.get(), "Amount", "FIELD", nullptr);
    CheckUtilized(form.get(), "Sig", "SIGNATURE", "box");
    // The commands are locals of this test while the form belongs to the fixture and outlives
    // them, so the pointer is cleared here.
    form->current_command = nullptr;

    const UtilizationRecord& amount = *form->utilization->get("Amount");
    EXPECT_EQ(amount.position, (std::array<std::int32_t, 4> {1, 0, 0, 0}));
    EXPECT_EQ(amount.condition_word, 1);
    EXPECT_EQ(amount.drawn, 1);
    EXPECT_EQ(form->utilization->get("Sig")->extra, "box");
    EXPECT_EQ(CheckUtilized(nullptr, "x", nullptr, nullptr), 0);
}

TEST_F(StreamWalk, InchTextAndThousandths)
{
    // 1.2345 inches are 1234.5 thousandths, and the half is dropped. Text that is no number gives
    // 0, just as "0" would, and a value too large for 32 bits is held at the maximum instead of
    // overflowing.
    EXPECT_EQ(Str2IUnits("1.2345"), 1234);
    EXPECT_EQ(Str2IUnits("-0.5"), -500);
    EXPECT_EQ(Str2IUnits("abc"), 0);
    EXPECT_EQ(Str2IUnits("1e30"), INT32_MAX);
    EXPECT_EQ(IUnits2Str(-1500), "-1.500");
    EXPECT_EQ(IUnits2Str(166), "0.166");
}

TEST_F(StreamWalk, OldLineBuffersAreTrimmedButNotUnderLivePages)
{
    read_form("formtype(\"R\")\n");
    for (int i = 0; i < 40; ++i)
        form->old_line_buffers.push_back(LineBuffer {std::make_unique<char[]>(8), 7, 7});
    EXPECT_EQ(KelCleanPageBuffers(form.get()), 0u);
    EXPECT_EQ(form->old_line_buffers.size(), 30u);

    // A page still pointing into the oldest buffer keeps it (and those after it).
    form->current_page = std::make_unique<PageRecord>();
    form->current_page->lines.push_back(form->old_line_buffers.front().data.get());
    // The last call left 30 buffers, so without more of them an unchanged size would prove
    // nothing. Five more make 35, and all stay because the page points into the first.
    for (int i = 0; i < 5; ++i)
        form->old_line_buffers.push_back(LineBuffer {std::make_unique<char[]>(8), 7, 7});
    KelCleanPageBuffers(form.get());
    EXPECT_EQ(form->old_line_buffers.size(), 35u);
}
