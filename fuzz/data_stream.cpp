// The data-stream readers and the walk over any stream: the first byte picks the stream kind
// (report text, comma-separated, delimited, fixed, positioned, formatted or embedded print
// data) and whether the form has a form type of that kind, the rest is the stream. The walk must end, every page line must lie inside the
// form's line buffers, and the instance texts must stay readable.
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_reader.h"
#include "base/log.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Each rule is followed by the text it is applied with, and even line and column numbers are
// passed as strings.
DataField field(const char* name, RowRule row_rule, const char* row, ColumnRule column_rule,
    const char* column, ExtentRule extent_rule, const char* rows, WidthRule width_rule,
    const char* columns)
{
    DataField made;
    made.name = name;
    made.row_rule = row_rule;
    made.row = row;
    made.column_rule = column_rule;
    made.column = column;
    made.extent_rule = extent_rule;
    made.rows = rows;
    made.width_rule = width_rule;
    made.columns = columns;
    return made;
}

// Every form type gets the same fields and groups; only the name, letter, length and separators
// differ. The form is keyed by name, so callers use distinct ones.
void add_form_type(KelForm& form, const char* name, char letter, int length, const char* separators)
{
    FormType type;
    type.name = name;
    type.type_letter = letter;
    type.length = length;
    type.separators = separators;
    type.characters_per_inch = 10;
    type.lines_per_inch = 6;
    // Refers to the Title field defined next, whose four columns are just enough to hold SKIP.
    type.condition = "Title <> \"SKIP\"";
    const DataField title = field("Title", RowRule::Line, "0", ColumnRule::Column, "0",
        ExtentRule::Lines, "1", WidthRule::Columns, "4");
    type.data_fields.set(title.name, title);
    // Found by a pattern and a separator instead of a fixed position, so its place depends on the
    // stream's content.
    const DataField total = field("Total", RowRule::RE, "^TOT", ColumnRule::After, ":",
        ExtentRule::WhileNotBlank, "", WidthRule::Words, "2");
    type.data_fields.set(total.name, total);
    DataGroup group;
    group.name = "Item";
    group.window_start = 1;
    group.window_lines = 30;
    group.offset = 1;
    group.anchor_pattern = "^ITEM";
    group.cell = FormCell {0, 0, 3};
    const DataField code = field("Code", RowRule::Line, "1", ColumnRule::Word, "1 0",
        ExtentRule::Lines, "2", WidthRule::Words, "1");
    group.data_fields.set(code.name, code);
    BreakOn break_on;
    // Names the group and its field as text, so renaming Item or Code means changing this string
    // as well.
    break_on.text = "Item.Code";
    group.break_ons.set(break_on.text, break_on);
    type.data_groups.set(group.name, group);
    // Starts as a copy of Item and so keeps its 30 line window, cell and Code field; only what is
    // assigned below differs. Its pattern wants leading spaces and then a hyphen.
    DataGroup child = group;
    child.name = "Item.Line";
    child.anchor_pattern = "^ +-";
    child.offset = 0;
    child.options = "vertical=Item.*";
    child.break_ons.clear();
    type.data_groups.set(child.name, child);
    form.form_types.set(type.name, type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char letters[] = {'A', 'C', 'D', 'R', 'V', 'F', 'E'};
    // A first byte of 3 gives 'R' with a Record form type, as 3 / 7 is 0; 10 also gives 'R', but
    // 10 / 7 is 1, which is odd, so Record is left out.
    const char letter = letters[data[0] % sizeof letters];
    std::FILE* file = std::tmpfile();
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    // The stream was just written, and C requires a repositioning call between writing and
    // reading; this also returns to the first byte.
    std::fseek(file, 0, SEEK_SET);

    static std::FILE* quiet = std::fopen("/dev/null", "w");
    // Repeated for each input because the end of the run points the log back to null.
    zun_logerr_redirect(quiet);
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    add_form_type(*form, "Page", 'A', 12, "");
    // Every other selector leaves the stream kind without a form type of its own.
    if ((data[0] / sizeof letters) % 2 == 0) {
        // For 'A' and 'E' streams Record gets the letter X, which no stream kind here uses. Only
        // 'R' gets a nonzero length and a list of numbers as separators.
        add_form_type(*form, "Record", letter == 'A' || letter == 'E' ? 'X' : letter,
            letter == 'R' ? 16 : 0, letter == 'R' ? "4 8 2" : ";|");
    }
    add_form_type(*form, "zMISC_FORM_1", 'A', 0, "");
    // add_form_type gives every type the Title condition, so it is cleared afterwards on the
    // stored entry, leaving this type without one.
    form->form_types.get("zMISC_FORM_1")->condition.clear();
    form->page_type = letter;
    KelFormSeek(form.get(), file, 0);

    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    // A nonzero result ends the walk; the cap of 2000 steps bounds the time one input can take.
    for (int step = 0; step < 2000; ++step) {
        if (KelDataGroupNext(form.get(), &type, &instance) != 0)
            break;
        // The text is taken into a string of its own before the page buffers are cleaned, so
        // building it reads the instance's text while the buffers still hold the page.
        const std::string text = KelDataGroupBuff(form.get(), instance);
        if (!instance && KelEndOfDoc(form.get()))
            KelEndPageOffset(form.get());
        KelCleanPageBuffers(form.get());
        static_cast<void>(text);
    }
    // Starts at zero, so the seek is skipped unless the count call reports at least one document.
    std::int32_t documents = 0;
    KelFormDocumentCount(form.get(), &documents);
    if (documents > 0)
        KelFormPageSeek(form.get(), 2, nullptr);
    // The form was given this file by KelFormSeek, so it is released before the file is closed.
    // Closing then deletes the temporary file.
    form.reset();
    std::fclose(file);
    zun_logerr_redirect(nullptr);
    // Takes no form, so it concerns reader state outside it; it runs last to start the next input
    // afresh.
    page_reader_reset();
    return 0;
}
