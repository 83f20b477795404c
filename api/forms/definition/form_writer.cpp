/*
 * Turns a form's records back into definition statements, one text line per statement. The three
 * file-level writers hand a lambda to write_form_file, which opens the file, lets the lambda write
 * the body and then scrambles that body; the record-level writers put lines on an open stream and
 * call one another from the form type down to the field. They share form->current_cell, which
 * remembers the last cell line written, so the order of the records decides which cell lines
 * appear. Write errors are not checked line by line but picked up from the stream's error flag at
 * the end.
 */
#include "api/forms/definition/form_writer.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/definition/verify.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct WriterFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using WriterFile = std::unique_ptr<std::FILE, WriterFileCloser>;

constexpr std::string_view format_version = "4.81";

ErrorWord missing(SourcePlace where = SourcePlace::current())
{
    return kel_fail(ERR_MISSING_ARGUMENT, {}, where);
}

// The result of fwrite is ignored here because a failure stays in the stream's error flag, which
// write_form_file tests with ferror.
void put(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    result += text;
    result += '"';
    return result;
}

// Fixed at three places, so 6 becomes 6.000 and anything finer than a thousandth is rounded away.
std::string decimals(double value)
{
    std::array<char, 64> text;
    std::snprintf(text.data(), text.size(), "%.3f", value);
    return text.data();
}

// The arguments joined as a statement line: name(a, b, ...)\n.
std::string statement(std::string_view name, std::initializer_list<std::string_view> arguments)
{
    std::string line(name);
    line += '(';
    bool first = true;
    for (std::string_view argument : arguments) {
        if (!first)
            line += ", ";
        line += argument;
        first = false;
    }
    line += ")\n";
    return line;
}

// The word's position in the array is the rule's numeric value, so the arrays must keep the order
// of their enums. A value outside 0 to N - 1 gives the first word; the sign is tested before the
// cast, which would turn a negative value into a huge index.
template <std::size_t N>
std::string_view rule_word(const std::array<std::string_view, N>& words, std::int32_t value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : words[0];
}

// Argument 0 is the command's name, so the link's own arguments start at 1. All twelve are written
// as they stand, and an empty one still gets its comma, which keeps the later ones in their
// positions.
void write_link(const Link& link, std::FILE* stream)
{
    const CFD& command = link.command.command();
    std::string line = "link(";
    for (int i = 1; i <= 12; ++i) {
        if (i > 1)
            line += ", ";
        line += command.arguments[i];
    }
    line += ")\n";
    put(stream, line);
}

void write_index_info(const IndexInfo& info, std::FILE* stream)
{
    const auto& m = info.members;
    put(stream, statement("indexinfo", {quoted(m[IndexInfo::name])}));
    // Ids, descriptions and flags lie in three parallel runs of members indexed by level. The
    // first empty id ends the list, so levels must be filled without gaps.
    for (int level = 0; level < 4 && !m[IndexInfo::folder_id + level].empty(); ++level)
        put(stream,
            statement("fol_index",
                {m[IndexInfo::folder_id + level], m[IndexInfo::folder_description + level],
                    m[IndexInfo::folder_flags + level]}));
    put(stream,
        statement("doc_index", {m[1], m[2], m[3], m[4], m[5], m[7], m[8], m[9], m[10], m[11]}));
    for (int slot = 0; slot < 10; ++slot) {
        // Each slot takes page_index_size members in a row, so slot 2 starts at page_index + 2 *
        // page_index_size. Within a slot, offsets 0, 1 and 4 are plain arguments, and offsets 2
        // and 3 are joined into one: A and B give "Prefix=A:B". An empty offset 0 ends the list.
        const int base = IndexInfo::page_index + slot * IndexInfo::page_index_size;
        if (m[base].empty())
            break;
        // A suffix alone came from "Prefix=:<suffix>": it is written back the same way.
        if (!m[base + 2].empty() || !m[base + 3].empty())
            put(stream,
                statement("page_index",
                    {quoted(m[base]), m[base + 1], m[base + 4],
                        quoted("Prefix=" + m[base + 2] + ":" + m[base + 3])}));
        else
            put(stream, statement("page_index", {quoted(m[base]), m[base + 1], m[base + 4]}));
    }
    put(stream,
        statement("qx",
            {m[IndexInfo::qx], m[IndexInfo::qx + 1], m[IndexInfo::qx + 2], m[IndexInfo::qx + 3],
                m[IndexInfo::qx + 4], m[IndexInfo::qx + 5]}));
    std::string batch = "batch(";
    // The first ten values are written even when empty, since their position carries the meaning.
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            batch += ", ";
        batch += m[IndexInfo::batch + i];
    }
    // The five further values are optional and stop at the first empty one: with 10 and 11 filled
    // and 12 empty, the line has twelve arguments.
    for (int i = 10; i < 15 && !m[IndexInfo::batch + i].empty(); ++i) {
        batch += ", ";
        batch += m[IndexInfo::batch + i];
    }
    batch += ")\n";
    put(stream, batch);
}

