// Reading the cabinet information file and tagged descriptions: pure text work, no server.
//
//   CabinetInfo info = parse_cabinet_info(text);   // version 493, tags {"NAME=Name", ...}
//   auto items = description_items("NAME_John Smith CUSTNO_12345");
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr std::size_t cabinet_info_max_tags = 100;

struct CabinetInfo {
    int version = 493; // the first line without its point
    std::vector<std::string> tags; // the [FieldTags] entries as written, "TAG=Label,Type"
    std::string field_map; // after "FieldMap=", empty when missing
};

CabinetInfo parse_cabinet_info(std::string_view text);

// The tag of an entry (up to "="); the rest after it; its label (the rest up to the first
// comma) and its type (after the comma).
std::string_view tag_entry_tag(std::string_view entry);
std::string_view tag_entry_rest(std::string_view entry);
std::string_view tag_entry_label(std::string_view entry);
std::string_view tag_entry_type(std::string_view entry);

// The tagged items of a description "TAG_value TAG2_value two": each tag is the word that
// ends at an underscore, its value runs up to the next word holding an underscore.
std::vector<std::pair<std::string, std::string>> description_items(std::string_view text);
