// Shared part of the extract-fields fuzz targets: the statement form of the extraction
// tests (groups Detail, Detail.Lines and the no-extract Notes) read into a dialog's form
// object without a server, and the grid's rows of it.
#pragma once

#include "api/forms/model/form_entities.h"
#include "api/forms/model/kel_form.h"
#include "client/app/tasextract/extract_fields_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline const char* const fuzz_statement_form = R"(formtype("Statement", Title = "STATEMENT")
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

// Reads the statement form into the dialog's form object (its first form type current) and
// gives the grid the rows "Background", "Detail" and "Detail.Lines"; false when it fails.
inline bool load_fuzz_statement_form(CExtractFieldsDlg& dialog)
{
    char folder[] = "/tmp/kelora-extract-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    const std::string path = std::string(folder) + "/statement.frm";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fputs(fuzz_statement_form, file);
        std::fclose(file);
    }
    KelForm* opened = nullptr;
    const bool made = KelFormOpen(&opened) == 0;
    dialog.form.reset(opened);
    const bool read = made && KelFormRead(opened, folder, "statement.frm") == 0;
    std::remove(path.c_str());
    ::rmdir(folder);
    if (!read || KelFormTypeGet(opened, 0, dialog.current_form_type) != 0)
        return false;
    dialog.field_grid.reset();
    dialog.field_grid.add_row("Detail");
    dialog.field_grid.add_row("Detail.Lines");
    return true;
}
