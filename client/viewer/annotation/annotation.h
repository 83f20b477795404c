// The annotation layer of the viewer: the displayed page's annotations loaded from and
// stored on the main server, deleted and reset, their notes written to a text file, burnt
// into a page's TIFF file, and painted on any device context (window, page bitmap,
// printed sheet). Every function works on the active page state.
//
//   load_annotation(page.page_record, 0, 0, 0, nullptr, 0);
//   ann_paint_cb(nullptr, dc, 0, 0, win::RECT{0, 0, width, height}, 0, -1, 1);
//   new_annotation();
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "client/viewer/annotation/annotation_units.h"
#include "client/viewer/display/annotation_item.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <string_view>

// ---- Records and storage ----

// Loads the page's annotations into the active page state, shifted by the origin (pixels);
// without append the array is emptied first; count (when given) receives the count before
// loading; monochrome draws every kind but see-through boxes in black unless white. 1, or 0
// when nothing was loaded (no page state, no document id, a text page).
int load_annotation(const image_t& page, int origin_x, int origin_y, int append, int* count,
    int monochrome);
// Empties the array, clears the annotations-loaded flag and drops the cached text font. 1.
int new_annotation();
// Adds (ann_seq 0) or rewrites the item's record on the server, then the array. 1 stored.
int save_annotation(win::HWND owner, AnnotationItem& item);
// The array of the active page state: append an item, replace the one with the same
// sequence, remove the one with the same sequence. 1 done.
int ann_append(const AnnotationItem& item);
int ann_replace(const AnnotationItem& item);
int ann_remove(const AnnotationItem& item);
// The next ann_seq of the page the record names (1 for a page without annotations).
std::int16_t TasAnnGetNextSeq(const ann_t& record);
// Deletes every annotation of the active page after a confirmation.
void TasDeleteAnn(win::HWND owner, const image_t* page);
// Deletes every annotation of the selected pages of the server page list.
void TasDeleteAnnByList(win::HWND owner, std::int16_t list);
// Undoes the current cabinet's local annotation changes after a confirmation.
void TasResetAnn(win::HWND owner);
// Appends the page's sticky and insertion notes to ANNNOTES.TXT in the private temporary
// folder; with a print target the file is printed (through the print hook) and deleted.
// 0, or the error word that ended the walk.
ErrorWord print_annotation_notes(win::HDC print_target, const image_t& page, int copies,
    int print_job);
// Burns the page's annotations into its bilevel TIFF file; with notes_name, the notes are
// left in a temporary file whose name it receives ("" without notes). 1 done, 0 failed.
int TasAddAnnotationToTiff(const char* path, const image_t* page, double zoom,
    std::string* notes_name);

// TasAddAnnotationToTiff in the form of the TIFF operation table's slot, for the display
// frame to register.
int annotation_tiff_operation(std::string_view path, const image_t& page, double zoom,
    std::string& notes_file);
// Unloads the kept TIFF writer (before the kit is shut down) and forgets the text printer.
void annotation_burn_reset();

// The path of the notes file (ANNNOTES.TXT in the private temporary folder).
std::string annotation_notes_path();

// Printing a text file on a print target, filled by the printing code: file, device
// context, copies. Without it a print target's notes are not printed (the file is deleted).
using AnnotationTextPrinter = int (*)(const char* path, win::HDC dc, int copies);
void set_annotation_text_printer(AnnotationTextPrinter printer);

// ---- Painting ----

// The graphics view's six hooks, in the order they are registered; any may be null.
struct AnnotationHooks {
    int (*button_down)(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y) = nullptr;
    int (*mouse_move)(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y) = nullptr;
    int (*button_up)(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y) = nullptr;
    int (*double_click)(win::HWND view, int scroll_x, int scroll_y, int x, int y, int read_only) = nullptr;
    int (*key_down)(win::HWND view, int key, int scroll_x, int scroll_y) = nullptr;
    int (*paint)(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, const win::RECT& update,
        int first, int last, int flag) = nullptr;
};

// Stores the hooks the graphics view calls (null: none). 1.
int TasRegisterAnnotation(const AnnotationHooks* hooks);
// The stored hooks, or null.
const AnnotationHooks* registered_annotation_hooks();

// Registers the hooks and builds the drawing resources. 1.
int init_annotation();
// Deletes the drawing resources and empties the array. 1.
int free_annotation();

// Draws items first..last (-1: to the end) of the active page state that meet the update
// rectangle (window pixels; page pixel = window pixel + scroll). The flag is not read.
// 1, or 0 without a page state.
int ann_paint_cb(win::HWND window, win::HDC dc, int scroll_x, int scroll_y, const win::RECT& update,
    int first, int last, int flag);
int TasAnnDrawOldCheckmark(win::HDC dc, int scroll_x, int scroll_y, const AnnotationItem& item);
int TasAnnDrawOldNote(win::HDC dc, int scroll_x, int scroll_y, const AnnotationItem& item);

// The cached bold serif font for text annotations at the point size (below 1: 14, also
// written back); measuring sets the item's top and right from the text's extent.
win::HFONT ann_make_font(int& point_size);
void ann_measure_text(win::HDC dc, AnnotationItem& item);
void ann_free_font();

// ---- Editing with the mouse and the keyboard ----

// The hooks of the graphics view in annotation mode, for the current annotation tool: the
// hand (6) picks an item and drags its selection frame, the line (7), opaque box (12) and
// see-through box (22) draw a rubber band, the checkmark (8), text (9) and sticky note (10)
// lay an item where the button is released. Points are window pixels; page pixel = window
// pixel + scroll. 1 handled, 0 not.
int ann_button_down(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y);
int ann_mouse_move(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y);
int ann_button_up(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y);
// Opens the dialog of the item under the hand tool; read_only (the view not in annotation
// mode) only shows notes. 1 handled, 0 not.
int ann_double_click(win::HWND view, int scroll_x, int scroll_y, int x, int y, int read_only);
// Backspace and Delete delete the selected item's record, then the item. 1 handled, 0 not.
int ann_key_down(win::HWND view, int key, int scroll_x, int scroll_y);
// The selection frame round the rectangle (window pixels), inverted with the checkerboard
// brush: drawn a second time it is gone. Thin rectangles get a frame outside them.
void ann_draw_frame(win::HDC dc, win::RECT r);
// The frame is gone after a repaint: it is not to be removed again.
void ann_forget_frame();
// Forgets the selection and any drag (a new page, tests).
void ann_edit_reset();
// The 8 x 8 checkerboard of the selection frame (null before init_annotation).
win::HBITMAP annotation_pattern();

// Annotation mode of the graphics view, set by the view: the insertion-note sign is drawn
// only outside it.
void set_annotation_mode(bool on);
