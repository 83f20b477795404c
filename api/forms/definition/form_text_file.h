// Loading a definition file (a form definition, an annotation overlay, a data-stream
// definition) into a form: the form keeps the text and the path until it is closed, since
// what is read from the text points into it, and records the path as its form file name.
#pragma once

#include "api/core/services/errors.h"

#include <string>

struct KelForm;
struct LoadedFormText;

// Hands a new text for the path to the form and reads the file into it: as many bytes as
// the file's size says (a name that is no regular file reads as empty). The text stays with
// the form whatever happens. Error 3 with the path when the file cannot be opened, 59 when
// its size cannot be held.
ErrorWord load_form_text(KelForm& form, std::string path, LoadedFormText*& loaded);
