/*
 * Opens, reads and closes a connection to the fax folder of this machine. A handle is a
 * heap-allocated FaxServer that holds the folder found at connect time; the caller owns it until
 * FaxClose. Failures return 0 with errno set.
 */
#include "platform/fax/service.h"

#include "platform/fax/fax_settings.h"
#include "platform/sys/system_info.h"

#include <cerrno>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace fax {

struct FaxServer {
    FaxFolder folder;
};

namespace {

bool this_machine(const char* name)
{
    if (!name || !*name || strcasecmp(name, "localhost") == 0)
        return true;
    // A computer name that cannot be had matches nothing, so then just null, empty and "localhost"
    // pass.
    const auto computer = sys::computer_name();
    return computer && strcasecmp(name, computer->c_str()) == 0;
}

} // namespace

BOOL FaxConnectFaxServer(const char* machine_name, FaxServerHandle* handle)
{
    if (!handle) {
        errno = EINVAL;
        return 0;
    }
    *handle = nullptr;
    if (!this_machine(machine_name)) {
        errno = EHOSTUNREACH;
        return 0;
    }
    auto folder = FaxFolder::from_environment();
    struct stat info {};
    // The folder must exist as a directory now; a plain file of that name counts as missing.
    if (!folder || ::stat(folder->root().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        errno = ENOENT;
        return 0;
    }
    *handle = std::make_unique<FaxServer>(FaxServer {std::move(*folder)}).release();
    return 1;
}

BOOL FaxGetConfiguration(FaxServerHandle handle, FaxConfiguration* configuration)
{
    if (!handle || !configuration) {
        errno = EINVAL;
        return 0;
    }
    // Settings are read anew on this call, so a changed fax.ini shows without reconnecting.
    const FaxSettings settings = read_fax_settings(handle->folder);
    configuration->Retries = static_cast<std::uint32_t>(settings.retries);
    configuration->RetryDelay = static_cast<std::uint32_t>(settings.retry_delay);
    configuration->DirtyDays = static_cast<std::uint32_t>(settings.dirty_days);
    configuration->StartCheapTime = {static_cast<std::uint16_t>(settings.discount_start.hour),
        static_cast<std::uint16_t>(settings.discount_start.minute)};
    configuration->StopCheapTime = {static_cast<std::uint16_t>(settings.discount_stop.hour),
        static_cast<std::uint16_t>(settings.discount_stop.minute)};
    return 1;
}

BOOL FaxClose(FaxServerHandle handle)
{
    if (!handle) {
        errno = EINVAL;
        return 0;
    }
    // Takes back the ownership that connecting released, and deletes the server on return.
    std::unique_ptr<FaxServer> closing(handle);
    return 1;
}

} // namespace fax
