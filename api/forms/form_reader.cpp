#include "api/forms/form_reader.h"

#include "api/forms/form_filename.h"
#include "api/forms/kel_form.h"

#include <array>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Applies the statements of a loaded text to the form. The statement language is read by its
// own module; until then a loaded text adds nothing.
ErrorWord apply_form_statements(KelForm&, LoadedFormText&, std::string_view, bool)
{
    return 0;
}

} // namespace

ErrorWord read_form_file(
    KelForm& form, std::string_view group, std::string_view name, bool annotation)
{
    if (name.empty())
        return 0;
    // The form keeps the text and the path even when the file cannot be read, as it keeps
    // every text it was given.
    auto loaded = std::make_shared<LoadedFormText>();
    loaded->path = KelFormFilename(group, name);
    form.loaded_texts.push_back(loaded);
    form.form_file_name = loaded->path;

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(loaded->path.c_str(), "rb"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, loaded->path);
    std::array<char, 8192> chunk;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        loaded->text.append(chunk.data(), got);
        if (got < chunk.size())
            break;
    }
    return apply_form_statements(form, *loaded, name, annotation);
}
