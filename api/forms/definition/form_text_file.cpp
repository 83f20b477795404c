/*
 * Registers a text record with the form before touching the disk, then fills it in one read, so
 * the caller's pointer and the form's file name are set even when opening or sizing fails.
 */
#include "api/forms/definition/form_text_file.h"

#include "api/forms/model/kel_form.h"
#include "base/files.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

struct TextFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

ErrorWord load_form_text(KelForm& form, std::string path, LoadedFormText*& loaded)
{
    auto text = std::make_shared<LoadedFormText>();
    text->path = std::move(path);
    form.loaded_texts.push_back(text);
    form.form_file_name = text->path;
    loaded = text.get();

    const std::int64_t size = getfilesize(text->path);
    std::unique_ptr<std::FILE, TextFileCloser> file(std::fopen(text->path.c_str(), "rb"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, text->path);
    try {
        text->text.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        return kel_fail(ERR_NO_MEMORY, text->path);
    }
    // The buffer is cut to the bytes really read, which may be fewer than the reported size.
    text->text.resize(std::fread(text->text.data(), 1, text->text.size(), file.get()));
    return 0;
}
