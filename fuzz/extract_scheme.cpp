// The extract-fields dialog's scheme body reader over arbitrary bytes, on the statement form
// without a server or window: every line read within its limits, and what the reader took,
// written again, reads back the same (the body a scheme holds is stable once saved).
#include "client/lib/taswcf/schemes.h"
#include "fuzz/extract_fields_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

CExtractFieldsDlg* scheme_dialog()
{
    static CExtractFieldsDlg* dialog = [] {
        auto* made = new CExtractFieldsDlg(nullptr, 0);
        if (!load_fuzz_statement_form(*made)) {
            delete made;
            return static_cast<CExtractFieldsDlg*>(nullptr);
        }
        return made;
    }();
    return dialog;
}

// The body the dialog writes for what it holds now.
std::string saved_body(CExtractFieldsDlg& dialog)
{
    SchemeFile scheme(std::tmpfile());
    if (!scheme.file())
        return {};
    dialog.SaveSchemeBody(scheme);
    std::rewind(scheme.file());
    std::string body;
    char buffer[4096];
    for (std::size_t got; (got = scheme.read(buffer, sizeof buffer)) > 0;)
        body.append(buffer, got);
    return body;
}

void load_body(CExtractFieldsDlg& dialog, const void* data, std::size_t size)
{
    dialog.ClearFieldGrid(true);
    dialog.SetCSV(true);
    dialog.SetShowResult(false);
    std::FILE* stream = size > 0 ? fmemopen(const_cast<void*>(data), size, "rb") : std::tmpfile();
    if (!stream)
        return;
    SchemeFile scheme(stream);
    dialog.LoadSchemeBody(scheme);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CExtractFieldsDlg* dialog = scheme_dialog();
    if (!dialog)
        return 0;
    load_body(*dialog, data, size);
    const std::string first = saved_body(*dialog);
    load_body(*dialog, first.data(), first.size());
    if (saved_body(*dialog) != first)
        std::abort();
    return 0;
}
