// What a cell of the extract-fields grid may hold (the Field box's entries and the
// visibility of a reference from a row), and the "xfld" scheme body that saves the grid's
// cells with the file name and the format.
#include "client/app/tasextract/extract_fields_dlg.h"

#include "api/forms/model/form_entities.h"
#include "base/env_overlay.h"
#include "base/formatter.h"
#include "client/app/tasextract/extract_fields_ids.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/grid.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace {

// Searched for as a substring of a group's options or a field's extra text, so it counts wherever
// it stands in them.
constexpr std::string_view not_extracted = "no-extract";
// Lines of a scheme body are read in pieces of at most this many characters.
constexpr int scheme_line_size = 10000;
// SaveSchemeBody leaves out longer labels and references, while LoadSchemeBody cuts them to this
// length.
constexpr std::size_t scheme_name_limit = 255;
constexpr int last_output_column = 26;

// The fields the row's group and its dotted ancestors offer ("group.field"), then the
// top-level fields (bare names), in the form's order; with offered_only, none marked
// "no-extract". Each name goes to the visitor, which answers whether to go on.
void walk_fields(KelForm* form, FormType* type, std::string group_name, bool offered_only,
    DataGroup** last_group, const std::function<bool(const std::string&)>& visit)
{
    // Each pass drops the last dotted part: "Detail.Lines" is tried first, then "Detail", then the
    // empty name ends the loop. A name the form doesn't know offers nothing itself, but its
    // ancestors are still tried.
    while (!group_name.empty()) {
        int index = -1;
        DataGroup* group = nullptr;
        // With offered_only, a marked group hides just its own fields; the walk still goes on to
        // its ancestors and to the top level.
        if (KelDataGroupFind(form, type, group_name, index) == 0 && KelDataGroupGet(form, type, index, group) == 0
            && group && (!offered_only || group->options.find(not_extracted) == std::string::npos)) {
            if (last_group)
                *last_group = group;
            int count = 0;
            KelDataFieldCount(form, type, group, count);
            for (int i = 0; i < count; ++i) {
                DataField* field = nullptr;
                if (KelDataFieldGet(form, type, group, i, field) != 0 || !field)
                    continue;
                if (offered_only && field->extra_text.find(not_extracted) != std::string::npos)
                    continue;
                // A visitor that answers false ends the whole walk, so neither the ancestors nor
                // the top-level fields are visited after it.
                if (!visit(group_name + "." + field->name))
                    return;
            }
        }
        const std::size_t dot = group_name.rfind('.');
        group_name.resize(dot == std::string::npos ? 0 : dot);
    }
    // A null group asks for the form type's top-level fields, which are passed on by their bare
    // names.
    int count = 0;
    KelDataFieldCount(form, type, nullptr, count);
    for (int i = 0; i < count; ++i) {
        DataField* field = nullptr;
        if (KelDataFieldGet(form, type, nullptr, i, field) != 0 || !field)
            continue;
        if (offered_only && field->extra_text.find(not_extracted) != std::string::npos)
            continue;
        if (!visit(field->name))
            return;
    }
}

// Splits at commas and drops empty pieces: "Detail,3,Detail.Item" gives three tokens, and a line
// of nothing but commas gives none.
std::vector<std::string> comma_tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at <= line.size()) {
        // With no comma left, find returns npos and min turns it into the line's length; the last
        // token then runs to the end and the next position, one past the length, stops the loop.
        const std::size_t comma = std::min(line.find(',', at), line.size());
        if (comma > at)
            tokens.push_back(line.substr(at, comma - at));
        at = comma + 1;
    }
    return tokens;
}

// A name or reference the body can hold and give back as it was: no comma, no line break and
// no more than the reader takes.
bool writable(const std::string& text)
{
    return !text.empty() && text.size() <= scheme_name_limit && text.find_first_of(",\r\n") == std::string::npos;
}

