// Which form type a page of report data is. The form types are tried in name order: each
// candidate cuts the page to its own length (giving surplus lines back to the line buffer),
// lets the page's fields be read, and tests its data type test and its condition. The same
// match test serves the record and positioned readers. Beside it, the line pattern test
// (with the compiled patterns kept) and CheckUtilized, which notes where a data field was
// first used while a form records its uses.
//
//   if (identify_page(form, PageSlot::next, nullptr)) page = form.next_page.get();
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/stream/page_reader.h"

#include <array>
#include <cstdint>
#include <string_view>

struct KelForm;
struct FormType;
struct PageRecord;

// Cuts the next report page out of the line buffer into the slot and matches it against the
// form types. Returns 1 when a form type matched (the page then holds it), else 0 (the text
// is consumed). With KELAPI_VERBOSE set every candidate is logged.
int identify_page(KelForm& form, PageSlot slot, const RecordMap<std::string>* job_info);
// Whether the slot's page is of the form type (which the page holds meanwhile): its fields
// are read for the form type, then its data type test and its condition must hold, evaluated
// with the page current. An expression with errors decides by the value it yielded (logged
// once per expression).
bool form_type_matches(KelForm& form, PageSlot slot, FormType& form_type);
// Evaluates a condition with the slot's page as the form's current page.
bool page_condition_holds(KelForm& form, PageSlot slot, std::string_view condition);

// Makes the slot's page the form's current page for its lifetime, for evaluating a test on
// it. Pages passed over (counting, seeking) skip reading all their fields, but the fields a
// test names are still located on demand, so that a page is identified the same way however
// it is reached.
class ScopedCurrentPage {
public:
    ScopedCurrentPage(KelForm& form, PageSlot slot);
    ~ScopedCurrentPage();
    ScopedCurrentPage(const ScopedCurrentPage&) = delete;
    ScopedCurrentPage& operator=(const ScopedCurrentPage&) = delete;

private:
    KelForm& form_;
    PageSlot slot_;
    bool fast_forward_;
};
// Whether the form type is tried for pages of the page type letter: a catch-all
// ("zMISC_FORM_" in the name, letter A, C or E, no tests) only for its own letter.
bool form_type_is_candidate(const FormType& form_type, char page_type);

// Whether the line matches the pattern (a basic regular expression; empty or null matches,
// and so does a pattern that cannot be compiled, which is logged once). Compiled patterns
// are kept for the life of the process.
bool line_matches_pattern(std::string_view line, std::string_view pattern);

// Where the renderer stands, for CheckUtilized: the four position words (batch page, side
// counter, across, down of the last positioning command), whether the command being evaluated
// is an if( condition, and whether it lies inside a branch that is being skipped. The
// renderer installs its source; without one the position is the batch page and side counter
// with zeros, outside any condition.
struct UsePosition {
    std::array<std::int32_t, 4> position {};
    bool in_condition = false;
    bool skipped = false;
};
void set_use_position_source(UsePosition (*source)(const KelForm& form));

// Records a use of a data field (null name: the end of an evaluated command) while the form
// has a utilization map. Returns 0.
int CheckUtilized(KelForm* form, const char* name, const char* kind, const char* extra);

// Puts CheckUtilized and the top-level field lookup into the expression services' empty
// slots (a walk over a data stream starts with this).
void install_walk_services();

// Forgets the compiled patterns and what was logged about them.
void page_identify_reset();
