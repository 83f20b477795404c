// A custom menu plug-in for the tests: each export writes a line with its name and its
// arguments to the file named by KELORA_MENU_PLUGIN_RECORD, and loading writes "loaded".
// ReadDocument reads the document list's current row through the client library.
#include "api/core/wire/list_objects.h"
#include "client/app/trelm/custom_menu_plugin.h"
#include "client/lib/taswcf/paged_list.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void record(const std::string& line)
{
    const char* path = std::getenv("KELORA_MENU_PLUGIN_RECORD");
    if (!path)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string arguments(win::HWND main, PagedList* folders, PagedList* documents, PagedList* pages, const char* settings)
{
    return std::to_string(win::handle_value(main)) + " " + std::to_string(folders ? folders->handle : -1) + " "
        + std::to_string(documents ? documents->handle : -1) + " " + std::to_string(pages ? pages->handle : -1) + " "
        + (settings ? settings : "(none)");
}

__attribute__((constructor)) void plugin_loaded()
{
    record("loaded");
}

} // namespace

extern "C" int First(win::HWND main, PagedList* folders, PagedList* documents, PagedList* pages, const char* settings)
{
    record("First " + arguments(main, folders, documents, pages, settings));
    return 0;
}

extern "C" int Second(win::HWND main, PagedList* folders, PagedList* documents, PagedList* pages, const char* settings)
{
    record("Second " + arguments(main, folders, documents, pages, settings));
    return 0;
}

extern "C" int ReadDocument(win::HWND, PagedList*, PagedList* documents, PagedList*, const char*)
{
    IDocument document;
    const int read = TasListGetItem(documents, -1, std::as_writable_bytes(std::span(&document, 1)));
    record("ReadDocument " + std::to_string(read) + " " + std::string(document.docid.view()) + "."
        + std::to_string(document.docseq));
    return 0;
}
