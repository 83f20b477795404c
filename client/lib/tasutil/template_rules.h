// The rules of a scan template, read line by line: the server hands the template's rules
// file over (one at a time), and callers walk the lines of one rule key ("FI" folder
// indexing, "SA" scan areas ...). A line is fields split at every colon: the template
// name, the rule key, then the rule's values.
//
//   ITemplate scan_template;   // ch1 type letter, text1 name
//   if (IuTemplateInit(scan_template) == 0) {
//       std::vector<std::optional<std::string>> fields;
//       while (IuTemplateGetRule("SA", &fields, 6) == 0) use(fields);
//       IuTemplateDone();
//   }
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"

#include <optional>
#include <string>
#include <vector>

// Fetches the template's rules file (its description, number and training name are filled
// in) and opens it; a rules file still open is closed and deleted first. The server's
// failure, or error 3 with the file's name when it cannot be opened (it is deleted).
ErrorWord IuTemplateInit(ITemplate& scan_template);
// The next line whose rule key is key (null or empty: the last key again, after its last
// match; a new key starts at the top). fields (null: not wanted) receives the count values
// that follow the key, nullopt for those the line lacks. Error 1 without an open rules
// file, 230 when no further line has the key.
ErrorWord IuTemplateGetRule(const char* key, std::vector<std::optional<std::string>>* fields,
    int count);
// Closes the rules file and deletes it.
void IuTemplateDone();
