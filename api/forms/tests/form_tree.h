// Test support: the definition held by a form as readable text, one record or command a line,
// indented by depth, so that a test can compare a whole tree at once.
#pragma once

#include "api/forms/model/kel_form.h"

#include <cstdio>
#include <string>

namespace form_tree {

// Argument 0 is the command's name and argument_count includes it, so a count of 3 with "move",
// "1", "2" prints as move(1, 2), and a count of 1 prints empty parentheses.
inline std::string command_text(const CFD& command)
{
    std::string text(command.arguments[0]);
    text += '(';
    for (int i = 1; i < command.argument_count; ++i) {
        if (i > 1)
            text += ", ";
        text += command.arguments[i];
    }
    text += ')';
    // Only the size of inline data is shown, so two commands whose data differs but has the same
    // length look alike in a dump.
    if (!command.inline_data.empty())
        text += " +" + std::to_string(command.inline_data.size()) + " bytes";
    return text;
}

// %g keeps six significant digits and drops trailing zeros: 0.5 prints as 0.5 and 10.0 as 10.
// Values that differ only beyond the sixth digit compare as equal text.
inline std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Prints row, column and count in that order. Inside the body the parameter hides the function's
// own name.
inline std::string cell(const FormCell& cell)
{
    return std::to_string(cell.row) + "," + std::to_string(cell.column) + ","
        + std::to_string(cell.count);
}

// Each level of depth is two spaces. An empty list adds nothing, not even its label, so a missing
// label in a dump means no commands.
inline void commands(std::string& out, const char* label, const CommandList& list, int depth)
{
    for (const CFD& command : list)
        out += std::string(depth * 2, ' ') + label + " " + command_text(command) + "\n";
}

// Each rule is printed as its enumerator's number with the raw text in brackets, so rule 1 with
// text 3 reads 1[3]. Reordering those enumerators changes the expected text of tests. A type
// letter of zero is written as the digit 0, which keeps a NUL character out of the output.
inline void field(std::string& out, const DataField& f, int depth)
{
    out += std::string(depth * 2, ' ') + "field " + f.name + " "
        + std::to_string(static_cast<int>(f.row_rule)) + "[" + f.row + "] "
        + std::to_string(static_cast<int>(f.column_rule)) + "[" + f.column + "] "
        + std::to_string(static_cast<int>(f.extent_rule)) + "[" + f.rows + "] "
        + std::to_string(static_cast<int>(f.width_rule)) + "[" + f.columns
        + "] type=" + (f.type_letter ? std::string(1, f.type_letter) : std::string("0"))
        + " format=[" + f.format + "] cell=" + cell(f.cell) + " delimiter=[" + f.delimiter
        + "] extra=[" + f.extra_text + "] section=[" + f.data_section_name + "]\n";
}

// Writes lookup tables first, then form types with everything below them, then index infos.
// Records appear in the order their containers hand them out, so a test comparing the text also
// checks that order. Texts are copied without escaping.
inline std::string dump(const KelForm& form)
{
    std::string out;
    IMapIterator tables;
    // The values of the outer map are maps themselves, hence the cast and the second iterator.
    for (auto* table = static_cast<IMap*>(IMapFirst(&tables, form.lookup_tables.get()));
         tables.node; table = static_cast<IMap*>(IMapNext(&tables))) {
        out += std::string("table ") + static_cast<const char*>(tables.key) + ":";
        IMapIterator entries;
        // The end is recognised by the iterator's node and not by the returned value, because an
        // entry may hold a null value. Such an entry prints its key and an equals sign with
        // nothing after it.
        for (auto* value = static_cast<const char*>(IMapFirst(&entries, table)); entries.node;
             value = static_cast<const char*>(IMapNext(&entries)))
            out += std::string(" ") + static_cast<const char*>(entries.key) + "="
                + (value ? value : "");
        out += "\n";
    }
    for (const FormType& t : form.form_types) {
        out += "formtype [" + t.name + "] condition=[" + t.condition
            + "] letter=" + (t.type_letter ? std::string(1, t.type_letter) : std::string("0"))
            + " length=" + std::to_string(t.length) + " cpi=" + number(t.characters_per_inch)
            + " lpi=" + number(t.lines_per_inch) + " offsets=" + number(t.top_offset) + ","
            + number(t.left_offset) + " separators=[" + t.separators + "] test=[" + t.data_type_test
            + "] document=[" + t.document_condition + "]\n";
        for (const DataSection& s : t.data_sections)
            out += "  section " + s.name + " [" + s.text + "]\n";
        for (const DataField& f : t.data_fields)
            field(out, f, 1);
        for (const Link& l : t.links)
            out += "  link " + l.key + " " + command_text(l.command.command()) + "\n";
        for (const DataGroup& g : t.data_groups) {
            out += "  group " + g.name + " " + std::to_string(g.window_start) + ","
                + std::to_string(g.window_lines) + "," + std::to_string(g.offset) + " anchor=["
                + g.anchor_pattern + "] options=[" + g.options + "] cell=" + cell(g.cell) + "\n";
            for (const DataField& f : g.data_fields)
                field(out, f, 2);
            for (const BreakOn& b : g.break_ons)
                out += "    breakon " + b.text + "\n";
            for (const Link& l : g.links)
                out += "    link " + l.key + " " + command_text(l.command.command()) + "\n";
        }
        // Within a ply the text follows the page: start commands, bands, inserts, then end
        // commands. Detail start and height are printed as the stored text, not as computed
        // numbers.
        for (const Ply& p : t.plies) {
            out += "  ply [" + p.name + "] condition=[" + p.condition + "] type=["
                + p.form_type_name + "] detail=[" + p.detail_start + "," + p.detail_height
                + "] layouts=" + std::to_string(p.page_layout_count) + " options=[" + p.options
                + "] title=[" + p.title + "]\n";
            commands(out, "start", p.page_start_commands, 2);
            // Bands are held in two levels, first by data group and then by band order. The outer
            // key is not printed; each band line names its group and order from the record itself,
            // as in Line/20.
            for (int i = 0; i < p.bands.size(); ++i) {
                for (const BreakGroup& b : *p.bands.at(i)) {
                    out += "    band " + b.data_group_name + "/" + b.band_order + " [" + b.band_name
                        + "] flags=[" + b.flags + "] cell=" + cell(b.cell) + "\n";
                    for (const BreakOn& o : b.break_ons)
                        out += "      breakon " + o.text + "\n";
                    for (const Bucket& k : b.buckets)
                        out += "      bucket " + k.name + " " + k.kind + " [" + k.expression
                            + "]\n";
                    commands(out, "draw", b.commands, 3);
                }
            }
            for (const Insert& i : p.inserts) {
                out += "    insert " + i.key + " [" + i.condition + "]\n";
                commands(out, "draw", i.commands, 3);
            }
            commands(out, "end", p.page_end_commands, 2);
        }
    }
    // Members after the name are printed by index and only when filled, so member 4 holding x
    // reads 4=x. The indexes follow the order of the IndexInfo enumerators, and inserting one
    // shifts the numbers in expected texts.
    for (const IndexInfo& info : form.index_infos) {
        out += "indexinfo [" + info.members[IndexInfo::name] + "]";
        for (int i = 1; i < IndexInfo::member_count; ++i) {
            if (!info.members[i].empty())
                out += " " + std::to_string(i) + "=" + info.members[i];
        }
        out += "\n";
    }
    return out;
}

} // namespace form_tree
