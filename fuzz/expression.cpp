// The expression parser-evaluator over any text, as a condition, a number, a text and
// through KelEval, against a form whose page has fields, a data-group instance, a band with
// buckets and a lookup table. Every result must stay within the text limit, the parse
// position within the text, and the error count non-negative. The first byte chooses the
// evaluation and whether it runs with the outside closed.
#include "api/forms/expression/expression.h"

#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Builds the records in a local type, stores it in the form, then sets the run values and current
// pointers on the stored record.
KelFormPtr make_form()
{
    KelForm* opened = nullptr;
    if (KelFormOpen(&opened) != 0)
        __builtin_trap();
    KelFormPtr form(opened);

    FormType type;
    type.name = "T";
    DataField top;
    top.name = "Number";
    top.type_letter = 'C';
    // Matches the separator in the page variable "a;b;c" set for Number below.
    top.delimiter = ";";
    type.data_fields.set(top.name, top);
    DataGroup group;
    group.name = "G";
    DataField amount;
    amount.name = "Amount";
    amount.type_letter = 'N';
    group.data_fields.set(amount.name, amount);
    DataField date;
    date.name = "Date";
    date.type_letter = 'D';
    date.format = "MM/DD/YYYY";
    group.data_fields.set(date.name, date);
    type.data_groups.set(group.name, group);
    Ply ply;
    ply.name = "P";
    BreakGroup band;
    band.data_group_name = "G";
    // This order is also the band's key in the inner map, so the current band is looked up below
    // as "G", then "20".
    band.band_order = "20";
    Bucket sum;
    sum.name = "Sum";
    sum.kind = "sum";
    band.buckets.set(sum.name, sum);
    Bucket notes;
    notes.name = "Notes";
    notes.kind = "append";
    band.buckets.set(notes.name, notes);
    RecordMap<BreakGroup> bands;
    bands.set(band.band_order, band);
    ply.bands.set("G", bands);
    type.plies.set(ply.name, ply);

    // The pointers that follow come from the stored record, because the local type is gone when
    // this function returns.
    FormType* stored = form->form_types.set(type.name, type);
    DataGroup* instance = stored->data_groups.get("G");
    // The thousands comma makes the amount more than a plain run of digits.
    instance->data_fields.get("Amount")->run->value = "1,234.50";
    instance->data_fields.get("Amount")->run->found = true;
    // A leap day, written in the field's MM/DD/YYYY format.
    instance->data_fields.get("Date")->run->value = "02/29/2024";
    instance->data_fields.get("Date")->run->found = true;
    form->page_instances.set("G", instance);
    form->current_ply = stored->plies.get("P");
    form->current_break_group = form->current_ply->bands.get("G")->get("20");
    form->current_page = std::make_unique<PageRecord>();
    form->current_page->form_type = stored;
    form->current_page->variables.set("Number", std::string("a;b;c"));
    form->current_page->job_info.set("type", std::string("M"));
    KelCfsTableEntrySet(form.get(), "t", "1", "one");
    KelCfsTableEntrySet(form.get(), "t", "2", "two");
    return form;
}

// A text of exactly the limit passes; a NUL anywhere in it does not.
void check_text(const std::string& text)
{
    if (text.size() > expression_text_limit || text.find('\0') != std::string::npos)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The low two bits choose the evaluation and bit 0x10 closes the outside: 0x12 gives 2, so
    // KelParseStr runs with no access.
    const std::uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    KelFormPtr form = make_form();
    // Stays in force until the function returns, so it covers the evaluation and the checks after
    // it.
    ScopedExpressionAccess access((mode & 0x10) ? ExpressionAccess::none : ExpressionAccess::all);

    KelParseInit(text, form.get());
    switch (mode % 4) {
    case 0:
        KelParseBool();
        break;
    case 1:
        KelParseNum();
        break;
    case 2:
        check_text(KelParseStr());
        break;
    default: {
        std::string result;
        // KelEval is handed the form and text itself, so the position check below leaves this mode
        // out.
        KelEval(form.get(), text, result);
        check_text(result);
        break;
    }
    }
    if (KelParseError() < 0)
        __builtin_trap();
    const int position = KelParseStrPos(text.c_str());
    // The position is taken against a C string, so the text counts only up to its first NUL: "1+",
    // NUL, "2" allows positions 0 to 2, where 2 is the end.
    const auto usable = text.substr(0, text.find('\0'));
    if (mode % 4 != 3 && (position < 0 || static_cast<std::size_t>(position) > usable.size()))
        __builtin_trap();
    // The parse calls take no form argument, so their state outlives each call; this runs while
    // the form still exists.
    expression_reset();
    return 0;
}
