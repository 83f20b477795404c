/*
 * Checks how a printer's .cfg file is found, read and turned into settings and job lines. A test
 * writes a small file into a temporary settings folder, asks a getter or calls load_printer_cfg,
 * and compares. What was read stays in shared state, so a test that rewrites the file calls
 * reset_printer_cfg before it looks again. The last test sends the job lines through an opened
 * printer.
 */
#include "destination_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class PrinterConfig : public testing::Test {
protected:
    PrinterConfig()
        : settings_("SETTINGS", world_.dir().str("settings").c_str())
    {
        printer_cfg_use_device("Laser", "hp4");
    }
    void device_file(std::string_view text, const std::string& name = "Laser")
    {
        world_.file(world_.dir().str("settings/P/") + name + ".cfg", text);
    }
    // Must stay declared before settings_, whose initialiser asks world_ for its folder.
    DestinationWorld world_;
    ScopedProcessEnv settings_;
};

TEST_F(PrinterConfig, ResetStringsDecodeOctalCodes)
{
    struct Case {
        std::string line;
        std::string reset;
    };
    // Three octal digits make one byte and a colon ends the text: \101 is 65, an A, while \1x
    // stays as written. \477 is 319, whose low eight bits leave 63, or \077. An empty entry gives
    // an empty string, but a file without the key gives ESC E.
    const Case cases[] = {
        {"reset:\\033E\\033&l1S\n", "\033E\033&l1S"},
        {"reset:\n", ""},
        {"RESET:\\101\\1x:rest\n", "A\\1x"},
        {"reset:\\477\n", std::string(1, '\077')},
        {"other:1\n", "\033E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        device_file(c.line);
        reset_printer_cfg();
        EXPECT_EQ(printer_cfg_reset_string(), c.reset);
    }
}

TEST_F(PrinterConfig, PaperFlagsMatchByPrefixAndSurviveResets)
{
    device_file("avail:Paper Size:Legal:0\n");
    load_printer_cfg();
    EXPECT_EQ(paper_available(3), 0);
    for (const int code : {2, 1, 26, 100})
        EXPECT_EQ(paper_available(code), 1) << code;
    EXPECT_EQ(paper_available(99), 0);

    // Paper is a prefix of Paper Size and executive matches in any case, so code 1 drops to 0.
    // This file does not name Legal, yet its 0 from the first half remains.
    device_file("avail:Paper:executive:0\navail:Tray:Letter:0\n");
    reset_printer_cfg();
    load_printer_cfg();
    EXPECT_EQ(paper_available(1), 0);
    EXPECT_EQ(paper_available(2), 1) << "Tray is no prefix of Paper Size";
    EXPECT_EQ(paper_available(3), 0) << "flags survive the reset";
}

TEST_F(PrinterConfig, JobEntriesContinueAndOnlyTheFirstCounts)
{
    // A backslash at the line end joins the next line as a further entry, so the empty third line
    // becomes an empty string and ends the job text.
    device_file("Job:@PJL JOB\\\n@PJL SET DUPLEX=ON\\\n\nDUPLEX:1\nCOLOR:1\nResolution:600\n"
                "job:second\neoj:@PJL EOJ\nEOJ:other\\\nduplex:0\n");
    load_printer_cfg();
    const ::PrinterConfig& config = printer_cfg();
    EXPECT_EQ(config.job_lines, (std::vector<std::string> {"@PJL JOB", "@PJL SET DUPLEX=ON", ""}));
    EXPECT_EQ(config.end_of_job_lines, (std::vector<std::string> {"@PJL EOJ"}));
    EXPECT_EQ(printer_cfg_duplex(), 1) << "duplex:0 was a continuation line of the second eoj";
    EXPECT_EQ(printer_cfg_color(), 1);
    EXPECT_EQ(printer_cfg_resolution(), 600);
}

TEST_F(PrinterConfig, LongLineIsReadAsItsFirst511Characters)
{
    const std::string tail = "\nduplex:1";
    // The part past 511 characters looks like a line of its own but is skipped.
    device_file("job:" + std::string(507, 'j') + "duplex:1" + tail + "\n");
    load_printer_cfg();
    ASSERT_EQ(printer_cfg().job_lines.size(), 1u);
    EXPECT_EQ(printer_cfg().job_lines[0], std::string(507, 'j'));
    EXPECT_EQ(printer_cfg_duplex(), 1);

    // The second colon, at offset 607, and color:0, at offset 600, both lie past the limit, so
    // color:1 is what counts.
    device_file("color:1" + std::string(600, ' ') + ":\n" + std::string(600, 'x') + "color:0\n");
    reset_printer_cfg();
    EXPECT_EQ(printer_cfg_color(), 1);
}

TEST_F(PrinterConfig, FileIsFoundByDeviceNameThenType)
{
    // Spaces in both names turn into underscores in the file names.
    printer_cfg_use_device("Laser Printer 4", "hp 4");
    world_.file(world_.dir().str("settings/P/type/hp_4.cfg"), "resolution:1200\n");
    EXPECT_EQ(printer_cfg_resolution(), 1200);
    device_file("resolution:600\n", "Laser_Printer_4");
    reset_printer_cfg();
    EXPECT_EQ(printer_cfg_resolution(), 600);

    // Without SETTINGS the files are under $OMRA/settings.
    ScopedProcessEnv no_settings("SETTINGS", nullptr);
    world_.file(world_.omra() + "/settings/P/Laser_Printer_4.cfg", "resolution:240\n");
    reset_printer_cfg();
    EXPECT_EQ(printer_cfg_resolution(), 240);
    printer_cfg_use_device("none", "none");
    reset_printer_cfg();
    EXPECT_EQ(printer_cfg_resolution(), 300);
    EXPECT_EQ(printer_cfg_reset_string(), "\033E");
}

TEST_F(PrinterConfig, DuplexDefaultFollowsTheOutputMode)
{
    output_mode().xerox_output = true;
    EXPECT_EQ(printer_cfg_duplex(), 1);
    output_mode().xerox_output = false;
    reset_printer_cfg();
    EXPECT_EQ(printer_cfg_duplex(), 0);
}

TEST_F(PrinterConfig, NewestSubstitutionWinsOnExactKeyAndValue)
{
    // The later 3 beats 4099. Key and value must match in case, though the word subst need not; a
    // missing third part gives an empty string, and an unmatched value comes back unchanged.
    device_file("subst:typeface:Courier:4099\nsubst:typeface:Courier:3\nSUBST:papersize:letter\n"
                "subst:cpi-Courier:10.00:12.00\n");
    EXPECT_EQ(printer_cfg_subst("typeface", "Courier"), "3");
    EXPECT_EQ(printer_cfg_subst("typeface", "courier"), "courier");
    EXPECT_EQ(printer_cfg_subst("Typeface", "Courier"), "Courier");
    EXPECT_EQ(printer_cfg_subst("papersize", "letter"), "");
    EXPECT_EQ(printer_cfg_subst("cpi-Courier", "10.00"), "12.00");
    EXPECT_EQ(printer_cfg_subst("orientation", "1"), "1");
}

TEST_F(PrinterConfig, JobLinesGoOutWithCrLfInPcl5OutputOnly)
{
    // The middle continuation line is empty and is left out of the output.
    device_file("job:@PJL JOB\\\n\\\n@PJL ENTER\neoj:@PJL EOJ\n");
    const std::string queue = world_.dir().str("q");
    auto run = [&](const std::string& job, const std::function<void()>& steps) {
        std::string buffer;
        EXPECT_TRUE(lp_open_printer(queue, "-o raw", buffer, 256));
        lp_start_job(job);
        steps();
        lp_close_printer();
        return std::filesystem::exists(queue + "/" + job) ? read_file(queue + "/" + job) : std::string("(none)");
    };
    EXPECT_EQ(run("j1", [] { send_job_lines(1); send_job_lines(1); lp_write("X", 1); send_job_lines(0); send_job_lines(0); }),
        "@PJL JOB\r\n@PJL ENTER\r\nX@PJL EOJ\r\n");
    // The first restart finds no job lines open and sends just the start; the second sends the
    // end, then the start again.
    EXPECT_EQ(run("j2", [] { restart_job_lines(); restart_job_lines(); }),
        "@PJL JOB\r\n@PJL ENTER\r\n@PJL EOJ\r\n@PJL JOB\r\n@PJL ENTER\r\n");
    EXPECT_EQ(printer_cfg().job_lines_state, 1);
    // The second job closed with its lines still open, so the state is brought back to 0 before
    // the next run.
    send_job_lines(0);
    output_mode().pcl5_output = false;
    EXPECT_EQ(run("j3", [] { send_job_lines(1); lp_write("Y", 1); send_job_lines(0); }), "Y");
}

} // namespace
