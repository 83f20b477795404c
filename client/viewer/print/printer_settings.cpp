// The current Windows printer and its kept settings. With DEBUG set (any value), the steps
// of finding the printer are traced to the error log.
#include "client/viewer/print/printer_settings.h"

#include "base/log.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/win_print.h"
#include "platform/print/spooler.h"
#include "platform/win/common_dialogs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <strings.h>
#include <vector>

namespace {

constexpr win::DWORD print_setup_dialog = 0x40; // PD_PRINTSETUP
constexpr std::size_t device_name_limit = 255;
constexpr std::size_t mapping_limit = 1024;
// Windows lists here where sections of win.ini are redirected to in the registry;
// read_devices_mapping looks a section up as a value of this key.
constexpr const char* ini_mapping_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\win.ini";

// The name is either "device,driver,port" or the device alone. The settings exist exactly when
// devmode_size is not 0, and that size is the one the driver last reported, not the size of the
// C++ structure.
struct PrinterSettingsState {
    std::string cur_printer_name;
    std::optional<win::DEVMODE> settings; // the movable block of the settings
    int devmode_size = 0;
};

PrinterSettingsState& settings_state()
{
    static PrinterSettingsState state;
    return state;
}

bool tracing()
{
    return std::getenv("DEBUG") != nullptr;
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...)
{
    if (!tracing())
        return;
    char line[1200];
    std::va_list args;
    va_start(args, format);
    // A longer message is cut to 1199 characters and a closing null.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    zun_logerr("%s", line);
}

bool same_name(std::string_view a, std::string_view b)
{
    // The lengths are compared first because a string_view need not end in a null; the letters are
    // then compared without regard to case.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void set_current_name(std::string name)
{
    if (name.size() > printer_name_limit)
        name.resize(printer_name_limit);
    settings_state().cur_printer_name = std::move(name);
}

// The settings the form setters change: none while more than one tile goes on a sheet
// (answered 1 by the caller), none without a printer or settings.
enum class SetterGate { tiled, missing, open };

// Looks at the tiling first, so a tiled print is answered without touching the printer. Only
// exactly one row and one column pass, which means that the 0 by 0 of a fresh tiling also counts
// as tiled. TasWinGetPrinterName may load the default printer and its settings before the settings
// are tested.
SetterGate setter_gate()
{
    const PrintTiling& tiling = print_tiling();
    if (tiling.rows != 1 || tiling.columns != 1)
        return SetterGate::tiled;
    std::string device;
    if (!TasWinGetPrinterName(device) || !settings_state().settings)
        return SetterGate::missing;
    return SetterGate::open;
}

} // namespace

// Splits at commas without trimming: "Laser,winspool,Ne01:" gives the device "Laser", the driver
// "winspool" and the port "Ne01:". Parts that are missing stay empty, and everything from a third
// comma on is dropped.
PrinterNameParts parse_printer_name(std::string_view name)
{
    PrinterNameParts parts;
    std::string* fields[] = {&parts.device, &parts.driver, &parts.port};
    std::size_t field = 0;
    for (const char c : name) {
        if (c == ',') {
            if (++field == 3)
                break;
            continue;
        }
        fields[field]->push_back(c);
    }
    return parts;
}

const std::string& cur_printer_name()
{
    return settings_state().cur_printer_name;
}

// The pointer leads into the shared state, so a change made through it is what create_printer_dc
// uses next. Fetch it again after a call that may drop or reload the settings.
win::DEVMODE* kept_printer_settings()
{
    auto& settings = settings_state().settings;
    return settings ? &*settings : nullptr;
}

// Asks the driver twice: a call with mode 0 returns the size its settings need, and a call with
// DM_OUT_BUFFER fills the kept block with the printer's current settings. Changes made by the
// setters are overwritten by this.
int init_printer_devmode()
{
    PrinterSettingsState& s = settings_state();
    if (s.cur_printer_name.empty()) {
        trace("Taswimag: Empty cur_printer_name, init_printer_devmode return 0");
        return 0;
    }
    const std::string device = parse_printer_name(s.cur_printer_name).device;
    trace("Taswimag: After parse_printer_name, device[%s]", device.c_str());
    const long size = win::DocumentProperties(nullptr, nullptr, device, nullptr, nullptr, 0);
    trace("Taswimag: After DocumentProperties, size[%d]", static_cast<int>(size));
    if (size <= 0)
        return 0;
    // The size is above 0 here, so with no settings kept (size 0) this branch always runs and the
    // block exists for the second call. An unchanged size reuses the block.
    if (size != s.devmode_size) {
        trace("Taswimag: devmode_size[%d]", s.devmode_size);
        s.settings.reset();
        s.devmode_size = 0;
        s.settings.emplace();
        s.devmode_size = static_cast<int>(size);
        trace("Taswimag: devmode_size[%d] and size[%d]", s.devmode_size, static_cast<int>(size));
    }
    if (win::DocumentProperties(nullptr, nullptr, device, &*s.settings, nullptr, win::DM_OUT_BUFFER) < 0) {
        trace("Taswimag: Failed in DocumentProperties");
        return 0;
    }
    trace("Taswimag: init_printer_devmode returns 1");
    return 1;
}

// Answers from the kept name and reads the default printer of win.ini only when there is none. The
// name stays current even if its settings cannot be read, so a later call can return 1 without
// settings; functions that need them therefore also test the kept settings.
int TasWinGetPrinterName(std::string& out)
{
    PrinterSettingsState& s = settings_state();
    if (s.cur_printer_name.empty()) {
        out.clear();
        trace("Taswimag: Empty cur_printer_name");
        std::string value;
        win::GetProfileString("windows", "device", "", value, printer_name_limit + 1);
        set_current_name(value);
        trace("Taswimag: After GetProfileString, cur_printer_name[%s]", s.cur_printer_name.c_str());
        if (s.cur_printer_name.empty() || !init_printer_devmode())
            return 0;
    }
    trace("Taswimag: cur_printer_name [%s]", s.cur_printer_name.c_str());
    // Callers get the device alone; the driver and port stay in the kept name.
    out = parse_printer_name(s.cur_printer_name).device.substr(0, device_name_limit);
    trace("Taswimag: After parse_printer_name, the printer name [%s]", out.c_str());
    return 1;
}

// Follows the redirection of a win.ini section: the section's mapping names a root and a key, and
// the wanted name is then read as a value of that key. The output is left empty on each failure.
int read_devices_mapping(std::string_view section, std::string_view name, std::string& out)
{
    out.clear();
    std::string mapping;
    if (win::RegQueryValueText(win::RegistryRoot::local_machine, ini_mapping_key, section, mapping, mapping_limit)
        != win::ERROR_SUCCESS)
        return 0;
    win::RegistryRoot root;
    if (mapping.find("USR:") != std::string::npos)
        root = win::RegistryRoot::current_user;
    else if (mapping.find("SYS:") != std::string::npos)
        root = win::RegistryRoot::local_machine;
    else
        return 0;
    // Everything after the first colon is the key, so "USR:Software\Devices" gives
    // "Software\Devices" under the current user.
    const std::string key = mapping.substr(mapping.find(':') + 1);
    std::string value;
    if (win::RegQueryValueText(root, key, name, value, device_name_limit + 1) != win::ERROR_SUCCESS || value.empty())
        return 0;
    out = value;
    return 1;
}

// Looks for the name among local and connected printers, ignoring case. A failed listing also
// answers 0, just as an unknown printer does.
int does_windows_printer_exist(std::string_view name)
{
    std::vector<win::PRINTER_INFO_4> printers;
    if (!win::EnumPrinters(win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS, printers))
        return 0;
    // The copy gives the trace a null-terminated string, which a string_view does not promise.
    const std::string wanted(name);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        if (same_name(printers[i].pPrinterName, name)) {
            trace("Taswimag: does_windows_printer_exist found printer[%s]", wanted.c_str());
            return 1;
        }
        trace("Taswimag: EnumPrinters Printer %d [%s]", static_cast<int>(i), printers[i].pPrinterName.c_str());
    }
    trace("Taswimag: does_windows_printer_exist cannot find printer[%s]", wanted.c_str());
    return 0;
}

