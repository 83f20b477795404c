// The "Select Source" dialog of MSG_USERSELECT: the sources of the list by product name,
// the default one selected; Select (or a double click) takes the chosen one.
#pragma once

#include "platform/win/types.h"

#include <optional>
#include <string>
#include <vector>

namespace twain {

inline constexpr int select_source_list_id = 1001;

// The index of the chosen name; nullopt when the user cancelled or the dialog failed.
std::optional<std::size_t> run_select_source(
    win::HWND owner, const std::vector<std::string>& names, std::size_t selected);

} // namespace twain
