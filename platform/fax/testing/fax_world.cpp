/*
 * Builds a fax folder in a temporary directory and points FAX, XDG_RUNTIME_DIR and LOGFILE at it.
 * Programs a test starts inherit these, so they work on this folder. The destructor ends the
 * dispatcher before the members, and with them the environment and the directory, go away.
 */
#include "platform/fax/testing/fax_world.h"

#include "base/env_overlay.h"
#include "platform/win/win.h"

#include <filesystem>
#include <sys/stat.h>

// folder_ is made from dir_, so dir_ must stay declared before it.
FaxWorld::FaxWorld(const std::map<std::string, std::string>& programs)
    : folder_(dir_.str("fax"))
{
    std::filesystem::create_directories(folder_.path("bin"));
    std::filesystem::create_directories(folder_.path("queue"));
    std::filesystem::create_directories(folder_.path("outbound"));
    std::filesystem::create_directories(folder_.path("line/incoming"));
    std::filesystem::create_directories(folder_.path("log"));
    std::filesystem::create_directories(folder_.locks_folder());
    std::filesystem::create_directories(dir_.path() / "windows");
    ::chmod(dir_.str("windows").c_str(), 0700);
    for (const auto& [name, path] : programs)
        std::filesystem::create_symlink(path, bin(name));
    fax_ = std::make_unique<ScopedProcessEnv>("FAX", folder_.root().c_str());
    windows_ = std::make_unique<ScopedProcessEnv>("XDG_RUNTIME_DIR", dir_.str("windows").c_str());
    log_ = std::make_unique<ScopedProcessEnv>("LOGFILE", log_file().c_str());
}

FaxWorld::~FaxWorld()
{
    stop_dispatcher();
    win::reset();
}

void FaxWorld::settings(std::string_view text) const
{
    write_file(folder_.settings_file(), text);
}

std::string FaxWorld::log() const
{
    std::error_code ignored;
    if (!std::filesystem::exists(log_file(), ignored))
        return {};
    return read_file(log_file());
}

void FaxWorld::stop_dispatcher() const
{
    // The folder's root is the window title searched for, which tells this dispatcher from another
    // folder's.
    const win::HWND window
        = win::FindWindowEx(win::HWND_MESSAGE, nullptr, "FaxDispatch", folder_.root().c_str());
    if (window)
        win::PostMessage(window, win::WM_CLOSE);
    // The dispatcher holds its folder's "faxdispatch" for as long as it runs.
    sys::NamedMutex dispatching = folder_.mutex("faxdispatch");
    // PostMessage does not wait, so taking the mutex is what waits for the dispatcher's end.
    dispatching.lock();
}
