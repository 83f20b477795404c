/*
 * Shows a modal list dialog from a template held in memory and turns its answer into an index.
 * run_select_source hands the names and the preselected index to SelectSourceProc through the
 * creation parameter. The procedure fills the list and ends the dialog with the chosen index plus
 * one, since 0 already means cancelled; the caller takes the one off again.
 */
#include "platform/twain/manager/select_source.h"

#include "platform/win/win.h"

namespace twain {

namespace {

using namespace win;

constexpr DialogItemTemplate select_items[] = {
    {"STATIC", "Sources:", -1, SS_LEFT | WS_VISIBLE, 0, 7, 7, 150, 9, 0},
    {"LISTBOX", "", select_source_list_id, LBS_NOTIFY | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 18, 150, 80, 0},
    {"BUTTON", "Select", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 165, 18, 50, 14, 0},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 165, 36, 50, 14, 0},
};

DialogTemplate select_dialog()
{
    DialogTemplate dialog;
    dialog.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog.cx = 222;
    dialog.cy = 104;
    dialog.caption = "Select Source";
    dialog.items = select_items;
    return dialog;
}

struct Choice {
    const std::vector<std::string>* names;
    std::size_t selected;
};

INT_PTR SelectSourceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto* choice = reinterpret_cast<const Choice*>(lParam);
        HWND list = GetDlgItem(dialog, select_source_list_id);
        // The list box has no LBS_SORT style, so a row's index is also its index in names.
        for (const std::string& name : *choice->names)
            ListBox_AddString(list, name);
        SendMessage(list, LB_SETCURSEL, choice->selected, 0);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const bool chosen = id == IDOK || (id == select_source_list_id && HIWORD(wParam) == LBN_DBLCLK);
        if (chosen) {
            const auto index = SendDlgItemMessage(dialog, select_source_list_id, LB_GETCURSEL, 0, 0);
            // With no row selected LB_GETCURSEL gives LB_ERR, which is -1, and the dialog stays
            // open.
            if (index >= 0)
                EndDialog(dialog, index + 1);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

} // namespace

std::optional<std::size_t> run_select_source(
    HWND owner, const std::vector<std::string>& names, std::size_t selected)
{
    Choice choice {&names, selected};
    const INT_PTR answer = DialogBoxIndirectParam(nullptr, select_dialog(), owner, SelectSourceProc,
        reinterpret_cast<LPARAM>(&choice));
    // With three names the answers 1 to 3 become 0 to 2; 0 is a cancel and -1 a dialog that could
    // not be created.
    if (answer <= 0 || static_cast<std::size_t>(answer) > names.size())
        return std::nullopt;
    return static_cast<std::size_t>(answer - 1);
}

} // namespace twain
