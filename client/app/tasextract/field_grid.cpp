/*
 * Holds the model of which field goes to which output column, with the parsers for references and
 * numbers. reset lays down the two fixed rows and add_row only appends, so row numbers hold until
 * the next reset or clear. set_field stores the reference and its shown text together, and readers
 * test the text to see whether a cell is used. Callers' row and column numbers are checked by at,
 * which throws std::out_of_range.
 */
#include "client/app/tasextract/field_grid.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

constexpr std::size_t reference_part_limit = 255;

std::vector<FieldGridCell> labelled_row(std::string_view label)
{
    std::vector<FieldGridCell> row(FieldGrid::column_count);
    row.front().text = std::string(label);
    return row;
}

} // namespace

// "A.B.Amount" gives group "A.B" and field "Amount"; ".Amount" has an empty group and so reads as
// a top-level field.
FieldReference split_field_reference(std::string_view reference)
{
    FieldReference parts;
    const std::size_t dot = reference.rfind('.');
    if (dot == std::string_view::npos) {
        parts.field = std::string(reference.substr(0, reference_part_limit));
        return parts;
    }
    parts.group = std::string(reference.substr(0, std::min(dot, reference_part_limit)));
    parts.field = std::string(reference.substr(dot + 1, reference_part_limit));
    return parts;
}

int leading_number(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long long value = 0;
    // Held at INT_MAX + 1, so a long run of digits cannot overflow and INT_MIN can still be
    // reached.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    return static_cast<int>(std::clamp<long long>(negative ? -value : value, INT_MIN, INT_MAX));
}

void FieldGrid::reset()
{
    rows_.clear();
    rows_.push_back(labelled_row("Sections"));
    for (int column = 1; column < column_count; ++column)
        rows_.front()[static_cast<std::size_t>(column)].text = std::string(1, static_cast<char>('A' + column - 1));
    rows_.push_back(labelled_row("Background"));
}

int FieldGrid::add_row(std::string_view label)
{
    rows_.push_back(labelled_row(label));
    return row_count() - 1;
}

int FieldGrid::group_row(std::string_view name) const
{
    // Starts below Background, so a group of that name finds its own row. The first of equal
    // labels wins.
    for (int row = background_row + 1; row < row_count(); ++row)
        if (label(row) == name)
            return row;
    return -1;
}

const FieldGridCell& FieldGrid::cell(int row, int column) const
{
    return rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

void FieldGrid::set_field(int row, int column, std::string_view reference)
{
    FieldGridCell& cell = rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    cell.reference = std::string(reference);
    cell.text = split_field_reference(reference).field;
}

void FieldGrid::clear_field(int row, int column)
{
    rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = FieldGridCell {};
}

void FieldGrid::empty_text(int row, int column)
{
    rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)).text.clear();
}
