// The writer of kelora_rc: a read script as C++ tables of the window layer's resource
// records (platform/win/resources.h), one constant ResourceModule named by the caller.
#pragma once

#include "tools/rc/rc_script.h"

#include <string>

namespace rc {

// The header declaring the module, and the source defining it (which includes the header
// by header_name).
std::string emit_header(const Script& script, const std::string& module_name);
std::string emit_source(const Script& script, const std::string& module_name,
    const std::string& header_name, const std::string& script_name);

} // namespace rc
