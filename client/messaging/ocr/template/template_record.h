// A template's name and its row in the template list: IDs are 1 to 10 letters, digits, '~',
// '-' or '_'; a leading '~' marks a temporary template (a workstation's display template).
//
//   ITemplate row;   // from the server's template list
//   std::string shown = template_list_row(row);   // "INV        System   2 Invoices"
#pragma once

#include "api/core/wire/list_objects.h"

#include <string>
#include <string_view>

bool valid_template_id(std::string_view id);
bool is_temporary_template(std::string_view id);

// "%-10.10s %-7.7s %2hd %s": ID, "System" (visibility 'Y'), "Cabinet" ('N') or "Process"
// (anything else), the number of sample pages and the description.
std::string template_list_row(const ITemplate& row);
