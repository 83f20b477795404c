// The reader of search result list files over arbitrary bytes, without a server: pieces of
// long lines, sections, keys and page numbers. Every key comes out with an id of at most 14
// characters.
#include "client/app/trelm/search_result_list.h"

#include <cstdint>
#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> file(
        fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
    if (!file)
        return 0;
    SearchResultListReader reader(file.get());
    while (const std::optional<SearchResultKey> key = reader.next()) {
        std::size_t id_length = 0;
        if (const auto* folder = std::get_if<fol_t>(&*key))
            id_length = folder->fol_folid.view().size();
        else if (const auto* document = std::get_if<doc_t>(&*key))
            id_length = document->doc_docid.view().size();
        else
            id_length = std::get<image_t>(*key).image_docid.view().size();
        if (id_length > 14)
            __builtin_trap();
    }
    return 0;
}
