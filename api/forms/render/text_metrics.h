// Text metrics of the form engine: character widths from a built-in table for three
// proportional typefaces and a fixed pitch for every other one, at any size and resolution,
// without asking a printer or a window. The widths of the current text settings are kept
// in one record per process, recomputed only when the settings change.
//
//   const FontExtents& font = KelGetExtents(300);
//   int dots = KelTextWidth(font, "Total");
//   std::string lines = KelTextWrap(2.5, "justify", text);   // lines of at most 2.5 inches
#pragma once

#include "api/forms/render/render_state.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

struct KelForm;

// The metrics of one set of text settings at one resolution.
struct FontExtents {
    std::string typeface;
    std::string symbol_set;
    char spacing = 0; // 'f' fixed pitch, 'p' proportional
    char weight = 0;
    char style = 0;
    int size = 0; // the point size in dots
    int metric1 = 0; // dots
    int metric2 = 0; // dots; the pitch of a fixed-pitch face
    std::array<int, 256> widths {}; // dots, by unsigned character code
};

// 'f' or 'p' for a typeface name (compared exactly: "helvtica" is a fixed-pitch name).
char font_spacing(std::string_view typeface);

// The process's record, filled for the settings at the resolution unless it holds them
// already (same typeface, symbol set, weight, style and size in dots). Only the first 31
// characters of the typeface and symbol set names count.
const FontExtents& font_extents_for(const TextSettings& settings, int resolution);

// The record for the text settings of the form being evaluated (its render state) at the
// resolution in dots per inch, after the font hook of the ParseHooks has seen, and may have
// changed, those settings; the record as it was when no form is being evaluated. The next
// call with other settings overwrites it.
const FontExtents& KelGetExtents(int resolution);

// The width in dots of the text's characters.
int KelTextWidth(const FontExtents& extents, std::string_view text);

// The text broken into lines of at most width inches at 300 dots per inch in the current
// text settings, separated by line feeds; mode "justify" pads every line but the last with
// blanks spread over its gaps.
std::string KelTextWrap(double width, std::string_view mode, std::string_view text);

// Where KelGetExtents finds the form being evaluated (null while there is none): the
// expression evaluator installs the form of its last KelParseInit.
using EvaluatedFormSource = std::function<KelForm*()>;
void text_metrics_set_form_source(EvaluatedFormSource source);

// Clears the record and removes the form source.
void text_metrics_reset();