// Tries three sources in turn: the Devices section of win.ini, its registry mapping, and the list
// of installed printers. The current name is replaced only once one of them knows the printer, and
// its settings are then loaded.
int TasWinSetPrinterName(std::string_view name)
{
    const std::string printer(name);
    std::string data;
    win::GetProfileString("Devices", printer.c_str(), "", data, device_name_limit + 1);
    if (data.empty()) {
        trace("Taswimag: Failed in GetProfileString for printer[%s] data[%s]", printer.c_str(), data.c_str());
        read_devices_mapping("Devices", printer, data);
    }
    if (data.empty()) {
        if (does_windows_printer_exist(printer)) {
            // The list supplies no driver or port here, so both parse as empty from this name.
            set_current_name(printer);
            return init_printer_devmode();
        }
        trace("Taswimag: Empty printer data, TasWinSetPrinterName returns 0");
        return 0;
    }
    // The data holds driver and port: "Laser" with "winspool,Ne01:" is kept as
    // "Laser,winspool,Ne01:".
    set_current_name(printer + "," + data);
    trace("Taswimag: cur_printer_name[%s]", settings_state().cur_printer_name.c_str());
    return init_printer_devmode();
}

// Joins a colour part and a side part, so a colour printer set to two-sided gives "CLD" and a
// one-sided monochrome one gives "LS". The values come from the listed printer's settings, not
// from the kept ones that the setters change. The result is 0 when the current printer is not in
// the list.
int TasWinGetPrinterType(std::string& out)
{
    std::string device;
    if (!TasWinGetPrinterName(device))
        return 0;
    std::vector<win::PRINTER_INFO_2> printers;
    if (!win::EnumPrinters(win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS, printers))
        return 0;
    for (const auto& printer : printers) {
        if (!same_name(printer.pPrinterName, device))
            continue;
        // A listed printer without settings counts as monochrome and one-sided.
        const win::DEVMODE settings = printer.pDevMode.value_or(win::DEVMODE {});
        out = settings.dmColor == win::DMCOLOR_COLOR ? "CL" : "L";
        out += settings.dmDuplex != win::DMDUP_SIMPLEX ? "D" : "S";
        return 1;
    }
    return 0;
}

