/*
 * Keeps one process-wide list of font file paths, created on the first open and kept by later
 * opens; closing hands each path to the raster fonts before freeing the list.
 */
#include "spi/output/fonts/font_list.h"

#include "base/imap.h"
#include "spi/output/fonts/raster_fonts.h"

namespace {

const IMap font_file_template = {.key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = string_word_dup,
    .payload_free = string_word_free};

IMap*& font_files()
{
    static IMap* list = nullptr;
    return list;
}

} // namespace

int open_font_list(std::string_view)
{
    if (!font_files())
        font_files() = IMapDup(&font_file_template);
    return 0;
}

void close_font_list()
{
    IMap*& list = font_files();
    if (!list)
        return;
    IMapIterator walk;
    IMapFirst(&walk, list);
    // The paths are read from the list's own keys, so this must precede IMapFree.
    for (; walk.node; IMapNext(&walk))
        raster_fonts_release(static_cast<const char*>(walk.key));
    IMapFree(list);
    list = nullptr;
}

IMap* font_file_list()
{
    return font_files();
}
