/*
 * Turns an OCR template into colon-separated text lines and back. The value builders format a
 * rule's fields and refuse text that would split them, and add_rule keeps the rules sorted by
 * code, folder and sequence. The writer checks the whole model before it builds a line, and places
 * bound rules beneath their FOL line. The reader relies on that position, because the lines carry
 * no folder numbers, and passes its rules through add_rule again. The page functions take page
 * numbers out of the same rule values.
 */
#include "client/messaging/ocr/template/template_file.h"

#include "client/messaging/ocr/template/template_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <tuple>

namespace {

constexpr const char* template_file_source = "ocrtmpl";

std::string_view cut(std::string_view text, std::size_t width)
{
    return text.substr(0, std::min(text.size(), width));
}

bool breaks_fields(std::string_view text)
{
    // The length 4 is given because the set holds a NUL, at which a view made from the bare
    // literal would end.
    return text.find_first_of(std::string_view(":\r\n\0", 4)) != std::string_view::npos;
}

bool breaks_lines(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string inches(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string four_inches(double top, double left, double width, double height)
{
    return inches(top) + ':' + inches(left) + ':' + inches(width) + ':' + inches(height);
}

bool bindable(std::string_view code)
{
    return code == "FD" || code == "FDS" || code == "FI";
}

// A FOL rule also has a folder number, but that is its own association, so it does not count as
// bound.
bool bound(const TemplateRule& rule)
{
    return rule.folder != 0 && rule.code != "FOL";
}

// The tuple holds references, so it must not outlive the rule. In byte order FD, FDS and FI come
// before FOL, which puts such rules without a folder ahead of the first FOL line, where the reader
// binds them to 0.
auto rule_order(const TemplateRule& rule)
{
    return std::tie(rule.code, rule.folder, rule.sequence);
}

// The number at the start of the text (an optional sign, then digits); nullopt for none.
std::optional<long long> leading_number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The n-th (from 0) colon-separated field of a value.
std::optional<std::string_view> value_field(std::string_view value, std::size_t n)
{
    std::size_t at = 0;
    // An empty field differs from a missing one: in "a::b" field 1 is an empty view, field 2 is b
    // and field 3 is nullopt.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t colon = value.find(':', at);
        if (colon == std::string_view::npos)
            return std::nullopt;
        at = colon + 1;
    }
    const std::size_t colon = value.find(':', at);
    return value.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
}

} // namespace

void OcrTemplateFile::add_rule(std::string_view code, int folder, std::string_view value)
{
    int sequence = 0;
    for (const TemplateRule& rule : rules_)
        sequence = std::max(sequence, rule.sequence);
    TemplateRule rule {std::string(cut(code, template_code_limit)), folder, sequence + 1,
        std::string(cut(value, template_value_limit))};
    // The search needs rules_ already sorted. The new sequence is the highest so far, so the rule
    // lands behind those with the same code and folder.
    const auto at = std::upper_bound(rules_.begin(), rules_.end(), rule,
        [](const TemplateRule& a, const TemplateRule& b) { return rule_order(a) < rule_order(b); });
    rules_.insert(at, std::move(rule));
}

std::optional<std::string> scan_area_value(
    double top, double left, double width, double height, int rotation, int page)
{
    return four_inches(top, left, width, height) + ':' + std::to_string(rotation) + ':' + std::to_string(page);
}

std::optional<std::string> paged_zone_value(
    double top, double left, double width, double height, std::string_view zone_type, int page)
{
    // The whole text is tested before the cut, so a colon beyond the fourteenth character still
    // refuses it.
    if (breaks_fields(zone_type))
        return std::nullopt;
    return four_inches(top, left, width, height) + ':' + std::string(cut(zone_type, zone_type_limit)) + ':'
        + std::to_string(page);
}

std::optional<std::string> zone_value(
    double top, double left, double width, double height, std::string_view zone_type)
{
    if (breaks_fields(zone_type))
        return std::nullopt;
    return four_inches(top, left, width, height) + ':' + std::string(cut(zone_type, zone_type_limit));
}

std::optional<std::string> paged_literal_value(std::string_view text, int page)
{
    std::optional<std::string> value = literal_value(text);
    // A refused text stays nullopt. The longest text with its quotes takes 37 characters, so a
    // colon and a five-digit page end at 43, the limit in add_rule.
    if (value)
        *value += ':' + std::to_string(page);
    return value;
}

std::optional<std::string> literal_value(std::string_view text)
{
    if (breaks_fields(text))
        return std::nullopt;
    return '"' + std::string(cut(text, literal_text_limit)) + '"';
}

std::optional<std::string> folder_value(std::string_view prefix, std::string_view cabinet, std::string_view round)
{
    if (breaks_fields(prefix) || breaks_fields(cabinet) || breaks_fields(round))
        return std::nullopt;
    return std::string(cut(prefix, folder_prefix_limit)) + ':' + std::string(cut(cabinet, folder_cabinet_limit))
        + ':' + std::string(cut(round, folder_round_limit));
}

std::optional<std::string> template_file_text(const OcrTemplateFile& file, std::string* refused)
{
    const auto refuse = [refused](std::string_view piece) {
        if (refused)
            *refused = piece;
        return std::nullopt;
    };
    const std::pair<std::string_view, const std::string*> pieces[] = {{"template id", &file.id},
        {"image type", &file.image_type}, {"security type", &file.security_type},
        {"document prefix", &file.document_prefix}, {"document text", &file.document_text}};
    for (const auto& [name, text] : pieces)
        if (breaks_fields(*text))
            return refuse(name);
    for (const TemplateRule& rule : file.rules()) {
        // Colons are allowed in a value, since they separate its fields, but a line break would
        // start a new line. An empty code is refused because the reader skips such lines.
        if (rule.code.empty() || breaks_fields(rule.code) || breaks_lines(rule.value))
            return refuse("rule " + rule.code);
        // The writing loop reaches a bound rule only through its FOL rule, so without this check
        // the rule would drop out of the file unnoticed.
        if (bound(rule)
            && std::none_of(file.rules().begin(), file.rules().end(), [&](const TemplateRule& association) {
                   return association.code == "FOL" && association.folder == rule.folder;
               }))
            return refuse("rule " + rule.code + " of a folder association without FOL");
    }
    const std::string id(cut(file.id, template_id_limit));
    std::string text;
    const auto line = [&](std::string_view code, std::string_view value) {
        text += id;
        text += ':';
        text += cut(code, template_code_limit);
        text += ':';
        text += value;
        text += '\n';
    };
    line("IT", cut(file.image_type, template_type_limit));
    line("DT", cut(file.security_type, template_type_limit));
    // The four pieces keep their places even when empty: prefix AB without duplicates, text or
    // appending gives AB:N::, and with the text copy and both options AB:Y:copy:A.
    line("DOC",
        std::string(cut(file.document_prefix, document_prefix_limit)) + (file.allow_duplicates ? ":Y:" : ":N:")
            + std::string(cut(file.document_text, document_text_limit)) + (file.append_pages ? ":A" : ":"));
    if (file.index_page)
        line("IPT", "");
    // Folder numbers are not written. Associations 2 and 5 come out in that order and are read
    // back as 1 and 2, each with its own members.
    for (const TemplateRule& rule : file.rules()) {
        if (bound(rule))
            continue;
        line(rule.code, cut(rule.value, template_value_limit));
        if (rule.code != "FOL")
            continue;
        for (const TemplateRule& member : file.rules())
            if (bound(member) && member.folder == rule.folder)
                line(member.code, cut(member.value, template_value_limit));
    }
    return text;
}

ErrorWord write_template_file(const OcrTemplateFile& file, const std::string& path)
{
    std::string refused;
    const std::optional<std::string> text = template_file_text(file, &refused);
    if (!text)
        return KelErr(template_file_source, __LINE__, refused, ERR_MISSING_ARGUMENT);
    // The text is complete before the file is truncated, so a refused template leaves an existing
    // file as it was. Binary mode keeps line feeds from becoming CR LF on Windows.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    // Closing flushes the buffer and can itself fail, so the stream is tested only afterwards; a
    // failed open shows up in the same test.
    out.close();
    if (!out)
        return KelErr(template_file_source, __LINE__, path, ERR_FILE_OPEN);
    return 0;
}

OcrTemplateFile read_template_file(std::istream& in, std::string_view id)
{
    OcrTemplateFile file;
    file.id = std::string(cut(id, template_id_limit));
    int associations = 0;
    std::string line;
    while (next_template_line(in, line, template_read_line_limit)) {
        const std::size_t first = line.find(':');
        if (first == std::string::npos)
            continue;
        const std::string_view name(line.data(), first);
        if (name.size() != id.size()
            || !std::equal(name.begin(), name.end(), id.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               }))
            continue;
        const std::string_view rest = std::string_view(line).substr(first + 1);
        const std::size_t second = rest.find(':');
        const std::string_view field = rest.substr(0, second);
        // A line such as INV:IPT, with no second colon, still counts: its code is IPT and its
        // value is empty.
        const std::string code(cut(field, template_code_limit));
        if (code.empty())
            continue;
        // The header lines' pieces are cut to their own widths; a rule's value to 40.
        const std::string_view whole = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
        const std::string_view value = cut(whole, template_read_value_limit);
        const auto value_piece = [&](std::size_t n, std::size_t width) {
            return std::string(cut(value_field(whole, n).value_or(""), width));
        };
        if (code == "IT") {
            file.image_type = value_piece(0, template_type_limit);
        } else if (code == "DT") {
            file.security_type = value_piece(0, template_type_limit);
        } else if (code == "DOC") {
            // These pieces come from the whole text because a DOC value can reach 10 + 1 + 1 + 1 +
            // 40 + 1 + 1 = 55 characters. A missing piece reads as empty, which leaves its option
            // false.
            file.document_prefix = value_piece(0, document_prefix_limit);
            file.allow_duplicates = value_piece(1, 1) == "Y";
            file.document_text = value_piece(2, document_text_limit);
            file.append_pages = value_piece(3, 1) == "A";
        } else if (code == "IPT") {
            file.index_page = true;
        } else if (code == "FOL") {
            file.add_rule(code, ++associations, value);
        } else {
            // The count is also the number of the latest FOL line, so the rule joins the
            // association above it; before the first FOL line it is 0, unbound.
            file.add_rule(code, bindable(code) ? associations : 0, value);
        }
    }
    return file;
}

