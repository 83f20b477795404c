/*
 * Runs a modal list dialog whose content and effect come from the caller's two callbacks. The
 * choice travels as the dialog parameter, is kept in the dialog's user data when the dialog opens,
 * and is read back for later commands. OK and a double click share one path that applies the
 * selected position.
 */
#include "client/viewer/drivers/scan_options_dialog.h"

#include "client/lib/taswcf/help.h"
#include "client/viewer/drivers/scan_dialog_ids.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

namespace {

// Applies the list's selection and ends the dialog; nothing happens without a selection.
void scan_options_take(win::HWND dialog, const ScanOptionsChoice& choice)
{
    const auto position = static_cast<int>(win::SendDlgItemMessage(dialog, IDC_SCANOPT_LIST, win::LB_GETCURSEL));
    if (position < 0)
        return;
    // Runs while the dialog still exists, so the callback can use its handle, for instance as the
    // owner of a message box.
    if (choice.apply)
        choice.apply(dialog, position);
    TasShowHelp(dialog, nullptr, nullptr);
    win::EndDialog(dialog, 0);
}

win::INT_PTR scan_options_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer, and some messages arrive earlier, so only
    // the command branch dereferences it.
    const auto* choice = reinterpret_cast<const ScanOptionsChoice*>(win::GetWindowLongPtr(dialog, win::DWLP_USER));
    switch (message) {
    case win::WM_INITDIALOG: {
        win::SetWindowLongPtr(dialog, win::DWLP_USER, lParam);
        const auto* opened = reinterpret_cast<const ScanOptionsChoice*>(lParam);
        if (opened->fill)
            opened->fill(dialog, win::GetDlgItem(dialog, IDC_SCANOPT_LIST));
        return win::TRUE;
    }
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        case win::IDOK:
            scan_options_take(dialog, *choice);
            return win::TRUE;
        case IDC_SCANOPT_LIST:
            if (win::HIWORD(wParam) == win::LBN_DBLCLK)
                scan_options_take(dialog, *choice);
            return win::TRUE;
        case win::IDCANCEL:
            TasShowHelp(dialog, nullptr, nullptr);
            win::EndDialog(dialog, 0);
            return win::TRUE;
        case IDC_SCANOPT_HELP:
            TasShowHelp(dialog, scan_options_help_topic, nullptr);
            return win::TRUE;
        default:
            return win::FALSE;
        }
    default:
        return win::FALSE;
    }
}

} // namespace

win::INT_PTR scan_options_dialog(win::HWND owner, const ScanOptionsChoice& choice)
{
    // Passing the address is enough because the call returns only after the dialog has ended, so
    // the choice outlives it. OK and Cancel both give 0; only a call of apply tells them apart.
    return win::DialogBoxParam(&taswimag_resources, "DIALOG_SCANOPT", owner, scan_options_procedure,
        reinterpret_cast<win::LPARAM>(&choice));
}
