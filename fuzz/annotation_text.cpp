// The text escape of annotation overlays over any text: a text the escape spells reads back
// through the form reader as exactly one text(...) command whose expression evaluates to the
// text as the renderer takes it (a final line feed dropped, other line feeds as "\15");
// a text it refuses is refused whole.
#include "api/forms/expression/expression.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/kel_form.h"
#include "base/log.h"
#include "spi/output/keloutput/annotation_overlay.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

const std::filesystem::path& overlay_file()
{
    static const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("kelora_fuzz_overlay_" + std::to_string(std::random_device {}()) + ".txt");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> expression = annotation_text_expression(text);
    if (!expression) {
        // Refused: a NUL byte, or more than a form text holds.
        if (text.find('\0') == std::string::npos && annotation_text_as_read(text).size() <= expression_text_limit)
            __builtin_trap();
        return 0;
    }
    const std::string line = "text(" + *expression + ")\n";
    std::FILE* file = std::fopen(overlay_file().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);

    KelForm* opened = nullptr;
    if (KelFormOpen(&opened) != 0)
        __builtin_trap();
    KelFormPtr form(opened);
    if (KelFormReadAnnotation(form.get(), overlay_file().string()) != 0)
        __builtin_trap();
    std::error_code ignored;
    std::filesystem::remove(overlay_file(), ignored);
    if (form->form_types.empty() || form->form_types.at(0)->plies.empty())
        __builtin_trap();
    const auto& commands = form->form_types.at(0)->plies.at(0)->page_end_commands;
    if (commands.size() != 1 || commands.front().arguments[0] != "text" || commands.front().argument_count != 2)
        __builtin_trap();
    const std::string argument(commands.front().arguments[1]);
    KelParseInit(argument, form.get());
    const std::string value = KelParseStr();
    if (KelParseError() != 0 || value != annotation_text_as_read(text))
        __builtin_trap();
    return 0;
}
