/*
 * Turns printer calls in the Windows style into lookups in the printer catalogue and the CUPS
 * server. Handles and device contexts are kept as numbers mapped to printer names in one locked
 * state, and the printer's entry is looked up again by name when its settings are needed.
 * UsePrinterCatalogue hooks the two classes here into device context creation and the print set-up
 * dialog, so it has to run before those reach the catalogue through this code. Settings flow from
 * the entry's defaults through merged_settings, optionally through the properties dialog, to the
 * caller. Failures are told by return values, and some also set an error kept per thread.
 */
#include "platform/print/spooler.h"

#include "base/ini_file.h"
#include "base/log.h"
#include "platform/print/catalogue.h"
#include "platform/print/cups_printers.h"
#include "platform/print/file_printer.h"
#include "platform/print/print_ids.h"
#include "platform/print/text.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/gdi/printing.h"
#include "platform/win/win.h"
#include "print.rc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace win {

namespace {

// The mapping given out when the system catalogue has none or an empty one. The part before the
// colon names the registry root, the rest is the key to read below it.
constexpr std::string_view default_devices_mapping
    = "USR:Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices";

// Open printer handles and the printers of the contexts made here.
struct SpoolerState {
    // Guards the three members below. It is not recursive: code holding it must not call
    // PrinterNameOf, OpenPrinter or anything else here that takes it.
    std::mutex lock;
    // Counts up from 1 and is not set back by spooler_reset, so the number of a closed handle does
    // not come round again for a new one.
    std::uintptr_t next_handle = 1;
    std::map<std::uintptr_t, std::string> open_printers;
    std::map<std::uintptr_t, std::string> contexts; // HDC value -> printer name
};

SpoolerState& spooler()
{
    // Built on the first call; the language makes that safe when several threads arrive at once.
    static SpoolerState state;
    return state;
}

// One value per thread, so a failure on one thread does not overwrite the error another is about
// to read. It needs no lock.
thread_local DWORD last_error = 0;

// Loads the catalogue file and picks out one value. An empty path, a file that does not load and a
// missing key all give nullopt; callers test separately for a value that is present but empty.
std::optional<std::string> catalogue_value(const std::string& path, const char* section, const char* key)
{
    if (path.empty())
        return std::nullopt;
    const auto document = load_ini_file(path);
    if (!document)
        return std::nullopt;
    const auto value = document->value(section, key);
    if (!value)
        return std::nullopt;
    // A string of its own, because document ends with this function.
    return std::string(*value);
}

// Catalogue printers come first, and a CUPS printer is added only when its name is not in the list
// yet. With both flags a catalogue "Laser" therefore hides a CUPS "laser"; with
// PRINTER_ENUM_CONNECTIONS alone the list starts empty and the CUPS one shows.
std::vector<print::PrinterEntry> printers_of(DWORD flags)
{
    std::vector<print::PrinterEntry> printers;
    if (flags & PRINTER_ENUM_LOCAL)
        printers = print::catalogue_printers();
    if (flags & PRINTER_ENUM_CONNECTIONS)
        for (print::PrinterEntry& printer : print::cups_printers()) {
            const bool known = std::any_of(printers.begin(), printers.end(),
                [&](const print::PrinterEntry& other) { return print::same_name(other.name, printer.name); });
            if (!known)
                printers.push_back(std::move(printer));
        }
    return printers;
}

// The properties dialog: the settings of one printer, edited in place on OK.
struct PropertiesRequest {
    // Both pointers are borrowed from the frame of DocumentProperties, which waits in
    // DialogBoxParam while the dialog uses them.
    const print::PrinterEntry* printer = nullptr;
    DEVMODE* settings = nullptr;
};

// Runs parallel to paper_names: the position in the combo box is the index into both. A new paper
// needs an entry in each array and a change to the count 5 in PropertiesProc, where it stands
// twice.
constexpr short paper_codes[] = {DMPAPER_LETTER, DMPAPER_LEGAL, DMPAPER_EXECUTIVE, DMPAPER_A4, DMPAPER_B5};
constexpr const char* paper_names[] = {"Letter", "Legal", "Executive", "A4", "B5"};
constexpr const char* sides_names[] = {"None", "Long edge", "Short edge"};

// Fills the controls from the request on WM_INITDIALOG and writes them back to its settings on
// IDOK alone, so closing with Cancel leaves the record untouched.
INT_PTR PropertiesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Keeps the request with the dialog, since lParam carries it in this message only; the
        // IDOK branch reads it back.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        const auto& request = *from_lparam<PropertiesRequest>(lParam);
        const DEVMODE& settings = *request.settings;
        SetDlgItemText(dialog, IDC_PROPS_PRINTER, request.printer->name);
        CheckRadioButton(dialog, IDC_PROPS_PORTRAIT, IDC_PROPS_LANDSCAPE,
            settings.dmOrientation == DMORIENT_LANDSCAPE ? IDC_PROPS_LANDSCAPE : IDC_PROPS_PORTRAIT);
        HWND paper = GetDlgItem(dialog, IDC_PROPS_PAPER);
        // A paper size that is not in the table leaves entry 0, Letter, selected.
        int chosen = 0;
        for (int i = 0; i < 5; ++i) {
            ComboBox_AddString(paper, paper_names[i]);
            if (paper_codes[i] == settings.dmPaperSize)
                chosen = i;
        }
        SendMessage(paper, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
        HWND sides = GetDlgItem(dialog, IDC_PROPS_SIDES);
        for (const char* name : sides_names)
            ComboBox_AddString(sides, name);
        // The list position is the distance from DMDUP_SIMPLEX: simplex gives 0, "None". The clamp
        // keeps a value outside the three choices on a valid row.
        const int side = std::clamp(settings.dmDuplex - DMDUP_SIMPLEX, 0, 2);
        SendMessage(sides, CB_SETCURSEL, static_cast<WPARAM>(side), 0);
        EnableWindow(sides, request.printer->can_duplex ? TRUE : FALSE);
        CheckDlgButton(dialog, IDC_PROPS_COLOR, settings.dmColor == DMCOLOR_COLOR ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_PROPS_COLOR), request.printer->can_color ? TRUE : FALSE);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    if (LOWORD(wParam) != IDOK)
        return FALSE;
    const auto& request = *from_lparam<PropertiesRequest>(GetWindowLongPtr(dialog, DWLP_USER));
    DEVMODE& settings = *request.settings;
    settings.dmFields |= DM_ORIENTATION | DM_PAPERSIZE;
    settings.dmOrientation = IsDlgButtonChecked(dialog, IDC_PROPS_LANDSCAPE) == BST_CHECKED
        ? DMORIENT_LANDSCAPE
        : DMORIENT_PORTRAIT;
    const auto paper = SendDlgItemMessage(dialog, IDC_PROPS_PAPER, CB_GETCURSEL);
    // CB_GETCURSEL gives -1 when nothing is selected; the paper size then stays as it was.
    if (paper >= 0 && paper < 5)
        settings.dmPaperSize = paper_codes[paper];
    // A printer that cannot do it had the control disabled, so neither the value nor its dmFields
    // bit is touched. Colour below goes the same way.
    if (request.printer->can_duplex) {
        const auto side = SendDlgItemMessage(dialog, IDC_PROPS_SIDES, CB_GETCURSEL);
        settings.dmFields |= DM_DUPLEX;
        // Reverses the mapping used when filling the list: "Short edge" is row 2 and gives
        // DMDUP_SIMPLEX + 2. No selection, -1, is clamped to 0 and means one-sided.
        settings.dmDuplex = static_cast<short>(DMDUP_SIMPLEX + std::clamp<LRESULT>(side, 0, 2));
    }
    if (request.printer->can_color) {
        settings.dmFields |= DM_COLOR;
        settings.dmColor = IsDlgButtonChecked(dialog, IDC_PROPS_COLOR) == BST_CHECKED ? DMCOLOR_COLOR
                                                                                     : DMCOLOR_MONOCHROME;
    }
    // This result comes back from DialogBoxParam and tells DocumentProperties to keep the edited
    // settings.
    EndDialog(dialog, IDOK);
    return TRUE;
}

