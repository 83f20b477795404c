/*
 * Looks through the Windows folder for the module file, comparing names without case, then loads
 * it and looks up its entry point. A failed step gives nullopt or null, and load() returns an
 * object only with both library and entry in hand.
 */
#include "platform/twain/source_manager.h"

#include "platform/sys/windows_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace twain {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, and a plain char can
               // hold them.
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string> source_manager_path()
{
    const std::string folder = sys::windows_folder();
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!same_ignoring_case(entry.path().filename().string(), source_manager_file))
            continue;
        std::error_code kind_error;
        if (entry.is_regular_file(kind_error))
            return entry.path().string();
    }
    return std::nullopt;
}

std::unique_ptr<SourceManagerModule> SourceManagerModule::load()
{
    const auto path = source_manager_path();
    if (!path)
        return nullptr;
    sys::SharedLibrary library(*path);
    if (!library.loaded())
        return nullptr;
    auto entry = library.function<DSMENTRYPROC>("DSM_Entry");
    if (!entry)
        return nullptr;
    return std::make_unique<SourceManagerModule>(std::move(library), entry);
}

} // namespace twain
