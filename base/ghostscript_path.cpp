/*
 * Picks the Ghostscript folder from environment settings and the place of the installed gs, in an
 * order the flag decides; the first answer wins.
 */
#include "base/ghostscript_path.h"

#include "base/env_overlay.h"
#include "platform/sys/program_search.h"

namespace {

std::optional<std::string> setting(std::string_view name)
{
    // An empty variable counts as unset, so the next source gets its turn.
    auto value = zun_getenv(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> installed_folder()
{
    const auto program = sys::find_program("gs");
    if (!program)
        return std::nullopt;
    const auto slash = program->rfind('/');
    // For "/gs" the part before the slash would be empty.
    if (slash == 0)
        return std::string("/");
    return program->substr(0, slash);
}

} // namespace

std::optional<std::string> ZUNGetGhostScriptPath(int flag)
{
    if (flag) {
        if (auto folder = setting("ZUN_GS"))
            return folder;
        return installed_folder();
    }
    if (auto folder = setting("GS_DLL"))
        return folder;
    if (auto folder = installed_folder())
        return folder;
    return setting("ZUN_GS");
}
