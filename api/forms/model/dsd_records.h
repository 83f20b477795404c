// The records of a data-stream definition that a form type keeps beside its data fields:
// data sections (where a part of the page begins), display groups with the display fields by
// which a field is offered for search, standard terms with their fields, and the word index
// over the display fields. Each record owns its texts and its inner map.
#pragma once

#include "api/forms/model/record_map.h"

#include <string>

// A part of the page that begins at the first line matching the pattern.
struct DataSection {
    std::string name;
    std::string text;
};

struct DisplayField {
    std::string name;
    std::string text1;
    std::string text2;
    std::string text3;
    char type_letter = 0; // 'T' standard term, 'M' leading words of its line, 'D' other
    // The display group the field was added to, by name.
    std::string group_name;
};

struct DisplayGroup {
    std::string name;
    std::string text;
    RecordMap<DisplayField> fields;
};

struct TermField {
    std::string name;
};

struct Term {
    std::string name;
    std::string text;
    RecordMap<TermField> fields;
};

// An entry of the word index ("word group.field"): the display field it stands for, named
// rather than pointed at, so that replacing a display group never leaves an entry pointing at
// a freed field.
struct WordIndexEntry {
    std::string group_name;
    std::string field_name;
};
