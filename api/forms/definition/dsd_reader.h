// Reading a data-stream definition file into the current form type of a form: field lines
// become data fields (where a value stands on a page) and display fields (how it is offered
// for search), with display groups, standard terms and data sections beside them.
//
//   KelFormReadDSD(form, "/srv/defs/statement.dsd");
#pragma once

#include "api/core/services/errors.h"

#include <string_view>

struct KelForm;

// Error 1 for a null form, 3 (with the path) when the file cannot be opened. The form keeps
// the text and records the path as its form file name even then.
ErrorWord KelFormReadDSD(KelForm* form, std::string_view path);
