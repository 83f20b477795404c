/*
 * Checks how a variable name is resolved to text, a number and a type letter, and how values are
 * stored back. SetUp builds a small form definition in memory, gives it a current page and
 * installs engine services that note their calls in two static lists. The tests then change what a
 * lookup depends on, such as the current group instance, the current band, the environment,
 * overrides or the page's cached variables, and read the name again.
 */
#include "api/forms/model/form_utilization.h"
#include "api/forms/expression/form_variables.h"
#include "api/forms/tests/expression_test_support.h"

#include <map>
#include <vector>

namespace {

// A page of form type "Invoice" with a top-level field, a data group "Line" with its fields
// and a ply whose total band keeps a bucket.
class FormVariables : public ExpressionTest {
protected:
    // The base set-up has to run first, because the steps after it fill the inherited form.
    void SetUp() override
    {
        ExpressionTest::SetUp();
        FormType type;
        type.name = "Invoice";
        DataField number;
        number.name = "Number";
        number.type_letter = 'C';
        // The delimiter is what lets a subscript pick a part. Number and Codes have one, while
        // Amount has none, so that both cases can be tested.
        number.delimiter = ";";
        type.data_fields.set("Number", number);
        DataField due;
        due.name = "Due";
        due.type_letter = 'D';
        due.format = "MM/DD/YYYY";
        type.data_fields.set("Due", due);

        DataGroup line;
        line.name = "Line";
        DataField amount;
        amount.name = "Amount";
        amount.type_letter = 'N';
        line.data_fields.set("Amount", amount);
        DataField codes;
        codes.name = "Codes";
        codes.type_letter = 'C';
        codes.delimiter = ";";
        line.data_fields.set("Codes", codes);
        type.data_groups.set("Line", line);

        Ply ply;
        ply.name = "main";
        BreakGroup total;
        total.data_group_name = "Line";
        total.band_order = "20";
        Bucket sum;
        sum.name = "Sum";
        sum.kind = "sum";
        total.buckets.set("Sum", sum);
        Bucket notes;
        notes.name = "Notes";
        notes.kind = "append";
        total.buckets.set("Notes", notes);
        RecordMap<BreakGroup> bands;
        bands.set("20", total);
        ply.bands.set("Line", bands);
        type.plies.set("main", ply);

        // The pointers kept for the tests must lead to the records held by the form, not to the
        // local ones, which end with SetUp. They are therefore fetched again from the top down.
        form_type = form->form_types.set("Invoice", type);
        line_group = form_type->data_groups.get("Line");
        total_band = form_type->plies.get("main")->bands.get("Line")->get("20");
        form->current_ply = form_type->plies.get("main");
        form->current_page = std::make_unique<PageRecord>();
        form->current_page->form_type = form_type;

        // The lists are static and outlive each test object, so they are emptied here or counts
        // from an earlier test would leak in.
        located.clear();
        FormEngineServices services;
        // The lambda captures nothing and can reach only static members, which is why located and
        // uses are static. It notes every search, including those for fields it has no value for.
        services.locate_field
            = [](KelForm&, PageRecord&, DataField& field) -> std::optional<std::string> {
            located.push_back(field.name);
            if (field.name == "Number")
                return "N1;N2;N3";
            if (field.name == "Due")
                return "01/14/2024";
            return std::nullopt;
        };
        uses.clear();
        services.check_utilized = [](KelForm*, const char* name, const char* kind, const char*) {
            // A call without a name is not recorded, and a null kind is kept as empty text, which
            // gives entries such as Number@.
            if (name)
                uses.emplace_back(std::string(name) + "@" + (kind ? kind : ""));
            return 0;
        };
        expression_set_engine_services(&services);
    }

    // Fills the fields' run state directly, so no search is needed, and makes Line the current
    // instance. Without that last step its fields would read as empty.
    void give_line_instance(std::string amount, std::string codes)
    {
        line_group->data_fields.get("Amount")->run->value = std::move(amount);
        line_group->data_fields.get("Amount")->run->found = true;
        line_group->data_fields.get("Codes")->run->value = std::move(codes);
        line_group->data_fields.get("Codes")->run->found = true;
        form->page_instances.set("Line", line_group);
    }

    VariableValue variable(std::string_view name) { return form_text_variable(form.get(), name); }

