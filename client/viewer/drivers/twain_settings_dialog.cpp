// The TWAIN driver's "Common Scanner Settings" dialog: resolution, output type, brightness,
// contrast, threshold and the automatic deskew, rotate and border detection, each shown only
// when the source supports it, and set on the source with OK.
#include "client/viewer/drivers/scan_dialog_ids.h"
#include "client/viewer/drivers/twain_scanner.h"
#include "client/viewer/drivers/twain_scanner_internal.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// A slider with its edit and (where it has one) its label.
struct TwainSliderControls {
    // The capability whose range and current value the slider shows, and the key for asking
    // whether the source supports these controls at all.
    TW_UINT16 cap;
    int slider;
    int edit;
    int label; // 0: none
};

constexpr TwainSliderControls twain_sliders[] = {
    {ICAP_BRIGHTNESS, IDC_SCANSET_BRIGHTNESS_SLIDER, IDC_SCANSET_BRIGHTNESS, IDC_SCANSET_BRIGHTNESS_LABEL},
    {ICAP_CONTRAST, IDC_SCANSET_CONTRAST_SLIDER, IDC_SCANSET_CONTRAST, IDC_SCANSET_CONTRAST_LABEL},
    {ICAP_THRESHOLD, IDC_SCANSET_THRESHOLD_SLIDER, IDC_SCANSET_THRESHOLD, 0},
};

struct TwainCheckControl {
    TW_UINT16 cap;
    int box;
};

// Each box stands for an on/off capability: any nonzero value from the source ticks it, and OK
// sends back 1 or 0.
constexpr TwainCheckControl twain_checks[] = {
    {ICAP_AUTOMATICDESKEW, IDC_SCANSET_DESKEW},
    {ICAP_AUTOMATICROTATE, IDC_SCANSET_ROTATE},
    {ICAP_AUTOMATICBORDERDETECTION, IDC_SCANSET_BORDER},
};

// The whole part of an item (a fixed-point value's whole number, rounded down).
int twain_whole(const twain::Container& container, std::size_t index)
{
    // An index past the items gives 0, so a container with fewer items than expected is never read
    // out of bounds.
    if (index >= container.items.size())
        return 0;
    // Rounding is downwards, not towards zero: 300.75 gives 300, but -0.5 gives -1 where a plain
    // cast would give 0.
    return static_cast<int>(std::floor(twain::item_number(container.item_type, container.items[index])));
}

// Greys a control out or brings it back; the control stays visible either way. Id 0 stands for a
// control that does not exist, as with the label of the threshold slider, and is passed over.
void twain_enable_item(win::HWND dialog, int id, bool enabled)
{
    if (id != 0)
        win::EnableWindow(win::GetDlgItem(dialog, id), enabled ? win::TRUE : win::FALSE);
}

void twain_fill_slider(win::HWND dialog, const TwainSliderControls& controls)
{
    const bool supported = twain_cap_supported(controls.cap) != 0;
    twain_enable_item(dialog, controls.slider, supported);
    twain_enable_item(dialog, controls.edit, supported);
    twain_enable_item(dialog, controls.label, supported);
    if (!supported)
        return;
    const auto range = twain_get_cap(controls.cap, MSG_GET);
    // The fixed item positions used below have their meaning only in a range, so an enumeration or
    // a single value must not get past this point.
    if (!range || range->con_type != TWON_RANGE)
        return;
    // A range holds minimum, maximum, step, default and current.
    const int minimum = twain_whole(*range, 0);
    const int maximum = twain_whole(*range, 1);
    const int current = twain_whole(*range, 4);
    // Minimum and maximum one at a time: a packed range would lose a negative minimum's sign.
    win::SendDlgItemMessage(dialog, controls.slider, win::TBM_SETRANGEMIN, win::FALSE, minimum);
    win::SendDlgItemMessage(dialog, controls.slider, win::TBM_SETRANGEMAX, win::TRUE, maximum);
    // The position comes after both limits because a trackbar clamps it to the range in force.
    // With limits -1000 to 1000 and a current value of -200, setting it first under a default
    // range of 0 to 100 would leave the slider at 0.
    win::SendDlgItemMessage(dialog, controls.slider, win::TBM_SETPOS, win::TRUE, current);
    // Changing the text raises EN_CHANGE, on which the dialog procedure sets the slider to the
    // same number. It ends there, since TBM_SETPOS sends no WM_HSCROLL back.
    win::SetDlgItemText(dialog, controls.edit, std::to_string(current));
}

