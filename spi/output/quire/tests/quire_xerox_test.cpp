// Sheafs in format "xerox" through print_sheaf: the job's start and end, the form's own DJDE
// and paper feed, page settings and rules in the stream, read back with the stream reader.
#include "spi/output/quire/quire_driver.h"
#include "spi/output/quire/tests/quire_fixture.h"
#include "spi/output/xerox/tests/xerox_page_fixture.h"

#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"

#include "base/env_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

struct XeroxJob {
    XeroxJob()
    {
        reset();
        quire_run().send_to_device = true;
        out = world.folder("out");
        world.text("box.frm",
            "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
            "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
            "table(\"XEROX PAPERSOURCE\", \"upper\", \"MAINTRAY\")\n"
            "papersource(\"upper\")\n"
            "xerox_djde(\"COPIES=2\")\n"
            "box(2, 1, 0.02, 2, \"s100\")\n"
            "box(3, 1, 2, 2, \"s10\")\n"
            "box(6, 1, 1, 1, \"c6\")\n"
            "box(8, 1, 1, 1, \"whiteout\")\n");
        data = world.text("data.txt", "line\n");
    }
    ~XeroxJob() { reset(); }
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
    // The job's records: DJDE texts (the first in EBCDIC, the rest in ASCII), "<blank>" and
    // "<record N>" for the others.
    std::vector<std::string> run(int pages)
    {
        std::vector<std::string> records = {"format:xerox", "device:" + out, "lp_opts:name=job.xrx"};
        for (int i = 0; i < pages; ++i)
            records.push_back("page:C:" + data + ":O:box.frm:::" + world.dir().str());
        EXPECT_EQ(print_sheaf(world.sheaf("x.shf", records).c_str(), 0), 0) << world.log();
        const XeroxRead read = read_xerox_stream(read_file(out + "/job.xrx"));
        EXPECT_EQ(read.error, "");
        stream_records = read.records;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < read.records.size(); ++i) {
            const std::string& record = read.records[i];
            if (auto text = djde_text(record, i == 0))
                texts.push_back(*text);
            else if (record == "\x8B")
                texts.push_back("<blank>");
            else
                texts.push_back("<record " + std::to_string(record.size()) + ">");
        }
        return texts;
    }
    QuireWorld world;
    std::string out;
    std::string data;
    std::vector<std::string> stream_records; // of the last run
};

TEST(XeroxStream, JobStartAndEndWithAndWithoutKELJDL)
{
    for (const char* jdl : {"PAYJDL", static_cast<const char*>(nullptr)}) {
        XeroxJob job;
        ScopedProcessEnv keljdl("KELJDL", jdl);
        const std::vector<std::string> texts = job.run(0);
        EXPECT_THAT(texts,
            ElementsAre("JDL=" + std::string(jdl ? jdl : "META") + ", JDE=DFLT, END;", "<blank>", "END;", "<blank>",
                "JDL=DFAULT, JDE=DFLT, END;", "<blank>"));
    }
}

TEST(XeroxStream, FormPagesCarryTheirDjdeFeedAndRules)
{
    XeroxJob job;
    const std::vector<std::string> texts = job.run(2);
    // Per page: the form's own DJDE at once; the settings at the page end, the feed named by
    // the form's table; the form font; then the rules of the black rule, the shading and the
    // cross-hatch. The whiteout draws nothing.
    std::vector<std::string> page = {"COPIES=2,;", "JDE=LETTER,;", "PMODE=PORTRAIT,;", "FEED=MAINTRAY,;",
        "DESTINATION=BIN,;", "DUPLEX=NO,;", "INVERT=NONE,;", "FONTS=(FORMSX),END;", "<blank>"};
    const std::size_t start = 2;
    ASSERT_GT(texts.size(), start + page.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + start, texts.begin() + start + page.size()), page)
        << testing::PrintToString(texts);
    std::vector<RuleRecord> rules;
    std::size_t at = start + page.size();
    for (; at < texts.size() && texts[at].starts_with("<record"); ++at)
        rules.push_back(read_rule(job.stream_records[at]));
    // The 2-inch rule: 3300 + 101 - 700 - 6 = 2695 moved back by (-6) & 7 = 2 dots; one
    // cell of the 6-dot character; runs of 512 and 88 from column 300 + 22.
    ASSERT_EQ(rules.size(), 2u + 19u + 9u);
    EXPECT_EQ(rules[0], (RuleRecord {2693, 322, {{512, 1, 0x3A}}}));
    EXPECT_EQ(rules[1], (RuleRecord {2693, 834, {{88, 1, 0x3A}}}));
    // The shading, 600 dots square from row 1000: 3401 - 1000 - 600 = 1801 is 9 past a
    // multiple of 16, so half a cell of character 1 first; 322 goes up to 336 and the 586
    // dots left make 18 runs of 32 and one of 10.
    for (std::size_t i = 2; i < 21; ++i) {
        const int run = i < 20 ? 32 : 10;
        EXPECT_EQ(rules[i], (RuleRecord {1792, 336 + 32 * static_cast<int>(i - 2), {{run, 4, 0x11}, {run, 72, 0x10}}}))
            << i;
    }
    // The cross-hatch, 300 dots square from row 1900: 1201 is 1 past a multiple of 16 (no
    // part cell); 286 dots along in runs of 32.
    for (std::size_t i = 21; i < 30; ++i) {
        const int run = i < 29 ? 32 : 30;
        EXPECT_EQ(rules[i], (RuleRecord {1201, 336 + 32 * static_cast<int>(i - 21), {{run, 37, 0x10}}})) << i;
    }
    for (const RuleRecord& rule : rules)
        EXPECT_EQ(rule.font, 0) << "FORMSX";
    // The second page sends only what it must again.
    ASSERT_LT(at + 3, texts.size());
    EXPECT_EQ(texts[at], "COPIES=2,;");
    EXPECT_EQ(texts[at + 1], "FONTS=(FORMSX),END;");
    EXPECT_EQ(texts[at + 2], "<blank>");
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
        (std::vector<std::string> {"END;", "<blank>", "JDL=DFAULT, JDE=DFLT, END;", "<blank>"}));
}

} // namespace