// Reads the kept settings, so a change by set_printer_orientation shows here at once. The result 0
// stands for no printer, no settings or any other orientation.
int TasWinGetPrinterOrientation()
{
    std::string device;
    if (!TasWinGetPrinterName(device) || !kept_printer_settings())
        return 0;
    switch (kept_printer_settings()->dmOrientation) {
    case win::DMORIENT_PORTRAIT:
        return 4;
    case win::DMORIENT_LANDSCAPE:
        return 3;
    default:
        return 0;
    }
}

// Works on the kept settings like the orientation query; a paper size outside these five gives 0,
// the same as no printer.
int TasWinGetPrinterPaperSize()
{
    std::string device;
    if (!TasWinGetPrinterName(device) || !kept_printer_settings())
        return 0;
    switch (kept_printer_settings()->dmPaperSize) {
    case win::DMPAPER_LETTER:
        return 0x10000;
    case win::DMPAPER_LEGAL:
        return 0x20000;
    case win::DMPAPER_EXECUTIVE:
        return 0x400000;
    case win::DMPAPER_A4:
        return 0x10;
    case win::DMPAPER_B5:
        return 0x2000;
    default:
        return 0;
    }
}

int TasWinPrinterSetup(win::HWND owner)
{
    std::string device;
    // The result is not needed: the call is made to load the default printer if there is none yet,
    // and the test of the settings below decides.
    TasWinGetPrinterName(device);
    win::DEVMODE* settings = kept_printer_settings();
    if (!settings)
        return 0;
    win::PRINTDLG request;
    request.hwndOwner = owner;
    request.Flags = print_setup_dialog;
    const PrinterNameParts parts = parse_printer_name(cur_printer_name());
    request.device = parts.device;
    request.driver = parts.driver;
    request.port = parts.port;
    request.devmode = win::devmode_bytes(*settings);
    // A cancelled or failed dialog leaves the kept name and settings as they were.
    if (!win::PrintDlg(&request))
        return 0;
    if (!request.device.empty()) {
        // The three parts are joined again in the form that parse_printer_name splits, and the
        // settings are then read from the driver for that name.
        set_current_name(request.device + "," + request.driver + "," + request.port);
        return init_printer_devmode();
    }
    // The dialog may hand back another settings block: the kept settings follow it.
    if (const auto returned = win::devmode_from_bytes(request.devmode))
        *settings = *returned;
    return 1;
}

