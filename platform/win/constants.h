// The window layer's named numbers (messages, styles, notifications, keys ...) with the
// platform's values; the list itself is constants.def, shared with the resource compiler.
#pragma once

#include "platform/win/types.h"

namespace win {

#define WIN_CONSTANT(type, name, value) inline constexpr type name = static_cast<type>(value);
#include "platform/win/constants.def"
#undef WIN_CONSTANT

} // namespace win
