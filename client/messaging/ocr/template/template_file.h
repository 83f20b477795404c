// The rules file of an OCR template: the pages' image and security types, the options for
// the documents it makes, whether it uses an indexing page, and its rules (zones, literal
// texts, folder associations). Every line reads "<template>:<code>:<value>". The template
// editor writes the file with the writer here; the recognition and scanning readers take
// its lines with the splitter of template_line.h.
//
//   OcrTemplateFile file;
//   file.id = "INV";
//   file.add_rule("DI", 0, *zone_value(1.0, 2.0, 1.5, 0.25, "NUM"));
//   std::optional<std::string> text = template_file_text(file);
#pragma once

#include "api/core/services/errors.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Widths of the file's pieces, kept on reading and writing.
inline constexpr std::size_t template_id_limit = 10;
inline constexpr std::size_t template_code_limit = 3;
inline constexpr std::size_t template_value_limit = 43; // a rule's value as the model holds it
inline constexpr std::size_t template_read_value_limit = 40; // as the editor's reader takes it
inline constexpr std::size_t template_read_line_limit = 255;
inline constexpr std::size_t template_type_limit = 40; // image and security type
inline constexpr std::size_t document_prefix_limit = 10;
inline constexpr std::size_t document_text_limit = 40;
inline constexpr std::size_t literal_text_limit = 35;
inline constexpr std::size_t zone_type_limit = 14; // a zone type code or lexicon name
inline constexpr std::size_t folder_prefix_limit = 10;
inline constexpr std::size_t folder_cabinet_limit = 14;
inline constexpr std::size_t folder_round_limit = 4;

// One rule: its usage code, the folder association it is bound to (0: none; for a FOL rule
// its own association number), the order it was made in, and its value.
struct TemplateRule {
    std::string code;
    int folder = 0;
    int sequence = 0;
    std::string value;
    bool operator==(const TemplateRule&) const = default;
};

struct OcrTemplateFile {
    std::string id;
    std::string image_type;
    std::string security_type;
    std::string document_prefix;
    bool allow_duplicates = false; // "Y" / "N"
    std::string document_text; // only used when duplicates are allowed
    bool append_pages = false; // "A" / empty
    bool index_page = false; // the IPT line

    // Sorted by code in byte order, then folder, then sequence.
    const std::vector<TemplateRule>& rules() const { return rules_; }
    // Adds a rule after the rules made so far (the next sequence number) at its sorted place.
    void add_rule(std::string_view code, int folder, std::string_view value);

    bool operator==(const OcrTemplateFile&) const = default;

private:
    std::vector<TemplateRule> rules_;
};

// The values of rule lines. Each cuts its texts to their widths and refuses (nullopt) a
// text holding ':', CR, LF or NUL, which would add fields or lines.
// SA: top:left:width:height:rotation:page.
std::optional<std::string> scan_area_value(
    double top, double left, double width, double height, int rotation, int page);
// CS and PD zones: top:left:width:height:zone type:page.
std::optional<std::string> paged_zone_value(
    double top, double left, double width, double height, std::string_view zone_type, int page);
// The other zones: top:left:width:height:zone type.
std::optional<std::string> zone_value(
    double top, double left, double width, double height, std::string_view zone_type);
// CS and PD literals: "text":page; the others "text".
std::optional<std::string> paged_literal_value(std::string_view text, int page);
std::optional<std::string> literal_value(std::string_view text);
// FOL: folder prefix:cabinet:round.
std::optional<std::string> folder_value(
    std::string_view prefix, std::string_view cabinet, std::string_view round);

// The file's text, lines ended by a line feed: IT, DT, DOC, IPT when used, then every rule
// bound to no folder in sorted order, each FOL line followed by the rules bound to its
// association. nullopt when a text piece holds ':', CR, LF or NUL, or a rule is bound to an
// association that has no FOL rule (it could not be written where it belongs); *refused
// then names the piece.
std::optional<std::string> template_file_text(const OcrTemplateFile& file, std::string* refused = nullptr);
// Writes the text to the path: 0; error 1 naming a refused piece, 3 when the file cannot be
// written.
ErrorWord write_template_file(const OcrTemplateFile& file, const std::string& path);

// The template editor's reader: the lines of the template id (compared without regard to
// case), each of up to 255 characters (the rest of a longer one dropped), code = the first
// three characters of the second field, a rule's value cut to 40 (the IT, DT and DOC pieces
// to their own widths: a DOC line with a whole text is longer). FD, FDS and FI rules are
// bound to the number of FOL lines read so far. Lines without a second field are skipped.
OcrTemplateFile read_template_file(std::istream& in, std::string_view id);
// From a file; nullopt when it cannot be opened.
std::optional<OcrTemplateFile> read_template_file(const std::string& path, std::string_view id);

// The rotation of an SA rule's page (its value's fifth field) in 0..359; 0 when the field
// does not read as a number.
int scan_area_rotation(const TemplateRule& rule);
// The sample page an SA, CS or PD rule names (zones: the value's sixth field; literals: the
// field after the text); 0 for other rules and pages that do not read as a number.
int rule_page(const TemplateRule& rule);
// The page count of a template: the stored count, or when that is below 1 the highest page
// that its SA, CS and PD rules name; at least 1.
int template_page_count(const OcrTemplateFile& file, int stored_count);
// The same over the lines of a rules file, whatever template they name.
int template_page_count(std::istream& rules, int stored_count);
