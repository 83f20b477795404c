/*
 * Works in two passes over a page's text lines: it settles which lines a field may be searched in,
 * then finds the starting line and copies text from there downwards. parse_datafield drives this.
 * It calls locate_datafield on candidate lines until one fits, then hands that line and the
 * following ones to take_datafield until a line is refused. The two share the field's run record:
 * locating leaves the start column and a zero line count there, and taking reads both, so locating
 * must come first. The two extract functions at the end apply this to an instance's fields and to
 * a page's top-level fields.
 */
#include "api/forms/stream/data_field_extract.h"

#include "api/core/services/c_number_text.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Marks a place or size in locate_datafield that no rule has settled yet.
constexpr std::int32_t unset = -1;

bool is_blank(char c)
{
    // The cast matters for bytes above 127: where char is signed they would reach isspace as
    // negative values, which is undefined.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A field's words end at its delimiter's first character, or at white space without one.
struct Separator {
    // Zero selects white space mode, in which a run of blanks separates words only once when
    // reading forwards.
    char delimiter = 0;
    bool operator()(char c) const { return delimiter ? c == delimiter : is_blank(c); }
};

Separator separator_of(const DataField& field)
{
    return Separator {field.delimiter.empty() ? '\0' : field.delimiter.front()};
}

// The lines a field is searched in: a range of this page and, when the instance's window runs
// on, a range of the next page.
struct SearchRange {
    PageRecord* page = nullptr;
    // Fixed row numbers are counted from here; it stays as computed even when start is clamped to
    // the page.
    std::int32_t base = 0;
    std::int32_t start = 0;
    // Exclusive, like next_end.
    std::int32_t end = 0;
    PageRecord* next = nullptr;
    std::int32_t next_start = 0;
    std::int32_t next_end = 0;
    std::int32_t window_lines = 0;
};

std::int32_t line_count_of(const PageRecord& page)
{
    return static_cast<std::int32_t>(page.lines.size());
}

// The header name position of the text among the comma-separated names of the data.
std::int32_t header_row(const KelForm& form, std::string_view text)
{
    std::string_view names = form.header_names;
    if (names.empty())
        return 0;
    std::int32_t position = 0;
    for (;;) {
        // With the names "Id, Name ,Qty" the text "Name" gives 1, since blanks around a name are
        // trimmed before comparing. A text found nowhere gives the number of names, here 3.
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        while (!name.empty() && is_blank(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && is_blank(name.back()))
            name.remove_suffix(1);
        // Only the beginning of the name has to agree, so "Na" finds "Name" too, and the first
        // such name wins.
        if (name.substr(0, text.size()) == text)
            return position;
        ++position;
        if (comma == std::string_view::npos)
            return position;
        names.remove_prefix(comma + 1);
    }
}

// False means that a line was refused, which tells the caller not to carry on to the next page.
bool take_lines(DataField& field, PageRecord& page, std::int32_t from, std::int32_t end)
{
    for (std::int32_t row = from; row < end; ++row) {
        if (!take_datafield(field, page.lines[static_cast<std::size_t>(row)]))
            return false;
    }
    return true;
}

} // namespace

// Gathers a start or an end column from the row rule, then from the column rule, and lets the
// width rule turn an end into a start. The run record is written only after every rule has agreed,
// so a failed attempt leaves it untouched and the caller can try the next line.
bool locate_datafield(DataField& field, const char* line, std::int32_t line_index)
{
    if (!line)
        return false;
    const std::string_view text(line);
    const Separator separator = separator_of(field);
    std::int32_t start = unset;
    std::int32_t end = unset;
    std::int32_t width = unset;
    std::int32_t words = unset;

    // Two rules may both name a start, but they must name the same one. On "Total: 12", a row rule
    // after "Total:" and a column rule after ":" both give 6 and agree; a fixed column 10 would
    // reject the line.
    const auto set_start = [&](std::int32_t value) {
        if (start != unset && start != value)
            return false;
        start = value;
        return true;
    };

    switch (field.row_rule) {
    case RowRule::After: {
        const std::size_t at = text.find(field.row);
        if (at == std::string_view::npos)
            return false;
        start = static_cast<std::int32_t>(at + field.row.size());
        break;
    }
    case RowRule::Before: {
        const std::size_t at = text.find(field.row);
        if (at == std::string_view::npos)
            return false;
        end = static_cast<std::int32_t>(at);
        break;
    }
    // The pattern only accepts or rejects the line; the place on it comes from the column rule.
    case RowRule::RE:
        if (!line_matches_pattern(text, field.row))
            return false;
        break;
    // For the other row rules the caller has already chosen the line.
    default:
        break;
    }

    switch (field.column_rule) {
    case ColumnRule::Column:
        if (!set_start(leading_int(field.column)))
            return false;
        break;
    case ColumnRule::Word: {
        int wanted = 0;
        int skip = 0;
        // The column text holds the number of words to pass and, optionally, the column where
        // counting begins; a number that is absent stays 0. On "  ab cd", "1" passes "ab" and
        // starts at column 5.
        std::sscanf(field.column.c_str(), "%d %d", &wanted, &skip);
        if (skip < 0 || static_cast<std::size_t>(skip) > text.size())
            return false;
        std::size_t at = static_cast<std::size_t>(skip);
        if (!separator.delimiter) {
            while (at < text.size() && is_blank(text[at]))
                ++at;
        }
        int passed = 0;
        while (passed < wanted && at < text.size()) {
            while (at < text.size() && !separator(text[at]))
                ++at;
            ++passed;
            // Each delimiter closes a word, so empty words count: in "a;;b" one passed word leads
            // to column 2 and two lead to column 3. Blanks are skipped as a run instead.
            if (separator.delimiter) {
                if (at < text.size())
                    ++at;
            } else {
                while (at < text.size() && is_blank(text[at]))
                    ++at;
            }
        }
        // The line has too few words, or the wanted count is negative and could never be reached.
        if (at >= text.size() || passed != wanted)
            return false;
        if (!set_start(static_cast<std::int32_t>(at)))
            return false;
        break;
    }
    case ColumnRule::After: {
        const std::size_t at = text.find(field.column);
        if (at == std::string_view::npos)
            return false;
        if (!set_start(static_cast<std::int32_t>(at + field.column.size())))
            return false;
        break;
    }
    case ColumnRule::Before: {
        const std::size_t at = text.find(field.column);
        if (at == std::string_view::npos)
            return false;
        end = static_cast<std::int32_t>(at);
        break;
    }
    }

    // The same number is a count of columns, a count of words or an exclusive end column,
    // depending on the width rule.
    const std::int32_t count = leading_int(field.columns);
    switch (field.width_rule) {
    case WidthRule::Columns:
        width = count;
        break;
    case WidthRule::Words:
        words = count;
        width = 0;
        break;
    case WidthRule::EndBeforeColumn:
        width = std::max(0, count - (start == unset ? 0 : start));
        break;
    }

    // The field is known by its end, so the start is found by going back from it. With "Sum 10 20
    // kg", an end before " kg" is column 9, and two words back lead to column 4.
    if (end != unset) {
        if (words != unset) {
            std::int32_t at = end;
            // The last word must touch the end. On "12 kg", the text " kg" fits, but "kg" leaves a
            // blank before the end and the line is refused.
            if (at == 0 || separator(text[static_cast<std::size_t>(at - 1)]))
                return false;
            for (std::int32_t step = 0; step < words; ++step) {
                while (at > 0 && separator(text[static_cast<std::size_t>(at - 1)]))
                    --at;
                if (at == 0)
                    return false;
                while (at > 0 && !separator(text[static_cast<std::size_t>(at - 1)]))
                    --at;
            }
            // After at least one step the place is a word's first character, so this can only
            // refuse a word count below one.
            if (static_cast<std::size_t>(at) < text.size()
                && separator(text[static_cast<std::size_t>(at)]))
                return false;
            if (!set_start(at))
                return false;
        } else if (!set_start(end - std::max(width, 0))) {
            return false;
        }
        width = end - start;
    }
    if (start == unset)
        start = 0;
    // A place left of the line's start is nowhere on it.
    if (start < 0)
        return false;
    field.run->line = line_index;
    field.run->start_column = start;
    // With no lines taken, the next take_datafield call accepts its line without asking the extent
    // rule.
    field.run->line_count = 0;
    return true;
}

// Cuts the part anew from every line, because word lengths differ from line to line while the
// start column stays the same. A refused line changes nothing in the run record.
bool take_datafield(DataField& field, const char* line)
{
    if (!line)
        return false;
    const std::string_view text(line);
    const Separator separator = separator_of(field);
    const auto start = static_cast<std::size_t>(std::max(field.run->start_column, 0));
    // A line that ends before the start column yields an empty part, which still counts as a line
    // if the extent rule lets it through.
    const std::string_view rest = start < text.size() ? text.substr(start) : std::string_view();
    const std::int32_t count = leading_int(field.columns);

    std::size_t length = 0;
    switch (field.width_rule) {
    case WidthRule::Columns:
        length = std::min(rest.size(), static_cast<std::size_t>(std::max(count, 0)));
        break;
    case WidthRule::Words: {
        std::size_t at = 0;
        // Takes the words with the gaps between them: two words of "10  20 kg" give "10  20". A
        // line with fewer words gives what it has, and a separator right at the start makes the
        // first word empty.
        for (std::int32_t word = 0; word < count; ++word) {
            if (word > 0) {
                if (at >= rest.size() || !separator(rest[at]))
                    break;
                ++at;
                if (!separator.delimiter) {
                    while (at < rest.size() && is_blank(rest[at]))
                        ++at;
                }
            }
            while (at < rest.size() && !separator(rest[at]))
                ++at;
        }
        length = at;
        break;
    }
    case WidthRule::EndBeforeColumn:
        length = std::min(rest.size(),
            static_cast<std::size_t>(std::max(0, count - static_cast<std::int32_t>(start))));
        break;
    }
    const std::string_view part = rest.substr(0, length);

    // The first line is taken whatever the extent rule says; from the second on, the rule decides.
    // With rows "3", the third line passes as 2 + 1 <= 3 and the fourth is refused.
    if (field.run->line_count > 0) {
        const std::string& limit = field.rows;
        bool allowed = true;
        switch (field.extent_rule) {
        case ExtentRule::Lines:
            allowed = field.run->line_count + 1 <= leading_int(limit);
            break;
        case ExtentRule::WhileRE:
            // The pattern is matched against the whole line, not just the field's part.
            allowed = line_matches_pattern(text, limit);
            break;
        case ExtentRule::WhileNotRE:
            allowed = !line_matches_pattern(text, limit);
            break;
        case ExtentRule::WhileNotBlank:
            allowed = std::any_of(part.begin(), part.end(), [](char c) { return !is_blank(c); });
            break;
        case ExtentRule::WhileAfter:
            allowed
                = start >= limit.size() && text.substr(start - limit.size(), limit.size()) == limit;
            break;
        case ExtentRule::WhileBefore:
            // The length test has to come first, since substr throws for a position past the end.
            allowed = start + part.size() <= text.size()
                && text.substr(start + part.size()).starts_with(limit);
            break;
        case ExtentRule::WhileAligned:
            // Aligned means that a word begins exactly at the start column. At column 0 there is
            // no character before it to look at, so only the first one is tested.
            if (start == 0)
                allowed = !text.empty() && text.front() != ' ';
            else
                allowed = start < text.size() && text[start - 1] == ' ' && text[start] != ' ';
            break;
        }
        if (!allowed)
            return false;
        // The line feed goes between lines, so a value never ends in one added here.
        field.run->value += '\n';
    }
    field.run->value.append(part);
    // The width kept is that of the widest part taken.
    field.run->width = std::max(field.run->width, static_cast<std::int32_t>(part.size()));
    ++field.run->line_count;
    return true;
}

// Settles the line range, then the starting line, then takes lines. The return value is 1 in
// either case, so callers must look at the run record's found member.
int parse_datafield(KelForm& form, PageRecord& page, DataField& field, std::int32_t window_start,
    std::int32_t window_lines, std::int32_t first_line, std::int32_t line_count,
    const RecordIndex<DataSection>* sections)
{
    field.run->value.clear();
    field.run->found = true;
    field.run->width = 0;
    field.run->line_count = 0;
    const std::int32_t page_lines = line_count_of(page);

    SearchRange range;
    range.page = &page;
    range.window_lines = window_lines;
    bool empty_range = false;
    if (field.data_section_name.empty()) {
        if (window_lines == 0) {
            range.end = page_lines;
        } else {
            range.base = first_line;
            range.start = first_line;
            range.end
                = std::min({page_lines, first_line + line_count, window_start + window_lines});
        }
    } else {
        std::int32_t section_start = -1;
        std::int32_t section_next = -1;
        // The named section runs up to the line of the entry that follows it in the map, or to the
        // end of the page or instance when it is the last. With a null map no section is found,
        // and so neither is the field.
        if (sections) {
            for (auto it = sections->begin(); it != sections->end(); ++it) {
                const std::int32_t at = leading_int(it.key());
                if (section_start >= 0) {
                    section_next = at;
                    break;
                }
                if (it->name == field.data_section_name)
                    section_start = at;
            }
        }
        if (section_start < 0) {
            empty_range = true;
        } else if (window_lines == 0) {
            range.base = section_start;
            range.start = section_start;
            range.end = section_next >= 0 ? section_next : page_lines;
        } else {
            // Inside a window, section lines are counted from the instance's first line.
            range.base = first_line + section_start;
            range.start = range.base;
            const std::int32_t lines
                = section_next >= 0 ? section_next - section_start : line_count - section_start;
            range.end = std::min({page_lines, range.base + lines, window_start + window_lines});
        }
    }
    range.start = std::max(range.start, 0);
    range.end = std::min(range.end, page_lines);

    // Continuation on the next page, where an instance's window runs on.
    PageRecord* next = form.next_page.get();
    // The range must reach the window's end, or the instance is already complete on this page. A
    // next page that opens a new document is never read into.
    if (!empty_range && window_lines > 0 && &page == form.current_page.get() && next
        && !(next->flags & page_flag_new_document) && range.end >= window_start + window_lines) {
        range.next = next;
        range.next_start = std::max(window_start, 0);
        range.next_end = std::min({line_count_of(*next), window_start + window_lines,
            first_line + line_count - window_lines});
    }
    const bool continues = range.next && range.next_start < range.next_end;

    std::int32_t row = unset;
    bool on_next = false;
    bool found = false;
    if (empty_range) {
        found = false;
    } else {
        switch (field.row_rule) {
        case RowRule::Line:
        case RowRule::Header: {
            // A fixed row is relative to the base, while a header position is used as the page
            // line itself.
            row = field.row_rule == RowRule::Line ? leading_int(field.row) + range.base
                                                  : header_row(form, field.row);
            if (row >= 0 && row < range.end) {
                found = locate_datafield(field, page.lines[static_cast<std::size_t>(row)], row);
            } else if (continues && row - window_lines >= range.next_start
                && row - window_lines < range.next_end) {
                row -= window_lines;
                on_next = true;
                found = locate_datafield(field, next->lines[static_cast<std::size_t>(row)], row);
            }
            break;
        }
        case RowRule::After:
        case RowRule::Before:
        case RowRule::RE:
            // The first line that satisfies all the rules wins; one that holds the row text but
            // fails the column rule is passed over.
            for (std::int32_t at = range.start; at < range.end && !found; ++at) {
                if (locate_datafield(field, page.lines[static_cast<std::size_t>(at)], at)) {
                    row = at;
                    found = true;
                }
            }
            for (std::int32_t at = range.next_start; continues && at < range.next_end && !found;
                 ++at) {
                if (locate_datafield(field, next->lines[static_cast<std::size_t>(at)], at)) {
                    row = at;
                    on_next = true;
                    found = true;
                }
            }
            break;
        case RowRule::Special:
            // Index -1 records that the place is not among the page's lines.
            if (field.row == "line0" && page.line0)
                found = locate_datafield(field, page.line0->c_str(), -1);
            break;
        }
    }

    field.run->value.clear();
    field.run->found = found;
    if (!found)
        return 1;
    if (field.row_rule == RowRule::Special) {
        // The value is the whole record, whatever the column and width rules say. Reaching this
        // point means that line0 was present, as found is set only then.
        field.run->value = *page.line0;
        field.run->page_number = page.number;
        return 1;
    }
    if (!on_next) {
        field.run->page_number = page.number;
        // The next page is read only if no line up to the range's end was refused; otherwise the
        // field is already complete.
        if (take_lines(field, page, row, range.end) && continues)
            take_lines(field, *next, range.next_start, range.next_end);
        return 1;
    }
    // The page number is that of the page where the field begins, here the next one.
    field.run->page_number = next->number;
    take_lines(field, *next, row, range.next_end);
    return 1;
}

void find_page_sections(PageRecord& page)
{
    // Cleared before the form type is checked, so a page without one keeps no earlier sections.
    page.sections.clear();
    if (!page.form_type)
        return;
    for (DataSection& section : page.form_type->data_sections) {
        for (std::size_t at = 0; at < page.lines.size(); ++at) {
            // A section starts at the first line matching its text; one that matches nowhere gets
            // no entry.
            if (line_matches_pattern(page.lines[at], section.text)) {
                char key[16];
                // Zero padding makes the text order of the keys follow the line order: "00007"
                // sorts before "00012", whereas "7" would sort after "12".
                std::snprintf(key, sizeof key, "%05d", static_cast<int>(at));
                page.sections.set(key, &section);
                break;
            }
        }
    }
}

bool extract_instance_fields(KelForm& form, PageRecord& page, DataGroup& instance)
{
    for (DataField& field : instance.data_fields) {
        // The values stay in the fields' run records, unlike those of page fields, which move to
        // the page's variables.
        parse_datafield(form, page, field, instance.window_start, instance.window_lines,
            instance.run->first_line, instance.run->line_count, nullptr);
    }
    return true;
}

void extract_page_fields(KelForm& form, PageRecord& page)
{
    page.variables.clear();
    // Must precede the loop below, whose fields look their sections up in this map. It also runs
    // for pages that are only passed over.
    find_page_sections(page);
    if (!page.form_type)
        return;
    if (form.reader.fast_forward && form.page_type != 'E' && form.page_type != 'C')
        return;
    for (DataField& field : page.form_type->data_fields) {
        parse_datafield(form, page, field, 0, 0, 0, 0, &page.sections);
        if (field.run->found)
            page.variables.set(field.name, field.run->value);
        // The field belongs to the form type, not to the page, so its value is emptied once the
        // page has received it.
        field.run->value.clear();
    }
}
