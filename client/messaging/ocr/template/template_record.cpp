/*
 * Checks template IDs and formats a row of the server's template list as one line of fixed
 * columns.
 */
#include "client/messaging/ocr/template/template_record.h"

#include "client/messaging/ocr/template/template_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

bool valid_template_id(std::string_view id)
{
    return !id.empty() && id.size() <= template_id_limit && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '~' || c == '-' || c == '_';
    });
}

bool is_temporary_template(std::string_view id)
{
    return !id.empty() && id.front() == '~';
}

std::string template_list_row(const ITemplate& row)
{
    const char* visibility = row.ch1 == 'Y' ? "System" : row.ch1 == 'N' ? "Cabinet" : "Process";
    const std::string id = row.text1.str();
    const std::string description = row.text2.str();
    // The columns before the description take 22 characters when the count fits its two, which
    // leaves 105 for the description; snprintf cuts the rest and still terminates the text.
    char text[128];
    std::snprintf(text, sizeof text, "%-10.10s %-7.7s %2hd %s", id.c_str(), visibility, row.short1,
        description.c_str());
    return text;
}
