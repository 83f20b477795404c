// The kit's scanning module "pixdfltn": the ISIS entries that programs look up by name, and
// the kit's chooser of the installed drivers.
#include "platform/imaging/isis.h"
#include "platform/imaging/isis_entries.h"
#include "platform/win/win.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace imaging;

constexpr int chooser_list_id = 101;

// The list box goes without LBS_SORT, so its rows keep the order of the names and a row number can
// serve as an index. LBS_NOTIFY is what lets the procedure hear double clicks.
constexpr win::DialogItemTemplate chooser_items[] = {
    {"STATIC", "Scanners:", -1, win::SS_LEFT | win::WS_VISIBLE, 0, 7, 7, 150, 9, 0},
    {"LISTBOX", "", chooser_list_id,
        win::LBS_NOTIFY | win::WS_VISIBLE | win::WS_VSCROLL | win::WS_BORDER | win::WS_TABSTOP, 0, 7, 18, 150, 80, 0},
    {"BUTTON", "OK", win::IDOK, win::BS_DEFPUSHBUTTON | win::WS_VISIBLE | win::WS_TABSTOP, 0, 165, 18, 50, 14, 0},
    {"BUTTON", "Cancel", win::IDCANCEL, win::BS_PUSHBUTTON | win::WS_VISIBLE | win::WS_TABSTOP, 0, 165, 36, 50, 14, 0},
};

// Handed to the dialog procedure through the creation parameter. The names are borrowed from
// PixDrvSetScanName, whose vector outlives the modal dialog.
struct ChooserList {
    const std::vector<std::string>* names;
    std::size_t selected;
};

// Ends the dialog with the chosen row plus one, because 0 already stands for Cancel: the third
// driver, row 2, gives 3.
win::INT_PTR ChooseIsisDriverProc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    switch (message) {
    case win::WM_INITDIALOG: {
        const auto* choice = reinterpret_cast<const ChooserList*>(lParam);
        win::HWND list = win::GetDlgItem(dialog, chooser_list_id);
        for (const std::string& name : *choice->names)
            win::ListBox_AddString(list, name);
        win::SendMessage(list, win::LB_SETCURSEL, choice->selected, 0);
        return 1;
    }
    case win::WM_COMMAND: {
        const int id = win::LOWORD(wParam);
        if (id == win::IDOK || (id == chooser_list_id && win::HIWORD(wParam) == win::LBN_DBLCLK)) {
            const auto index = win::SendDlgItemMessage(dialog, chooser_list_id, win::LB_GETCURSEL, 0, 0);
            // LB_GETCURSEL answers a negative value when no row is selected; the dialog then stays
            // open.
            if (index >= 0)
                win::EndDialog(dialog, index + 1);
            return 1;
        }
        if (id == win::IDCANCEL) {
            win::EndDialog(dialog, 0);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" {

// Writes up to isis_driver_name_bytes bytes, terminator included, so the caller's buffer must be
// that large.
__attribute__((visibility("default"))) KitStatus PixDrvGetScanName(void*, char* name)
{
    if (!name)
        return kit_status(KitError::bad_parameter);
    // Emptied before the lookup, so a caller that ignores a failure still reads a terminated
    // string.
    name[0] = '\0';
    std::string current;
    const KitStatus status = isis_current_driver(current);
    if (status < 0)
        return status;
    // Cuts an overlong name to leave room for the terminator, which the copy of size plus one
    // brings along.
    current.resize(std::min(current.size(), isis_driver_name_bytes - 1));
    std::memcpy(name, current.c_str(), current.size() + 1);
    return kit_ok;
}

// Returns kit_ok once a driver was picked, 1 when the user left without a choice, and a negative
// status when there is nothing to choose from.
__attribute__((visibility("default"))) KitStatus PixDrvSetScanName(void* window)
{
    const auto names = isis_driver_names();
    if (names.empty())
        return kit_status(KitError::no_driver);
    std::string current;
    // The status may be ignored here: a current name that is not in the list just preselects the
    // first row.
    isis_current_driver(current);
    const auto at = std::find(names.begin(), names.end(), current);
    ChooserList choice {&names, at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin())};
    win::DialogTemplate dialog;
    dialog.style = win::DS_MODALFRAME | win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU;
    dialog.cx = 222;
    dialog.cy = 104;
    dialog.caption = "Select Scanner";
    dialog.items = chooser_items;
    const win::INT_PTR answer = win::DialogBoxIndirectParam(nullptr, dialog, static_cast<win::HWND>(window),
        ChooseIsisDriverProc, reinterpret_cast<win::LPARAM>(&choice));
    // Covers Cancel and a dialog that could not be shown, and keeps the index below inside the
    // list. With three names the answers 1 to 3 pass, and 3 picks names[2].
    if (answer <= 0 || static_cast<std::size_t>(answer) > names.size())
        return 1;
    isis_set_current_driver(names[static_cast<std::size_t>(answer - 1)]);
    return kit_ok;
}

__attribute__((visibility("default"))) KitStatus PixDrvLoad(void*, const char* name, FilterRecord* record, int)
{
    if (!name || !record)
        return kit_status(KitError::bad_parameter);
    return isis_driver_load(name, *record);
}

__attribute__((visibility("default"))) KitStatus PixDrvInitialize(const FilterRecord* record, const char* name, KitPage* page)
{
    if (!record)
        return kit_status(KitError::bad_parameter);
    return isis_driver_initialize(*record, name, page);
}

__attribute__((visibility("default"))) KitStatus PixDrvUnload(FilterRecord* record)
{
    if (!record)
        return kit_status(KitError::bad_parameter);
    return kit_unload_filter(*record);
}

__attribute__((visibility("default"))) KitStatus PixDrvLoadInitPipe(void*, const char* pipe, FilterRecord* record, int)
{
    if (!pipe || !record)
        return kit_status(KitError::bad_parameter);
    return isis_load_pipe(pipe, *record);
}

// The text goes into the caller's buffer with isis_pipe_text_bytes as its limit, so the buffer
// must have that size.
__attribute__((visibility("default"))) KitStatus PixAutoPipeIsis(const FilterRecord* driver, const std::int32_t* tags, char* pipe)
{
    if (!driver)
        return kit_status(KitError::bad_parameter);
    return isis_auto_pipe(*driver, tags, pipe, isis_pipe_text_bytes);
}

// Views the caller's work buffer as bytes without copying it. A size of 0 is accepted and gives an
// empty span; a negative one is refused before the cast could turn it into a huge length.
__attribute__((visibility("default"))) KitStatus PixRunZone(const FilterRecord* driver, char* work, int size)
{
    if (!driver || !work || size < 0)
        return kit_status(KitError::bad_parameter);
    return isis_run_zone(*driver, std::span<std::byte>(reinterpret_cast<std::byte*>(work), static_cast<std::size_t>(size)));
}

__attribute__((visibility("default"))) KitStatus PixDrvUnloadPipe(FilterRecord* record)
{
    if (!record)
        return kit_status(KitError::bad_parameter);
    return kit_unload_filter(*record);
}

} // extern "C"
