/*
 * Reads form definition files into the model of a form. read_one_file loads a text and takes its
 * commands one at a time; apply_statement then calls the handler for a structural name, follows an
 * include back into read_one_file, or stores the command as a drawing statement. Handlers find
 * their place through the form's current form type, ply, insert, band, data group and index info,
 * so the order of statements in a file decides where each one lands. A separate function copies
 * one page of a stream into a file, minding the inline bytes its lines announce.
 */
#include "api/forms/definition/form_reader.h"

#include "api/core/services/c_number_text.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/dsd_entities.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/form_filename.h"
#include "api/forms/definition/form_text_file.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "base/env_overlay.h"
#include "base/log.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What one read (with its nested reads) shares.
struct ReadContext {
    KelForm& form;
    // Goes with each file name to KelFormFilename, so included files are resolved in the same
    // group as the first.
    std::string_view group;
    // Set for an overlay, whose drawing statements pass by the current insert and band.
    bool annotation;
    // The path of the file opened last: the source file of every statement read from now on.
    std::string_view source_file;
    // Number of includes open right now, checked against form_include_depth_limit.
    int depth = 0;
};

// One statement being applied.
struct Statement {
    ReadContext& context;
    const CFD& command;
    std::string_view file_name;
    int line;

    KelForm& form() const { return context.form; }
    // The command counts its own name as a word, hence one less.
    int argument_count() const { return command.argument_count - 1; }
    // Argument i (from 1) as written; empty when absent.
    std::string_view written(int i) const
    {
        return i >= 1 && i < command_max_words ? command.arguments[i] : std::string_view();
    }
    // Drops the quotes. Values kept as expressions are taken with written() instead, since there
    // the quotes are part of the expression.
    std::string text(int i) const { return std::string(unquoted_argument(written(i))); }
    int integer(int i) const { return leading_int(written(i)); }
    double number(int i) const { return leading_double(written(i)); }
    // The first character inside the quotes if there are any, so C and "C" both give C; an absent
    // argument gives the NUL character.
    char letter(int i) const
    {
        const std::string_view argument = written(i);
        if (argument.size() >= 2 && argument.front() == '"')
            return argument[1];
        return argument.empty() ? '\0' : argument.front();
    }
    // A word's position in the table is its code, so the table must stay in the order of the enum
    // the caller casts to. An unknown or absent word gives 0, the same as the first entry.
    template <std::size_t N>
    std::int32_t keyword(int i, const std::array<std::string_view, N>& words) const
    {
        const std::string word = text(i);
        for (std::size_t code = 0; code < N; ++code) {
            if (words[code] == word)
                return static_cast<std::int32_t>(code);
        }
        return 0;
    }
};

// The order is significant: a name's index becomes its sort code, with headers first, then the
// detail band, then totals from 9 down to the plain total.
constexpr std::array<std::string_view, 21> band_names {"header", "header1", "header2", "header3",
    "header4", "header5", "header6", "header7", "header8", "header9", "detail", "total9", "total8",
    "total7", "total6", "total5", "total4", "total3", "total2", "total1", "total"};

// Two digits keep the codes in order when compared as text: header1 gives "01", detail "10" and
// total "20". An unknown name gets "99", behind all of them.
std::string band_order(std::string_view band_name)
{
    for (std::size_t i = 0; i < band_names.size(); ++i) {
        if (band_names[i] == band_name) {
            char code[3] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), 0};
            return code;
        }
    }
    return "99";
}

// Declared ahead because an include handler reads its file through it, while it in turn applies
// the statements of that file.
ErrorWord read_one_file(ReadContext& context, std::string_view name);

// Drawing statements go to the current insert, else the current band, else the current ply
// (before or after its bands); an overlay's all go after the ply's bands.
void store_drawing(ReadContext& context, const CFD& command)
{
    KelForm& form = context.form;
    if (!context.annotation && form.current_insert) {
        form.current_insert->commands.push_back(command);
        return;
    }
    if (!context.annotation && form.current_break_group) {
        form.current_break_group->commands.push_back(command);
        return;
    }
    ensure_current_ply(form);
    Ply* ply = form.current_ply;
    if (!ply)
        return;
    if (!context.annotation && ply->bands.empty())
        ply->page_start_commands.push_back(command);
    else
        ply->page_end_commands.push_back(command);
}

FormType* ensure_form_type(KelForm& form)
{
    check_for_missing_formtype(&form);
    return form.current_form_type;
}

