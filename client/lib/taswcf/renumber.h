// Page renumbering: making room before a page of a document and closing the gaps in its
// numbering, in two passes that never need two pages with one number at once. Pages that
// must move first get their old number negated, then their new positive numbers in their
// old order. A renumbering that was interrupted leaves negative numbers behind; the next one
// notices them and offers to restore them. Mapped detail line forms (page type 'M') are never
// renumbered. No lock is taken: the server refuses a number that another page already has,
// so two clients renumbering one document at once end a pass with -1 rather than overwrite
// a page.
//
//   if (TasRenumberSave(window, 3, id, seq) >= 0) { ... add the new pages 3 ...
//       TasRenumberRestore(window, 1, id, seq); }
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string_view>

// Gives the page the new number: 1, or 0 when refused (a FormD page) or failed (reported).
int TasRenumberOne(win::HWND window, const image_t& page, std::int16_t number);
// Negates every page numbered first or higher, the highest first: the number moved, or -1.
int TasRenumberSave(win::HWND window, std::int16_t first, std::string_view document_id,
    std::int16_t document_sequence);
// Gives the negated pages the numbers after the last positive page, step apart: the number
// renumbered, or -1.
int TasRenumberRestore(win::HWND window, int step, std::string_view document_id,
    std::int16_t document_sequence);
// Numbers every page step, 2 x step, ... in its order: the number renumbered; 0 when the
// document holds FormD pages; the save's result when it moved nothing.
int TasRenumberAll(win::HWND window, int step, std::string_view document_id,
    std::int16_t document_sequence);
// The DIALOG_REPLACE question: 0 Cancel, 1 Replace, 2 Insert.
int TasReplaceInsert(win::HWND window);