// Creates the file, writes the plain form line and the body, then scrambles the body in
// place. Write failures are reported: a design tool must not believe a file it lost.
template <class Body> ErrorWord write_form_file(KelForm* form, std::string_view path, Body body)
{
    if (!form || path.empty())
        return missing();
    const std::string file_path(path);
    // The mode must allow reading as well as writing, because the body is read back for
    // scrambling, and must be binary so that ftell differences are true byte counts. An existing
    // file at the path is emptied.
    WriterFile file(std::fopen(file_path.c_str(), "w+b"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, file_path);
    std::FILE* stream = file.get();
    put(stream, statement("form", {quoted(format_version)}));
    // Taken after the form line, so that line stays outside the range that is scrambled.
    const long body_start = std::ftell(stream);
    body(stream);
    bool written = !std::ferror(stream) && body_start >= 0;
    // Besides finding the end, this seek is required by the C library between writing to a stream
    // and reading from it; the seeks below serve the same switch in both directions.
    if (written && std::fseek(stream, 0, SEEK_END) == 0) {
        const long body_end = std::ftell(stream);
        std::string text(
            static_cast<std::size_t>(body_end > body_start ? body_end - body_start : 0), '\0');
        written = std::fseek(stream, body_start, SEEK_SET) == 0
            && std::fread(text.data(), 1, text.size(), stream) == text.size();
        // Works on the whole body in memory, and the result goes back to body_start, over the
        // plain text. If reading back failed, the scrambled text is not written.
        KelFormEncrypt(text);
        written = written && std::fseek(stream, body_start, SEEK_SET) == 0
            && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    } else {
        written = false;
    }
    written = !std::ferror(stream) && written;
    // The close comes first in the condition so that it happens even after an earlier failure, and
    // its result counts because buffered bytes may only reach the disk here. Releasing the pointer
    // first keeps the deleter from closing the file twice.
    if (std::fclose(file.release()) != 0 || !written)
        return kel_fail(ERR_FILE_OPEN, file_path);
    return 0;
}

} // namespace

ErrorWord KelFormWriteTables(KelForm* form, std::string_view path)
{
    return write_form_file(form, path, [form](std::FILE* stream) {
        form->current_cell = FormCell {0, 0, 1};
        IMapIterator tables;
        // Both loops end when the iterator has no node, not when the value is null: a key stored
        // with a null value is written with an empty text instead of cutting the table short. A
        // table without entries leaves no line.
        for (auto* table = static_cast<IMap*>(IMapFirst(&tables, form->lookup_tables.get()));
             tables.node; table = static_cast<IMap*>(IMapNext(&tables))) {
            const char* table_name = static_cast<const char*>(tables.key);
            IMapIterator entries;
            for (auto* value = static_cast<const char*>(IMapFirst(&entries, table)); entries.node;
                 value = static_cast<const char*>(IMapNext(&entries))) {
                const char* key = static_cast<const char*>(entries.key);
                put(stream,
                    statement(
                        "table", {quoted(table_name), quoted(key), quoted(value ? value : "")}));
            }
        }
    });
}

// The reader starts every file at the cell (0, 0, 1); the fields file starts there too, so
// that the cells it leaves out read back as they were.
ErrorWord KelFormWriteFields(KelForm* form, std::string_view path)
{
    return write_form_file(form, path, [form](std::FILE* stream) {
        form->current_cell = FormCell {0, 0, 1};
        for (const FormType& type : form->form_types)
            KelFormWriteDT(form, &type, stream);
    });
}

ErrorWord KelFormWriteIndexInfos(KelForm* form, std::string_view path)
{
    return write_form_file(form, path, [form](std::FILE* stream) {
        for (const IndexInfo& info : form->index_infos)
            write_index_info(info, stream);
    });
}