// Index statements fill the info of the current ply. The current info is reused when the ply has
// no name or the names agree; otherwise an empty one with the ply's name is added, and the form's
// current info after that is returned.
IndexInfo* ensure_index_info(KelForm& form)
{
    ensure_current_ply(form);
    const std::string ply_name = form.current_ply ? form.current_ply->name : std::string();
    IndexInfo* current = form.current_index_info;
    if (current && (ply_name.empty() || ply_name == record_name(*current)))
        return current;
    IndexInfo info;
    info.members[IndexInfo::name] = ply_name;
    KelIndexInfoAdd(&form, info);
    return form.current_index_info;
}

// A slot counts as taken once one of its members has text. A statement that puts only empty texts
// into a slot therefore leaves it free for the next one.
bool slot_is_free(const IndexInfo& info, std::initializer_list<int> members)
{
    for (int member : members) {
        if (!info.members[member].empty())
            return false;
    }
    return true;
}

// The statements.

void read_table(const Statement& s)
{
    const std::string value = s.text(3);
    form_table_set(&s.form(), s.text(1), s.text(2), value.c_str());
}

void read_formtype(const Statement& s)
{
    FormType form_type;
    form_type.name = s.text(1);
    form_type.condition = s.written(2);
    KelFormTypeAdd(&s.form(), form_type);
    if (zun_getenv("KELAPI_VERBOSE"))
        zun_logerr("_KelFormRead() - Reading form [%s]", form_type.name.c_str());
}

// The short layout: argument 1 is the name, 3 the length and 4 the data type test. It updates the
// current form type only if that has the same name and no type letter yet; in all other cases it
// adds a new form type.
void read_short_datatype(const Statement& s)
{
    KelForm& form = s.form();
    const std::string name = s.text(1);
    FormType* current = form.current_form_type;
    if (!current || current->type_letter != 0 || current->name != name) {
        FormType form_type;
        form_type.name = name;
        form_type.length = s.integer(3);
        form_type.data_type_test = s.written(4);
        KelFormTypeAdd(&form, form_type);
        return;
    }
    current->type_letter = 0;
    current->length = s.integer(3);
    // An absent test keeps the one already set.
    if (!s.written(4).empty())
        current->data_type_test = s.written(4);
}

void read_datatype(const Statement& s)
{
    // The argument count alone tells the two layouts apart. With five or more, the statement names
    // no form type but sets up the current one.
    if (s.argument_count() <= 4) {
        read_short_datatype(s);
        return;
    }
    FormType* form_type = ensure_form_type(s.form());
    if (!form_type)
        return;
    form_type->type_letter = s.letter(1);
    form_type->length = s.integer(2);
    form_type->characters_per_inch = s.number(3);
    form_type->lines_per_inch = s.number(4);
    form_type->top_offset = s.number(5);
    form_type->left_offset = s.number(6);
    form_type->separators = s.text(7);
    form_type->data_type_test = s.text(8);
    form_type->document_condition = s.text(9);
    // Written as a negated test so that not-a-number, like zero or a negative value, also falls
    // back to the default.
    if (!(form_type->characters_per_inch > 0))
        form_type->characters_per_inch = 10;
    if (!(form_type->lines_per_inch > 0))
        form_type->lines_per_inch = 6;
}

void read_datafield(const Statement& s)
{
    // Without an extent word the statement is dropped, before a form type would be made for it.
    if (s.written(6).empty())
        return;
    KelForm& form = s.form();
    FormType* form_type = ensure_form_type(form);
    DataField field;
    field.name = s.text(1);
    field.row_rule = static_cast<RowRule>(s.keyword(2, row_rule_words));
    field.row = s.text(3);
    field.column_rule = static_cast<ColumnRule>(s.keyword(4, column_rule_words));
    field.column = s.text(5);
    field.extent_rule = static_cast<ExtentRule>(s.keyword(6, extent_rule_words));
    field.rows = s.text(7);
    field.width_rule = static_cast<WidthRule>(s.keyword(8, width_rule_words));
    field.columns = s.text(9);
    field.type_letter = s.letter(10);
    field.format = s.text(11);
    field.delimiter = s.text(12);
    field.extra_text = s.text(13);
    // Cell and data section are not arguments: they come from the statements read earlier and
    // apply until another one changes them.
    field.cell = form.current_cell;
    if (form.current_data_section)
        field.data_section_name = form.current_data_section->name;
    KelDataFieldAdd(&form, form_type, form.current_data_group, field);
}

