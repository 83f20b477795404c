/*
 * Answers form lookups from a small process-wide ring of slots and sends SvrLocalizeForm only when
 * no slot matches. A slot matches on the form number and the cut version, and its strings are
 * copied out to the caller. A slot is filled only after the request has succeeded, so a failing
 * lookup leaves both the ring and the caller's strings as they were.
 */
#include "spi/output/keloutput/form_cache.h"

#include "spi/output/keloutput/output_library.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"

#include <array>

namespace {

constexpr std::size_t version_width = 14;
constexpr std::size_t text_width = 255;

struct FormSlot {
    bool used = false;
    int number = 0;
    std::string version;
    std::string file;
    std::string path;
};

struct FormCache {
    std::array<FormSlot, 4> slots;
    std::size_t next = 0;
};

FormCache& cache()
{
    static FormCache forms;
    return forms;
}

std::string cut(std::string_view text, std::size_t width)
{
    return std::string(text.substr(0, width));
}

} // namespace

ErrorWord CachedSpiLocalizeForm(
    int form_number, int flag, std::string_view version, std::string& form_file, std::string& form_path)
{
    FormCache& forms = cache();
    const std::string wanted = cut(version, version_width);
    for (const FormSlot& slot : forms.slots)
        if (slot.used && slot.number == form_number && slot.version == wanted) {
            form_file = slot.file;
            form_path = slot.path;
            return 0;
        }
    std::string version_text = wanted;
    std::string file, path;
    if (ErrorWord error = api_send(keloutput_server(), SvrLocalizeForm,
            {static_cast<std::int32_t>(form_number), flag, &version_text, &file, &path}))
        return error;
    // With four slots next runs 0, 1, 2, 3 and back to 0, so the slot filled longest ago is
    // replaced, however recently it was read.
    FormSlot& slot = forms.slots[forms.next];
    slot = {true, form_number, wanted, cut(file, text_width), cut(path, text_width)};
    forms.next = (forms.next + 1) % forms.slots.size();
    form_file = slot.file;
    form_path = slot.path;
    return 0;
}

void form_cache_reset()
{
    cache() = FormCache {};
}
