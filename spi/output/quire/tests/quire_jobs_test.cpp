// quire_print runs over sheaf jobs, as a process: passes, deletion of the sheafs with -p,
// destinations and the failures that end a run.
#include "spi/output/quire/tests/quire_fixture.h"
#include "spi/output/xerox/tests/xerox_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Bare names of a folder's entries, without those in subfolders. Directory order is unspecified,
// so they are sorted to make comparisons with a fixed list repeatable. The folder must exist, or
// the iterator throws.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With no pass to run, no sheaf is printed and no output file appears, but the deletion that -p
// asks for still takes place after the passes.
TEST(QuirePrint, ZeroCopiesPrintsNothingAndStillDeletesTheSheafs)
{
    QuireWorld world;
    const std::string folder = world.folder("out");
    const std::string a = world.sheaf("a.shf", {"format:xerox", "device:" + folder});
    const std::string b = world.sheaf("b.shf", {"format:xerox", "device:" + folder});
    // "none" has no leading digits, so it reads as 0 and must act just like "0".
    for (const char* copies : {"0", "none"}) {
        // The round before deleted both sheafs, so they are written again under the same paths,
        // which a and b still hold.
        world.sheaf("a.shf", {"format:xerox", "device:" + folder});
        world.sheaf("b.shf", {"format:xerox", "device:" + folder});
        const QuireResult result = world.run({"-c", copies, "-p", a, b});
        EXPECT_EQ(result.code, 0) << copies;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(a));
        EXPECT_FALSE(std::filesystem::exists(b));
        EXPECT_THAT(files_in(folder), IsEmpty());
    }
}

// Two passes over two sheafs make 2 × 2 = 4 output files. The sheafs have to survive the first
// pass and go only after the last.
TEST(QuirePrint, PassesOverTheSheafsThenDeletion)
{
    QuireWorld world;
    const std::string folder = world.folder("out");
    const std::string a = world.sheaf("a.shf", {"format:xerox", "device:" + folder, "lp_opts:name=a"});
    const std::string b = world.sheaf("b.shf", {"format:xerox", "device:" + folder, "lp_opts:name=b"});
    const QuireResult result = world.run({"-c", "2", "-p", a, b});
    EXPECT_EQ(result.code, 0) << world.log();
    // A job file name taken already gets the date and a number.
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 4u);
    // The second file of each job gets a name that varies with the date, so files are counted by
    // first letter. Two of the four start with a, which leaves two for b.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& n) { return n[0] == 'a'; }), 2);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
}

// The failing sheaf stands between two good ones, so one run shows both that work before it is
// kept and that nothing after it is started.
TEST(QuirePrint, ASheafThatFailsEndsTheRun)
{
    QuireWorld world;
    const std::string folder = world.folder("out");
    const std::string good = world.sheaf("good.shf", {"format:xerox", "device:" + folder, "lp_opts:name=good"});
    const std::string later = world.sheaf("later.shf", {"format:xerox", "device:" + folder, "lp_opts:name=later"});
    // Written as plain text, without the fixture's verification step, so its verify line does not
    // match the contents.
    const std::string unverified = world.text("bad.shf", "verify:AAAAAAAAAAAAA\nformat:xerox\n");
    const std::string missing = world.dir().str("missing.shf");
    struct Case {
        std::string failing;
        std::string message;
    };
    const Case cases[] = {
        {unverified, "Can't verify sheaf file " + unverified},
        {missing, "Can't open sheaf file " + missing},
    };
    for (const Case& c : cases) {
        // Empties the output folder for each case. A "good" left from the case before would make
        // the next job take another name and break the exact comparison.
        std::filesystem::remove_all(folder);
        world.folder("out");
        const QuireResult result = world.run({"-p", "-c", "2", good, c.failing, later});
        EXPECT_EQ(result.code, 1);
        EXPECT_THAT(world.log(), HasSubstr(c.message));
        EXPECT_THAT(files_in(folder), ElementsAre("good")) << "one pass, up to the failing sheaf";
        EXPECT_TRUE(std::filesystem::exists(good)) << "-p deletes nothing after a failure";
        EXPECT_TRUE(std::filesystem::exists(later));
    }
}

// A failed open ends the run with 1 and leaves the sheaf in place, even though -p would delete it
// after a successful run.
TEST(QuirePrint, DestinationThatCannotBeOpened)
{
    QuireWorld world;
    const std::string sheaf = world.sheaf("a.shf", {"format:pcl5", "device:Nobody"});
    const QuireResult result = world.run({"-p", sheaf});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(world.log(), HasSubstr("Can't open printer device Nobody"));
    EXPECT_TRUE(std::filesystem::exists(sheaf));
}

// Without -p the sheaf's device record is not used: the folder stays empty, the stream goes to
// standard output, and the sheaf is kept.
TEST(QuirePrint, XeroxJobGoesToStandardOutputWithoutP)
{
    QuireWorld world;
    const std::string folder = world.folder("out");
    const std::string sheaf = world.sheaf("a.shf", {"format:xerox", "device:" + folder});
    const QuireResult result = world.run({sheaf});
    ASSERT_EQ(result.code, 0) << world.log();
    EXPECT_THAT(files_in(folder), IsEmpty());
    const XeroxRead read = read_xerox_stream(result.out);
    EXPECT_EQ(read.error, "");
    // The sheaf has no page records, so these six are what a Xerox job sends even when it prints
    // no page.
    ASSERT_EQ(read.records.size(), 6u);
    EXPECT_EQ(djde_text(read.records[0], true), "JDL=META, JDE=DFLT, END;");
    EXPECT_TRUE(std::filesystem::exists(sheaf));
}

} // namespace