    static inline std::vector<std::string> located;
    static inline std::vector<std::string> uses;
    FormType* form_type = nullptr;
    DataGroup* line_group = nullptr;
    BreakGroup* total_band = nullptr;
};

TEST_F(FormVariables, TopLevelFieldsAreLocatedOnceAndCachedByThePage)
{
    EXPECT_EQ(variable("Number").text, "N1;N2;N3");
    EXPECT_EQ(variable("Number").type_letter, 'C');
    EXPECT_EQ(variable("Number").text, "N1;N2;N3");
    // Three reads caused one search; the other two were answered from the page's variables.
    EXPECT_EQ(located, (std::vector<std::string> {"Number"}));

    form_set_variable(form.get(), "Number", "X;Y");
    EXPECT_EQ(variable("Number").text, "X;Y");
    // Setting a variable replaces the cached text, so the read after it does not search again
    // either.
    EXPECT_EQ(located.size(), 1u);

    // Pages passed over are not searched.
    form->current_page->variables.clear();
    // With the cache emptied, only the fast_forward flag now keeps the read from searching, and
    // the count of 1 proves that it does.
    form->reader.fast_forward = true;
    EXPECT_EQ(variable("Number").text, "");
    EXPECT_EQ(located.size(), 1u);
}

TEST_F(FormVariables, SubscriptsPickDelimitedParts)
{
    give_line_instance("12.50", "a;b;c");
    // Subscripts count from 1, so [2] of N1;N2;N3 is N2. A subscript past the last part gives
    // empty text, and 0 gives the whole value.
    EXPECT_EQ(variable("Number[2]").text, "N2");
    EXPECT_EQ(variable("Number[9]").text, "");
    EXPECT_EQ(variable("Number[0]").text, "N1;N2;N3");
    EXPECT_EQ(variable("Line.Codes[3]").text, "c");
    EXPECT_EQ(variable("Line.Amount[2]").text, "12.50"); // no delimiter: whole value
}

TEST_F(FormVariables, GroupFieldsNeedACurrentInstance)
{
    line_group->data_fields.get("Amount")->run->value = "12.50";
    line_group->data_fields.get("Amount")->run->found = true;
    // A found value alone is not enough: the text stays empty until the group is among the page's
    // instances. The type letter comes from the definition and is known all along.
    EXPECT_EQ(variable("Line.Amount").text, "");
    EXPECT_EQ(variable("Line.Amount").type_letter, 'N');
    form->page_instances.set("Line", line_group);
    EXPECT_EQ(variable("Line.Amount").text, "12.50");

    // Inside a band of the group the group part may be left out.
    form->current_break_group = total_band;
    EXPECT_EQ(variable("Amount").text, "12.50");
    // Once the band names another group as its instance group, the short name no longer reaches
    // Line's value, although Line is still a current instance.
    total_band->run->instance_group = "Other";
    EXPECT_EQ(variable("Amount").text, "");
}

TEST_F(FormVariables, BucketsReadAsTextAndAreSet)
{
    total_band->buckets.get("Sum")->run->total = 12.5;
    form->current_break_group = total_band;
    // Numeric buckets read with three decimals, so 12.5 becomes 12.500 and a stored 3 becomes
    // 3.000. The append bucket keeps its text as given and has type 'C'.
    EXPECT_EQ(variable("Sum").text, "12.500");
    EXPECT_EQ(variable("Sum").type_letter, 'N');
    form_set_variable(form.get(), "Sum", "3");
    EXPECT_EQ(variable("Sum").text, "3.000");

    form_set_variable(form.get(), "Notes", "first");
    EXPECT_EQ(variable("Notes").text, "first");
    EXPECT_EQ(variable("Notes").type_letter, 'C');

    // Outside the band, a group's missing field reads its total band's bucket.
    form->current_break_group = nullptr;
    EXPECT_EQ(variable("Line.Sum").text, "3.000");
    form_set_variable(form.get(), "Line.Sum", "7.25");
    EXPECT_EQ(total_band->buckets.get("Sum")->run->total, 7.25);
}

TEST_F(FormVariables, SetStoresIntoGroupFields)
{
    // Storing works before Line has a current instance, unlike reading, and it also marks the
    // field as found.
    form_set_variable(form.get(), "Line.Amount", "99");
    EXPECT_EQ(line_group->data_fields.get("Amount")->run->value, "99");
    EXPECT_TRUE(line_group->data_fields.get("Amount")->run->found);
    form->page_instances.set("Line", line_group);
    // The result is 5 and not 55, so set adds no text of its own, and the right operand is read
    // after the store has replaced 99.
    EXPECT_EQ(text("set(\"Line.Amount\", \"5\") + Line.Amount").value, "5");

    // Without a page nothing is stored.
    form->current_page.reset();
    form_set_variable(form.get(), "Line.Amount", "1");
    EXPECT_EQ(line_group->data_fields.get("Amount")->run->value, "5");
}

TEST_F(FormVariables, EnvironmentFixedNamesAndUnknownNames)
{
    // These two names are known even with no environment value: one is empty text and the other
    // defaults to G. An environment value replaces both defaults.
    EXPECT_EQ(variable("OUTPUT_FORMAT").text, "");
    EXPECT_EQ(variable("OUTPUT_FORMAT").type_letter, 'C');
    EXPECT_EQ(variable("FORM_TYPE").text, "G");
    zun_putenv("OUTPUT_FORMAT=pdf");
    zun_putenv("FORM_TYPE=X");
    zun_putenv("EXPR_VARIABLE=env");
    EXPECT_EQ(variable("OUTPUT_FORMAT").text, "pdf");
    EXPECT_EQ(variable("FORM_TYPE").text, "X");
    EXPECT_EQ(variable("EXPR_VARIABLE").text, "env");

    EXPECT_EQ(variable("Unknown").text, "");
    // A type letter of 0 tells an unknown name from a known one that is merely empty. A null form
    // gives 0 too, even though the environment variable is set by then.
    EXPECT_EQ(variable("Unknown").type_letter, 0);
    EXPECT_EQ(form_text_variable(nullptr, "EXPR_VARIABLE").type_letter, 0);

    // While uses are recorded an unknown name holds as a number.
    ASSERT_EQ(KelFormUtilizeInit(form.get()), 0u);
    // Cleared after the initialisation so that the list holds only the reads below.
    uses.clear();
    EXPECT_EQ(variable("Unknown").text, "0000000000001");
    EXPECT_EQ(variable("Unknown").type_letter, 'N');
    variable("EXPR_VARIABLE");
    variable("Number");
    // Repeated reads are not merged, so Unknown appears twice, and the entries keep the order of
    // the reads.
    EXPECT_EQ(uses,
        (std::vector<std::string> {
            "Unknown@UNKNOWN", "Unknown@UNKNOWN", "EXPR_VARIABLE@ENVIRONMENT", "Number@"}));
    EXPECT_EQ(condition("Unknown = 1").value, 1);
    EXPECT_EQ(text("eval(Unknown)").errors, 0);
}

TEST_F(FormVariables, OverridesReplaceWhateverWasFound)
{
    zun_putenv("EXPR_VARIABLE=env");
    OverrideValue value;
    value.name = "EXPR_VARIABLE";
    value.value = "override";
    form->override_values.set(value.name, value);
    value.name = "Nothing";
    value.value = "x";
    form->override_values.set(value.name, value);
    EXPECT_EQ(variable("EXPR_VARIABLE").text, "override");
    // An override also answers for a name that nothing else defines, and then has type 'C'.
    EXPECT_EQ(variable("Nothing").text, "x");
    EXPECT_EQ(variable("Nothing").type_letter, 'C');
}

TEST_F(FormVariables, NumbersConvertByTypeAndFormat)
{
    give_line_instance("1,234.50", "x");
    char type = 0;
    // The thousands separator is skipped, so 1,234.50 converts to 1234.5.
    EXPECT_DOUBLE_EQ(form_number_variable(form.get(), "Line.Amount", type), 1234.5);
    EXPECT_EQ(type, 'N');
    // A date field is its day count; in an expression, its distance from today.
    EXPECT_EQ(form_number_variable(form.get(), "Due", type), 2024014);
    EXPECT_EQ(type, 'D');
    // A constant -1 can hold only while the base fixture pins today's date; with the real date it
    // would change daily.
    EXPECT_EQ(number("Due").value, -1);
    EXPECT_EQ(number("Line.Amount * 2").value, 2469);
    // Text fields give 0, and an error in an expression.
    EXPECT_EQ(form_number_variable(form.get(), "Line.Codes", type), 0);
    EXPECT_EQ(number("Line.Codes").errors, 1);
}

TEST_F(FormVariables, JobInfoAndTextSettingsComeFromTheForm)
{
    form->current_page->job_info.set("type", std::string("M"));
    EXPECT_EQ(text("jobinfo(\"type\")").value, "M");
    EXPECT_EQ(text("jobinfo(\"other\")").value, "");
    // A null form gives no value at all, while a missing name inside an expression reads as empty
    // text.
    EXPECT_EQ(form_job_info(nullptr, "type"), std::nullopt);
    // Addresses are compared, so the function must hand out the form's own settings and not a
    // copy.
    EXPECT_EQ(form_text_settings(form.get()), &form->render.text);
    EXPECT_EQ(form_text_settings(nullptr), nullptr);
}

} // namespace
