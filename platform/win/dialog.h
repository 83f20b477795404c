// Dialogs: built from a template (a resource or one made at run time) into a window of the
// dialog class with its controls, sized from the dialog font's metrics; run modally in a
// nested message loop (DialogBox*) or modelessly (CreateDialog*, fed by the caller's loop
// through IsDialogMessage); the dialog manager's keyboard rules (Tab, arrows, Enter for the
// default button, Esc for Cancel) and the control helpers.
//
//   INT_PTR answer = win::DialogBoxParam(&sample_resources, "LOGIN", owner, LoginProc, 0);
#pragma once

#include "platform/win/constants.h"
#include "platform/win/resources.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace win {

// The dialog class's name (also the class of a template without CLASS).
inline constexpr std::string_view DIALOG_CLASS = "#32770";

HWND CreateDialogParam(
    HINSTANCE instance, const ResourceId& name, HWND parent, DLGPROC procedure, LPARAM init = 0);
HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate& dialog, HWND parent,
    DLGPROC procedure, LPARAM init = 0);
// -1 when the dialog cannot be made (or no input ever comes); else EndDialog's result.
INT_PTR DialogBoxParam(
    HINSTANCE instance, const ResourceId& name, HWND parent, DLGPROC procedure, LPARAM init = 0);
INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const DialogTemplate& dialog, HWND parent,
    DLGPROC procedure, LPARAM init = 0);
BOOL EndDialog(HWND dialog, INT_PTR result);

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Handles the message when it is meant for the dialog or one of its controls (keyboard
// navigation, or else translation and dispatch): TRUE. FALSE leaves it to the caller.
BOOL IsDialogMessage(HWND dialog, MSG* msg);

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL SetDlgItemText(HWND dialog, int id, std::string_view text);
// max_count as GetWindowText's: at most max_count - 1 characters.
std::string GetDlgItemText(HWND dialog, int id, int max_count = -1);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Dialog units to pixels with the dialog's font; the system font's base units.
BOOL MapDialogRect(HWND dialog, RECT* rect);
LONG GetDialogBaseUnits();

// The template a dialog was made from (empty name and number -1 for one made at run time
// from a template record), and whether it runs modally.
struct DialogOrigin {
    HINSTANCE instance = nullptr;
    int number = -1;
    std::string name;
    bool modal = false;
};
std::optional<DialogOrigin> GetDialogOrigin(HWND window);

} // namespace win