template <class... Args> std::string formatted(const char* format, const Args&... args)
{
    std::string text;
    zun_sprintf(nullptr, text, format, args...);
    return text;
}

void write_text(SchemeFile& scheme, const std::string& text)
{
    scheme.write(text.data(), text.size());
}

} // namespace

void CExtractFieldsDlg::FillFieldList(int row, int column)
{
    if (!window)
        return;
    const win::HWND grid = win::GetDlgItem(window, IDC_XF_GRID);
    if (row == -1 && column == -1) {
        row = win::Grid_GetFocusRow(grid);
        column = win::Grid_GetFocusColumn(grid);
    }
    const win::HWND box = win::GetDlgItem(window, IDC_XF_FIELD);
    win::SendMessage(box, win::CB_RESETCONTENT);
    // The empty entry takes index 0, so a selection of 0 stands for a cell without a field.
    win::ComboBox_AddString(box, "");
    // A row outside the grid gives an empty group name, which leaves just the top-level fields in
    // the box.
    const bool on_grid = row >= 0 && row < field_grid.row_count();
    walk_fields(form.get(), current_form_type, on_grid ? field_grid.label(row) : std::string(), true,
        &current_data_group, [&](const std::string& entry) {
            win::ComboBox_AddString(box, entry);
            return true;
        });
    int selected = 0;
    if (on_grid && column >= 1 && column < FieldGrid::column_count) {
        const std::string& reference = field_grid.cell(row, column).reference;
        const int count = static_cast<int>(win::SendMessage(box, win::CB_GETCOUNT));
        // Starts behind the empty entry. A cell without a reference skips the search and keeps
        // index 0, as does a reference the box doesn't offer.
        for (int i = 1; i < count && !reference.empty(); ++i)
            if (win::ComboBox_GetLBText(box, i) == reference) {
                selected = i;
                break;
            }
    }
    win::SendMessage(box, win::CB_SETCURSEL, static_cast<win::WPARAM>(selected));
}

bool CExtractFieldsDlg::IsFieldVisible(
    KelForm* form_object, FormType* form_type, const std::string& group, const std::string& reference)
{
    bool visible = false;
    // Walks with offered_only off, so a reference to a field marked "no-extract" still counts as
    // visible although the Field box doesn't list it. The visitor stops at the first match, which
    // keeps the result true.
    walk_fields(form_object, form_type, group, false, nullptr, [&](const std::string& name) {
        visible = name == reference;
        return !visible;
    });
    return visible;
}

// Reads the lines in the order SaveSchemeBody writes them: file name, format, show-result, then
// the rows. If one of the first three is missing, loading ends there and what was already set
// stays. Cells the body doesn't name are left alone, so the caller empties the grid first.
void CExtractFieldsDlg::LoadSchemeBody(SchemeFile& scheme)
{
    std::FILE* in = scheme.file();
    const std::optional<std::string> name = zun_fgets(scheme_line_size, in);
    if (!name)
        return;
    if (window)
        win::SetDlgItemText(window, IDC_XF_FILE_NAME, *name);
    const std::optional<std::string> format = zun_fgets(scheme_line_size, in);
    if (!format)
        return;
    SetCSV(leading_number(*format) == 1);
    const std::optional<std::string> show = zun_fgets(scheme_line_size, in);
    if (!show)
        return;
    SetShowResult(leading_number(*show) == 1);

    while (const std::optional<std::string> line = zun_fgets(scheme_line_size, in)) {
        const std::vector<std::string> tokens = comma_tokens(*line);
        if (tokens.empty())
            continue;
        const std::string label = tokens.front().substr(0, scheme_name_limit);
        // The background row has no data group behind it, so its label skips the look-up in the
        // form.
        int row = FieldGrid::background_row;
        if (label != "Background") {
            int index = -1;
            if (KelDataGroupFind(form.get(), current_form_type, label, index) != 0) {
                warn(formatted("The stored data group '%s' doesn't exist (anymore).", label));
                continue;
            }
            row = field_grid.group_row(label);
        }
        // A label that leads to no row of the grid is passed over without a warning.
        if (row < 0 || row >= field_grid.row_count())
            continue;
        // After the label the tokens come in pairs of column and reference. In
        // "Detail,1,Detail.Item,3,Detail.Price" the loop takes column 1 at token 1 and column 3 at
        // token 3.
        for (std::size_t at = 1; at < tokens.size(); at += 2) {
            const int column = leading_number(tokens[at]);
            if (column < 1 || column > last_output_column) {
                warn(formatted("Invalid column index (%d) for data group '%s'.", column, label));
                // A bad column gives up the rest of the line, because the pairing of the tokens
                // can no longer be relied on. A reference that isn't visible, further down, costs
                // just its own pair.
                break;
            }
            if (at + 1 >= tokens.size()) {
                warn(formatted(
                    "Invalid file format.\nNo data field specified for data group '%s' and column %d.", label, column));
                break;
            }
            const std::string reference = tokens[at + 1].substr(0, scheme_name_limit);
            if (!IsFieldVisible(form.get(), current_form_type, label, reference)) {
                warn(formatted(
                    "The stored data field '%s' in data group '%s' doesn't exist or isn't visible anymore.", reference, label));
                continue;
            }
            place_field(row, column, reference);
        }
    }
    if (window)
        win::Grid_AutoSize(win::GetDlgItem(window, IDC_XF_GRID));
}

