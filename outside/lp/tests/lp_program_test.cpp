// The print program run as a program against a file printer of its catalogue.
#include "platform/sys/spawn.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct LpRun {
    // Stays -1 when the program could not be started, which matches no exit code expected below.
    int code = -1;
    std::string errors;
};

// Points the program's environment at one temporary folder with a catalogue of a single file
// printer, Laser, whose jobs land in out. A test runs lp, then checks its exit code, its messages
// and the jobs left there.
class LpProgram : public testing::Test {
protected:
    LpProgram()
        : omra_("OMRA", dir.str("omra").c_str())
        , config_("XDG_CONFIG_HOME", dir.str("config").c_str())
        , cups_("CUPS_SERVER", dir.str("no-cups.sock").c_str())
        , log_("LOGFILE", dir.str("log.txt").c_str())
    {
        fs::create_directories(dir.path() / "omra" / "etc");
        fs::create_directories(dir.path() / "out");
        write_file(dir.path() / "omra" / "etc" / "printers.ini",
            "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + dir.str("out") + "\n");
    }

    LpRun lp(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), LP_PROGRAM_PATH);
        sys::SpawnPlan plan;
        plan.argv = arguments;
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::null_device();
        plan.error = sys::StreamSource::append_to(dir.str("errors.txt"));
        // The error file is opened for appending, so the one from the run before is removed first;
        // otherwise errors would start with old messages.
        fs::remove(dir.path() / "errors.txt");
        auto started = sys::spawn(plan);
        LpRun run;
        if (started.error == 0)
            run.code = started.process.wait().code;
        run.errors = fs::exists(dir.path() / "errors.txt") ? read_file(dir.path() / "errors.txt") : "";
        return run;
    }

    // Directory order is unspecified, so a caller that compares contents has to sort the result.
    std::vector<std::string> jobs() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
            if (entry.path().extension() == ".raw")
                found.push_back(read_file(entry.path()));
        return found;
    }

    // Declared before the environment members because their initialisers call dir.str, and members
    // are built in declaration order.
    TempDir dir;
    ScopedProcessEnv omra_, config_, cups_, log_;
};

TEST_F(LpProgram, PrintsOneJobAndRefusesWhatItCannotPrint)
{
    const std::string text = dir.str("page.txt");
    write_file(text, "page\f\r");
    EXPECT_EQ(lp({"-s", "-c", "-n0", "-dLaser", text}).code, 0);
    EXPECT_EQ(lp({"-s", "-n", "2", "-d", "Laser", text}).code, 0);
    std::vector<std::string> printed = jobs();
    std::sort(printed.begin(), printed.end());
    // -n0 gives one copy, and -n 2 gives one job with the page twice, not two jobs. The shorter
    // text sorts first because it is a prefix of the longer.
    EXPECT_EQ(printed, (std::vector<std::string> {"page\f\r", "page\f\rpage\f\r"}));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"-dNobody", text}, "lp: unknown printer Nobody"},
        {{"-dLaser", dir.str("missing.txt")}, "lp: cannot read " + dir.str("missing.txt")},
        {{"-dLaser", dir.str("out")}, "lp: cannot read " + dir.str("out")},
        {{"-x", "-dLaser", text}, "lp: unknown option -x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const LpRun run = lp(c.arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.errors.substr(0, c.message.size()), c.message);
    }
    // Still the two jobs from above: none of the refused runs, not even the one given a folder as
    // its file, may leave a .raw file.
    EXPECT_EQ(jobs().size(), 2u);
}

} // namespace
