// Text drawn dot by dot into the raster page: the glyphs of the current font of the emulated
// printer, from the platform's fonts (a font file of a form, or the face the typeface number
// stands for), measured for alignment and set at the cursor, turned by the text direction.
//
//   add_font_file(state.font_file);             // once per file in the run
//   draw_font_char('A', pcl_state(), 0, form);  // dots at the cursor; the cursor advances
#pragma once

#include "platform/fonts/glyphs.h"

#include <string_view>

struct KelForm;
struct PclState;

// ---- the font request and its glyphs ----

// The nominal size of the state's font in 1/7200 inch: the height for proportional
// spacing; for fixed spacing (96 for "GnuMICR", else 120) / (7200 / pitch) × 7200 / 72
// points, so that a 10-pitch font is 12 points. 0 for a pitch of 0.
int font_nominal_size(const PclState& state);
// The nominal size in dots at the resolution (truncated).
int font_pixel_height(const PclState& state, int resolution);
// The face name of the request: the form's "WINDOWS FONT" value for the font name, else the
// font name when the state has a font file that loaded, else by the typeface number.
std::string font_face_name(const PclState& state, KelForm* form);
// The glyph of a character in the state's font at the page's resolution, with the font's
// metrics. false (empty glyph, zero metrics) when the font cannot be made: no face, or an
// em taller than the page, which is logged once per font.
bool windows_glyph(fonts::GlyphBitmap& glyph, int character, fonts::TextMetrics& metrics, const PclState& state,
    KelForm* form);

// ---- raster fonts of the run ----

// Makes a form's font file available for the run (once per path); a file that cannot be
// loaded is logged once with its path and its text falls back to the face of the typeface
// number. Returns 0.
int add_font_file(std::string_view path);
// Releases what the font layer loaded for a file of the list (close_font_list).
void raster_fonts_release(std::string_view path);
// Nothing to open: the font is made per glyph. Returns 0.
int open_font(std::string_view name, const PclState& state);
// The width in 1/7200 inch of the text up to its end, a CR, an LF or a "\n" escape.
int font_text_width(KelForm* form, std::string_view text, const PclState& state);
// The width of one character in 1/7200 inch: proportional fonts by the glyph's advance
// (0 outside the font's codes), otherwise 0.6 × the nominal size.
int font_char_width(int character, const PclState& state, KelForm* form);
// Sets the character's dots at the cursor with the drawing value and advances the cursor.
// Returns 0.
int draw_font_char(int character, const PclState& state, int unused, KelForm* form);

// The size in 1/7200 inch of one glyph dot: 7200 / the larger resolution of the page.
int glyph_dot_size();
void set_glyph_dot_size(int units);

// The form whose lookup tables apply to the text being drawn (null: none).
KelForm* text_form();
void set_text_form(KelForm* form);

// Glyphs are kept by face, size, weight, style and character; off, each is made anew.
void set_glyph_cache(bool on);
// Drops every kept font and glyph (the fonts of the run changed).
void glyph_cache_clear();
// Program start state (tests).
void raster_fonts_reset();
