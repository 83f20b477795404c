// A private world for destination tests: $OMRA with its bin folder, a queue root
// (KELQUEUE_PATH), the printer catalogue of platform/print, a log file, and a fixed clock.
#pragma once

#include "api/core/services/dates.h"
#include "platform/print/raw_printing.h"
#include "platform/print/tests/print_fixture.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"

#include <filesystem>
#include <memory>

// 5 March 2026, 14:02:11.
inline constexpr KelDate fixture_day = 2026064;
// Seconds since midnight: 50400 + 120 + 11 = 50531.
inline constexpr KelTime fixture_time = 14 * 3600 + 2 * 60 + 11;

// The environment variables are set in the member initialisers, before the constructor body resets
// the modules, and their guards are destroyed only after the destructor body has run.
class DestinationWorld : public PrintWorld {
public:
    DestinationWorld()
        : queue_env_("KELQUEUE_PATH", dir().str("queue").c_str())
        , debug_("DEBUG", nullptr)
        , settings_("SETTINGS", nullptr)
    {
        std::filesystem::create_directories(dir().path() / "queue" / "bin");
        std::filesystem::create_directories(dir().path() / "omra" / "bin");
        // With the clock fixed, tests can expect exact job names such as 05140211.
        dates_fix_clock(fixture_day, fixture_time);
        lp_reset();
        win::raw_printing_reset();
        output_mode_reset();
        printer_cfg_module_reset();
    }
    ~DestinationWorld()
    {
        // The output state is shared by the whole process, so it is reset here too and the next
        // test does not inherit it.
        lp_reset();
        win::raw_printing_reset();
        dates_reset();
    }
    std::string root() const { return dir().str("queue"); }
    std::string omra() const { return dir().str("omra"); }
    // Creates missing parent folders first, so a test can name a path in a folder that does not
    // exist yet.
    void file(const std::string& path, std::string_view text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, text);
    }

private:
    ScopedProcessEnv queue_env_;
    ScopedProcessEnv debug_;
    ScopedProcessEnv settings_;
};
