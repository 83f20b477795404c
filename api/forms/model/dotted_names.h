// Dotted names of data groups and variables: "Order.Line" is the group Line inside the group
// Order. The base part names the parent, the last part the member.
//
//   dotted_base_name("Order.Line.Tax")   // "Order.Line"
//   dotted_last_name("Order.Line.Tax")   // "Tax"
#pragma once

#include <string_view>

// The name up to its last "."; empty when it has none.
std::string_view dotted_base_name(std::string_view name);
// The text after the last "."; the whole name when it has none.
std::string_view dotted_last_name(std::string_view name);
