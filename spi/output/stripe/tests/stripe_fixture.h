// A private world for stripe_print: $OMRA with its bin folder, a queue root, the printer
// catalogue, a temporary folder (KELTMP), the common settings folder that "kelsvr.ini" is read
// from, and a helper that runs the built program.
#pragma once

#include "spi/output/destination/tests/destination_fixture.h"

#include "base/profile_folders.h"
#include "platform/sys/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

struct StripeResult {
    int code = -1;
    std::string out;
    std::string err;
};

class StripeWorld : public DestinationWorld {
public:
    StripeWorld()
        : keltmp_("KELTMP", dir().str("tmp").c_str())
        , settings_("SETTINGS", dir().str("settings").c_str())
        , common_("XDG_CONFIG_DIRS", dir().str("common").c_str())
    {
        std::filesystem::create_directories(dir().path() / "tmp");
        std::filesystem::permissions(dir().path() / "tmp", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir().path() / "settings" / "P");
        std::filesystem::create_directories(dir().path() / "common");
        profile_folders_reset();
    }
    ~StripeWorld() { profile_folders_reset(); }

    // The common copy of the settings file the program loads.
    std::string kelsvr_ini() const { return KelGetINIPathAppend(1, "kelsvr.ini").value_or(""); }

    // A file below the world's folder; its path.
    std::string text(std::string_view name, std::string_view contents)
    {
        const std::string path = dir().str(name);
        file(path, contents);
        return path;
    }
    // A file printer named Laser that writes into the folder "laser"; the folder.
    std::string laser()
    {
        const std::string folder = this->folder("laser");
        system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\n");
        return folder;
    }
    // The names in a folder, sorted.
    static std::vector<std::string> files_in(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The form files stripe_print left in the temporary folder.
    std::vector<std::string> form_files_left() const
    {
        std::vector<std::string> left;
        for (const std::string& name : files_in(dir().str("tmp")))
            if (name.starts_with("barcode"))
                left.push_back(name);
        return left;
    }

    // Runs the program with these arguments; program stands in argv[0].
    StripeResult run(const std::vector<std::string>& arguments, const std::string& program = STRIPE_PRINT_PATH) const
    {
        const std::string out = dir().str("run.out");
        const std::string err = dir().str("run.err");
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        sys::SpawnPlan plan;
        plan.argv = {program};
        plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(out);
        plan.error = sys::StreamSource::append_to(err);
        auto started = sys::spawn(plan);
        StripeResult result;
        if (started.error != 0)
            return result;
        result.code = started.process.wait().code;
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

private:
    ScopedProcessEnv keltmp_;
    ScopedProcessEnv settings_;
    ScopedProcessEnv common_;
};
