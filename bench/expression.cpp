// Expression evaluations per second: a typical field expression of a drawing command (a
// formatted amount of the current data-group instance with a unit), a numeric position
// expression, a text chosen by twenty nested conditionals and a text built by thirty nested
// function calls, each through KelEval as the renderer calls it.
#include "api/forms/expression/expression.h"

#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

KelFormPtr form_with_instance()
{
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    FormType type;
    type.name = "Invoice";
    DataGroup group;
    group.name = "Line";
    for (const char* name : {"Amount", "Code"}) {
        DataField field;
        field.name = name;
        field.type_letter = std::string_view(name) == "Amount" ? 'N' : 'C';
        group.data_fields.set(name, field);
    }
    type.data_groups.set(group.name, group);
    FormType* stored = form->form_types.set(type.name, type);
    DataGroup* instance = stored->data_groups.get("Line");
    instance->data_fields.get("Amount")->run->value = "1,234.50";
    instance->data_fields.get("Amount")->run->found = true;
    instance->data_fields.get("Code")->run->value = "19";
    instance->data_fields.get("Code")->run->found = true;
    form->page_instances.set("Line", instance);
    form->current_page = std::make_unique<PageRecord>();
    form->current_page->form_type = stored;
    return form;
}

void evaluate(benchmark::State& state, const std::string& expression)
{
    KelFormPtr form = form_with_instance();
    std::string result;
    for (auto _ : state) {
        if (KelEval(form.get(), expression, result) != 0)
            state.SkipWithError("expression failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    expression_reset();
}

void BM_ExpressionFieldText(benchmark::State& state)
{
    evaluate(state, "format(\"N\", \"###,##0.00\", Line.Amount) ++ \"USD\"");
}
BENCHMARK(BM_ExpressionFieldText);

void BM_ExpressionFieldNumber(benchmark::State& state)
{
    evaluate(state, "1.25 + (Line.Amount / 1000) * 0.167");
}
BENCHMARK(BM_ExpressionFieldNumber);

void BM_ExpressionNestedConditionals(benchmark::State& state)
{
    // (Line.Code = "0") ? "code 0" : (Line.Code = "1") ? "code 1" : ... : "none"; each
    // else branch is a text expression nested in the one before.
    std::string expression;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        expression += "(Line.Code = \"" + n + "\") ? \"code " + n + "\" : ";
    }
    expression += "\"none\"";
    evaluate(state, expression);
}
BENCHMARK(BM_ExpressionNestedConditionals);

void BM_ExpressionNestedFunctions(benchmark::State& state)
{
    // upper(trim(lower( ... )) ++ Line.Code) ten times over: thirty calls deep.
    std::string expression = "\"  Mixed Case  \"";
    for (int i = 0; i < 10; ++i)
        expression = "upper(trim(lower(" + expression + ")) ++ Line.Code)";
    evaluate(state, expression);
}
BENCHMARK(BM_ExpressionNestedFunctions);

} // namespace
