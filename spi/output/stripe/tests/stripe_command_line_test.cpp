// stripe_print as a process: operands, settings, destinations and exit codes.
#include "spi/output/stripe/tests/stripe_fixture.h"

#include "platform/print/job_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

// One text for two causes: settings that cannot be loaded, and settings that load but leave OMRA
// unset. It goes to the log, not to stderr.
const char* const settings_message = "Error reading KELSVR.INI.\nOMRA not defined under [Environment].\n";

TEST(StripePrint, OperandsAreCheckedBeforeAnythingElse)
{
    StripeWorld world;
    const std::string laser = world.laser();
    struct Case {
        std::vector<std::string> arguments;
        std::string program;
        std::string err;
    };
    // None, one and three operands all miss the required two. The last two cases have the right
    // count but no lower-case "csv" in the path. The files need not exist, because the name is
    // tested before anything is opened.
    const Case cases[] = {
        {{}, STRIPE_PRINT_PATH, std::string("Usage: ") + STRIPE_PRINT_PATH + " csv_file printer\n"},
        {{"a.csv"}, STRIPE_PRINT_PATH, std::string("Usage: ") + STRIPE_PRINT_PATH + " csv_file printer\n"},
        {{"a.csv", "Laser", "extra"}, STRIPE_PRINT_PATH,
            std::string("Usage: ") + STRIPE_PRINT_PATH + " csv_file printer\n"},
        {{"report.txt", "Laser"}, STRIPE_PRINT_PATH, "datafile [report.txt] not csv file\n"},
        {{"/data/REPORT.CSV", "Laser"}, STRIPE_PRINT_PATH, "datafile [/data/REPORT.CSV] not csv file\n"},
    };
    for (const Case& c : cases) {
        const StripeResult result = world.run(c.arguments, c.program);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The printer is there, so an empty folder shows that no job was started.
    EXPECT_THAT(StripeWorld::files_in(laser), IsEmpty());
}

TEST(StripePrint, SettingsFailureEndsTheRunEvenWithOmraSet)
{
    StripeWorld world;
    const std::string laser = world.laser();
    const std::string records = world.text("records.csv", "alpha\n");
    // A key too long for an environment entry: the settings cannot be loaded.
    const std::string ini = world.kelsvr_ini();
    world.file(ini, "[Environment]\n" + std::string(300, 'K') + "=1\n");
    StripeResult result = world.run({records, "Laser"});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(world.log(), HasSubstr(settings_message));

    // This file loads, but it does not define OMRA, so with the variable taken away below only the
    // second cause is left.
    world.file(ini, "[Environment]\nKELQUEUE_TEST=1\n");
    {
        // The overlay ends with this block, so OMRA is missing for this one run alone.
        ScopedProcessEnv no_omra("OMRA", nullptr);
        result = world.run({records, "Laser"});
    }
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(StripeWorld::files_in(laser), IsEmpty());
    // The form file is made after the printer is opened, so a run that ends at the settings cannot
    // leave one.
    EXPECT_THAT(world.form_files_left(), IsEmpty());
}

TEST(StripePrint, PrinterThatCannotBeOpened)
{
    StripeWorld world;
    world.laser();
    const std::string records = world.text("records.csv", "alpha\n");
    // The printer name is the only thing wrong here: the CSV file exists and the settings load.
    const StripeResult result = world.run({records, "Nobody"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "stripe_print(): Unable to setup printer.");
    EXPECT_THAT(world.form_files_left(), IsEmpty());
}

TEST(StripePrint, FilePrinterGetsOnePclJobNamedByTheCsvFile)
{
    StripeWorld world;
    const std::string laser = world.laser();
    // The name test is a plain substring test on the whole path.
    const std::string records = world.text("csvdata/records.txt", "alpha,beta\n\"gamma, delta\",x\n");
    const StripeResult result = world.run({records, "Laser"});
    ASSERT_EQ(result.code, 0) << result.err << world.log();
    ASSERT_THAT(StripeWorld::files_in(laser), ElementsAre("job00001.raw", "jobs.log"));
    const std::string job = read_file(laser + "/job00001.raw");
    // Escape E is the PCL printer reset, so the job starts from the printer's defaults.
    EXPECT_THAT(job, StartsWith("\033E"));
    EXPECT_THAT(job, HasSubstr("ALPHA"));
    EXPECT_THAT(job, HasSubstr("GAMMA, DELTA"));
    EXPECT_THAT(read_file(print::job_log_path(laser)), HasSubstr("document [" + records + "] type [RAW]"));
    EXPECT_THAT(world.form_files_left(), IsEmpty()) << "the form file is deleted";
}

#ifdef COLD_LOADER_PROGRAM
TEST(StripePrint, ColdLoaderQueueHandsTheJobToItsLoader)
{
    StripeWorld world;
    // The loader writes what it was given to this file, which is read back after the run.
    ScopedProcessEnv record("COLD_LOADER_RECORD", world.dir().str("record.txt").c_str());
    // The loader must be in place below OMRA before the run, since the queue starts it from there.
    std::filesystem::copy_file(COLD_LOADER_PROGRAM, world.omra() + "/bin/coldvault");
    const std::string records = world.text("records.csv", "alpha,beta\n");
    const StripeResult result = world.run({records, "cold"});
    ASSERT_EQ(result.code, 0) << result.err << world.log();
    const std::string seen = read_file(world.dir().str("record.txt"));
    EXPECT_THAT(seen, HasSubstr("program " + world.omra() + "/bin/coldvault\n"));
    // The job file began with the printer reset, and is gone once the loader ran.
    EXPECT_THAT(seen, HasSubstr(" head 1b45"));
    EXPECT_THAT(StripeWorld::files_in(world.root() + "/cold"), IsEmpty());
    EXPECT_THAT(world.form_files_left(), IsEmpty());
}
#endif

} // namespace
