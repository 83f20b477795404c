// The group-line writer of the field extraction over arbitrary report data, without a
// server: the statement form (groups Detail, Detail.Lines, a no-extract Notes), a grid with
// fields in the Background, Detail and Detail.Lines rows, pages read from memory, CSV and
// fixed-length lines (the first byte chooses) written to a scratch file.
#include "api/forms/stream/page_type.h"
#include "fuzz/extract_fields_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct Extraction {
    Extraction()
    {
        if (!load_fuzz_statement_form(dialog))
            return;
        const int detail = dialog.field_grid.group_row("Detail");
        const int lines = dialog.field_grid.group_row("Detail.Lines");
        dialog.field_grid.set_field(1, 1, "Account");
        dialog.field_grid.set_field(1, 3, "Customer");
        dialog.field_grid.set_field(detail, 26, "Detail.Order");
        dialog.field_grid.set_field(lines, 1, "Detail.Order");
        dialog.field_grid.set_field(lines, 2, "Detail.Lines.Item");
        dialog.field_grid.set_field(lines, 4, "Detail.Lines.Qty");
        dialog.field_grid.set_field(lines, 5, "Detail.Lines.Amount");
        dialog.ComputeColumnWidths();
        output = std::tmpfile();
        ready = output != nullptr;
    }

    CExtractFieldsDlg dialog {nullptr, 0};
    std::FILE* output = nullptr;
    bool ready = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Extraction* extraction = new Extraction;
    if (!extraction->ready || size < 2)
        return 0;
    extraction->dialog.SetCSV((data[0] & 1) != 0);
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> stream(
        fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb"));
    if (!stream)
        return 0;
    KelForm* form = extraction->dialog.form.get();
    if (KelFormSeek(form, stream.get(), 0) != 0)
        return 0;
    form->page_type = KelFormGetKelType('C', form);
    std::rewind(extraction->output);
    extraction->dialog.write_group_lines(extraction->output);
    KelFormSeek(form, nullptr, 0);
    return 0;
}