int TasWinPrinterProperties(win::HWND owner)
{
    std::string device;
    TasWinGetPrinterName(device);
    win::HANDLE printer = nullptr;
    if (!win::OpenPrinter(device, &printer, nullptr))
        return 0;
    win::DEVMODE* settings = kept_printer_settings();
    int result = 0;
    if (settings) {
        // The driver reads its input from this copy while it writes its output to the kept
        // settings, so the two buffers do not overlap.
        const win::DEVMODE given = *settings;
        // Only IDOK counts as success; cancelling the driver's dialog gives 0, and the printer
        // handle is closed below in either case.
        result = win::DocumentProperties(owner, printer, device, settings, &given,
                     win::DM_IN_BUFFER | win::DM_IN_PROMPT | win::DM_OUT_BUFFER)
                == win::IDOK
            ? 1
            : 0;
    }
    win::ClosePrinter(printer);
    return result;
}

// Changes the kept settings only, so it must run before create_printer_dc to affect a print.
// Anything but "landscape", compared with exact case, selects portrait.
int set_printer_orientation(std::string_view value)
{
    switch (setter_gate()) {
    case SetterGate::tiled:
        return 1;
    case SetterGate::missing:
        return 0;
    case SetterGate::open:
        break;
    }
    win::DEVMODE& settings = *kept_printer_settings();
    // The driver takes heed of a DEVMODE member only when its bit in dmFields is set.
    settings.dmFields |= win::DM_ORIENTATION;
    settings.dmOrientation = value == "landscape" ? win::DMORIENT_LANDSCAPE : win::DMORIENT_PORTRAIT;
    return 1;
}

int set_printer_papersize(std::string_view value)
{
    switch (setter_gate()) {
    case SetterGate::tiled:
        return 1;
    case SetterGate::missing:
        return 0;
    case SetterGate::open:
        break;
    }
    win::DEVMODE& settings = *kept_printer_settings();
    settings.dmFields |= win::DM_PAPERSIZE;
    // An unknown or empty value ends up as letter paper; it is not reported as an error.
    short paper = win::DMPAPER_LETTER;
    if (value == "executive")
        paper = win::DMPAPER_EXECUTIVE;
    else if (value == "legal")
        paper = win::DMPAPER_LEGAL;
    else if (value == "a4")
        paper = win::DMPAPER_A4;
    else if (value == "b5")
        paper = win::DMPAPER_B5;
    settings.dmPaperSize = paper;
    return 1;
}