// Resolutions have no slider: the edit gets the current value and a text beside it the permitted
// limits. A range of 50 to 600 standing at 300 shows "300" and "[50 - 600]".
void twain_fill_resolution(win::HWND dialog, TW_UINT16 cap, int edit, int range_text)
{
    const bool supported = twain_cap_supported(cap) != 0;
    twain_enable_item(dialog, edit, supported);
    if (!supported)
        return;
    const auto range = twain_get_cap(cap, MSG_GET);
    if (!range || range->con_type != TWON_RANGE)
        return;
    win::SetDlgItemText(dialog, edit, std::to_string(twain_whole(*range, 4)));
    win::SetDlgItemText(dialog, range_text,
        "[" + std::to_string(twain_whole(*range, 0)) + " - " + std::to_string(twain_whole(*range, 1)) + "]");
}

void twain_fill_pixel_types(win::HWND dialog)
{
    const bool supported = twain_cap_supported(ICAP_PIXELTYPE) != 0;
    twain_enable_item(dialog, IDC_SCANSET_PIXELTYPE, supported);
    if (!supported)
        return;
    const auto allowed = twain_get_cap(ICAP_PIXELTYPE, MSG_GET);
    if (!allowed || allowed->con_type != TWON_ENUMERATION)
        return;
    // The index in the container and the position in the list can drift apart, as nameless types
    // are skipped. With items 0, 9 and 2 in an unsorted list, type 2 is item 2 but lands at
    // position 1. Each entry therefore carries its pixel type as item data, which is what OK reads
    // back.
    for (std::size_t i = 0; i < allowed->items.size(); ++i) {
        const int value = twain_whole(*allowed, i);
        // Pixel types without a name are not offered.
        const char* name = twain_pixel_type_name(value);
        if (!*name)
            continue;
        const auto position = win::SendDlgItemMessage(
            dialog, IDC_SCANSET_PIXELTYPE, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name));
        win::SendDlgItemMessage(dialog, IDC_SCANSET_PIXELTYPE, win::CB_SETITEMDATA,
            static_cast<win::WPARAM>(position), value);
        // The current index counts container items, so it is compared with i and not with the list
        // position. If the current type has no name, nothing gets selected here.
        if (i == allowed->current_index)
            win::SendDlgItemMessage(dialog, IDC_SCANSET_PIXELTYPE, win::CB_SETCURSEL, static_cast<win::WPARAM>(position));
    }
}

int twain_edit_number(win::HWND dialog, int edit)
{
    // Text that does not start with a number, an empty edit included, counts as 0, and trailing
    // characters are ignored: "300 dpi" gives 300.
    return std::atoi(win::GetDlgItemText(dialog, edit, 16).c_str());
}

