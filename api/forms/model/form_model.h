// The records of a form definition in memory: a tree of named records under the form object.
// Form types at the top; under each its data groups, top-level data fields, links, plies and
// data-stream-definition records; under a data group its fields, break-ons and links; under a
// ply its bands (break groups) and inserts; under a break group its break-ons and buckets;
// beside the form types the index infos and override values.
//
// Every record owns all of its members and child collections: copying a record copies its
// whole subtree (the Add functions and the form's clone work this way), and no record points
// into another. The declared members are what a caller fills before an Add; the run-time
// members (in `run`) belong to a walk and start afresh in every copy.
#pragma once

#include "api/forms/model/dsd_records.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/record_map.h"
#include "api/forms/model/walk_state.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The cell that data fields, data groups and bands are placed in.
struct FormCell {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t count = 0;
    bool operator==(const FormCell&) const = default;
};

// How a data field is located on a page; the words are how form files spell the values, and
// an unknown word reads as the value 0.
enum class RowRule : std::int32_t { Line, After, Before, RE, Special, Header };
enum class ColumnRule : std::int32_t { Column, Word, After, Before };
enum class ExtentRule : std::int32_t {
    Lines,
    WhileRE,
    WhileNotRE,
    WhileNotBlank,
    WhileAfter,
    WhileBefore,
    WhileAligned
};
enum class WidthRule : std::int32_t { Columns, Words, EndBeforeColumn };

inline constexpr std::array<std::string_view, 6> row_rule_words {
    "Line", "After", "Before", "RE", "Special", "Header"};
inline constexpr std::array<std::string_view, 4> column_rule_words {
    "Column", "Word", "After", "Before"};
inline constexpr std::array<std::string_view, 7> extent_rule_words {
    "Lines", "WhileRE", "WhileNotRE", "WhileNotBlank", "WhileAfter", "WhileBefore", "WhileAligned"};
inline constexpr std::array<std::string_view, 3> width_rule_words {
    "Columns", "Words", "EndBeforeColumn"};

// A break-on: an expression (usually a field name, quotes kept) whose change breaks a group.
struct BreakOnRun {
    std::string previous_text;
    double previous_number = 0;
    std::int32_t evaluations = 0; // since the document start
};
struct BreakOn {
    std::string text;
    WalkState<BreakOnRun> run;
};

// A bucket: an accumulator of a band ("append", "max", "min", "sum", "avg").
struct BucketRun {
    std::string text;
    double total = 0;
    std::int32_t count = 0;
};
struct Bucket {
    std::string name;
    std::string kind;
    std::string expression;
    WalkState<BucketRun> run;
};

// A band of a ply, keyed by (data group name or pattern, band order code).
struct DataGroup;
struct BreakGroupRun {
    std::string text;
    // The name of the data group whose instance the band is drawing; empty for none.
    std::string instance_group;
    // The instance itself (a record of the page's instance map), null for none.
    DataGroup* instance = nullptr;
    // Totals accumulated since the band was last drawn.
    bool total_pending = false;
    // Down position of the band's current instance.
    std::int32_t top = 0;
    // Room to keep free below the band (no-split), thousandths of an inch.
    std::int32_t reserve = 0;
    std::int32_t columns = 1;
    // The flags as last evaluated.
    std::string flags;
};
struct BreakGroup {
    std::string data_group_name;
    // Two digits: the band's position in the band table ("00" header .. "20" total), "99"
    // for an unknown band name.
    std::string band_order;
    std::string band_name;
    std::string flags;
    FormCell cell;
    RecordMap<BreakOn> break_ons;
    RecordMap<Bucket> buckets;
    CommandList commands;
    WalkState<BreakGroupRun> run;
};

// An insert page of a ply, keyed by its sequence number in decimal ("1", "2", ... in text
// order, so "10" comes before "2").
struct Insert {
    std::string key;
    std::string condition;
    CommandList commands;
};

// Bands of a ply: data group name or pattern (wildcard order) -> band order code -> band.
using BandMap = RecordMap<RecordMap<BreakGroup>>;

// A layout of a form type.
struct Ply {
    std::string name;
    std::string condition; // empty: always
    std::string form_type_name;
    std::string detail_start;
    std::string detail_height; // inches
    std::int32_t page_layout_count = 0;
    std::string options; // "order=", "condition_each", "continuation", "trigger"
    std::string title;
    BandMap bands {KeyOrder::wildcard};
    RecordMap<Insert> inserts;
    CommandList page_start_commands; // drawing commands before the ply's first band
    CommandList page_end_commands; // later ones and annotation commands
};

// A data field: where a value stands on a page and how it is typed.
struct DataFieldRun {
    std::int32_t page_number = 0;
    std::int32_t line = 0;
    std::int32_t start_column = 0;
    std::int32_t line_count = 0;
    std::int32_t width = 0;
    std::string value;
    bool found = false;
};
struct DataField {
    std::string name;
    RowRule row_rule = RowRule::Line;
    ColumnRule column_rule = ColumnRule::Column;
    ExtentRule extent_rule = ExtentRule::Lines;
    WidthRule width_rule = WidthRule::Columns;
    std::string row;
    std::string column;
    std::string rows;
    std::string columns;
    char type_letter = 0; // 'C' text, 'D' date, 'T' time, 'N' number
    std::string format;
    FormCell cell;
    std::string delimiter; // its first character separates words
    std::string extra_text;
    // The data section that was current when the field was read; empty for none. A copy of
    // the name, so a section can be replaced without touching its fields.
    std::string data_section_name;
    WalkState<DataFieldRun> run;
};