void read_datagroup(const Statement& s)
{
    KelForm& form = s.form();
    FormType* form_type = ensure_form_type(form);
    DataGroup group;
    group.name = s.text(1);
    group.window_start = s.integer(2);
    group.window_lines = s.integer(3);
    group.offset = s.integer(4);
    group.anchor_pattern = s.text(5);
    group.options = s.text(6);
    group.cell = form.current_cell;
    KelDataGroupAdd(&form, form_type, group);
}

void read_datasection(const Statement& s)
{
    FormType* form_type = ensure_form_type(s.form());
    KelDataSectionAdd(&s.form(), form_type, DataSection {s.text(1), s.text(2)});
}

void read_link(const Statement& s)
{
    KelForm& form = s.form();
    // Once there is a current ply a link is drawn with it; before that it belongs to the form type
    // and the current data group.
    if (form.current_ply) {
        store_drawing(s.context, s.command);
        return;
    }
    FormType* form_type = ensure_form_type(form);
    KelLinkAdd(&form, form_type, form.current_data_group, Link(s.command));
}

void read_indexinfo(const Statement& s)
{
    IndexInfo info;
    info.members[IndexInfo::name] = s.text(1);
    KelIndexInfoAdd(&s.form(), info);
}

void read_fol_index(const Statement& s)
{
    IndexInfo* info = ensure_index_info(s.form());
    if (!info)
        return;
    // Each statement fills the first free of the four levels, so their order in the file is the
    // folder order. When all four are taken the statement has no effect.
    for (int level = 0; level < 4; ++level) {
        const int id = IndexInfo::folder_id + level;
        const int description = IndexInfo::folder_description + level;
        const int flags = IndexInfo::folder_flags + level;
        if (!slot_is_free(*info, {id, description, flags}))
            continue;
        // Kept with their quotes, because KelEvalIndexInfo later evaluates these members as
        // expressions.
        info->members[id] = s.written(1);
        info->members[description] = s.written(2);
        info->members[flags] = s.written(3);
        return;
    }
}

