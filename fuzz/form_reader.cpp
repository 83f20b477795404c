// The form definition reader over any bytes, as a plain file and as the same text scrambled
// behind a form line: both must build the same records and fail with the same error.
#include "api/forms/model/kel_form.h"
#include "api/forms/tests/form_tree.h"
#include "api/forms/definition/verify.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

const std::filesystem::path& scratch_file()
{
    static const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("kelora_fuzz_form_" + std::to_string(std::random_device {}()) + ".frm");
    return path;
}

void write(const std::string& text)
{
    std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
    if (!file)
        return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

struct ReadResult {
    int error;
    std::string tree;
};

ReadResult read_as_form(const std::string& text)
{
    write(text);
    KelForm* opened = nullptr;
    if (KelFormOpen(&opened) != 0)
        __builtin_trap();
    KelFormPtr form(opened);
    const int error = KelErrNo(KelFormRead(form.get(), "", scratch_file().string()));
    // An overlay read into the same form must hold up as well.
    KelFormReadAnnotation(form.get(), scratch_file().string());
    return {error, form_tree::dump(*form)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string plain(reinterpret_cast<const char*>(data), size);
    std::string scrambled = plain;
    KelFormEncrypt(scrambled);
    const ReadResult first = read_as_form(plain);
    const ReadResult second = read_as_form("form(\"4.81\")\n" + scrambled);
    std::error_code ignored;
    std::filesystem::remove(scratch_file(), ignored);
    if (first.error != second.error || first.tree != second.tree)
        __builtin_trap();
    return 0;
}
