// Reading form definition files into a form object: the file of a (group, name) pair is found
// with KelFormFilename (a full-path name is used as it stands), read whole and kept by the
// form (parsed commands point into it), and its statements are applied to the form: form
// types, data types, fields, groups and sections, links, index infos, lookup tables, plies,
// inserts, bands and buckets, and every other statement as a drawing statement of the
// current insert, band or ply. Included files are read into the same form and context.
//
//   read_form_file(*form, "", "invoice", false);   // KelFormRead does this
#pragma once

#include "api/core/services/errors.h"

#include <cstdio>
#include <string_view>

struct KelForm;

// Included files nest at most this deep; a deeper include (an include cycle) is error 271.
inline constexpr int form_include_depth_limit = 32;

// Reads one form definition file into the form (annotation: the overlay mode, in which every
// drawing statement goes to the ply's page-end commands). An empty name reads nothing and
// returns 0; a file that cannot be opened gives error 3 with the path as its text; a bad
// statement ends the read with error 271 and the text "Form <name> Line <n>", n counting
// statements of that file. What was read before an error stays in the form.
ErrorWord read_form_file(
    KelForm& form, std::string_view group, std::string_view name, bool annotation);

// Makes sure a ply is current: ensures a form type; gives a form type without plies a default
// ply (detail start "0", height "11"), else makes its first ply current when none is.
void ensure_current_ply(KelForm& form);

// Copies the stream's next page (up to a form feed, which is consumed, or the end) into a new
// file at path; inline bytes announced by a line are copied unchanged whatever they hold.
// Error 230 for a null stream, 3 (with the path) when the file cannot be created or written.
ErrorWord KelFormDefinitionPage(std::FILE* stream, std::string_view path);