std::unique_ptr<PrintSink> sink_for(const print::PrinterEntry& printer)
{
    if (printer.kind == print::PrinterKind::cups)
        return print::make_cups_sink(printer);
    return print::make_file_sink(printer);
}

class CatalogueProvider : public PrinterProvider {
public:
    // Picks the printer by device name alone; driver and port are ignored. The sheet comes from
    // the entry and the settings, the sink from the kind of printer.
    HDC create_dc(std::string_view, std::string_view device, std::string_view, const DEVMODE* settings) override
    {
        const auto printer = print::find_printer(device);
        if (!printer) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return nullptr;
        }
        HDC dc = CreatePrinterDC(print::sheet_for(*printer, settings), sink_for(*printer));
        if (dc) {
            std::lock_guard guard(spooler().lock);
            // Remembered so that reset_dc can find the printer from nothing but the context.
            spooler().contexts[handle_value(dc)] = printer->name;
        }
        return dc;
    }

    // Works out a new sheet for a context made by create_dc. Returns false for a context that is
    // not in the map, and for a printer that can no longer be found by its name.
    bool reset_dc(HDC dc, const DEVMODE* settings) override
    {
        std::string name;
        {
            std::lock_guard guard(spooler().lock);
            const auto found = spooler().contexts.find(handle_value(dc));
            if (found == spooler().contexts.end())
                return false;
            // Copied out so that the lock is released before the printer lookup and the reset.
            name = found->second;
        }
        const auto printer = print::find_printer(name);
        return printer && ResetPrinterDC(dc, print::sheet_for(*printer, settings));
    }
};

