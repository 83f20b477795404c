// Combo boxes filled from a server list or from the security codes, a drop-down sized to its
// items, and the cabinet list that a system with very many cabinets may leave out.
//
//   TasFillComboBox(dialog, IDC_CABS, list, LIST_CABINETS, format_cabinet, nullptr);
//   TasSmartSizeComboBox(dialog, IDC_CABS, 1, 0, 8);
//   if (!TasOkToShowCabList(window)) TasShowDisabledCabList(dialog, IDC_CABLIST);
#pragma once

#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The row text of a record (cut at 127 characters), and whether a record is shown.
using ComboFormatter = std::function<std::string(std::span<const std::byte> record)>;
using ComboFilter = std::function<bool(std::span<const std::byte> record)>;

// Appends every record of the server list (of the list type's records) that passes the
// filter (all without one). A failing read is reported and leaves the combo box empty; a
// failing count leaves it as it was.
void TasFillComboBox(win::HWND dialog, int id, std::int16_t list, int list_type,
    const ComboFormatter& formatter, const ComboFilter& filter);

// Widens the drop-down to the widest item (measured in the combo box's own font) plus extra
// (negative: nothing added), and/or makes the control as high as its items plus 24 pixels.
void TasSmartSizeComboBox(win::HWND dialog, int id, int widen, int fit_height, int extra);

// The empty choice, then the code of every security code of class "D"; the first selected.
void TasFillSecurityComboBox(win::HWND dialog, int id);

// 1 when the cabinet list may be shown to the logged-on user: the cabinet count is not
// above the system's maximum, or the user chose to see it (asked once, the answer kept).
int TasOkToShowCabList(win::HWND window);
// A disabled list box saying that the cabinet list is disabled: one line, or four short ones.
void TasShowDisabledCabList(win::HWND dialog, int id);
void TasCramDisabledCabList(win::HWND dialog, int id);
