// print_sheaf in-process: the header records of a sheaf and the Xerox stream of a job, into
// a folder destination.
#include "spi/output/quire/quire_driver.h"
#include "spi/output/quire/tests/quire_fixture.h"
#include "spi/output/xerox/tests/xerox_reader.h"

#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/raster/page_layout.h"

#include "base/env_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Prints small sheaves through print_sheaf and checks its result code, the output mode it leaves
// behind, the log and the files that land in a destination folder. The driver, the Xerox stream,
// the page layout, the captions and the environment overlay are reached through free functions and
// outlive a call, so the fixture resets them before and after each test. Within a test nothing is
// reset unless the test does it, which lets some tests check what one sheaf leaves for the next.
// Xerox output is read back with the stream reader and compared record by record.
class QuireSheaf : public testing::Test {
protected:
    QuireSheaf()
    {
        reset();
        // Comes after reset(), so that the reset cannot undo it before the test body runs.
        quire_run().send_to_device = true;
    }
    // The body runs before world_ is destroyed, so the shared state is reset while world_ still
    // exists.
    ~QuireSheaf() override { reset(); }
    static void reset()
    {
        quire_driver_reset();
        xerox_stream_reset();
        page_layout_reset();
        page_record_reset();
        caption_band_reset();
        env_overlay_reset();
        lp_reset();
    }
    // The files in a folder, by name.
    std::vector<std::string> files_in(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order; sorting lets the tests compare with
        // ElementsAre.
        std::sort(names.begin(), names.end());
        return names;
    }
    QuireWorld world_;
};

TEST_F(QuireSheaf, FormatRecordSetsTheOutputMode)
{
    const std::string folder = world_.folder("out");
    struct Case {
        std::vector<std::string> records;
        bool pcl5, xerox;
        int fax, quality, resolution;
        std::optional<std::string> output_format;
    };
    // A bare "jpeg" gets quality 50 and resolution 100, and each number given replaces one of them
    // in that order. With two format records the first counts. The rows also follow one another on
    // purpose: "normal" after "jpeg 80 200" must bring quality and resolution back to 0.
    const Case cases[] = {
        {{"format:pcl5"}, true, false, 0, 0, 0, "pcl5"},
        {{"format:jpeg"}, false, false, 0, 50, 100, "jpeg"},
        {{"format:jpeg 80"}, false, false, 0, 80, 100, "jpeg 80"},
        {{"format:jpeg 80 200"}, false, false, 0, 80, 200, "jpeg 80 200"},
        {{"format:normal"}, false, false, 1, 0, 0, "normal"},
        {{"format:fine"}, false, false, 2, 0, 0, "fine"},
        {{"format:tiff"}, false, false, 0, 0, 0, "tiff"},
        {{"format:pcl5", "format:xerox"}, true, false, 0, 0, 0, "pcl5"},
        {{}, false, false, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.records));
        // Without this the last case, which has no format record, would still find the
        // OUTPUT_FORMAT of the case before it.
        env_overlay_reset();
        std::vector<std::string> records = c.records;
        records.push_back("device:" + folder);
        ASSERT_EQ(print_sheaf(world_.sheaf("job.shf", records).c_str(), 0), 0) << world_.log();
        const OutputMode& mode = output_mode();
        EXPECT_EQ(mode.pcl5_output, c.pcl5);
        EXPECT_EQ(mode.xerox_output, c.xerox);
        EXPECT_EQ(mode.paper_fax_mode, c.fax);
        EXPECT_EQ(mode.fax_mode, c.fax != 0);
        EXPECT_EQ(mode.jpeg_quality, c.quality);
        EXPECT_EQ(mode.jpeg_resolution, c.resolution);
        EXPECT_EQ(zun_getenv("OUTPUT_FORMAT"), c.output_format);
    }
}

TEST_F(QuireSheaf, XeroxJobFramesItsStreamInTheJobFile)
{
    const std::string first = world_.folder("first");
    const std::string second = world_.folder("second");
    ScopedProcessEnv jdl("KELJDL", "QJDL");
    // The second device record and the closing format:pcl5 must both lose to the earlier record of
    // their kind.
    const std::string sheaf = world_.sheaf("x.shf",
        {"format:xerox", "device:" + first, "device:" + second, "lp_opts:name=report.xrx", "format:pcl5"});
    ASSERT_EQ(print_sheaf(sheaf.c_str(), 0), 0) << world_.log();
    EXPECT_EQ(output_mode().xerox_stream, nullptr) << "closed with the job";
    EXPECT_THAT(files_in(first), ElementsAre("report.xrx")) << "the first device record counts";
    EXPECT_TRUE(files_in(second).empty());

    const XeroxRead read = read_xerox_stream(read_file(first + "/report.xrx"));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.header, "\x76\x1A\xFF\xFF");
    // A job without pages still has six records: the start DJDE, "END;" and the closing DJDE, at
    // 0, 2 and 4, each followed by one more record.
    ASSERT_EQ(read.records.size(), 6u);
    // The flag selects EBCDIC, used for the first DJDE; the later ones are read as ASCII.
    EXPECT_EQ(djde_text(read.records[0], true), "JDL=QJDL, JDE=DFLT, END;");
    EXPECT_EQ(read.records[1], "\x8B");
    EXPECT_EQ(djde_text(read.records[2], false), "END;");
    EXPECT_EQ(djde_text(read.records[4], false), "JDL=DFAULT, JDE=DFLT, END;");
}

