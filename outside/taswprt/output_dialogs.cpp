// The dialogs of the output library's printing: Print Documents and the printer defaults.
#include "outside/taswprt/taswprt.h"

#include "outside/taswprt/printer_calls.h"

#include "outside/taswprt/taswprt_ids.h"
#include "taswprt.rc.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/list_objects.h"
#include "outside/kellist/kellist.h"
#include "platform/win/win.h"
#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/print_jobs.h"

#include <optional>
#include <span>
#include <vector>

using namespace win;

namespace {

// The message in PrintDocumentsProc spells this limit out as 999, so the two must change together.
constexpr int most_copies = 999;

ServerHandle* main_server()
{
    return KelGetServerKel();
}

// Gives nullopt when the request fails, as distinct from an option that is stored empty. The
// callers here treat both as empty text.
std::optional<std::string> printer_option(const char* name)
{
    std::string option = name;
    std::string value;
    if (api_send(main_server(), SvrGetOption, {'P', &option, &value}) != 0)
        return std::nullopt;
    return value;
}

ErrorWord store_printer_option(const char* name, const std::string& text)
{
    // The request takes pointers to non-const strings, so it gets local copies rather than the
    // caller's text.
    std::string option = name;
    std::string value = text;
    return api_send(main_server(), SvrSetOption, {'P', &option, &value});
}

// The current printer's device entry: its name from request 72, its entry from the class's
// device list (request 64); a bare entry of the name when the list has none.
std::optional<IResource> current_printer()
{
    std::string name;
    // An empty name counts as no printer, even when the request itself succeeds.
    if (api_send(main_server(), SvrGetDevice, {'P', &name}) != 0 || name.empty())
        return std::nullopt;
    // Filled in before the list is tried, so a list that cannot be opened, filled or matched still
    // leaves a usable entry with class and name.
    IResource found;
    found.ch1 = 'P';
    found.text1 = name;
    std::int16_t list = -1;
    if (SpiListOpen(LIST_RESOURCES, list, 0, -1, 0) == 0) {
        if (api_send(main_server(), 64, {'P', list}) == 0) {
            std::int32_t count = 0;
            SpiListCount(list, count);
            for (std::int32_t i = 0; i < count; ++i) {
                IResource entry;
                if (SpiListGetPos(list, i, std::as_writable_bytes(std::span(&entry, 1))) == 0
                    && entry.text1.view() == name) {
                    found = entry;
                    break;
                }
            }
        }
        // Closes the list on each path once it was opened, including when request 64 fails or the
        // loop stops at a match.
        SpiListClose(list);
    }
    return found;
}

// Shared between TasPrintPageList and its dialog. The printer name is for display only; copies
// goes in as the suggestion and is changed only by an accepted OK.
struct PrintRequest {
    std::string printer;
    int copies = 1;
};

INT_PTR PrintDocumentsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* request = from_lparam<PrintRequest>(lParam);
        // Only WM_INITDIALOG brings the request in lParam, so its address is kept in the dialog
        // for IDOK. The request is a local of the caller, which stays alive because the dialog is
        // modal.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        SetDlgItemText(dialog, IDC_PD_PRINTER, request->printer.empty() ? "(none)" : request->printer);
        SetDlgItemInt(dialog, IDC_PD_COPIES, static_cast<UINT>(request->copies), FALSE);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        auto* request = from_lparam<PrintRequest>(GetWindowLongPtr(dialog, DWLP_USER));
        BOOL number = FALSE;
        // Read as unsigned: a sign or other text leaves number FALSE. With 0 or 1000 the number
        // reads but fails the range test; in either case the dialog stays open for another try.
        const UINT copies = GetDlgItemInt(dialog, IDC_PD_COPIES, &number, FALSE);
        if (!number || copies < 1 || copies > most_copies) {
            MessageBox(dialog, "Enter a number of copies from 1 to 999.", "Print Documents", MB_OK | MB_ICONEXCLAMATION);
            return TRUE;
        }
        request->copies = static_cast<int>(copies);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

// One printer option of the defaults dialog.
struct OptionRow {
    std::string name;
    std::string value;
    std::vector<std::string> choices;
};

// Builds the rows in the order of print_option_names(), which is also their order in the dialog.
// One list is reused for the choices of all options. If it cannot be opened or a request for
// choices fails, the row still appears with its value but offers no choices.
std::vector<OptionRow> option_rows()
{
    std::vector<OptionRow> rows;
    std::int16_t list = -1;
    const bool listed = SpiListOpen(LIST_RESOURCES, list, 0, -1, 0) == 0;
    for (const char* name : print_option_names()) {
        OptionRow row;
        row.name = name;
        row.value = printer_option(name).value_or("");
        std::string option = name;
        if (listed && api_send(main_server(), SvrGetOptionChoices, {'P', &option, list}) == 0) {
            std::int32_t count = 0;
            SpiListCount(list, count);
            for (std::int32_t i = 0; i < count; ++i) {
                IResource choice;
                // Entries whose short1 is 0 are left out of the choices.
                if (SpiListGetPos(list, i, std::as_writable_bytes(std::span(&choice, 1))) == 0 && choice.short1 != 0)
                    row.choices.push_back(choice.text5.str());
            }
        }
        rows.push_back(std::move(row));
    }
    if (listed)
        SpiListClose(list);
    return rows;
}

// Edits the caller's rows in place through the address kept in DWLP_USER. Row i belongs to the
// controls IDC_PS_LABEL + i and IDC_PS_VALUE + i, so the resource must number each group
// consecutively.
INT_PTR PageSetupProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        const auto& rows = *from_lparam<std::vector<OptionRow>>(lParam);
        // The dialog has IDC_PS_ROWS rows of controls; options beyond them are neither shown here
        // nor stored on OK, which uses the same bound.
        for (std::size_t i = 0; i < rows.size() && i < IDC_PS_ROWS; ++i) {
            const int id = static_cast<int>(i);
            SetDlgItemText(dialog, IDC_PS_LABEL + id, rows[i].name + ":");
            HWND box = GetDlgItem(dialog, IDC_PS_VALUE + id);
            for (const std::string& choice : rows[i].choices)
                ComboBox_AddString(box, choice);
            SetWindowText(box, rows[i].value);
        }
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        auto& rows = *from_lparam<std::vector<OptionRow>>(GetWindowLongPtr(dialog, DWLP_USER));
        for (std::size_t i = 0; i < rows.size() && i < IDC_PS_ROWS; ++i) {
            const std::string shown = GetWindowText(GetDlgItem(dialog, IDC_PS_VALUE + static_cast<int>(i)));
            // Unchanged options are not sent, so OK without an edit makes no store request.
            if (shown == rows[i].value)
                continue;
            if (ErrorWord error = store_printer_option(rows[i].name.c_str(), shown)) {
                MessageBox(dialog, "The printer option " + rows[i].name + " cannot be stored (error "
                        + std::to_string(KelErrNo(error)) + ").",
                    "Printer Defaults", MB_OK | MB_ICONEXCLAMATION);
                // The dialog stays open, but options stored earlier in this loop remain stored and
                // a later Cancel does not take them back.
                return TRUE;
            }
            // Remembers what was stored, so a second OK after an error resumes with the options
            // still different. If rows 0 and 1 change and row 1 fails, the next OK sends row 1 but
            // not row 0 again.
            rows[i].value = shown;
        }
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// Asks for the number of copies and prints the list by one of two routes. Cancel returns 0, so the
// caller cannot tell it from a print without error.
ErrorWord TasPrintPageList(HWND window, int list)
{
    const std::optional<IResource> printer = current_printer();
    PrintRequest request;
    request.printer = printer ? printer->text1.str() : std::string();
    // Kept apart from request.copies, which falls back to 1. With no usable number stored,
    // accepting the suggested 1 therefore still differs from stored_copies and gets stored on the
    // sheaf route.
    const int stored_copies = option_number(printer_option("Copies").value_or(""));
    request.copies = stored_copies > 0 ? stored_copies : 1;
    if (DialogBoxParam(&taswprt_resources, "DIALOG_PRINT_DOCUMENTS", window, PrintDocumentsProc, to_lparam(&request))
        != IDOK)
        return 0;
    const TaswprtPrinterCalls* calls = taswprt_connected_calls();
    // The connected calls decide when they supply is_sheaf_printing; without them, a printer that
    // is not local means sheaf printing.
    const bool sheaf = calls && calls->is_sheaf_printing ? calls->is_sheaf_printing() != 0 : !SpiIsLocalPrinter();
    // This route takes the copies as an argument, so the number chosen applies to this print and
    // the stored option stays as it was.
    if (!sheaf)
        return TasPrintList(window, list, request.copies, -1, -1);
    // SpiPrintPageList takes no number of copies, so the choice goes into the printer's Copies
    // option before printing starts.
    if (request.copies != stored_copies)
        store_printer_option("Copies", std::to_string(request.copies));
    // Without a printer the empty entry still supplies valid empty strings, while the null pointer
    // passed below tells that there is no device entry.
    const IResource entry = printer.value_or(IResource {});
    SpiInitLocalPrinter(printer ? &entry : nullptr, entry.text1.str().c_str(), entry.text2.str().c_str());
    return SpiPrintPageList(static_cast<std::int16_t>(list));
}

// Returns 1 only when the dialog ended with OK; Cancel and a dialog that cannot be shown both give
// 0. After a Cancel some options may already have been stored by an earlier OK that failed
// partway.
int TasPageSetup(HWND window)
{
    std::vector<OptionRow> rows = option_rows();
    return DialogBoxParam(&taswprt_resources, "DIALOG_PAGE_SETUP", window, PageSetupProc, to_lparam(&rows)) == IDOK
        ? 1
        : 0;
}
