// Where a form definition file lives: a full-path name is used as it stands; a name in a
// full-path group folder lies in that folder; any other lies in the group's folder (g_form
// by default) under the coldform folder of the installation ($ROZIRERU, else $OMRA). The
// result is a native path: every separator becomes '/'.
//
//   KelFormFilename("", "invoice")        // "$OMRA/coldform/g_form/invoice"
//   KelFormFilename("/srv/forms", "x")    // "/srv/forms/x"
#pragma once

#include <string>
#include <string_view>

// A name that begins with "~" loses its first two characters first.
std::string KelFormFilename(std::string_view group, std::string_view name);