win::INT_PTR twain_settings_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    switch (message) {
    case win::WM_INITDIALOG:
        twain_settings_fill(dialog);
        return win::TRUE;
    case win::WM_HSCROLL:
        // The message's lParam holds the handle of the trackbar that moved, which picks the table
        // row. The position is asked from the control because wParam carries it only for the
        // thumb-drag codes.
        for (const TwainSliderControls& controls : twain_sliders)
            if (reinterpret_cast<win::HWND>(lParam) == win::GetDlgItem(dialog, controls.slider)) {
                const auto position = win::SendDlgItemMessage(dialog, controls.slider, win::TBM_GETPOS);
                win::SetDlgItemText(dialog, controls.edit, std::to_string(position));
            }
        return win::TRUE;
    case win::WM_COMMAND: {
        const int id = win::LOWORD(wParam);
        // The high word of wParam is the notification and the low word the control's id. Edits
        // without a slider, such as the resolutions, match no row and need no action.
        if (win::HIWORD(wParam) == win::EN_CHANGE) {
            for (const TwainSliderControls& controls : twain_sliders)
                if (controls.edit == id)
                    win::SendDlgItemMessage(
                        dialog, controls.slider, win::TBM_SETPOS, win::TRUE, twain_edit_number(dialog, id));
            return win::TRUE;
        }
        if (id == win::IDOK) {
            // The values must be read before EndDialog, while the controls still exist. Cancel
            // skips this step, so the source keeps its settings.
            twain_settings_apply(dialog);
            win::EndDialog(dialog, 0);
            return win::TRUE;
        }
        if (id == win::IDCANCEL) {
            win::EndDialog(dialog, 0);
            return win::TRUE;
        }
        return win::FALSE;
    }
    default:
        return win::FALSE;
    }
}

} // namespace

void twain_settings_fill(win::HWND dialog)
{
    for (const TwainSliderControls& controls : twain_sliders)
        twain_fill_slider(dialog, controls);
    twain_fill_pixel_types(dialog);
    twain_fill_resolution(dialog, ICAP_XRESOLUTION, IDC_SCANSET_XRES, IDC_SCANSET_XRES_RANGE);
    twain_fill_resolution(dialog, ICAP_YRESOLUTION, IDC_SCANSET_YRES, IDC_SCANSET_YRES_RANGE);
    for (const TwainCheckControl& check : twain_checks) {
        const bool supported = twain_cap_supported(check.cap) != 0;
        twain_enable_item(dialog, check.box, supported);
        int value = 0;
        // When the value cannot be read, the box keeps the state it already has.
        if (supported && twain_get_onevalue(check.cap, value))
            win::CheckDlgButton(dialog, check.box, value != 0 ? win::BST_CHECKED : win::BST_UNCHECKED);
    }
}

// Sends the values one capability at a time to the source, with pixel type last. The results are
// not looked at, so one refused value does not keep the following ones from being sent.
void twain_settings_apply(win::HWND dialog)
{
    twain_set_onevalue(ICAP_XRESOLUTION, twain_edit_number(dialog, IDC_SCANSET_XRES));
    twain_set_onevalue(ICAP_YRESOLUTION, twain_edit_number(dialog, IDC_SCANSET_YRES));
    twain_set_onevalue(ICAP_THRESHOLD, twain_edit_number(dialog, IDC_SCANSET_THRESHOLD));
    twain_set_onevalue(ICAP_BRIGHTNESS, twain_edit_number(dialog, IDC_SCANSET_BRIGHTNESS));
    twain_set_onevalue(ICAP_CONTRAST, twain_edit_number(dialog, IDC_SCANSET_CONTRAST));
    for (auto check = std::rbegin(twain_checks); check != std::rend(twain_checks); ++check)
        twain_set_onevalue(check->cap, win::IsDlgButtonChecked(dialog, check->box) == win::BST_CHECKED ? 1 : 0);
    const auto position = win::SendDlgItemMessage(dialog, IDC_SCANSET_PIXELTYPE, win::CB_GETCURSEL);
    // CB_GETCURSEL gives -1 when nothing is selected, for instance when the source's current type
    // was not offered; the pixel type is then left as it is.
    if (position >= 0)
        twain_set_onevalue(ICAP_PIXELTYPE,
            static_cast<int>(win::SendDlgItemMessage(
                dialog, IDC_SCANSET_PIXELTYPE, win::CB_GETITEMDATA, static_cast<win::WPARAM>(position))));
}

win::INT_PTR twain_settings_dialog(win::HWND owner)
{
    // Modal: the call returns once the dialog has closed. OK and Cancel both end it with 0, so the
    // result does not tell a caller whether settings were applied.
    return win::DialogBoxParam(&taswimag_resources, "DIALOG_SCANNER_SETTINGS", owner, twain_settings_procedure);
}
