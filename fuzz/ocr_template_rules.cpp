// An OCR template's rules file as the editor reads it, and its lines cut by the rules-line
// splitter. Whatever the reader takes in, the writer can write, and reading what it wrote
// gives the same table; every field stays within its width.
#include "client/messaging/ocr/template/template_file.h"
#include "client/messaging/ocr/template/template_line.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

auto table_of(const OcrTemplateFile& file)
{
    std::vector<std::tuple<std::string, int, std::string>> rules;
    for (const TemplateRule& rule : file.rules())
        rules.emplace_back(rule.code, rule.folder, rule.value);
    return std::make_tuple(file.image_type, file.security_type, file.document_prefix, file.allow_duplicates,
        file.document_text, file.append_pages, file.index_page, rules);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const OcrTemplateFile read = read_template_file(in, "T1");
    for (const TemplateRule& rule : read.rules())
        if (rule.code.empty() || rule.code.size() > template_code_limit || rule.value.size() > template_read_value_limit)
            __builtin_trap();
    const std::optional<std::string> written = template_file_text(read);
    if (!written)
        __builtin_trap();
    std::istringstream again(*written);
    if (table_of(read_template_file(again, "T1")) != table_of(read))
        __builtin_trap();

    std::istringstream lines(text);
    std::string line;
    while (next_template_line(lines, line, 511)) {
        if (line.size() > 511)
            __builtin_trap();
        for (bool collapse : {false, true}) {
            const std::vector<std::string> fields
                = split_template_line(line, zone_line_field_limit, zone_line_width_limit, collapse);
            if (fields.size() > zone_line_field_limit)
                __builtin_trap();
            for (const std::string& field : fields)
                if (field.size() > zone_line_width_limit || field.find_first_of(":\r\n") != std::string::npos
                    || (collapse && field.empty()))
                    __builtin_trap();
        }
    }
    return 0;
}
