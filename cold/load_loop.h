// The load of one print-data file: the form read at warm-up walks the file page group by
// page group; each group's index information becomes the cabinet, folder, document, page
// and description records that the filing engine files, and each page's data is first
// written to a temporary page file in the form that fits its page type.
#pragma once

#include "api/core/services/errors.h"

struct KelForm;
struct FormType;
struct DataGroup;

namespace loader {

// Walks to the next data-group instance, running a document again for each further ply
// of its form type. Without a form it drops the plies still to run. Returns 0, or the
// walk's end or error.
ErrorWord AdvanceGroup(KelForm* form, FormType** form_type, DataGroup** instance);

// Loads the file; 0 when it was walked to its end, 1 on the first failure (logged). The
// options text is used only in "Listing" lines.
int load_data_file(const char* path, const char* options_text);

} // namespace loader
