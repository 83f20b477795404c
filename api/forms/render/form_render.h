// Rendering a data stream through a form: every page of the data, laid out in the bands,
// columns and break groups of the form's plies, becomes a stream of drawing commands handed
// one by one to the caller's back end (the render command stream). The render draws
// nothing itself.
//
//   KelFormSeek(form, data, 0);
//   ErrorWord error = KelFormRender(form, 'C', 'V', 0, "smith", draw_command);
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/kel_form.h"

// Draws from the data stream's current position to its end (without a callback: to the end
// of the current document, drawing nothing) and returns 0, or stops at the first error and
// returns it. A back end's non-zero result comes back unchanged, 230 included. The page
// type letter is refined first (KelFormGetKelType); the mode letter ('V' view, 'P' print,
// 'E', 'F') decides signature placeholders; the status word is what signature objects read.
ErrorWord KelFormRender(KelForm* form, char page_type, char mode, ErrorWord status,
    const char* user, FormRenderCallback callback);

// Registers the function called at every page start before anything of the page is drawn
// (null removes it). Returns 0.
ErrorWord KelFormPreFormCallback(KelForm* form, PreFormCallback callback);

// Counting ahead: renders a clone of the form over the current document without a back end
// and keeps its page totals (pages, physical pages, simplex pages, insert pages, titles) in
// the form. Returns the pages in the document, or the clone's error word as a number. A form
// that has counted already, has no stream or no back end keeps what it has.
int form_count_ahead(KelForm& form);
