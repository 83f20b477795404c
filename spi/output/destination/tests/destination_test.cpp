/*
 * Drives the output destination through its public calls, from lp_open_printer over lp_start_job
 * and the writes to lp_close_printer, and then looks at the files, the log and lp_destination.
 * Queue jobs go into a folder of a temporary world, printer jobs to file printers declared in a
 * catalogue text, so no real device takes part. The clock is fixed, which makes generated job
 * names exact. Tests that need a catalogue or programs build a second DestinationWorld, whose
 * environment replaces that of the fixture while the test runs.
 */
#include "destination_fixture.h"

#include "base/profile_folders.h"
#include "platform/print/job_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using testing::HasSubstr;

namespace {

// A missing folder counts as empty. The names are sorted because directory order is unspecified
// and the tests compare whole lists.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens a destination and drops the job name that the options may give. The destination stays
// open, so the caller can look at its state and has to close it.
std::string open_name(std::string_view name, std::string_view options = "-o raw")
{
    std::string job;
    return lp_open_printer(name, options, job, 256) ? "ok" : "failed";
}

// Supplies a plain folder as the queue. It is named by its full path, so it has no queue program
// and the finished job files stay there to be read.
class PrintDestination : public testing::Test {
protected:
    void SetUp() override
    {
        queue_ = world_.dir().str("jobs");
        std::filesystem::create_directories(queue_);
    }
    // One job into the folder queue; the job file's name, or "" when none was made.
    std::string job(std::string_view job_name, std::string_view data, int* written = nullptr)
    {
        std::string buffer;
        if (!lp_open_printer(queue_, "-o raw", buffer, 256))
            return "open failed";
        lp_start_job(job_name);
        // Empty data means that lp_write is not called at all, which is different from writing
        // nothing; the result then counts as 1.
        const int ok = data.empty() ? 1 : lp_write(data.data(), data.size());
        if (written)
            *written = ok;
        // The name has to be read while the job is open, before lp_close_printer ends it.
        const std::string name = std::filesystem::path(lp_destination().job_file_path).filename().string();
        lp_close_printer();
        return name;
    }
    DestinationWorld world_;
    std::string queue_;
};

// Each name form leads to its own kind of destination: a catalogue printer, a path, standard
// output, a setup file in bin, a program in bin, or a built-in name whose program lies below
// $OMRA.
TEST_F(PrintDestination, NamesResolveInTheTableOrder)
{
    DestinationWorld world;
    const std::string root = world.root();
    // The test puts no program files here, so the expected paths show that the built-in names
    // resolve without the program being present.
    const std::string omra_bin = world.omra() + "/bin/";
    world.system_catalogue("[Devices]\n\\\\srv\\laser=kelora,FILE:\nLaser=kelora,FILE:\n"
                           "[Printer \\\\srv\\laser]\nkind=file\nfolder="
        + world.folder("srv") + "\n[Printer Laser]\nkind=file\nfolder=" + world.folder("laser") + "\n");
    world.file(root + "/bin/report.oms", "[Setup]\nQueuePath=" + root + "/reports\n");
    world.file(root + "/bin/mail.bat", "#!/bin/sh\nexit 0\n");
    world.file(root + "/bin/fax.exe", "#!/bin/sh\nexit 0\n");

    struct Case {
        std::string name;
        DestinationKind kind;
        std::string queue_path;
        std::string program;
    };
    // A path is taken as a queue even when it does not exist, hi_x carries its ending over into
    // hi_coldfeed_x, and quotes round a printer's name are removed before the lookup.
    const Case cases[] = {
        {"\\\\srv\\laser", DestinationKind::printer, "", ""},
        {"/no/such/printer", DestinationKind::queue, "/no/such/printer", ""},
        {"-", DestinationKind::standard_output, "", ""},
        {"report", DestinationKind::queue, root + "/reports", ""},
        {"mail", DestinationKind::queue, "../mail", root + "/bin/mail.bat"},
        {"fax", DestinationKind::queue, "../fax", root + "/bin/fax.exe"},
        {"cold", DestinationKind::queue, "../cold", omra_bin + "coldvault"},
        {"kelora", DestinationKind::queue, "../kelora", omra_bin + "coldfeed"},
        {"hi_x", DestinationKind::queue, "../hi_x", omra_bin + "hi_coldfeed_x"},
        {"hi", DestinationKind::queue, "../hi", omra_bin + "hi_coldfeed"},
        {"\"Laser\"", DestinationKind::printer, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_name(c.name), "ok") << world.log();
        const DestinationState& state = lp_destination();
        EXPECT_EQ(state.kind, c.kind);
        EXPECT_EQ(state.queue_path, c.queue_path);
        EXPECT_EQ(state.queue_program, c.program);
        EXPECT_EQ(state.raw, true);
        // The two places in the command stand after the program; names without a program are not
        // checked for a command here.
        if (!c.program.empty()) {
            EXPECT_EQ(state.queue_command, c.program + " %s %s");
        }
        EXPECT_EQ(state.printer != nullptr, c.kind == DestinationKind::printer);
        EXPECT_EQ(lp_close_printer(), 1);
    }
    EXPECT_EQ(open_name("Nobody"), "failed");
    EXPECT_THAT(world.log(), HasSubstr("Could not find printer [Nobody].  Error 1801"));
}

// A single dot inside a name is accepted, but names with a parent step, a slash, a double dot, a
// leading dot or a blank must not select a program.
TEST_F(PrintDestination, NamesThatAreNotPlainPickNoProgram)
{
    DestinationWorld world;
    world.file(world.root() + "/bin/a.b.bat", "#!/bin/sh\n");
    // This is the file that ../x would reach from bin, so an empty program shows that the name was
    // turned down and not that the file was missing.
    world.file(world.root() + "/x.bat", "#!/bin/sh\n");
    world.system_catalogue("[Devices]\nhi_..=kelora,FILE:\n[Printer hi_..]\nkind=file\nfolder=" + world.folder("p") + "\n");
    ASSERT_EQ(open_name("a.b"), "ok");
    EXPECT_EQ(lp_destination().queue_program, world.root() + "/bin/a.b.bat");
    lp_close_printer();
    for (const char* name : {"../x", "hi_..", "hi_a/b", "a..b", ".hidden", "co ld"}) {
        SCOPED_TRACE(name);
        // The result is not checked because it differs between names: hi_.. opens as a printer.
        // What counts is that no program was chosen.
        open_name(name);
        EXPECT_TRUE(lp_destination().queue_program.empty());
        lp_close_printer();
    }
    ASSERT_EQ(open_name("hi_.."), "ok") << "a printer of that name";
    EXPECT_EQ(lp_destination().kind, DestinationKind::printer);
}

// Goes through the three states in order: no setting, a setting whose folder is missing, and both
// present. Each step adds just the piece that the step before lacked.
TEST_F(PrintDestination, IdentifyQueueNeedsItsSettingAndFolder)
{
    DestinationWorld world;
    EXPECT_EQ(open_name("qx"), "failed");
    EXPECT_THAT(world.log(), HasSubstr("QX does not appear to be installed"));

    const std::string qx = world.dir().str("qxhome");
    world.file(KelGetUsersAppDataPath() + "qx.ini", "[Environment]\nQX=" + qx + "\n");
    EXPECT_EQ(open_name("qx"), "failed");
    EXPECT_THAT(world.log(), HasSubstr("QX identify dir does not exist [" + qx + "/queues/identify/]"));

    std::filesystem::create_directories(qx + "/queues/identify");
    ASSERT_EQ(open_name("qx"), "ok") << world.log();
    EXPECT_TRUE(lp_destination().identify_queue);
    EXPECT_EQ(lp_destination().queue_path, "../qx");
    EXPECT_EQ(lp_destination().queue_command, "!qx %s");
    EXPECT_EQ(lp_destination().identify_folder, qx + "/queues/identify/");
}

// Feeds option strings straight to the parser, without opening a destination, and compares every
// field of the result.
TEST_F(PrintDestination, OptionsGiveJobNameFlagsAndQueueWords)
{
    DestinationWorld world;
    struct Case {
        std::string options;
        bool raw, show, scramble;
        std::string job_name;
        std::string queue_options;
    };
    // At 1100 characters this word is over the limit for queue options; the case using it shows
    // that it is dropped while its neighbours a and b stay.
    const std::string long_word(1100, 'w');
    // Words before -o are ignored. Flags match as prefixes, so rawdata sets raw and leaves -data,
    // and showx leaves -x. An equals sign becomes a blank, so b=2=3 gives -b 2 3. A name of 300
    // characters is cut to 255 for the size of 256 passed in.
    const Case cases[] = {
        {"-o raw file=report.pcl copies=2", true, false, false, "report.pcl", "-copies 2"},
        {"-o raw -o show", true, true, false, "", ""},
        {"-o raw name='a b' x", true, false, false, "a b", "-x"},
        {"-o name=\"c d\"", false, false, false, "c d", ""},
        {"-o rawdata", true, false, false, "", "-data"},
        {"-o QMV program='p q' showx", false, true, true, "", "-x"},
        {"skipped words -o raw", true, false, false, "", ""},
        {"no options", false, false, false, "", ""},
        {"-o a " + long_word + " b", false, false, false, "", "-a -b"},
        {"-o a\x01z=1 b=2=3", false, false, false, "", "-b 2 3"},
        {"-o file=" + std::string(300, 'n'), false, false, false, std::string(255, 'n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.substr(0, 40));
        const LpOptions options = parse_lp_options(c.options, 256);
        EXPECT_EQ(options.raw, c.raw);
        EXPECT_EQ(options.show, c.show);
        EXPECT_EQ(options.scramble, c.scramble);
        EXPECT_EQ(options.job_name, c.job_name);
        EXPECT_EQ(options.queue_options, c.queue_options);
    }
    EXPECT_THAT(world.log(), HasSubstr("queue option [-a?z=1] holds control characters and is dropped"));
    // The 1023-character limit counts the blanks between words.
    const std::string fits(1021, 'f');
    // The dash makes the first word 1022 characters long. Adding a blank and -a would make 1025,
    // over 1023, so the second word is left out.
    EXPECT_EQ(parse_lp_options("-o " + fits + " a", 256).queue_options, "-" + fits);
    EXPECT_EQ(queue_option_words("-copies 2 -x"), (std::vector<std::string> {"-copies", "2", "-x"}));
}


// A taken name gets the date, the hour and minute and a three-digit number starting at 001. The
// files of the earlier jobs keep their contents.
TEST_F(PrintDestination, SecondJobOfOneNameGetsDateTimeAndNumber)
{
    EXPECT_EQ(job("report.pcl", "one"), "report.pcl");
    EXPECT_EQ(job("report.pcl", "two"), "report.pcl_2026-03-05_14.02.001");
    EXPECT_EQ(job("report.pcl", "three"), "report.pcl_2026-03-05_14.02.002");
    EXPECT_EQ(read_file(queue_ + "/report.pcl"), "one");
    EXPECT_EQ(read_file(queue_ + "/report.pcl_2026-03-05_14.02.001"), "two");
}

// The replacement name is day 05, hour 14, minute 02 and second 11 run together. All four jobs get
// the same one under the fixed clock, so the later three are numbered .001 to .003.
TEST_F(PrintDestination, UnnamedLpAndUnsafeJobNamesGetTheDayAndTime)
{
    EXPECT_EQ(job("", "a"), "05140211");
    EXPECT_EQ(job("lp report", "b"), "05140211.001");
    EXPECT_EQ(job("../escape", "c"), "05140211.002");
    EXPECT_EQ(job("a\nb", "d"), "05140211.003");
    EXPECT_THAT(world_.log(), HasSubstr("job name [a?b] is not a plain file name"));
    // From the jobs folder, ../escape would have landed here, one level up.
    EXPECT_FALSE(std::filesystem::exists(world_.dir().path() / "escape"));
}

// A link counts as a taken name even though it is not a regular file, so the job moves on to the
// numbered name and the link's target keeps its text.
TEST_F(PrintDestination, JobFileIsNeverWrittenThroughALink)
{
    const std::string victim = world_.dir().str("victim");
    write_file(victim, "keep");
    std::filesystem::create_symlink(victim, queue_ + "/report.pcl");
    EXPECT_EQ(job("report.pcl", "data"), "report.pcl_2026-03-05_14.02.001");
    EXPECT_EQ(read_file(victim), "keep");
}

// The job file is made by the first write and not by lp_start_job, so a job that writes nothing
// leaves the folder empty.
TEST_F(PrintDestination, JobWithoutWriteLeavesNoFile)
{
    EXPECT_EQ(job("report.pcl", ""), "");
    EXPECT_TRUE(files_in(queue_).empty());
}

// Fills the plain name and all numbers from 001 to 999, so the first write finds no free name and
// returns 0. Freeing number 999 alone makes the same job succeed, which shows that the last number
// is still tried.
TEST_F(PrintDestination, WriteFailsAfterTheLastNumberedTry)
{
    write_file(queue_ + "/r", "");
    for (int n = 1; n <= 999; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/r_2026-03-05_14.02.%03d", n);
        write_file(queue_ + name, "");
    }
    int written = -1;
    EXPECT_EQ(job("r", "data", &written), "");
    EXPECT_EQ(written, 0);
    std::filesystem::remove(queue_ + "/r_2026-03-05_14.02.999");
    EXPECT_EQ(job("r", "data", &written), "r_2026-03-05_14.02.999");
    EXPECT_EQ(written, 1);
}

// XOR with a repeating key is its own inverse, so the same function also produces scrambled text
// for comparison. The key must not be empty, because its length is the divisor of the remainder.
std::string unscramble(std::string_view data, std::string_view key)
{
    std::string plain(data);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(plain[i] ^ key[i % key.size()]);
    return plain;
}

TEST_F(PrintDestination, ScrambledJobsStartWithTheMarkerAndRestartTheKey)
{
    std::string data(3000, '\0');
    // Steps of 7 run through all 256 byte values before repeating, as 7 and 256 share no factor,
    // so zero and control bytes are covered.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    // Splits the data into 1000 bytes, 10 single characters and the last 1990, so the key position
    // has to carry on across lp_write and lp_putc. The second round shows that a new job starts
    // the key from its beginning.
    for (int round = 0; round < 2; ++round) {
        std::string buffer;
        ASSERT_TRUE(lp_open_printer(queue_, "-o raw QMV", buffer, 256));
        lp_start_job("s" + std::to_string(round));
        ASSERT_TRUE(lp_write(data.data(), 1000));
        for (std::size_t i = 1000; i < 1010; ++i)
            ASSERT_TRUE(lp_putc(static_cast<unsigned char>(data[i])));
        ASSERT_TRUE(lp_write(data.data() + 1010, data.size() - 1010));
        ASSERT_EQ(lp_close_printer(), 1);
    }
    const std::string marker = lp_scramble_marker();
    ASSERT_EQ(marker.size(), 15u);
    for (const char* name : {"/s0", "/s1"}) {
        const std::string stored = read_file(queue_ + name);
        ASSERT_EQ(stored.size(), marker.size() + data.size());
        EXPECT_EQ(stored.substr(0, marker.size()), marker);
        // Guards against a job stored in plain form behind the marker.
        EXPECT_NE(stored.substr(marker.size()), data);
        EXPECT_EQ(unscramble(stored.substr(marker.size()), lp_scramble_key()), data);
    }
    // Without a write there is neither a job file nor a marker.
    std::string buffer;
    ASSERT_TRUE(lp_open_printer(queue_, "-o QMV", buffer, 256));
    lp_start_job("empty");
    lp_close_printer();
    EXPECT_FALSE(std::filesystem::exists(queue_ + "/empty"));
}

// Both values are read from the settings file in place of the defaults. The marker is stored as it
// is and only the data is scrambled: h (0x68) with key letter a (0x61) gives 0x09.
TEST_F(PrintDestination, ScrambleMarkerAndKeyComeFromTheSettings)
{
    world_.file(KelGetUsersAppDataPath() + "quire_print.ini",
        "[QMV]\nMarker=MARKER-15-BYTES\nKey=abcdefghijklm\n");
    std::string buffer;
    ASSERT_TRUE(lp_open_printer(queue_, "-o QMV", buffer, 256));
    lp_start_job("s");
    ASSERT_TRUE(lp_write("hello", 5));
    lp_close_printer();
    EXPECT_EQ(read_file(queue_ + "/s"), "MARKER-15-BYTES" + unscramble("hello", "abcdefghijklm"));
}

// Follows one job of two pages through a printer that writes into a folder, and checks both the
// raw file and the entry in the job log.
TEST_F(PrintDestination, FilePrinterJobEndToEnd)
{
    DestinationWorld world;
    const std::string folder = world.folder("laser");
    world.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\n");
    std::string buffer;
    ASSERT_TRUE(lp_open_printer("Laser", "-o raw file=two.pcl", buffer, 256));
    // The buffer holds two.pcl, taken from the file option, and this is the document name expected
    // in the log below.
    lp_start_job(buffer);
    EXPECT_EQ(lp_start_page(), 1) << "the first page starts with the job";
    ASSERT_TRUE(lp_write("\033E", 2));
    // A printer job goes through the spooler calls, so there is no stream to hand out.
    EXPECT_EQ(lp_output_stream(), nullptr);
    for (const char c : std::string_view("page1\f"))
        ASSERT_TRUE(lp_putc(c));
    ASSERT_EQ(lp_end_page(), 1);
    ASSERT_EQ(lp_start_page(), 1);
    ASSERT_TRUE(lp_write("page2\f", 6));
    ASSERT_EQ(lp_end_page(), 1);
    ASSERT_EQ(lp_close_printer(), 1);
    EXPECT_EQ(read_file(folder + "/job00001.raw"), "\033Epage1\fpage2\f");
    // The byte count is 2 for the reset string and 6 for each page with its form feed: 2 + 6 + 6 =
    // 14.
    EXPECT_THAT(read_file(print::job_log_path(folder)),
        HasSubstr("job 1 printer [Laser] document [two.pcl] type [RAW] bytes 14 done"));

    // A job that was never written to leaves nothing on the printer.
    ASSERT_TRUE(lp_open_printer("Laser", "-o raw", buffer, 256));
    lp_start_job("none");
    ASSERT_EQ(lp_close_printer(), 1);
    // There is no job00002.raw, so the second job left no output.
    EXPECT_EQ(files_in(folder), (std::vector<std::string> {"job00001.raw", "jobs.log"}));
}

// Makes one spooler call fail in each case and checks which of write, page end and close reports
// it, along with the logged message.
TEST_F(PrintDestination, SpoolerFailuresGiveTheirMessages)
{
    struct Case {
        win::RawPrintCall call;
        std::string message;
        int write_result;
        int page_result;
        int close_result;
    };
    // A failure before or during the write makes lp_write return 0, but the page end and the close
    // still return 1. A failing page end or document end shows up only in its own call.
    const Case cases[] = {
        {win::RawPrintCall::start_doc, "Could not start job.  Error 5", 0, 1, 1},
        {win::RawPrintCall::start_page, "Could not start page.  Error 5", 0, 1, 1},
        {win::RawPrintCall::write, "", 0, 1, 1},
        {win::RawPrintCall::end_page, "Could not end page.  Error 5", 1, 0, 1},
        {win::RawPrintCall::end_doc, "Could not end job.  Error 5", 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh world for each case resets the spooler and the destination, so a failure cannot
        // carry over into the next case.
        DestinationWorld world;
        const std::string folder = world.folder("laser");
        world.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\n");
        std::string buffer;
        ASSERT_TRUE(lp_open_printer("Laser", "-o raw", buffer, 256));
        lp_start_job("job");
        // Armed after lp_start_job, yet the start_doc case still fails in lp_write: the document
        // is started by the first write.
        win::raw_printing_fail_next(c.call, 5);
        EXPECT_EQ(lp_write("data", 4), c.write_result);
        EXPECT_EQ(lp_end_page(), c.page_result);
        EXPECT_EQ(lp_close_printer(), c.close_result);
        if (!c.message.empty()) {
            EXPECT_THAT(world.log(), HasSubstr(c.message));
        }
        EXPECT_EQ(lp_destination().printer, nullptr) << "the printer is closed in the end";
    }
}

// The name - hands out the process's own stdout as the stream, and closing the destination returns
// 1. No data is written, so the test's output stays clear of it.
TEST_F(PrintDestination, StandardOutputTakesTheBytes)
{
    DestinationWorld world;
    std::string buffer;
    ASSERT_TRUE(lp_open_printer("-", "-o raw", buffer, 256));
    lp_start_job("x");
    EXPECT_EQ(lp_output_stream(), stdout);
    EXPECT_EQ(lp_close_printer(), 1);
}

} // namespace
