// The viewer's calls into the scanning and selection library and the OCR dialog library.
// Those libraries sit above the viewer in the link order, so the viewer reaches them
// through one table that they fill when they start. An entry nothing filled answers as
// the empty forwards of Taswcf do: 0, an empty text or no choice, and error 261 for a scan.
//
//   LateBoundCalls calls;
//   calls.IocrGetZoneType = [](win::HWND, int) { return std::string("TXT"); };
//   TasRegisterLateBound(calls);
//   std::string code = late_bound::IocrGetZoneType(dialog, 1204);
#pragma once

#include "api/core/services/errors.h"
#include "platform/win/types.h"

#include <functional>
#include <optional>
#include <string>

struct LateBoundCalls {
    // Scanning and selection.
    std::function<ErrorWord(std::string& label)> IscanselGetScannerLabel;
    std::function<int()> IscanselIsLocalScanner;
    std::function<std::string()> IprtselGetPrinterLabel;
    std::function<std::optional<std::string>(win::HWND owner, int flags)> TasSelectScanner;
    std::function<int(win::HWND owner, const std::string& settings_file)> TasScannerSetupVirtual;
    std::function<int(win::HWND owner)> TasScannerSetupWin;
    std::function<int(win::HWND owner, int flags)> TasScannerSetupUnix;
    std::function<ErrorWord(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
        int sequence)>
        TasScanFile;
    // OCR dialogs.
    std::function<int(win::HWND dialog, int list_id)> IocrInitZoneType;
    std::function<int(win::HWND dialog, int list_id, const std::string& code)> IocrSetZoneType;
    std::function<std::string(win::HWND dialog, int list_id)> IocrGetZoneType;
    std::function<std::optional<std::string>(win::HWND owner)> TasSearchTraining;
};

// Copies the whole table over what was registered (an empty table empties it).
void TasRegisterLateBound(const LateBoundCalls& calls);
const LateBoundCalls& registered_late_bound();

// The forwards, named as the functions they reach (in their own namespace, since the
// libraries that fill the table export those names). Empty entries: 0 (no error, not local),
// an empty label, no choice.
namespace late_bound {

ErrorWord IscanselGetScannerLabel(std::string& label);
int IscanselIsLocalScanner();
std::string IprtselGetPrinterLabel();
// The chosen scanner text, or nothing when cancelled.
std::optional<std::string> TasSelectScanner(win::HWND owner, int flags);
int TasScannerSetupVirtual(win::HWND owner, const std::string& settings_file);
int TasScannerSetupWin(win::HWND owner);
int TasScannerSetupUnix(win::HWND owner, int flags);
// Mode 0 scans one page and shows it; error number 28 is a blank page (the file exists),
// 67 no paper, 261 while no scanning library is bound.
ErrorWord TasScanFile(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
    int sequence);
int IocrInitZoneType(win::HWND dialog, int list_id);
int IocrSetZoneType(win::HWND dialog, int list_id, const std::string& code);
// The selected zone type's code ("DIC" when nothing is selected) or lexicon name.
std::string IocrGetZoneType(win::HWND dialog, int list_id);
// The chosen training record (its name starts at the second byte), or nothing.
std::optional<std::string> TasSearchTraining(win::HWND owner);

} // namespace late_bound
