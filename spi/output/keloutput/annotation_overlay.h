// A page's annotations for print and fax jobs. Drawn annotations (checkmarks, sticky-note
// icons, opaque boxes, texts and lines) become an overlay file of form-language lines that
// the renderer draws over the page; the texts of sticky notes and the page's insertion note
// become a note text file that the page writers print as a text page after the page.
//
//   std::string overlay, notes;              // notes may collect a front and a back page
//   if (ErrorWord error = Ann2Form(page, 80, overlay, notes)) return error;
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <optional>
#include <string>
#include <string_view>

// Writes the page's overlay (a KelTemp file "aa..."; its name into overlay, which is emptied
// first and stays empty when the page has no annotations) and appends its note texts to the
// file named by notes (a new KelTemp file "an..." when notes is empty and the page has
// notes), wrapped at wrap_width columns. Error 3 with the overlay's path as text when the
// overlay or the note file cannot be made or written; the overlay is then deleted and its
// path emptied, and notes keeps what the caller gave.
ErrorWord Ann2Form(const image_t& page, int wrap_width, std::string& overlay, std::string& notes);

// The text as the one text expression of an overlay's text(...) command: a final line feed
// dropped, other line feeds written \15, every double quote, backslash and control character
// written with chr(). The renderer reads back the text with each inner line feed as "\15".
// nullopt for a text it cannot spell so (a NUL byte, or longer than a form text holds).
std::optional<std::string> annotation_text_expression(std::string_view text);

// The text the renderer reads back from annotation_text_expression's expression.
std::string annotation_text_as_read(std::string_view text);

// "Doc ID <id>.<seq> Page <n>" (no ".<seq>" for seq 0) with " (Front)" or " (Back)" by the
// page's side mark.
std::string annotation_page_label(const image_t& page);
