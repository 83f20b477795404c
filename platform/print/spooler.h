// The spooler and printer-settings calls of the platform, answered from the printer
// catalogue (catalogue.h) and the CUPS server: the profile's printer sections, the printer
// list, each printer's settings and their properties dialog, capabilities, printer
// handles, the registry's view of the [Devices] lists, and the printer side of CreateDC,
// ResetDC and the print set-up dialog.
//
//   win::UsePrinterCatalogue();                  // once, at program start
//   std::string device;
//   win::GetProfileString("windows", "device", "", device, 512);   // "Laser,kelora,FILE:"
//   HDC printer = win::CreateDC("", "Laser", "", nullptr);
#pragma once

#include "platform/print/devmode.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
inline constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
inline constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;

inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;

inline constexpr DWORD DM_OUT_BUFFER = 2;
inline constexpr DWORD DM_IN_PROMPT = 4;
inline constexpr DWORD DM_IN_BUFFER = 8;

inline constexpr WORD DC_DUPLEX = 7;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

struct PRINTER_INFO_4 {
    std::string pPrinterName;
    std::string pServerName; // empty for a local printer
    DWORD Attributes = 0;
};

struct PRINTER_INFO_2 {
    std::string pServerName;
    std::string pPrinterName;
    std::string pPortName;
    std::string pDriverName;
    std::string pLocation; // the folder, destination or address the printer prints to
    std::optional<DEVMODE> pDevMode; // its default settings
    DWORD Attributes = 0;
};

// The value of the key in the section of the system catalogue, which plays WIN.INI's part.
// For [windows] device, with none there, the CUPS server's default destination
// ("name,cups,ipp:"). Returns the length of out (at most size - 1 characters).
DWORD GetProfileString(const char* section, const char* key, const char* def, std::string& out,
    DWORD size);

// The printers of the catalogue (PRINTER_ENUM_LOCAL) and of the CUPS server
// (PRINTER_ENUM_CONNECTIONS), at level 2 or 4. FALSE when flags ask for neither.
BOOL EnumPrinters(DWORD flags, std::vector<PRINTER_INFO_2>& printers);
BOOL EnumPrinters(DWORD flags, std::vector<PRINTER_INFO_4>& printers);

// With mode 0: the size of the device's settings record. Otherwise the device's default
// settings, with the fields of in laid over them (DM_IN_BUFFER), shown in the properties
// dialog over owner (DM_IN_PROMPT), and copied to out (DM_OUT_BUFFER): IDOK, or IDCANCEL
// when the user cancelled the dialog (out then unchanged). -1 for an unknown device.
LONG DocumentProperties(HWND owner, HANDLE printer, std::string_view device, DEVMODE* out,
    const DEVMODE* in, DWORD mode);

// DC_DUPLEX: 1 when the device prints both sides, else 0. -1 for an unknown device or
// capability.
int DeviceCapabilities(std::string_view device, std::string_view port, WORD capability,
    const DEVMODE* settings);

// A handle of the named printer; FALSE for an unknown one (GetLastError 1801).
BOOL OpenPrinter(std::string_view name, HANDLE* printer, const void* defaults);
BOOL ClosePrinter(HANDLE printer);
// The name an open handle stands for; nullopt for a handle that is not open.
std::optional<std::string> PrinterNameOf(HANDLE printer);

// The error of the last printer call that failed on this thread.
DWORD GetLastError();
void SetLastError(DWORD error);

// The registry values the printer settings read. The mapping of WIN.INI's [Devices]
// (HKEY_LOCAL_MACHINE, "SOFTWARE\Microsoft\Windows NT\CurrentVersion\IniFileMapping\win.ini",
// value "Devices") is [IniFileMapping] Devices of the system catalogue, by default
// "USR:Software\Microsoft\Windows NT\CurrentVersion\Devices". Under a key whose last part is
// "Devices", the values are the [Devices] entries of the user's catalogue
// (HKEY_CURRENT_USER) or the system's (HKEY_LOCAL_MACHINE).
enum class RegistryRoot { current_user, local_machine };
LONG RegQueryValueText(RegistryRoot root, std::string_view key, std::string_view value,
    std::string& out, DWORD size);

// Installs the printer provider of CreateDC and ResetDC and the printer list of the print
// set-up dialog for this process. Idempotent.
void UsePrinterCatalogue();

// Forgets open printer handles and the last error (program start state).
void spooler_reset();

} // namespace win
