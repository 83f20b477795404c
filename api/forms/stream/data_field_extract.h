// Reading a data field's value off a page: the row rule says on which line (a fixed line, the
// line after or before a text, a line matching a pattern, a header column, the line0 record),
// the column rule where on it, the width rule how much of it, the extent rule over how many
// lines. The value and where it was found are left in the field's run-time members.
//
//   parse_datafield(form, page, field, 0, 0, 0, 0, &page.sections);   // over the whole page
#pragma once

#include "api/forms/model/form_model.h"
#include "api/forms/model/page_record.h"

#include <cstdint>
#include <string_view>

struct KelForm;

// Searches the page for the field: the whole page with window_lines 0, else the lines
// first_line .. first_line + line_count inside the window (continuing on the form's next page
// when the window runs on there). sections is the page's section map for top-level fields,
// null for the fields of an instance. Returns 1; the outcome is in field.run.
int parse_datafield(KelForm& form, PageRecord& page, DataField& field, std::int32_t window_start,
    std::int32_t window_lines, std::int32_t first_line, std::int32_t line_count,
    const RecordIndex<DataSection>* sections);

// Whether the field's row, column and width rules place it on the line (line_index -1 for
// the line0 record); sets its start column and width.
bool locate_datafield(DataField& field, const char* line, std::int32_t line_index);
// Takes the field's part of the line into its value; false when the extent rule stops the
// field at this line.
bool take_datafield(DataField& field, const char* line);

// The page's section map, rebuilt from the form type's data sections.
void find_page_sections(PageRecord& page);
// The fields of a data-group instance read with its window and lines. Always succeeds.
bool extract_instance_fields(KelForm& form, PageRecord& page, DataGroup& instance);
// The form type's top-level fields read into the page's variables (not while pages are only
// passed over, except for E and C pages).
void extract_page_fields(KelForm& form, PageRecord& page);
