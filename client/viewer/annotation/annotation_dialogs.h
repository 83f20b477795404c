// The annotation dialogs: the object information dialog for checkmarks, boxes, lines and
// texts, the note editor and viewer, and the stamps kept on the server ("ANN_STAMP" setup
// rows) that the toolbar's stamp list offers and the text tool lays in one click.
//
// The dialogs work on a record in thousandths of an inch whose kind, page key and sequence
// the caller set; their result is 0 nothing stored, 1 added, 2 updated, 3 deleted, -1 the
// dialog could not be made.
//
//   ann_t record = page_key; record.ann_type = 'T'; record.ann_x = x; record.ann_y = y;
//   if (TasAnnotationInfo(frame, record) == 1) ...
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>

int TasAnnotationInfo(win::HWND owner, ann_t& record);
int TasAnnotationNote(win::HWND owner, ann_t& record);
// Shows a note without changing it. 0 (-1 when the dialog could not be made).
int TasAnnotationViewNote(win::HWND owner, ann_t& record);

// Fills the stamp list: "(None)", the stamp IDs in key order, "(Maintain)". The number of
// stamps.
int load_annstamp(win::HWND list);
// The stamp list's choice: 1 a stamp or "(Maintain)" handled, 0 "(None)" or no right.
int process_annstamp(win::HWND list);
// A stamp's attributes as the server keeps them, "<colour> <size>": the colour number
// (nullopt when the text does not begin with one; -1 for one beyond an int) and the word
// after it, at most 15 characters (nullopt when there is none).
struct StampAttributes {
    std::optional<int> colour;
    std::optional<std::string> size;
};
StampAttributes stamp_attributes_of(std::string_view text);

// Adds a text record carrying the chosen stamp's text. 1 stored, 0 not.
int apply_annstamp(ann_t& record);

// DIALOG_ANNSTAMP: stamps listed, added, rewritten and deleted. 0 (-1 when the dialog
// could not be made).
int run_stamp_maintenance(win::HWND owner);
