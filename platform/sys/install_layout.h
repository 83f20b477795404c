// Where an installed program finds its data: programs are installed in <prefix>/bin and
// their data (message files, resources) in <prefix>/share/kelora, so a program finds the
// data from its own location wherever the prefix lies.
#pragma once

#include <optional>
#include <string>

namespace sys {

// The data folder of the installation the running program belongs to; nullopt when the
// program does not run from an installation (for example from the build tree).
std::optional<std::string> installed_data_folder();

// A shared library the running program loads by its bare name: the file of that name in
// the installation's library folder when there is one, else the name unchanged for the
// loader's own search. The program's run path cannot be relied on for this, because a
// sanitizer that wraps the loader becomes the caller whose run path counts.
std::string installed_library(const std::string& name);

} // namespace sys
