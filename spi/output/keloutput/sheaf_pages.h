// The page records of sheaf job files: one line per output page of a server page list
// (PageList2Sheaf) or of a fax page list (FaxList2Sheaf), written after the header of the
// same job (WriteSheafHeader keeps the bind modes they walk with). Each page's file is
// fetched as a temporary copy that the renderer deletes after the last copy; its annotations
// become an overlay and, for sticky and insertion notes, a note text page printed after the
// sheet (after the back of a two-sided page). Flags say statement (S) or flyer (F) page,
// the document's access letter (page lists) and the side; a B for each break that starts a
// new sheet: a new folder or document by the break rule, the first page of a statement or
// flyer run.
//
//   if (ErrorWord error = PageList2Sheaf(list, 1, 1, 1, 0, 80, 0, 0, "", 0, 1, stream)) ...
#pragma once

#include "api/core/services/errors.h"
#include "spi/list/list_walk.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The selected pages of a server page list (ListType 6). print is 1 for print jobs, 0 for fax
// jobs (the access log's letter); tiles is not used; break_rule 0 none, 1 folder, 2 document;
// wrap_width the columns of note texts. A walk error other than the list's end, a request
// that fails and a write that fails end the job with their error word; the files made for the
// failing page are deleted, those of earlier pages stay named in the file.
ErrorWord PageList2Sheaf(std::int16_t list, int annotations, int print, int tiles, int break_rule, int wrap_width,
    PageFilterMode page_filter, int statement_print, const std::string& flyer_docid, int flyer_docseq,
    int caption, std::FILE* stream);

// The same for the items of a fax page list (ListType 11): an item with a file of its own
// (a memo, a scanned or edited page) is written from a temporary copy of that file with its
// own type letter (O as A, S as T, M with its page number), form file and form folder, and
// no access log, overlay or form lookup; stored pages as in page lists. The side comes
// before S or F, there is no access letter, and only items of a document carry captions.
ErrorWord FaxList2Sheaf(std::int16_t list, int annotations, int print, int tiles, int break_rule, int wrap_width,
    PageFilterMode page_filter, int statement_print, const std::string& flyer_docid, int flyer_docseq,
    int caption, std::FILE* stream);

// The most temporary page copies one temp_<thread>_<n> folder takes (20000; tests lower it).
void sheaf_temp_folder_limit(int files);

// Program start state of the page writers, the captions, the form slots and the header.
void sheaf_writers_reset();
