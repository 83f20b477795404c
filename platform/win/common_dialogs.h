// Message boxes and the common dialogs (open and save file, folder browser, print set-up,
// font). The model only frames the question and checks the answer; the host (host.h) asks
// the user: a view shows a real dialog, the test driver gives the answer it was scripted.
//
//   if (win::MessageBox(owner, "Delete it?", "Confirmation", MB_OKCANCEL | MB_ICONQUESTION) ==
//   IDOK)
#pragma once

#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// The chosen button (IDOK, IDCANCEL, IDYES ...), or 0 when no box could be shown. A null
// caption is "Error", as on the platform.
int MessageBox(HWND owner, std::string_view text, const char* caption, UINT type);

// The sound the platform makes for a message of that type (0 the default beep); the host
// plays it. TRUE.
BOOL MessageBeep(UINT type);

// The buttons a box of this type offers, in order; the default (MB_DEFBUTTONn) and the
// answer of Esc (0 when the box has no Cancel and is not MB_OK).
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefaultButton(UINT type);
int MessageBoxEscapeAnswer(UINT type);

struct OPENFILENAME {
    HWND hwndOwner = nullptr;
    std::string lpstrFilter; // description '\0' pattern '\0' ... as on the platform
    DWORD nFilterIndex = 1; // 1-based
    std::string lpstrFile; // in: initial name; out: the chosen path (or folder '\0' names
                           // '\0' ... with OFN_ALLOWMULTISELECT | OFN_EXPLORER)
    DWORD nMaxFile = 260; // the caller's buffer size: longer answers fail
    std::string lpstrFileTitle;
    std::string lpstrInitialDir;
    std::string lpstrTitle;
    DWORD Flags = 0;
    WORD nFileOffset = 0;
    WORD nFileExtension = 0;
    std::string lpstrDefExt;
};

// TRUE with the answer filled in; FALSE on cancel or failure (CommDlgExtendedError says
// which: 0 for a cancel, FNERR_BUFFERTOOSMALL when the answer does not fit nMaxFile).
BOOL GetOpenFileName(OPENFILENAME* request);
BOOL GetSaveFileName(OPENFILENAME* request);
DWORD CommDlgExtendedError();

struct BROWSEINFO {
    HWND hwndOwner = nullptr;
    std::string pszDisplayName; // out: the display name of the chosen folder
    std::string lpszTitle;
    UINT ulFlags = 0;
};

// The chosen folder's path (the platform's item list and SHGetPathFromIDList in one).
std::optional<std::string> SHBrowseForFolder(BROWSEINFO* request);

struct PRINTDLG {
    HWND hwndOwner = nullptr;
    DWORD Flags = 0;
    std::string device; // DEVNAMES: device, driver, port
    std::string driver;
    std::string port;
    std::vector<BYTE> devmode; // the printer layer's settings record, opaque here
    std::vector<std::string> printers; // offered by the printer layer (filled by PrintDlg)
    WORD nFromPage = 0;
    WORD nToPage = 0;
    WORD nMinPage = 0;
    WORD nMaxPage = 0;
    WORD nCopies = 1;
    HDC hDC = nullptr;
};

// With the printer layer's part installed, the dialog offers its printers, and a printer
// chosen comes back with its driver and port (DEVNAMES) and its settings.
BOOL PrintDlg(PRINTDLG* request);

// The printer layer's part of the print dialogs.
class PrintDialogPrinters {
public:
    virtual ~PrintDialogPrinters() = default;
    virtual std::vector<std::string> printer_names() = 0;
    // Completes the user's choice in request.device: driver, port and settings. False when
    // the device is no printer.
    virtual bool complete(PRINTDLG& request) = 0;
};

// Installs the printer layer's part for this process (null: none); returns the previous one.
PrintDialogPrinters* SetPrintDialogPrinters(PrintDialogPrinters* printers);

struct CHOOSEFONT {
    HWND hwndOwner = nullptr;
    LOGFONT lf; // in with CF_INITTOLOGFONTSTRUCT, out
    int iPointSize = 0; // tenths of a point, out
    DWORD Flags = 0;
    COLORREF rgbColors = 0;
    WORD nFontType = 0; // out: BOLD_FONTTYPE, ITALIC_FONTTYPE, ...
};

BOOL ChooseFont(CHOOSEFONT* request);

} // namespace win
