// The "Scanning Options" dialog ("DIALOG_SCANOPT") that the ISIS and TWAIN drivers share: a
// list of paper sources (1401), OK, Cancel and Help (1402). The driver fills the list when
// the dialog opens and applies the chosen position on OK or a double click in the list; the
// dialog keeps the help window and its own end.
//
//   ScanOptionsChoice choice;
//   choice.fill = [](win::HWND, win::HWND list) { win::SendMessage(list, win::LB_ADDSTRING, 0, text("Flatbed")); };
//   choice.apply = [](win::HWND, int position) { set_scan_type(position); };
//   win::INT_PTR result = scan_options_dialog(owner, choice);
#pragma once

#include "platform/win/types.h"

#include <functional>

struct ScanOptionsChoice {
    // Fills list box 1401 (LB_ADDSTRING, and LB_SETCURSEL where the driver selects one).
    std::function<void(win::HWND dialog, win::HWND list)> fill;
    // The list's selected position on OK or a double click; not called without a selection.
    std::function<void(win::HWND dialog, int position)> apply;
};

// Runs the dialog modally, owned by the window: 0 when it ended with OK or Cancel, -1 when
// the dialog cannot be made.
win::INT_PTR scan_options_dialog(win::HWND owner, const ScanOptionsChoice& choice);

// The help topic of the dialog's Help button.
inline constexpr const char* scan_options_help_topic = "SCANOPT";
