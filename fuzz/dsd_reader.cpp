// The data-stream definition reader over any bytes: whatever it builds, every word-index
// entry names a display field that is there, and a word search walks them all.
#include "api/forms/definition/dsd_reader.h"

#include "api/forms/model/dsd_entities.h"
#include "api/forms/model/kel_form.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

const std::filesystem::path& scratch_file()
{
    static const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("kelora_fuzz_dsd_" + std::to_string(std::random_device {}()) + ".dsd");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    KelForm* opened = nullptr;
    if (KelFormOpen(&opened) != 0)
        __builtin_trap();
    KelFormPtr form(opened);
    KelFormReadDSD(form.get(), scratch_file().string());
    std::error_code ignored;
    std::filesystem::remove(scratch_file(), ignored);

    for (FormType& type : form->form_types) {
        int found = 0;
        DisplayField* field = nullptr;
        for (ErrorWord e = KelDisplayFieldWordGetFirst(form.get(), &type, "", field); e == 0;
             e = KelDisplayFieldWordGetNext(field))
            ++found;
        if (found != type.word_index.size())
            __builtin_trap();
    }
    return 0;
}
