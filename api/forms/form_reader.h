// Reading form definition files into a form object: the file of a (group, name) pair is found
// with KelFormFilename, read whole and kept by the form (parsed commands point into it), and
// its statements are applied to the form.
#pragma once

#include "api/core/errors.h"

#include <string_view>

struct KelForm;

// Reads one form definition file into the form (annotation: the overlay mode, in which every
// drawing statement goes to the ply's page-end commands). An empty name reads nothing and
// returns 0; a file that cannot be opened gives error 3 with the path as its text.
ErrorWord read_form_file(
    KelForm& form, std::string_view group, std::string_view name, bool annotation);