void read_doc_index(const Statement& s)
{
    IndexInfo* info = ensure_index_info(s.form());
    if (!info)
        return;
    // Member positions for arguments 1 to 10. Position 6 is left out, so argument 5 goes to member
    // 5 but argument 6 to member 7 and argument 10 to member 11.
    constexpr std::array<int, 10> members {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
    for (std::size_t i = 0; i < members.size(); ++i)
        info->members[members[i]] = s.written(static_cast<int>(i) + 1);
}

// The prefix option "Prefix=<prefix>:<suffix>": its parts are the runs between colons, as
// C's strtok finds them (empty runs are passed over).
void read_prefix_option(std::string_view option, std::string& prefix, std::string& suffix)
{
    std::array<std::string_view, 2> parts;
    std::size_t found = 0;
    std::size_t position = 0;
    while (found < parts.size() && position < option.size()) {
        const std::size_t start = option.find_first_not_of(':', position);
        if (start == std::string_view::npos)
            break;
        std::size_t stop = option.find(':', start);
        if (stop == std::string_view::npos)
            stop = option.size();
        parts[found++] = option.substr(start, stop - start);
        position = stop;
    }
    constexpr std::string_view prefix_word = "Prefix=";
    // For "Prefix=INV:X" the runs are "Prefix=INV" and "X", giving prefix INV and suffix X.
    // Without the leading word the prefix stays as it was, though a second run still sets the
    // suffix.
    if (found >= 1 && parts[0].starts_with(prefix_word))
        prefix = parts[0].substr(prefix_word.size());
    if (found >= 2)
        suffix = parts[1];
}

void read_page_index(const Statement& s)
{
    IndexInfo* info = ensure_index_info(s.form());
    if (!info)
        return;
    // Ten slots lie one after another, page_index_size members apart; the first free one is
    // filled, and with none free the statement has no effect.
    for (int slot = 0; slot < 10; ++slot) {
        const int base = IndexInfo::page_index + slot * IndexInfo::page_index_size;
        if (!slot_is_free(*info, {base, base + 1, base + 2, base + 3, base + 4}))
            continue;
        info->members[base] = s.text(1);
        info->members[base + 1] = s.written(2);
        // Argument 3 goes to the fifth member, because the third and fourth hold the prefix and
        // suffix taken from the option.
        info->members[base + 4] = s.written(3);
        const std::string option = s.text(4);
        if (!option.empty())
            read_prefix_option(option, info->members[base + 2], info->members[base + 3]);
        return;
    }
}

void read_qx(const Statement& s)
{
    IndexInfo* info = ensure_index_info(s.form());
    if (!info)
        return;
    // All six members are written each time, so a later statement replaces an earlier one and
    // absent arguments clear their members.
    for (int i = 0; i < 6; ++i)
        info->members[IndexInfo::qx + i] = s.written(i + 1);
}

void read_batch(const Statement& s)
{
    IndexInfo* info = ensure_index_info(s.form());
    if (!info)
        return;
    // Fifteen is also the most arguments a command can hold, as its 16 words include the name.
    for (int i = 0; i < 15; ++i)
        info->members[IndexInfo::batch + i] = s.written(i + 1);
}

void read_condition(const Statement& s)
{
    // Held on the form until the next layout statement, which takes it and clears it.
    s.form().pending_condition = s.written(1);
}

void read_layout(const Statement& s)
{
    KelForm& form = s.form();
    const std::string name = s.text(1);
    FormType* target = nullptr;
    // An unnamed layout goes to the current form type. A named one goes to the first form type of
    // that name, or to the last in the list if none matches.
    if (name.empty()) {
        target = form.current_form_type;
    } else {
        for (FormType& form_type : form.form_types) {
            if (form_type.name == name) {
                target = &form_type;
                break;
            }
        }
        if (!target && !form.form_types.empty())
            target = form.form_types.at(form.form_types.size() - 1);
    }
    // A form with no form type gets one, as every other structural statement gives it.
    if (!target)
        target = ensure_form_type(form);
    Ply ply;
    ply.name = name;
    ply.condition = form.pending_condition;
    ply.detail_start = s.written(2);
    ply.detail_height = s.written(3);
    ply.title = s.written(5);
    // The target may not be the form type read last; making it current lets the statements that
    // follow apply to the type that owns this ply.
    form.current_form_type = target;
    KelPlyAdd(&form, target, ply);
    // The first layout to give a document condition decides it; one already set, for instance by a
    // datatype statement, is kept.
    if (!s.written(4).empty() && target->document_condition.empty())
        target->document_condition = s.written(4);
    // The condition holds for one layout only; left in place it would also guard the next.
    form.pending_condition.clear();
}

void read_ply(const Statement& s)
{
    // Unlike a layout, a ply goes to the current form type whatever its name, and brings its
    // condition as an argument, leaving a pending one untouched.
    KelForm& form = s.form();
    FormType* form_type = ensure_form_type(form);
    Ply ply;
    ply.name = s.text(1);
    ply.condition = s.written(2);
    ply.detail_start = s.written(3);
    ply.detail_height = s.written(4);
    ply.page_layout_count = s.integer(5);
    ply.options = s.text(6);
    ply.title = s.written(7);
    ply.form_type_name = form_type->name;
    KelPlyAdd(&form, form_type, ply);
}

// An insert needs a ply; a file that has none yet gets the default one, so that the insert and
// its drawing statements are kept rather than spread over every page.
void read_insert(const Statement& s)
{
    KelForm& form = s.form();
    ensure_current_ply(form);
    Ply* ply = form.current_ply;
    if (!ply)
        return;
    Insert insert;
    // The key is the insert's number within its ply, counted from 1: with two inserts present the
    // new one gets "3".
    insert.key = std::to_string(ply->inserts.size() + 1);
    insert.condition = s.written(1);
    KelInsertAdd(&form, ply, insert);
}

void read_breakgroup(const Statement& s)
{
    KelForm& form = s.form();
    // Too few arguments, or a first one no longer than an empty pair of quotes, closes the current
    // band, so that later drawing statements no longer go to it.
    if (s.argument_count() < 3 || s.written(1).size() <= 2) {
        form.current_break_group = nullptr;
        return;
    }
    if (!form.current_ply)
        return;
    BreakGroup band;
    band.data_group_name = s.text(1);
    band.band_name = s.text(2);
    band.band_order = band_order(band.band_name);
    band.flags = s.written(3);
    band.cell = form.current_cell;
    KelBreakGroupAdd(&form, form.current_ply, band);
}

void read_breakon(const Statement& s)
{
    KelForm& form = s.form();
    BreakOn break_on;
    break_on.text = s.written(1);
    // A break belongs to the group statement read last. After a data group it goes there and never
    // to a band, even if one is still current; with no group to take it, it is dropped.
    if (form.last_added == LastGroupStatement::data_group) {
        if (form.current_data_group)
            KelDataGroupBreakOnAdd(&form, form.current_data_group, break_on);
        return;
    }
    if (form.current_break_group)
        KelBreakOnAdd(&form, form.current_break_group, break_on);
}

void read_bucket(const Statement& s)
{
    KelForm& form = s.form();
    // A bucket has meaning only within a band and is passed over elsewhere.
    if (!form.current_break_group)
        return;
    Bucket bucket;
    bucket.name = s.text(1);
    bucket.kind = s.text(2);
    bucket.expression = s.written(3);
    KelBucketAdd(&form, form.current_break_group, bucket);
}

ErrorWord read_nested(const Statement& s, std::string_view name)
{
    ReadContext& context = s.context;
    // Files that include each other would otherwise recurse without end. The depth is lowered
    // again after each nested read, failed or not, so it limits nesting and not the number of
    // includes.
    if (context.depth >= form_include_depth_limit) {
        zun_logerr("Form %.*s Line %d: includes nested deeper than %d",
            static_cast<int>(s.file_name.size()), s.file_name.data(), s.line,
            form_include_depth_limit);
        std::string text = "Form " + std::string(s.file_name) + " Line " + std::to_string(s.line);
        return kel_fail(ERR_FORM_SYNTAX, text);
    }
    ++context.depth;
    const ErrorWord error = read_one_file(context, name);
    --context.depth;
    return error;
}

ErrorWord read_include(const Statement& s)
{
    // With exactly three arguments the first two are an offset and the third is the file name;
    // with any other count the first is the name and no offset is stored.
    if (s.argument_count() != 3)
        return read_nested(s, s.text(1));
    // The offset becomes a drawing command placed just ahead of what the nested file draws, and a
    // second one with 0.0 twice follows it, so that the shift ends with the include. The words set
    // here are literals, whose characters outlast the views.
    CFD offset;
    offset.argument_count = 3;
    offset.arguments[0] = "includeoffset";
    offset.arguments[1] = s.written(1);
    offset.arguments[2] = s.written(2);
    offset.source_file = s.context.source_file;
    store_drawing(s.context, offset);
    if (ErrorWord error = read_nested(s, s.text(3)))
        return error;
    offset.arguments[1] = "0.0";
    offset.arguments[2] = "0.0";
    // Taken anew, since the nested read may have changed the context's source file.
    offset.source_file = s.context.source_file;
    store_drawing(s.context, offset);
    return 0;
}

void read_cell(const Statement& s)
{
    KelForm& form = s.form();
    // Remembered for the data fields, data groups and bands read after it. Within a ply the
    // command is also stored, so the cell change keeps its place among the drawing statements.
    form.current_cell = FormCell {s.integer(1), s.integer(2), s.integer(3)};
    if (form.current_ply)
        store_drawing(s.context, s.command);
}

// For structural words that need no action; having an entry keeps them from being stored as
// drawing statements.
void ignore(const Statement&)
{
}

struct StatementKind {
    std::string_view name;
    void (*apply)(const Statement&);
};

// "include" has no entry because it can fail, and these handlers return nothing; apply_statement
// calls it directly. The array size has to grow with each entry added.
constexpr std::array<StatementKind, 23> statements {{
    {"form", ignore},
    {"table", read_table},
    {"formtype", read_formtype},
    {"datatype", read_datatype},
    {"datafield", read_datafield},
    {"datagroup", read_datagroup},
    {"datasection", read_datasection},
    {"link", read_link},
    {"indexinfo", read_indexinfo},
    {"fol_index", read_fol_index},
    {"doc_index", read_doc_index},
    {"page_index", read_page_index},
    {"qx", read_qx},
    {"batch", read_batch},
    {"carriagecontrol", ignore},
    {"condition", read_condition},
    {"layout", read_layout},
    {"ply", read_ply},
    {"insert", read_insert},
    {"breakgroup", read_breakgroup},
    {"breakon", read_breakon},
    {"bucket", read_bucket},
    {"cell", read_cell},
}};

// Whether the command's name ended at an opening parenthesis: only such statements are
// structural; a bare word is a drawing statement whatever it says.
bool has_argument_list(const CFD& command, const std::string& text)
{
    // The name is a view into the loaded text, so the character behind it can be looked at. The
    // range test comes first, for a name that ends the text or does not lie in it.
    const char* name_end = command.arguments[0].data() + command.arguments[0].size();
    const char* text_end = text.data() + text.size();
    return name_end >= text.data() && name_end < text_end && *name_end == '(';
}

ErrorWord apply_statement(const Statement& s, const std::string& text)
{
    const std::string_view name = s.command.arguments[0];
    // A command without a name carries nothing to apply and is not an error.
    if (name.empty())
        return 0;
    if (has_argument_list(s.command, text)) {
        if (name == "include")
            return read_include(s);
        for (const StatementKind& kind : statements) {
            if (kind.name == name) {
                kind.apply(s);
                return 0;
            }
        }
    }
    // Reached by bare words and also by names with an argument list that have no entry, such as
    // text(...).
    store_drawing(s.context, s.command);
    return 0;
}

ErrorWord read_one_file(ReadContext& context, std::string_view name)
{
    if (name.empty())
        return 0;
    // The cursor and the stored commands point into this text while includes load others, so the
    // form must keep it in place.
    LoadedFormText* loaded = nullptr;
    const ErrorWord load_error
        = load_form_text(context.form, KelFormFilename(context.group, name), loaded);
    // Read before the error is looked at, so load_form_text has to set loaded even when it fails.
    context.source_file = loaded->path;
    if (load_error)
        return load_error;

    char* cursor = loaded->text.data();
    char* const end = cursor + loaded->text.size();
    // Each pass reads one command and line counts the passes. A NUL byte ends the text early.
    for (int line = 1; cursor < end && *cursor != '\0'; ++line) {
        CFD command;
        char* const before = cursor;
        if (ErrorWord error = KelReadCFD(cursor, command, end, name, line))
            return error;
        // A read that does not advance the cursor would repeat at the same spot forever.
        if (cursor == before)
            break;
        // Has to be set before the statement is applied, because the handlers store copies of the
        // command.
        command.source_file = context.source_file;
        if (ErrorWord error
            = apply_statement(Statement {context, command, name, line}, loaded->text))
            return error;
    }
    return 0;
}

} // namespace