// Sets one-sided or two-sided printing in the kept settings; values not recognised below mean
// one-sided.
int set_printer_duplex(std::string_view value)
{
    switch (setter_gate()) {
    case SetterGate::tiled:
        return 1;
    case SetterGate::missing:
        return 0;
    case SetterGate::open:
        break;
    }
    const PrinterNameParts parts = parse_printer_name(cur_printer_name());
    // A printer that cannot print on both sides is not an error: the settings stay as they are and
    // the caller gets 1.
    if (win::DeviceCapabilities(parts.device, parts.port, win::DC_DUPLEX, nullptr) != 1)
        return 1;
    win::DEVMODE& settings = *kept_printer_settings();
    settings.dmFields |= win::DM_DUPLEX;
    short duplex = win::DMDUP_SIMPLEX;
    // DMDUP_HORIZONTAL turns the sheet on its short edge and DMDUP_VERTICAL on its long edge.
    if (value == "short" || value == "reverse_short")
        duplex = win::DMDUP_HORIZONTAL;
    else if (value == "long" || value == "reverse_long")
        duplex = win::DMDUP_VERTICAL;
    else if (value == "yes")
        duplex = settings.dmOrientation == win::DMORIENT_LANDSCAPE ? win::DMDUP_HORIZONTAL : win::DMDUP_VERTICAL;
    settings.dmDuplex = duplex;
    return 1;
}

// Opens the device with the kept settings, which is how the setters' changes reach the print. The
// result is null without a printer or settings, and the caller has to delete the context.
win::HDC create_printer_dc()
{
    std::string device;
    if (!TasWinGetPrinterName(device) || !kept_printer_settings())
        return nullptr;
    return win::CreateDC("", device, "", kept_printer_settings());
}

// Reports whether the printer can print two-sided and whether the kept settings ask for it; either
// pointer may be null. Both answers are zeroed first, so they read 0 when there is no printer.
void get_duplex_info(int* can_duplex, int* asks_duplex)
{
    if (can_duplex)
        *can_duplex = 0;
    if (asks_duplex)
        *asks_duplex = 0;
    std::string device;
    if (!TasWinGetPrinterName(device) || !kept_printer_settings())
        return;
    const PrinterNameParts parts = parse_printer_name(cur_printer_name());
    if (can_duplex)
        *can_duplex = win::DeviceCapabilities(device, parts.port, win::DC_DUPLEX, nullptr) == 1 ? 1 : 0;
    if (asks_duplex)
        *asks_duplex = kept_printer_settings()->dmDuplex != win::DMDUP_SIMPLEX ? 1 : 0;
}

// Offers this module's functions through the printing table and then installs the print hooks. No
// printer is looked up here; that waits until a function first needs one.
int TasWinPrintInit()
{
    WinPrtFuncs functions;
    functions.printer_setup = TasWinPrinterSetup;
    functions.printer_properties = TasWinPrinterProperties;
    functions.get_printer_type = TasWinGetPrinterType;
    functions.get_printer_name = TasWinGetPrinterName;
    // The small wrappers only adapt the parameter types of the table to those of the functions.
    functions.set_printer_name = [](const std::string& name) { return TasWinSetPrinterName(name); };
    functions.get_printer_orientation = TasWinGetPrinterOrientation;
    functions.get_printer_paper_size = TasWinGetPrinterPaperSize;
    functions.print_text_file = [](win::HWND owner, const std::string& path, int copies) {
        return TasWinPrintTextFile(owner, path, copies);
    };
    functions.print_list = [](win::HWND owner, int list, int copies, int annotations, int identification) {
        return TasWinPrintList(owner, static_cast<std::int16_t>(list), copies, annotations, identification);
    };
    TasRegisterWinPrt(functions);
    install_print_seams();
    return 1;
}

// Drops the settings but keeps the printer's name. TasWinGetPrinterName does not reload settings
// for a name it already has, so they come back only through a call that runs init_printer_devmode,
// such as TasWinSetPrinterName.
void TasWinPrintFree()
{
    PrinterSettingsState& s = settings_state();
    s.settings.reset();
    // Has to go to 0 together with the settings, or the next load of an equal size would skip
    // creating the block.
    s.devmode_size = 0;
}

// Forgets the name as well, so the next query starts again from the default printer of win.ini.
void printer_settings_reset()
{
    settings_state() = PrinterSettingsState {};
}
