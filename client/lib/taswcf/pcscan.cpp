// The scanner forwards: every call goes to the table of the current driver.
#include "client/lib/taswcf/registries.h"

namespace {

constexpr const char* pcscan_source = "pcscan";

// The driver word and the three tables live in one function-local static, built on first use, so a
// call made during another file's static initialisation already finds them constructed.
PCScanFuncs& scan_functions()
{
    static PCScanFuncs state;
    return state;
}

// 1 selects TWAIN, 2 the virtual scanner, anything else ISIS.
std::size_t table_index(std::int32_t driver)
{
    // IpcscanSetAPIType stores its argument unchecked, so this test is what keeps the index inside
    // the three tables: 2 gives 2, while 7 or -1 gives 0.
    return driver == SCANNER_TWAIN || driver == SCANNER_VIRTUAL ? static_cast<std::size_t>(driver) : 0;
}

const ScanDriverTable& current_table()
{
    const PCScanFuncs& functions = scan_functions();
    return functions.tables[table_index(functions.driver)];
}

// Calling an empty std::function throws, so the slot is tested first. The type of the empty value
// also fixes the return type.
template <class Slot, class Result, class... Args> Result call_or(const Slot& slot, Result empty, Args&&... args)
{
    if (!slot)
        return empty;
    return slot(std::forward<Args>(args)...);
}

int select_scanner(std::int32_t driver, win::HWND owner)
{
    // The driver is switched before the lookup so that the new driver's own table is asked. It
    // stays switched even when that slot is empty and -1 comes back.
    IpcscanSetAPIType(driver);
    return call_or(current_table().select_scanner, -1, owner);
}

} // namespace

void TasRegisterPCScan(const PCScanFuncs& functions)
{
    // This replaces the driver word along with the tables, so a driver chosen earlier through
    // IpcscanSetAPIType is lost.
    scan_functions() = functions;
}

int IpcscanSetAPIType(std::int32_t driver)
{
    scan_functions().driver = driver;
    return 1;
}

std::int32_t IpcscanGetAPIType()
{
    // The word comes back as it was stored: after setting 7 this answers 7, although calls go to
    // the ISIS table.
    return scan_functions().driver;
}

int IpcscanProcessMessage(const win::MSG* message, win::HWND window)
{
    return call_or(current_table().process_message, 0, message, window);
}

int IpcscanSelectScannerISIS(win::HWND owner)
{
    return select_scanner(SCANNER_ISIS, owner);
}

int IpcscanSelectScannerTWAIN(win::HWND owner)
{
    return select_scanner(SCANNER_TWAIN, owner);
}

int IpcscanSelectScannerVIRTUAL(win::HWND owner)
{
    return select_scanner(SCANNER_VIRTUAL, owner);
}

int IpcscanScannerSettings(win::HWND owner, int own_interface)
{
    return call_or(current_table().scanner_settings, -1, owner, own_interface);
}

int IpcscanScannerOptions(win::HWND window, int mode, std::string* text)
{
    return call_or(current_table().scanner_options, 0, window, mode, text);
}

int IpcscanLoadScannerName(win::HWND window)
{
    return call_or(current_table().load_scanner_name, -1, window);
}

int IpcscanGetScannerName(std::string& name)
{
    return call_or(current_table().get_scanner_name, 0, name);
}

int IpcscanGetPaperSource(std::string& source_name)
{
    return call_or(current_table().get_paper_source, 0, source_name);
}

ErrorWord IpcscanScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area)
{
    const ScanDriverTable& table = current_table();
    if (table.scan_file)
        return table.scan_file(window, file_name, mode, area);
    // An empty slot gives error 261 here instead of a plain value. Switching on the table index,
    // not the raw word, makes an unknown driver report the ISIS place, matching the table just
    // tried.
    switch (table_index(scan_functions().driver)) {
    case SCANNER_TWAIN: return KelErr(pcscan_source, 176, {}, 261);
    case SCANNER_VIRTUAL: return KelErr(pcscan_source, 182, {}, 261);
    default: return KelErr(pcscan_source, 188, {}, 261);
    }
}

int IpcscanGetBarData(std::string& text, int size)
{
    return call_or(current_table().get_bar_data, 0, text, size);
}

int IpcscanSetScanType(int type)
{
    return call_or(current_table().set_scan_type, 0, type);
}

int IpcscanIsScannerLoaded()
{
    return call_or(current_table().is_scanner_loaded, 0);
}

void pcscan_reset()
{
    scan_functions() = PCScanFuncs {};
}