TEST_F(QuireSheaf, DeviceAndTypeCarryOverToALaterSheaf)
{
    const std::string folder = world_.folder("out");
    ASSERT_EQ(print_sheaf(world_.sheaf("a.shf", {"format:xerox", "device:" + folder, "lp_opts:name=a"}).c_str(), 0), 0);
    // No device record here: "b" reaches the same folder because the device of the first sheaf is
    // kept between calls.
    ASSERT_EQ(print_sheaf(world_.sheaf("b.shf", {"format:xerox", "lp_opts:name=b"}).c_str(), 0), 0);
    EXPECT_THAT(files_in(folder), ElementsAre("a", "b"));
}

TEST_F(QuireSheaf, DefaultJDLAndJobName)
{
    const std::string folder = world_.folder("out");
    // With neither lp_opts nor KELJDL given, the file name and the JDL fall back to "quire_print"
    // and "META".
    ASSERT_EQ(print_sheaf(world_.sheaf("a.shf", {"format:xerox", "device:" + folder}).c_str(), 0), 0);
    ASSERT_THAT(files_in(folder), ElementsAre("quire_print"));
    const XeroxRead read = read_xerox_stream(read_file(folder + "/quire_print"));
    ASSERT_FALSE(read.records.empty());
    EXPECT_EQ(djde_text(read.records[0], true), "JDL=META, JDE=DFLT, END;");
}

TEST_F(QuireSheaf, XeroxStreamNeedsAStreamDestination)
{
    // Laser is a catalogued printer of kind "file", not a plain folder path as in the other tests,
    // and a Xerox job to it has to fail.
    world_.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" +
        world_.folder("laser") + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_sheaf(world_.sheaf("a.shf", {"format:xerox", "device:Laser"}).c_str(), 0), 1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error in barr_open()\n"));
}

TEST_F(QuireSheaf, CaptionsAndLayoutAreResetForEachSheaf)
{
    const std::string folder = world_.folder("out");
    PageLayout& layout = page_layout();
    // Values left over from an earlier job; layout is a reference, so the checks below see what
    // print_sheaf made of them.
    layout.scale_mode = 2;
    layout.rows = layout.columns = 3;
    ASSERT_EQ(print_sheaf(world_.sheaf("a.shf", {"format:pcl5", "device:" + folder, "caption:\"A\"",
                                                  "caption:\"B\"", "caption:\"C\""})
                              .c_str(),
                  0),
        0);
    EXPECT_TRUE(caption_lines().empty()) << "the list is freed at the end of the sheaf";
    EXPECT_EQ(layout.rows, 1);
    EXPECT_EQ(layout.columns, 1);
}

TEST_F(QuireSheaf, CoverFormNames)
{
    const std::string omra = world_.omra();
    struct Case {
        const char* name;
        const char* rozireru;
        std::string path;
    };
    // Names that start with a drive, a backslash or a slash come back unchanged. A bare name goes
    // below the cover folder of ROZIRERU, or of omra when that is not set.
    const Case cases[] = {
        {"c:\\covers\\a.frm", nullptr, "c:\\covers\\a.frm"},
        {"\\covers\\a.frm", nullptr, "\\covers\\a.frm"},
        {"/covers/a.frm", nullptr, "/covers/a.frm"},
        {"fax.frm", nullptr, omra + "/coldform/g_form/faxcover/fax.frm"},
        {"fax.frm", "/roz", "/roz/coldform/g_form/faxcover/fax.frm"},
    };
    for (const Case& c : cases) {
        ScopedProcessEnv rozireru("ROZIRERU", c.rozireru);
        EXPECT_EQ(cover_form_path(c.name), c.path) << c.name;
    }
}

TEST_F(QuireSheaf, SheafThatCannotBeOpenedOrVerified)
{
    const std::string folder = world_.folder("out");
    const std::string missing = world_.dir().str("missing.shf");
    EXPECT_EQ(print_sheaf(missing.c_str(), 0), 1);
    EXPECT_THAT(world_.log(), HasSubstr("Can't open sheaf file " + missing));

    const std::string changed = world_.sheaf("changed.shf", {"format:xerox", "device:" + folder});
    // Appending a record after the sheaf was written makes its content differ from what was
    // prepared for verification. The file is closed before printing so that the added bytes are on
    // disk.
    std::FILE* out = std::fopen(changed.c_str(), "ab");
    std::fputs("page:A:x\n", out);
    std::fclose(out);
    EXPECT_EQ(print_sheaf(changed.c_str(), 0), 1);
    EXPECT_THAT(world_.log(), HasSubstr("Can't verify sheaf file " + changed));
    // The refusal has to come before a job file is created in the folder.
    EXPECT_TRUE(files_in(folder).empty());
}

} // namespace
