// A fax folder of a test's own: FAX, a bin/ folder with links to the programs whose paths
// the test's build gives it, fax.ini, a log file and a private windows folder
// (XDG_RUNTIME_DIR), all set in this process's environment for the programs it starts, so
// that tests running at the same time never meet each other's dispatcher. When the world
// goes, a dispatcher still running on its folder is closed and waited for.
//
//   FaxWorld world({{"faxdispatch", FAXDISPATCH_PATH}});
//   world.settings("[Station]\nTsid=+49 30 901820\n");
//   zun_winexec(world.bin("faxdispatch") + " -sheaf " + sheaf, 0, 4, nullptr, nullptr, nullptr);
#pragma once

#include "platform/fax/fax_folder.h"

#include "testing/temp_dir.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class FaxWorld {
public:
    explicit FaxWorld(const std::map<std::string, std::string>& programs = {});
    ~FaxWorld();
    FaxWorld(const FaxWorld&) = delete;
    FaxWorld& operator=(const FaxWorld&) = delete;

    const fax::FaxFolder& folder() const { return folder_; }
    const std::string& root() const { return folder_.root(); }
    // The world's own folder, beside the fax folder (for the test's other files).
    const TempDir& dir() const { return dir_; }
    std::string bin(std::string_view program) const { return folder_.path("bin/" + std::string(program)); }
    // Writes fax.ini.
    void settings(std::string_view text) const;
    // The log the programs write to (LOGFILE).
    std::string log_file() const { return dir_.str("fax.log"); }
    std::string log() const;

    // Closes the folder's running dispatcher, if any, and returns once it has ended.
    void stop_dispatcher() const;

private:
    TempDir dir_;
    fax::FaxFolder folder_;
    std::unique_ptr<ScopedProcessEnv> fax_;
    std::unique_ptr<ScopedProcessEnv> windows_;
    std::unique_ptr<ScopedProcessEnv> log_;
};