// A link statement, used by the renderer as an anchor definition. The key is the first
// argument without its quotes; a copy takes it afresh from the command.
struct Link {
    Link() = default;
    explicit Link(const CFD& command);
    Link(const Link& other);
    Link& operator=(const Link& other);

    std::string key;
    OwnedCommand command;
};

// A data group: a repeating block of lines on a page, found by its anchor pattern.
struct DataGroupRun {
    std::int32_t page_number = 0;
    std::int32_t first_line = 0;
    std::int32_t line_count = 0;
    std::int32_t source_anchors = 0;
    std::int32_t destination_anchors = 0;
};
struct DataGroup {
    std::string name; // "Parent.Child" makes it a child of Parent
    std::int32_t window_start = 0;
    std::int32_t window_lines = 0;
    std::int32_t offset = 0; // lines above the anchor line where an instance begins
    std::string anchor_pattern;
    std::string options; // may hold "vertical=" and a group-name pattern
    FormCell cell;
    RecordMap<DataField> data_fields;
    RecordMap<BreakOn> break_ons;
    RecordMap<Link> links;
    WalkState<DataGroupRun> run;
};

// A form type: one kind of report page, with its data layout and its plies.
struct FormTypeRun {
    std::int32_t run_counter = 0; // consecutive pages of this form type
    std::string text;
};
struct FormType {
    std::string name;
    std::string condition;
    std::string data_type_test;
    std::string separators;
    char type_letter = 0;
    std::string document_condition;
    std::int32_t length = 0; // most lines of a page, 0 for no limit
    double characters_per_inch = 0;
    double lines_per_inch = 0;
    double top_offset = 0;
    double left_offset = 0;
    RecordMap<DataGroup> data_groups;
    RecordMap<DataField> data_fields; // fields outside any group
    RecordMap<Link> links;
    RecordMap<Ply> plies;
    // Data-stream-definition records.
    RecordMap<Term> terms;
    RecordMap<DisplayGroup> display_groups;
    RecordMap<WordIndexEntry> word_index;
    RecordMap<DataSection> data_sections;
    WalkState<FormTypeRun> run;
};

// A value a host sets for the expression variable of the same name.
struct OverrideValue {
    std::string name;
    std::string value;
};

// The archive index values of the pages a ply stores, bound to the ply of the same name.
struct IndexInfo {
    static constexpr int member_count = 95;
    // Member positions.
    static constexpr int name = 0;
    static constexpr int cabinet = 1;
    static constexpr int cabinet_description = 2;
    static constexpr int document_id = 3;
    static constexpr int document_description = 4;
    static constexpr int document_date = 5;
    static constexpr int user = 6; // only from the stream's job variable, never written
    static constexpr int document_type = 7;
    static constexpr int document_index_1 = 8;
    static constexpr int document_index_2 = 9;
    static constexpr int page_type = 10;
    static constexpr int flag = 11;
    static constexpr int folder_id = 12; // + level 0-3
    static constexpr int folder_description = 16; // + level
    static constexpr int folder_flags = 20; // + level
    // Ten page indexes of five members each: name, second argument, prefix, suffix, third
    // argument.
    static constexpr int page_index = 24;
    static constexpr int page_index_size = 5;
    static constexpr int qx = 74; // six
    static constexpr int batch = 80; // ten, then up to five more

    std::array<std::string, member_count> members;
};

// A use of a data field by an evaluated command, noted while the form records uses.
struct UtilizationRecord {
    std::string name;
    // Batch page, side counter, across and down of the last positioning command; 99 each
    // for a use inside a condition.
    std::array<std::int32_t, 4> position {};
    std::string extra;
    std::int32_t drawn = 0;
    std::int32_t condition_word = 0;
    std::string kind;
};

// Signature data met in a data stream: where its bytes are and the date given with them.
struct SignatureData {
    std::int32_t byte_count = 0;
    long stream_offset = 0;
    std::string date;
};

// The key under which each family stores a record.
inline const std::string& record_name(const FormType& record)
{
    return record.name;
}
inline const std::string& record_name(const DataGroup& record)
{
    return record.name;
}
inline const std::string& record_name(const DataField& record)
{
    return record.name;
}
inline const std::string& record_name(const Link& record)
{
    return record.key;
}
inline const std::string& record_name(const BreakOn& record)
{
    return record.text;
}
inline const std::string& record_name(const Ply& record)
{
    return record.name;
}
inline const std::string& record_name(const Insert& record)
{
    return record.key;
}
inline const std::string& record_name(const BreakGroup& record)
{
    return record.band_order;
}
inline const std::string& record_name(const Bucket& record)
{
    return record.name;
}
inline const std::string& record_name(const OverrideValue& record)
{
    return record.name;
}
inline const std::string& record_name(const IndexInfo& record)
{
    return record.members[IndexInfo::name];
}
inline const std::string& record_name(const DataSection& record)
{
    return record.name;
}

inline std::string& record_name(FormType& record)
{
    return record.name;
}
inline std::string& record_name(DataGroup& record)
{
    return record.name;
}
inline std::string& record_name(DataField& record)
{
    return record.name;
}
inline std::string& record_name(Link& record)
{
    return record.key;
}
inline std::string& record_name(BreakOn& record)
{
    return record.text;
}
inline std::string& record_name(IndexInfo& record)
{
    return record.members[IndexInfo::name];
}
inline std::string& record_name(OverrideValue& record)
{
    return record.name;
}
