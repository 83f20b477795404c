// Which form type a page of report data is. The form types are tried in name order: each
// candidate cuts the page to its own length (giving surplus lines back to the line buffer),
// lets the page's fields be read, and tests its data type test and its condition. The same
// match test serves the record and positioned readers. Beside it, the line pattern test
// (with the compiled patterns kept) and CheckUtilized, which notes where a data field was
// first used while a form records its uses.
//
//   if (identify_page(form, PageSlot::next, nullptr)) page = form.next_page.get();
#pragma once

#include "api/core/errors.h"
#include "api/forms/page_reader.h"

#include <string_view>

struct KelForm;
struct FormType;
struct PageRecord;

// Cuts the next report page out of the line buffer into the slot and matches it against the
// form types. Returns 1 when a form type matched (the page then holds it), else 0 (the text
// is consumed). With KELAPI_VERBOSE set every candidate is logged.
int identify_page(KelForm& form, PageSlot slot, const RecordMap<std::string>* job_info);
// Whether the page is of the form type: its fields are read for the form type, then its
// data type test and its condition must hold (evaluated with the page current).
bool form_type_matches(KelForm& form, PageRecord& page, FormType& form_type);
// Whether the form type is tried for pages of the page type letter: a catch-all
// ("zMISC_FORM_" in the name, letter A, C or E, no tests) only for its own letter.
bool form_type_is_candidate(const FormType& form_type, char page_type);

// Whether the line matches the pattern (a basic regular expression; empty or null matches,
// and so does a pattern that cannot be compiled, which is logged once). Compiled patterns
// are kept for the life of the process.
bool line_matches_pattern(std::string_view line, std::string_view pattern);

// Records a use of a data field (null name: the end of an evaluated command) while the form
// has a utilization map. Returns 0.
int CheckUtilized(KelForm* form, const char* name, const char* kind, const char* extra);

// Forgets the compiled patterns and what was logged about them.
void page_identify_reset();
