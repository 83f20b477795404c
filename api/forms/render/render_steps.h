// The steps of a render that the render loop, the object drawing and page counting share:
// the object step (one form-language command: its effect on the drawing state, whether and
// where it is drawn, and the commands it hands to the back end), the emission of commands,
// page start and end, and the inch texts of the render command stream.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/render/render_state.h"

#include <cstdint>
#include <string>
#include <string_view>

struct KelForm;
struct BreakGroup;

// Thousandths of an inch from a decimal inch text (a leading number; what follows it is
// ignored), cut towards zero.
std::int32_t inch_units(std::string_view text);
// Thousandths of an inch as an inch text with three decimals: 1500 -> "1.500".
std::string inch_text(std::int32_t units);

// What the object step reports about a band's objects that did not fit in the detail area:
// how many, and the band top that would put the highest of them at the detail start.
// With force set, objects that do not fit are drawn all the same (a band that cannot make
// headway over pages). Objects whose top lies above skip_above were drawn on an earlier page
// (0: the detail start).
struct BandOverflow {
    std::int32_t next_top = 0;
    std::int32_t count = 0;
    bool force = false;
    std::int32_t skip_above = 0;
};

// One command through the render: with draw set its commands reach the back end, without it
// only extents and the column state change (measuring). band is null outside bands; overflow
// may be null when nothing is fitted.
ErrorWord object_step(KelForm& form, const CFD& command, BreakGroup* band, BandOverflow* overflow,
    ColumnState& columns, bool draw);

// Hands one command to the back end (an "svg" command under the name "png"); 0 without one.
ErrorWord emit_command(KelForm& form, const CFD& command);
// Emits move(down, across).
ErrorWord emit_move(KelForm& form, std::int32_t down, std::int32_t across);
// The generated "formfeed" through the object step (it moves the side counter).
ErrorWord generated_formfeed(KelForm& form);

// The text settings of a page or band start: alignment, lines per inch, separation, font,
// cell. Angle and repeat grid are kept.
void reset_text_settings(KelForm& form);

// Page start and page end of the render loop; a page start only when one is pending.
ErrorWord page_start(KelForm& form);
ErrorWord page_end(KelForm& form);
ErrorWord pending_page_start(KelForm& form);

// Whether the text holds the word (a plain substring test, as band flags are read).
inline bool has_word(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}
// The number written right behind the word in the text; fallback when the word is absent.
double number_after(std::string_view text, std::string_view word, double fallback = 0);