// Writes the datatype line, then fields outside sections, sections with their fields, links and
// groups. Results of the nested writers are ignored because their only error is a null form or
// stream, already ruled out here.
ErrorWord KelFormWriteDT(KelForm* form, const FormType* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record)
        return 0;
    // A missing letter is written as A, which also keeps a zero byte out of the file.
    const char letter = record->type_letter ? record->type_letter : 'A';
    put(stream,
        statement("datatype",
            {quoted(std::string(1, letter)), std::to_string(record->length),
                decimals(record->characters_per_inch), decimals(record->lines_per_inch),
                decimals(record->top_offset), decimals(record->left_offset),
                quoted(record->separators), record->data_type_test, record->document_condition}));
    // Fields that name a section are held back here; KelFormWriteDS writes them right after that
    // section's line.
    for (const DataField& field : record->data_fields) {
        if (field.data_section_name.empty())
            KelFormWriteDF(form, &field, stream);
    }
    for (const DataSection& section : record->data_sections)
        KelFormWriteDS(form, record, &section, stream);
    for (const Link& link : record->links)
        write_link(link, stream);
    for (const DataGroup& group : record->data_groups)
        KelFormWriteDG(form, &group, stream);
    return 0;
}

// Writes only changes of cell: starting from (0, 0, 1), three fields in a row at (2, 1, 1) produce
// one cell line, before the first of them.
ErrorWord KelFormWriteCell(KelForm* form, const FormCell* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record || *record == form->current_cell)
        return 0;
    put(stream,
        statement("cell",
            {std::to_string(record->row), std::to_string(record->column),
                std::to_string(record->count)}));
    form->current_cell = *record;
    return 0;
}

// A field without a type letter gets an empty letter argument, which reads back as none
// (a zero byte in the file would end the text there).
ErrorWord KelFormWriteDF(KelForm* form, const DataField* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record)
        return 0;
    KelFormWriteCell(form, &record->cell, stream);
    std::string line = "datafield(";
    // The order is the statement's argument order: the name, four pairs of rule word and value,
    // then type letter and format.
    const std::array<std::string, 11> arguments {quoted(record->name),
        quoted(rule_word(row_rule_words, static_cast<std::int32_t>(record->row_rule))),
        quoted(record->row),
        quoted(rule_word(column_rule_words, static_cast<std::int32_t>(record->column_rule))),
        quoted(record->column),
        quoted(rule_word(extent_rule_words, static_cast<std::int32_t>(record->extent_rule))),
        quoted(record->rows),
        quoted(rule_word(width_rule_words, static_cast<std::int32_t>(record->width_rule))),
        quoted(record->columns),
        record->type_letter ? quoted(std::string(1, record->type_letter)) : std::string(),
        quoted(record->format)};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += arguments[i];
    }
    // The delimiter is argument 12 and the extra text argument 13. With extra text but no
    // delimiter, an empty quoted delimiter is still written so that the extra text keeps its
    // place.
    if (!record->delimiter.empty() || !record->extra_text.empty())
        line += ", " + quoted(record->delimiter);
    if (!record->extra_text.empty())
        line += ", " + quoted(record->extra_text);
    line += ")\n";
    put(stream, line);
    return 0;
}

// The section holds no fields itself, so they are picked from the type's list by section name, in
// list order. Without a type only the section line is written.
ErrorWord KelFormWriteDS(
    KelForm* form, const FormType* type, const DataSection* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record)
        return 0;
    put(stream, statement("datasection", {quoted(record->name), quoted(record->text)}));
    if (!type)
        return 0;
    for (const DataField& field : type->data_fields) {
        if (field.data_section_name == record->name)
            KelFormWriteDF(form, &field, stream);
    }
    return 0;
}

ErrorWord KelFormWriteDG(KelForm* form, const DataGroup* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record)
        return 0;
    // The group's cell line must precede its datagroup line. Its fields may then move current_cell
    // on, so the next record is compared with the last field's cell, not the group's.
    KelFormWriteCell(form, &record->cell, stream);
    put(stream,
        statement("datagroup",
            {quoted(record->name), std::to_string(record->window_start),
                std::to_string(record->window_lines), std::to_string(record->offset),
                quoted(record->anchor_pattern), quoted(record->options)}));
    for (const DataField& field : record->data_fields)
        KelFormWriteDF(form, &field, stream);
    for (const BreakOn& break_on : record->break_ons)
        KelFormWriteBO(form, &break_on, stream);
    for (const Link& link : record->links)
        write_link(link, stream);
    return 0;
}

ErrorWord KelFormWriteBO(KelForm* form, const BreakOn* record, std::FILE* stream)
{
    if (!form || !stream)
        return missing();
    if (!record || record->text.empty())
        return 0;
    // The text goes out without quotes, exactly as the record holds it.
    put(stream, statement("breakon", {record->text}));
    return 0;
}