std::optional<OcrTemplateFile> read_template_file(const std::string& path, std::string_view id)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::nullopt;
    return read_template_file(in, id);
}

int scan_area_rotation(const TemplateRule& rule)
{
    const std::optional<long long> degrees = leading_number(value_field(rule.value, 4).value_or(""));
    if (!degrees)
        return 0;
    // The remainder keeps the sign, so -90 becomes 270, while 450 becomes 90. Reducing before the
    // cast lets a huge number fit an int.
    const long long turned = *degrees % 360;
    return static_cast<int>(turned < 0 ? turned + 360 : turned);
}

int rule_page(const TemplateRule& rule)
{
    if (rule.code != "SA" && rule.code != "CS" && rule.code != "PD")
        return 0;
    const bool literal = !rule.value.empty() && rule.value.front() == '"';
    std::optional<std::string_view> field;
    if (literal) {
        // The last quote closes the literal, because the text may hold quotes itself: "5" pipe":2
        // gives page 2. A lone opening quote puts close at 0 and names no page.
        const std::size_t close = rule.value.rfind('"');
        if (close > 0 && close + 1 < rule.value.size() && rule.value[close + 1] == ':')
            field = std::string_view(rule.value).substr(close + 2);
    } else {
        field = value_field(rule.value, 5);
    }
    const std::optional<long long> page = leading_number(field.value_or(""));
    if (!page || *page < 0 || *page > 32767)
        return 0;
    return static_cast<int>(*page);
}

int template_page_count(const OcrTemplateFile& file, int stored_count)
{
    if (stored_count >= 1)
        return stored_count;
    // Starting at 1 keeps the result at least 1, since rule_page answers 0 for rules without a
    // page.
    int highest = 1;
    for (const TemplateRule& rule : file.rules())
        highest = std::max(highest, rule_page(rule));
    return highest;
}

int template_page_count(std::istream& rules, int stored_count)
{
    if (stored_count >= 1)
        return stored_count;
    int highest = 1;
    std::string line;
    while (next_template_line(rules, line, template_read_line_limit)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        // rule_page looks only at code and value, so folder and sequence stay 0. The value is not
        // cut to a rule's width here, which keeps a page at its end.
        const TemplateRule rule {
            std::string(cut(std::string_view(line).substr(first + 1, second - first - 1), template_code_limit)), 0, 0,
            line.substr(second + 1)};
        highest = std::max(highest, rule_page(rule));
    }
    return highest;
}
