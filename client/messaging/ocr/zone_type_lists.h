// Zone-type list boxes of the OCR dialogs: the labels of the zone types, each shown once,
// followed by the user lexicons the server keeps; selecting a zone's class and reading back
// the class a zone is to be stored with. The viewer's display-template window reaches these
// through its late-bound table once Taswocr has started (taswocr_start.h).
//
//   IocrInitZoneType(dialog, IDC_ZONE_TYPES);
//   IocrSetZoneType(dialog, IDC_ZONE_TYPES, "NUM");     // shows "Numeric"
//   std::string code = IocrGetZoneType(dialog, IDC_ZONE_TYPES);   // "NUM"
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

// Empties the list box, adds the labels and then the names of the lexicons (the keys of the
// "LEXICON" setup rows) and selects the first entry. Returns the number of entries.
int IocrInitZoneType(win::HWND dialog, int list_id);
// Selects the label of the first zone type whose code is the code, else the entry beginning
// with the code itself (a lexicon). The index selected, or -1 when nothing matched (the
// selection is then unchanged).
int IocrSetZoneType(win::HWND dialog, int list_id, std::string_view code);
// The code of the selected label, the selected lexicon name, or "DIC" when nothing is
// selected.
std::string IocrGetZoneType(win::HWND dialog, int list_id);
// 1 when the text is the code or the label of a zone type (compared exactly), else 0.
int IocrIsZoneType(std::string_view text);