// The order and the "1" or "0" of the two checks must match what LoadSchemeBody reads back.
void CExtractFieldsDlg::SaveSchemeBody(SchemeFile& scheme)
{
    write_text(scheme, GetFileName() + "\n");
    write_text(scheme, std::string(IsCSV() ? "1" : "0") + "\n");
    write_text(scheme, std::string(IsShowResult() ? "1" : "0") + "\n");
    for (int row = FieldGrid::background_row; row < field_grid.row_count(); ++row) {
        const std::string& label = field_grid.label(row);
        if (!writable(label))
            continue;
        std::string line;
        for (int column = 1; column < FieldGrid::column_count; ++column) {
            const std::string& reference = field_grid.cell(row, column).reference;
            // Columns without a field are left out, which is why each reference carries its column
            // number: fields in columns 1 and 3 give ",1,Detail.Item,3,Detail.Price", and the
            // label is put in front below.
            if (writable(reference))
                line += "," + std::to_string(column) + "," + reference;
        }
        // A row without fields writes no line at all.
        if (!line.empty())
            write_text(scheme, label + line + "\n");
    }
}

void CExtractFieldsDlg::ClearFieldGrid(bool release)
{
    for (int row = FieldGrid::background_row; row < field_grid.row_count(); ++row)
        for (int column = 1; column < FieldGrid::column_count; ++column) {
            // With release the cell loses text and reference, in the model and in the control.
            // Without it the text alone is blanked, and the control's cell data is not touched.
            if (release) {
                place_field(row, column, "");
                continue;
            }
            field_grid.empty_text(row, column);
            if (window)
                win::Grid_SetText(win::GetDlgItem(window, IDC_XF_GRID), row, column, "");
        }
}

// Changes the model first and then copies the cell's text and reference from it to the control, so
// the two agree. Before the window exists just the model changes.
void CExtractFieldsDlg::place_field(int row, int column, const std::string& reference)
{
    if (reference.empty())
        field_grid.clear_field(row, column);
    else
        field_grid.set_field(row, column, reference);
    if (!window)
        return;
    const win::HWND grid = win::GetDlgItem(window, IDC_XF_GRID);
    win::Grid_SetText(grid, row, column, field_grid.cell(row, column).text);
    win::Grid_SetData(grid, row, column, field_grid.cell(row, column).reference);
}

void CExtractFieldsDlg::warn(const std::string& text) const
{
    win::MessageBox(box_owner(), text, "Warning", win::MB_OK | win::MB_ICONEXCLAMATION);
}
