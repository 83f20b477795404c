/*
 * Fetches a scan template from the server and looks up lines in the rules file that comes with it.
 * IuTemplateInit opens that file and keeps it in a single static state; IuTemplateGetRule searches
 * it for a key, continuing from call to call; IuTemplateDone closes and deletes it. A new init
 * first discards the previous file, so one template's rules are available at a time.
 */
#include "client/lib/tasutil/template_rules.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* source = "tmplutil";
// Lines are read in pieces of at most this many characters; a longer line goes on as the
// next piece.
constexpr std::size_t line_limit = 127;
// The rule keys are compared on at most this many characters.
constexpr std::size_t key_limit = 15;

// path is set only once the file is open, and marks a file that close_rules must delete. key
// outlasts a lookup so that the next one can continue with it.
struct TemplateRules {
    std::string path;
    std::ifstream file;
    std::string key;
};

TemplateRules& template_rules_state()
{
    static TemplateRules s;
    return s;
}

void close_rules()
{
    TemplateRules& s = template_rules_state();
    if (s.file.is_open())
        s.file.close();
    if (!s.path.empty()) {
        std::error_code ignored;
        fs::remove(s.path, ignored);
    }
    s = TemplateRules {};
}

// The next piece of at most line_limit characters, up to and without its line feed (and a
// carriage return before it); false at the end of the file.
bool next_line(std::ifstream& in, std::string& line)
{
    line.clear();
    char c = 0;
    bool read = false;
    // A 130-character line comes back as 127 and then 3 characters. One of exactly 127 is followed
    // by an empty piece, because its line feed is still unread.
    while (line.size() < line_limit && in.get(c)) {
        read = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return read;
}

std::vector<std::string_view> split_fields(std::string_view line)
{
    // The fields are views into the line, valid until it is read into again. Empty fields are
    // kept: "a::b" gives three, and an empty line gives one.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos)
            return fields;
        at = colon + 1;
    }
}

std::string_view key_part(std::string_view key)
{
    return key.substr(0, std::min(key.size(), key_limit));
}

} // namespace

ErrorWord IuTemplateInit(ITemplate& scan_template)
{
    close_rules();
    std::string name = scan_template.text1.str();
    std::string description;
    std::string rules;
    std::string training;
    std::int16_t number = 0;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrGetTemplate,
            {scan_template.ch1, &name, &description, std::int16_t(-1), &number, &rules, &training}))
        return error;
    scan_template.text2 = description;
    scan_template.short1 = number;
    scan_template.text3 = training;
    TemplateRules& s = template_rules_state();
    s.file.open(rules, std::ios::binary);
    // The path is not in the state yet, so close_rules would not find this file; it has to be
    // removed here.
    if (!s.file.is_open()) {
        std::error_code ignored;
        fs::remove(rules, ignored);
        return KelErr(source, 43, rules, ERR_FILE_OPEN);
    }
    s.path = rules;
    return 0;
}

ErrorWord IuTemplateGetRule(const char* key, std::vector<std::optional<std::string>>* fields,
    int count)
{
    TemplateRules& s = template_rules_state();
    // Cleared before the checks, so a failed lookup leaves no values of an earlier rule behind. A
    // negative count is taken as 0.
    if (fields)
        fields->assign(static_cast<std::size_t>(std::max(count, 0)), std::nullopt);
    if (!s.file.is_open())
        return KelErr(source, 72, {}, ERR_MISSING_ARGUMENT);
    // A key starts a new search from the top; a null or empty one looks for the next line with the
    // previous key. clear() must come before seekg, which fails while the stream still carries the
    // failure from reaching the end.
    if (key && *key) {
        s.key = key;
        s.file.clear();
        s.file.seekg(0);
    }
    std::string line;
    while (next_line(s.file, line)) {
        const std::vector<std::string_view> split = split_fields(line);
        // The second field is the key and the values start at the third. With count 3, "a:KEY:x:y"
        // gives x, y and an empty entry.
        if (split.size() < 2 || key_part(split[1]) != key_part(s.key))
            continue;
        if (fields)
            for (std::size_t i = 0; i < fields->size() && i + 2 < split.size(); ++i)
                (*fields)[i] = std::string(split[i + 2]);
        return 0;
    }
    // No further match: the stream is now at its end, so another call without a key ends here
    // again.
    return KelErr(source, 96, {}, ERR_END);
}

void IuTemplateDone()
{
    close_rules();
}
