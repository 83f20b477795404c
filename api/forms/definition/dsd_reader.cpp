#include "api/forms/definition/dsd_reader.h"

#include "api/core/services/c_number_text.h"
#include "api/forms/model/dsd_entities.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/definition/form_text_file.h"
#include "api/forms/model/kel_form.h"

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr std::size_t words_per_line = 32;

bool dsd_is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words of one line: a word that begins with a double quote runs to the next one (the
// quotes are not part of it), any other to the next white space or double quote; runs of
// commas and white space separate words.
struct LineWords {
    std::array<std::string_view, words_per_line> words {};
    std::size_t count = 0;

    std::string_view operator[](std::size_t i) const
    {
        return i < words.size() ? words[i] : std::string_view();
    }
};

LineWords split_line(std::string_view line)
{
    LineWords result;
    std::size_t p = 0;
    while (result.count < words_per_line) {
        while (p < line.size() && (line[p] == ',' || dsd_is_white(line[p])))
            ++p;
        if (p >= line.size())
            break;
        std::size_t start = p;
        if (line[p] == '"') {
            start = ++p;
            while (p < line.size() && line[p] != '"')
                ++p;
            result.words[result.count++] = line.substr(start, p - start);
            if (p < line.size())
                ++p;
            continue;
        }
        while (p < line.size() && !dsd_is_white(line[p]) && line[p] != '"')
            ++p;
        result.words[result.count++] = line.substr(start, p - start);
    }
    return result;
}

// The display group of a name ("Default" for none): the first form type (in name order)
// that has it gives it; else it is made, with the name as its text, on the first form type.
DisplayGroup* display_group_for(KelForm& form, std::string_view word)
{
    const std::string name = word.empty() ? std::string("Default") : std::string(word);
    for (FormType& type : form.form_types) {
        if (DisplayGroup* group = type.display_groups.get(name))
            return group;
    }
    check_for_missing_formtype(&form);
    FormType* first = form.form_types.at(0);
    if (!first)
        return nullptr;
    KelDisplayGroupAdd(&form, first, DisplayGroup {name, name, {}});
    return first->display_groups.get(name);
}

void read_standard_term(KelForm& form, FormType& type, const LineWords& w)
{
    const std::string name(w[1]);
    if (!type.terms.get(name)) {
        KelTermAdd(&form, &type, Term {name, {}, {}});
        DisplayField display;
        display.name = name;
        display.text1 = "Standard Term";
        display.type_letter = 'T';
        KelDisplayFieldAdd(&form, display_group_for(form, w[2]), display);
        DataField field;
        field.name = name;
        field.row_rule = RowRule::RE;
        field.row = "^" + name + "=";
        field.column_rule = ColumnRule::After;
        field.column = "=";
        field.extent_rule = ExtentRule::Lines;
        field.rows = "1";
        field.width_rule = WidthRule::Columns;
        field.columns = "999";
        field.type_letter = 'C';
        field.data_section_name = "TERM";
        KelDataFieldAdd(&form, &type, nullptr, field);
    }
    KelTermFieldAdd(&form, type.terms.get(name), TermField {std::string(w[3])});
}

// The type letter and format of a field line's data type word.
void read_data_type(std::string_view word, std::string_view year_digits, DataField& field)
{
    if (word == "D" && leading_int(year_digits) == 2) {
        field.type_letter = 'D';
        field.format = "YY";
    } else if (word == "C" || word == "D" || word == "N") {
        field.type_letter = word.front();
    } else if (word == "PickMD" || word == "PickMD0") {
        field.type_letter = 'N';
    } else if (word.size() == 7 && word.starts_with("PickMD") && word[6] >= '1' && word[6] <= '9') {
        field.type_letter = 'N';
        field.format = "_" + std::string(word) + "_";
    } else if (word == "PickTime") {
        field.type_letter = 'T';
    } else if (word == "PickDate") {
        field.type_letter = 'D';
        field.format = "_PickDate_";
    }
}

// A separator word: "2Ch" (two hexadecimal digits and h, not 0) is the character of that
// code; any other word is the separator text itself.
std::string separator_of(std::string_view word)
{
    if (word.size() == 3 && word[2] == 'h') {
        const std::string digits(word.substr(0, 2));
        unsigned code = 0;
        if (std::sscanf(digits.c_str(), "%2x", &code) == 1 && code != 0)
            return std::string(1, static_cast<char>(code));
    }
    return std::string(word);
}

void read_field_line(KelForm& form, FormType& type, const LineWords& w)
{
    DisplayField display;
    display.name = w[0];
    display.text1 = w[2];
    display.text2 = w[3];
    display.text3 = w[11];
    display.type_letter = !w[7].empty() && leading_int(w[8]) == 0 ? 'M' : 'D';
    KelDisplayFieldAdd(&form, display_group_for(form, w[4]), display);

    DataField field;
    field.name = w[0];
    read_data_type(w[1], w[10], field);
    if (w[5] == "Special") {
        field.row_rule = RowRule::Special;
        field.row = w[6];
        field.column_rule = ColumnRule::Column;
        field.column = w[8];
        field.width_rule = WidthRule::Columns;
        field.columns = w[9];
    } else {
        field.row_rule = RowRule::Line;
        field.row = w[6];
        field.data_section_name = w[5];
        if (!w[7].empty())
            field.delimiter = separator_of(w[7]);
        const int word_number = leading_int(w[8]);
        if (w[7].empty()) {
            field.column_rule = ColumnRule::Column;
            field.column = "0";
            field.width_rule = WidthRule::Columns;
            field.columns = "999";
        } else if (word_number < 1) {
            field.column_rule = ColumnRule::Column;
            field.column = "0";
            field.width_rule = WidthRule::Words;
            field.columns = w[9] == "Infinite" ? std::string("999") : std::string(w[9]);
        } else {
            field.column_rule = ColumnRule::Word;
            field.column = std::to_string(word_number - 1);
            field.width_rule = WidthRule::Words;
            field.columns = "1";
        }
    }
    field.extent_rule = ExtentRule::Lines;
    field.rows = "1";
    // A display field may have moved the form's current form type: the field belongs to the
    // type the line was read for.
    KelDataFieldAdd(&form, &type, nullptr, field);
}

void read_line(KelForm& form, const LineWords& w)
{
    const std::string_view first = w[0];
    if (first.starts_with(';') || first.starts_with('#') || first == "Version:"
        || first == "BuildDate:")
        return;
    const bool field_line = w.count >= 8;
    if (first != "StandardTerm:" && first != "DataGroupDef:" && first != "DisplayGroupDef:"
        && !field_line)
        return;
    check_for_missing_formtype(&form);
    FormType* type = form.current_form_type;
    if (!type)
        return;
    if (first == "StandardTerm:")
        read_standard_term(form, *type, w);
    else if (first == "DataGroupDef:")
        KelDataSectionAdd(&form, type, DataSection {std::string(w[1]), std::string(w[2])});
    else if (first == "DisplayGroupDef:")
        KelDisplayGroupAdd(&form, type, DisplayGroup {std::string(w[1]), std::string(w[2]), {}});
    else
        read_field_line(form, *type, w);
}

} // namespace

ErrorWord KelFormReadDSD(KelForm* form, std::string_view path)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    LoadedFormText* loaded = nullptr;
    if (ErrorWord error = load_form_text(*form, std::string(path), loaded))
        return error;

    // The text ends at its first NUL byte, as the line walk reads it.
    std::string_view text(loaded->text.c_str());
    std::size_t p = 0;
    for (;;) {
        while (p < text.size() && dsd_is_white(text[p]))
            ++p;
        if (p >= text.size())
            break;
        std::size_t end = text.find('\n', p);
        if (end == std::string_view::npos)
            end = text.size();
        read_line(*form, split_line(text.substr(p, end - p)));
        p = end;
    }
    return 0;
}