class CatalogueDialogPrinters : public PrintDialogPrinters {
public:
    std::vector<std::string> printer_names() override
    {
        std::vector<std::string> names;
        for (const print::PrinterEntry& printer : printers_of(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS))
            names.push_back(printer.name);
        return names;
    }

    // Fills in the rest of the request once a device is chosen. On false the request is unchanged
    // and the dialog call fails.
    bool complete(PRINTDLG& request) override
    {
        const auto printer = print::find_printer(request.device);
        if (!printer)
            return false;
        const auto given = devmode_from_bytes(request.devmode);
        // Replaces what was typed with the catalogue's spelling, so "colour" becomes "Colour".
        request.device = printer->name;
        request.driver = printer->driver;
        request.port = printer->port;
        // Settings of another printer do not carry over: the chosen one starts from its own.
        if (!given || !print::same_name(given->dmDeviceName, printer->name))
            request.devmode = devmode_bytes(printer->defaults);
        else
            request.devmode = devmode_bytes(print::merged_settings(*printer, &*given));
        return true;
    }
};

} // namespace

DWORD GetLastError()
{
    return last_error;
}

void SetLastError(DWORD error)
{
    last_error = error;
}

// An empty [windows] device counts as missing and falls through to the CUPS default: destination
// "office" gives "office,cups,ipp:". For other keys an empty value is returned as it is, and def
// stands in only when the key is not found. A null section or key skips the lookup and gives def,
// or an empty string when that is null too.
DWORD GetProfileString(const char* section, const char* key, const char* def, std::string& out, DWORD size)
{
    std::optional<std::string> value;
    if (section && key)
        value = catalogue_value(print::system_catalogue_path(), section, key);
    if ((!value || value->empty()) && section && key && print::same_name(section, "windows")
        && print::same_name(key, "device"))
        if (const auto destination = print::cups_default_destination())
            value = *destination + ",cups,ipp:";
    out = print::cut_to(value ? *value : std::string(def ? def : ""), size);
    return static_cast<DWORD>(out.size());
}

BOOL EnumPrinters(DWORD flags, std::vector<PRINTER_INFO_2>& printers)
{
    // Cleared before the flags are checked, so a refused call also leaves an empty list.
    printers.clear();
    if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS)))
        return FALSE;
    for (const print::PrinterEntry& entry : printers_of(flags)) {
        PRINTER_INFO_2 info;
        info.pPrinterName = entry.name;
        info.pPortName = entry.port;
        info.pDriverName = entry.driver;
        // The folder for a file printer; otherwise the address, or the destination name when there
        // is no address.
        info.pLocation = entry.kind == print::PrinterKind::file ? entry.folder
            : entry.uri.empty()                                 ? entry.destination
                                                                : entry.uri;
        info.pDevMode = entry.defaults;
        info.Attributes = entry.connection ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
        printers.push_back(std::move(info));
    }
    return TRUE;
}

// The short form: the same printers in the same order as level 2, without settings, port or
// driver.
BOOL EnumPrinters(DWORD flags, std::vector<PRINTER_INFO_4>& printers)
{
    printers.clear();
    if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS)))
        return FALSE;
    for (const print::PrinterEntry& entry : printers_of(flags)) {
        PRINTER_INFO_4 info;
        info.pPrinterName = entry.name;
        info.Attributes = entry.connection ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
        printers.push_back(std::move(info));
    }
    return TRUE;
}

LONG DocumentProperties(HWND owner, HANDLE printer_handle, std::string_view device, DEVMODE* out,
    const DEVMODE* in, DWORD mode)
{
    std::string name(device);
    // The handle counts only when no device name is given. A handle that is not open leaves the
    // name empty.
    if (name.empty() && printer_handle)
        name = PrinterNameOf(printer_handle).value_or("");
    const auto printer = print::find_printer(name);
    if (!printer) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    // Comes after the lookup, so even the size question gives -1 for an unknown printer.
    if (mode == 0)
        return sizeof(DEVMODE);
    // Work is done on a local record, which lets in and out be the same DEVMODE and lets Cancel
    // return before out is written.
    DEVMODE settings = print::merged_settings(*printer, (mode & DM_IN_BUFFER) ? in : nullptr);
    if (mode & DM_IN_PROMPT) {
        PropertiesRequest request {&*printer, &settings};
        const INT_PTR answer = DialogBoxParam(&print_resources, "DIALOG_PRINTER_PROPERTIES", owner,
            PropertiesProc, to_lparam(&request));
        if (answer != IDOK)
            return IDCANCEL;
    }
    if ((mode & DM_OUT_BUFFER) && out)
        *out = settings;
    return IDOK;
}

