// The display template's rules file as the server hands it back: lines of "name:code:text".
// Whatever the file holds, only lines of the template asked for come back, every field
// within its limit, no text holding a line break, and the rules in code and sequence order.
#include "client/viewer/template/display_template.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const TemplateRulesFile read = read_template_rules(in, "~HOST");
    if (read.image_type
        && (read.image_type->size() > rules_image_type_limit
            || read.image_type->find('\n') != std::string::npos))
        __builtin_trap();
    if (read.rules.size() > text.size() / 7 + 1)
        __builtin_trap();
    for (std::size_t i = 0; i < read.rules.size(); ++i) {
        const ZoneRule& rule = read.rules[i];
        if (rule.code.size() > rules_code_limit || rule.text.size() > rules_text_limit
            || rule.code == "IT" || rule.text.find('\n') != std::string::npos
            || rule.code.find(':') != std::string::npos)
            __builtin_trap();
        if (i > 0) {
            const ZoneRule& before = read.rules[i - 1];
            if (before.code > rule.code || (before.code == rule.code && before.sequence >= rule.sequence))
                __builtin_trap();
        }
    }
    return 0;
}
