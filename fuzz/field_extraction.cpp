// The group-line writer of the field extraction over arbitrary report data, without a
// server: the statement form (groups Detail, Detail.Lines, a no-extract Notes), a grid with
// fields in the Background, Detail and Detail.Lines rows, pages read from memory, CSV and
// fixed-length lines (the first byte chooses) written to a scratch file.
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_type.h"
#include "client/app/tasextract/extract_fields_dlg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const char* const statement_form = R"(formtype("Statement", Title = "STATEMENT")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "9", "C", "")
datafield("Account", "Line", "0", "Word", "1", "Lines", "1", "Words", "1", "C", "")
datafield("Customer", "Line", "0", "Column", "15", "Lines", "1", "Columns", "20", "C", "")
datagroup("Detail", 1, 60, 0, "^ORDER", "")
datafield("Order", "Line", "0", "Word", "1", "Lines", "1", "Words", "1", "C", "")
datagroup("Detail.Lines", 1, 60, 0, "^  LINE", "")
datafield("Item", "Line", "0", "Column", "7", "Lines", "1", "Columns", "12", "C", "")
datafield("Qty", "Line", "0", "Column", "19", "Lines", "1", "Columns", "4", "N", "")
datafield("Amount", "Line", "0", "Column", "23", "Lines", "1", "Columns", "9", "N", "")
datagroup("Notes", 1, 60, 0, "^NOTE", "no-extract")
datafield("Note", "Line", "0", "Column", "5", "Lines", "1", "Columns", "30", "C", "")
)";

struct Extraction {
    Extraction()
    {
        char folder[] = "/tmp/kelora-extract-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        const std::string path = std::string(folder) + "/statement.frm";
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fputs(statement_form, file);
            std::fclose(file);
        }
        KelForm* opened = nullptr;
        if (KelFormOpen(&opened) != 0)
            return;
        dialog.form.reset(opened);
        const bool read = KelFormRead(opened, folder, "statement.frm") == 0;
        std::remove(path.c_str());
        ::rmdir(folder);
        if (!read)
            return;
        dialog.field_grid.reset();
        const int detail = dialog.field_grid.add_row("Detail");
        const int lines = dialog.field_grid.add_row("Detail.Lines");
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
