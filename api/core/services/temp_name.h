// Names for temporary files in the folder named by KELTMP: the name of a file that does not
// exist yet, which the caller creates (often after adding a suffix).
//
//   std::string name;
//   if (ErrorWord error = KelTemp(name, "tmp")) return error;
#pragma once

#include "api/core/services/errors.h"

#include <optional>
#include <string>
#include <string_view>

// Fills name with the full path of a temporary file that does not exist. The names are
// unpredictable, and KELTMP serves only when it is a folder of this user that no other user
// can write; otherwise a private folder of the user's serves (and the log says so once).
// 0, or error 45 when KELTMP is not set, 59 when no name can be made.
ErrorWord KelTemp(std::string& name, std::string_view prefix);

// The folder KelTemp makes its names in (KELTMP when it is safe, else the user's private
// folder); nullopt when KELTMP is not set or no folder serves.
std::optional<std::string> KelTempFolder();

void temp_name_reset();