void ensure_current_ply(KelForm& form)
{
    FormType* form_type = ensure_form_type(form);
    if (!form_type)
        return;
    // A form type without plies gets one with no name, a detail start of 0 and a height of 11.
    // Otherwise a current ply is kept, and the first ply is taken only when there is none.
    if (form_type->plies.empty()) {
        Ply ply;
        ply.detail_start = "0";
        ply.detail_height = "11";
        KelPlyAdd(&form, form_type, ply);
        return;
    }
    if (!form.current_ply)
        form.current_ply = form_type->plies.at(0);
}

ErrorWord read_form_file(
    KelForm& form, std::string_view group, std::string_view name, bool annotation)
{
    ReadContext context {form, group, annotation, {}};
    return read_one_file(context, name);
}

ErrorWord KelFormDefinitionPage(std::FILE* stream, std::string_view path)
{
    if (!stream)
        return kel_fail(ERR_END);
    const std::string output_path(path);
    File output(std::fopen(output_path.c_str(), "wb"));
    if (!output)
        return kel_fail(ERR_FILE_OPEN, output_path);
    std::string line;
    // The form feed is consumed but not written, so a further call on the same stream starts with
    // the next page.
    for (int c = std::fgetc(stream); c != EOF && c != '\f'; c = std::fgetc(stream)) {
        std::fputc(c, output.get());
        line.push_back(static_cast<char>(c));
        if (c != '\n')
            continue;
        // Asked once for each finished line, its newline included; a last line without a newline
        // announces nothing.
        const std::int32_t count = announced_inline_bytes(line);
        line.clear();
        // Inline bytes are copied as they are: form feeds and line ends in them end nothing.
        for (std::int32_t left = count; left > 0; --left) {
            const int byte = std::fgetc(stream);
            if (byte == EOF)
                break;
            std::fputc(byte, output.get());
        }
    }
    // The error flag must be read while the stream is still open. Closing can fail as well, when
    // buffered bytes are written out, so both results count; release() keeps the handle from
    // closing the stream again.
    const bool written = !std::ferror(output.get());
    if (std::fclose(output.release()) != 0 || !written)
        return kel_fail(ERR_FILE_OPEN, output_path);
    return 0;
}