int DeviceCapabilities(std::string_view device, std::string_view, WORD capability, const DEVMODE*)
{
    const auto printer = print::find_printer(device);
    if (!printer || capability != DC_DUPLEX)
        return -1;
    return printer->can_duplex ? 1 : 0;
}

// An unknown name and a null printer_handle fail alike with ERROR_INVALID_PRINTER_NAME. Where
// there is a place for the handle it is set to null first, so a failed call leaves no old value
// there.
BOOL OpenPrinter(std::string_view name, HANDLE* printer_handle, const void*)
{
    if (printer_handle)
        *printer_handle = nullptr;
    const auto printer = print::find_printer(name);
    if (!printer || !printer_handle) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    std::lock_guard guard(spooler().lock);
    const std::uintptr_t value = spooler().next_handle++;
    // Stores the catalogue's spelling: a handle opened as "laser" answers "Laser" in
    // PrinterNameOf.
    spooler().open_printers[value] = printer->name;
    *printer_handle = handle_from<HANDLE>(value);
    return TRUE;
}

BOOL ClosePrinter(HANDLE printer_handle)
{
    std::lock_guard guard(spooler().lock);
    // Nothing is erased for a handle already closed or not given out here, and the answer is
    // FALSE; the last error is not set.
    return spooler().open_printers.erase(handle_value(printer_handle)) == 1 ? TRUE : FALSE;
}

std::optional<std::string> PrinterNameOf(HANDLE printer_handle)
{
    std::lock_guard guard(spooler().lock);
    const auto found = spooler().open_printers.find(handle_value(printer_handle));
    if (found == spooler().open_printers.end())
        return std::nullopt;
    return found->second;
}

// Knows two kinds of key: the win.ini mapping and a [Devices] list. The key is compared in lower
// case, so its spelling may vary. Results come back as the return value, without touching
// GetLastError, and out stays empty unless the call succeeds.
LONG RegQueryValueText(RegistryRoot root, std::string_view key, std::string_view value, std::string& out, DWORD size)
{
    out.clear();
    std::optional<std::string> answer;
    const std::string lowered_key = print::lowered(key);
    if (root == RegistryRoot::local_machine
        && lowered_key == "software\\microsoft\\windows nt\\currentversion\\inifilemapping\\win.ini"
        && print::same_name(value, "Devices")) {
        answer = catalogue_value(print::system_catalogue_path(), "IniFileMapping", "Devices");
        if (!answer || answer->empty())
            answer = std::string(default_devices_mapping);
    } else if (lowered_key.size() >= 8 && lowered_key.ends_with("devices")
        && (lowered_key.size() == 7 || lowered_key[lowered_key.size() - 8] == '\\')) {
        const std::string file = root == RegistryRoot::current_user ? print::user_catalogue_path()
                                                                     : print::system_catalogue_path();
        // The lookup takes a terminated string, which a string_view need not be; the temporary
        // lives until the call is done.
        answer = catalogue_value(file, "Devices", std::string(value).c_str());
    }
    if (!answer)
        return ERROR_FILE_NOT_FOUND;
    // The size includes the terminator: "kelora,FILE:" has 12 characters and needs 13. Unlike
    // GetProfileString, a value that does not fit is refused, not cut.
    if (answer->size() + 1 > size)
        return ERROR_MORE_DATA;
    out = *answer;
    return ERROR_SUCCESS;
}

void UsePrinterCatalogue()
{
    // Static, because the pointers handed over below must stay valid after this function returns.
    // A second call installs the same two objects again.
    static CatalogueProvider provider;
    static CatalogueDialogPrinters dialog_printers;
    SetPrinterProvider(&provider);
    SetPrintDialogPrinters(&dialog_printers);
}

void spooler_reset()
{
    std::lock_guard guard(spooler().lock);
    spooler().open_printers.clear();
    // Contexts made before this are no longer known to reset_dc, which then returns false for
    // them.
    spooler().contexts.clear();
    // Clears the error of the calling thread; other threads keep theirs.
    last_error = 0;
}

} // namespace win
