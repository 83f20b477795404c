// The field grid of the extract-fields dialog, without a display: 27 columns, column 0 the
// row labels and columns 1 to 26 (headed "A" to "Z") the output columns; row 0 the header,
// row 1 "Background" (the form type's top-level fields), then one row per data group. A data
// cell holds a field reference of its own and shows the field part of it; a cell whose text
// is empty has no field. The dialog's grid control shows this model.
//
//   FieldGrid grid;
//   grid.reset();                        // "Sections", "Background"
//   int row = grid.add_row("Detail");
//   grid.set_field(row, 3, "Detail.Amount");   // shows "Amount" in column C
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A field reference split at its last dot: the group part (empty for a top-level field; a
// group name may itself hold dots) and the field part, each at most 255 characters.
struct FieldReference {
    std::string group;
    std::string field;
};
FieldReference split_field_reference(std::string_view reference);

// A text read as the C library reads a decimal number: blanks, a sign, the digits up to the
// first other character (none: 0), held within the int range. Field definitions' rows and
// columns and the column numbers of saved schemes are read so.
int leading_number(std::string_view text);

struct FieldGridCell {
    std::string reference;
    std::string text;
};

class FieldGrid {
public:
    static constexpr int column_count = 27;
    static constexpr int background_row = 1;

    // The header row ("Sections", "A" to "Z") and the "Background" row, nothing else.
    void reset();
    // No rows at all: a dialog whose sample form could not be loaded.
    void clear() { rows_.clear(); }
    int add_row(std::string_view label);

    int row_count() const { return static_cast<int>(rows_.size()); }
    const std::string& label(int row) const { return rows_.at(static_cast<std::size_t>(row)).front().text; }
    // The data-group row (from row 2 on) labelled with the name; -1 when there is none.
    int group_row(std::string_view name) const;

    const FieldGridCell& cell(int row, int column) const;
    // Gives the cell its own copy of the reference and shows the field part.
    void set_field(int row, int column, std::string_view reference);
    void clear_field(int row, int column);
    // The cell shows nothing (and so has no field) but keeps its reference.
    void empty_text(int row, int column);

private:
    std::vector<std::vector<FieldGridCell>> rows_;
};
