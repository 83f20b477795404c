// A private printer world for one test: $OMRA/etc/printers.ini, a user's profile folder,
// and a CUPS server that is not there (a socket path that does not exist).
#pragma once

#include "base/ini_file.h"
#include "base/profile_folders.h"
#include "platform/print/spooler.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <string>

class PrintWorld {
public:
    PrintWorld()
        : omra_("OMRA", dir_.str("omra").c_str())
        , config_("XDG_CONFIG_HOME", dir_.str("config").c_str())
        , cups_("CUPS_SERVER", dir_.str("no-cups.sock").c_str())
        , log_("LOGFILE", dir_.str("log.txt").c_str())
    {
        std::filesystem::create_directories(dir_.path() / "omra" / "etc");
        profile_folders_reset();
        win::spooler_reset();
        win::UsePrinterCatalogue();
    }
    ~PrintWorld() { profile_folders_reset(); }

    void system_catalogue(std::string_view text) { write_file(dir_.path() / "omra/etc/printers.ini", text); }
    void user_catalogue(std::string_view text)
    {
        const std::string folder = KelGetUsersAppDataPath();
        std::filesystem::create_directories(folder);
        write_file(folder + "printers.ini", text);
    }
    // A folder for a file printer's output.
    std::string folder(std::string_view name)
    {
        std::filesystem::create_directories(dir_.path() / name);
        return dir_.str(name);
    }
    const TempDir& dir() const { return dir_; }
    // What the layer logged.
    std::string log() const { return std::filesystem::exists(dir_.path() / "log.txt") ? read_file(dir_.path() / "log.txt") : ""; }

private:
    TempDir dir_;
    ScopedProcessEnv omra_;
    ScopedProcessEnv config_;
    ScopedProcessEnv cups_;
    ScopedProcessEnv log_;
};
