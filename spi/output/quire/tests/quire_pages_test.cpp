// quire_print runs that print pages, as a process: pass order and deletion of temporary page
// data, destinations, header records, the cover and the background form.
#include "spi/output/pcl/tests/pcl_golden.h"
#include "spi/output/quire/tests/quire_fixture.h"

#include "platform/print/job_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using testing::HasSubstr;
using testing::Not;

namespace {

// Each occurrence of the texts, in output order.
std::vector<std::string> occurrences(const std::string& out, const std::vector<std::string>& texts)
{
    // Pairs of offset and text, so that sorting them puts the hits of different texts into output
    // order. Two texts found at the same offset come out in alphabetical order.
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const std::string& text : texts) {
        // The search resumes one byte after a hit, not after its end, so overlapping hits count
        // too.
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            found.emplace_back(at, text);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> order;
    for (const auto& [at, text] : found)
        order.push_back(text);
    return order;
}

// The last absolute position (dots, vertical then horizontal) before the text.
std::pair<int, int> position_of(const std::string& out, const std::string& text)
{
    // Measured against the first occurrence of the text. {-1, -1} is returned both when the text
    // is missing and when no complete Y and X pair stands before it.
    const std::size_t at = out.find(text);
    if (at == std::string::npos)
        return {-1, -1};
    // "ESC*p<v>Y" directly followed by "ESC*p<h>X".
    std::pair<int, int> last {-1, -1};
    // Later pairs overwrite earlier ones, so the pair nearest to the text remains. The loop also
    // lands on the X half of a pair, which the test for 'Y' below passes over.
    for (std::size_t p = out.find("\033*p"); p != std::string::npos && p < at; p = out.find("\033*p", p + 1)) {
        std::size_t end = p + 3;
        while (end < at && std::isdigit(static_cast<unsigned char>(out[end])))
            ++end;
        // Drops a command without digits (a signed move, for example), one that ends in another
        // letter, and a Y that no second "ESC*p" follows directly. The test end >= at comes before
        // out[end] is read, which keeps the index inside the output.
        if (end == p + 3 || end >= at || out[end] != 'Y' || out.compare(end + 1, 3, "\033*p") != 0)
            continue;
        // The digits of the horizontal half start four bytes after the 'Y' at end: one for the 'Y'
        // itself and three for "ESC*p".
        std::size_t h_end = end + 4;
        while (h_end < at && std::isdigit(static_cast<unsigned char>(out[h_end])))
            ++h_end;
        if (h_end == end + 4 || h_end >= at || out[h_end] != 'X')
            continue;
        // For "ESC*p550YESC*p225X" at p = 0, end is 6 and h_end is 13, so the two substrings are
        // the three bytes from 3 and the three from 10, giving {550, 225}.
        last = {std::stoi(out.substr(p + 3, end - p - 3)), std::stoi(out.substr(end + 4, h_end - end - 4))};
    }
    return last;
}

// Shared by the tests that need forms. Members are initialised in the order of their declaration,
// and the initialiser of forms_ writes through world_, so world_ has to stay declared before it.
class QuirePrintPages : public testing::Test {
protected:
    // A form page record drawing the text at the page's origin.
    std::string form_page(const std::string& name, const std::string& text, const std::string& flags = "")
    {
        // The data file holds form commands itself. Because the text is drawn at (0, 0), the
        // position found before it in the output is the origin of the page's cell. The file is
        // called after name, so pages of one sheaf need different names.
        const std::string data = world_.text(name + ".dat", "move(0, 0)\ntext(\"" + text + "\")\n");
        return "page:F:" + data + ":O:page.frm::" + flags + ":" + forms_;
    }
    QuireWorld world_;
    std::string forms_ = [this] {
        world_.text("forms/page.frm", "formtype(\"Page\")\nply(\"Page#1\", , 0, 11, 0, \"\", \"\")\n");
        return world_.dir().str("forms");
    }();
};

TEST_F(QuirePrintPages, TwoPassesOverTwoSheafsPrintInOrderAndDeleteOnTheLastPass)
{
    // Both pages and the overlay are T files, so all three are up for deletion, but the second
    // copy still needs them.
    const std::string one = world_.text("tmp/one.txt", "SHEAF-ONE\n");
    const std::string two = world_.text("tmp/two.txt", "SHEAF-TWO\n");
    const std::string overlay = world_.text("tmp/overlay.txt", "move(2, 2)\ntext(\"OVERLAY\")\n");
    const std::string a = world_.sheaf("a.shf", {"format:pcl5", "page:A:" + one + ":T::" + overlay});
    const std::string b = world_.sheaf("b.shf", {"format:pcl5", "page:A:" + two + ":T"});
    const QuireResult result = world_.run({"-c", "2", a, b});
    ASSERT_EQ(result.code, 0) << world_.log();
    // The second pass can only print what the first left in place.
    EXPECT_EQ(occurrences(result.out, {"SHEAF-ONE", "SHEAF-TWO", "OVERLAY"}),
        (std::vector<std::string> {"SHEAF-ONE", "OVERLAY", "SHEAF-TWO", "SHEAF-ONE", "OVERLAY", "SHEAF-TWO"}));
    EXPECT_FALSE(std::filesystem::exists(one));
    EXPECT_FALSE(std::filesystem::exists(overlay));
    EXPECT_FALSE(std::filesystem::exists(two));
    EXPECT_TRUE(std::filesystem::exists(a)) << "without -p the sheafs stay";

    // One pass that keeps nothing back: deleted at once.
    const std::string three = world_.text("tmp/three.txt", "SHEAF-THREE\n");
    const QuireResult once = world_.run({world_.sheaf("c.shf", {"format:pcl5", "page:A:" + three + ":O"})});
    EXPECT_THAT(once.out, HasSubstr("SHEAF-THREE"));
    EXPECT_TRUE(std::filesystem::exists(three)) << "a stored file (O) is never deleted";
}

TEST_F(QuirePrintPages, StandardOutputUnlessPYetTheDeviceChoosesTheConfiguration)
{
    // The file holds the escape as the four characters \033, while the output is searched for the
    // real escape byte, so the reset string has to be decoded on the way. Finding it proves that
    // this device's configuration was read.
    world_.text("settings/P/Laser.cfg", "reset:\\033E\\033&l2X\n");
    const std::string folder = world_.folder("laser");
    world_.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder + "\n");
    const std::string page = world_.text("page.txt", "HELLO\n");
    const std::string sheaf = world_.sheaf("a.shf", {"format:pcl5", "device:Laser", "page:A:" + page + ":O"});
    const QuireResult result = world_.run({sheaf});
    ASSERT_EQ(result.code, 0) << world_.log();
    EXPECT_THAT(result.out, HasSubstr("HELLO"));
    EXPECT_THAT(result.out, HasSubstr("\033&l2X")) << visible(result.out.substr(0, 80));
    // Has to be checked before the -p run below, which fills the same folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // The same sheaf can be used again because the run without -p left it, and its page is an O
    // file.
    const QuireResult sent = world_.run({"-p", sheaf});
    ASSERT_EQ(sent.code, 0) << world_.log();
    EXPECT_EQ(sent.out, "");
    std::vector<std::string> jobs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        jobs.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no specified order, so the names are sorted before the
    // comparison.
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, (std::vector<std::string> {"job00001.raw", "jobs.log"}));
    EXPECT_THAT(read_file(folder + "/job00001.raw"), HasSubstr("HELLO"));
    const std::string log = read_file(print::job_log_path(folder));
    // One line in the log stands for one job, so the run that wrote to standard output left no
    // entry.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr("document [quire_print]"));
    // The mask keeps just the nine permission bits; the job must be readable and writable by its
    // owner alone.
    EXPECT_EQ(std::filesystem::status(folder + "/job00001.raw").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(sheaf)) << "-p deletes the sheaf";

    // A job that the printer cannot end (its job log cannot be written) fails the run, and
    // the sheaf stays for another try.
    const std::string failing = world_.folder("failing");
    // A directory under the log's name makes opening it for writing fail, even for a user whom
    // file permissions do not stop.
    std::filesystem::create_directory(print::job_log_path(failing));
    world_.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + failing + "\n");
    // A new sheaf is needed, since the -p run above deleted the first.
    const std::string again = world_.sheaf("b.shf", {"format:pcl5", "device:Laser", "page:A:" + page + ":O"});
    const QuireResult failed = world_.run({"-p", again});
    EXPECT_EQ(failed.code, 1) << world_.log();
    EXPECT_THAT(world_.log(), HasSubstr("Could not end job."));
    EXPECT_TRUE(std::filesystem::exists(again));
}

TEST_F(QuirePrintPages, HeaderRecordsReachTheForms)
{
    // The form draws the value of its environment variable, which makes it visible in the printed
    // output.
    world_.text("forms/env.frm", "formtype(\"Env\")\nply(\"Env#1\", , 0, 11, 0, \"\", \"\")\n"
                                 "move(1, 1)\ntext(\"FORMAT=\" + getenv(\"OUTPUT_FORMAT\"))\n");
    const std::string data = world_.text("env.dat", "x\n");
    const std::string sheaf = world_.sheaf("a.shf",
        {"format:pcl5", "format:xerox", "caption:\"CAPTION-ONE\"", "caption:\"CAPTION-TWO\"",
            "page:C:" + data + ":O:env.frm:::" + forms_ + ":acct=1"});
    const QuireResult result = world_.run({sheaf});
    ASSERT_EQ(result.code, 0) << world_.log();
    EXPECT_THAT(result.out, HasSubstr("FORMAT=pcl5")) << "the first format record counts";
    EXPECT_THAT(result.out, HasSubstr("CAPTION-ONE"));
    EXPECT_THAT(result.out, HasSubstr("CAPTION-TWO"));
}

TEST_F(QuirePrintPages, CoverFormAndItsMessage)
{
    // The covers differ just in their tag, so the tag found in the output tells which file was
    // picked.
    auto cover = [&](const std::string& where, const std::string& tag) {
        world_.text(where, "formtype(\"Cover\")\nply(\"Cover#1\", , 0, 11, 0, \"\", \"\")\nmove(1, 1)\ntext(\"COVER-" + tag
                + "\")\nmove(2, 1)\nprint(1, 5)\n");
    };
    cover("omra/coldform/g_form/faxcover/fax.frm", "OMRA");
    cover("roz/coldform/g_form/faxcover/fax.frm", "ROZIRERU");
    cover("elsewhere/own.frm", "OWN");
    const std::string page = world_.text("page.txt", "BODY\n");
    struct Case {
        std::string cover;
        std::string message_text; // empty: no message file at all
        const char* rozireru;
        std::string expected;
        bool message_used;
    };
    // A bare name is looked up in the omra tree, or in the tree ROZIRERU names when that is set; a
    // full path is taken as it is. The order of the rows matters: the comparison after the loop
    // picks the last two by index.
    const Case cases[] = {
        {"fax.frm", "MESSAGE-LINE\n", nullptr, "COVER-OMRA", true},
        {"fax.frm", "MESSAGE-LINE\n", "roz", "COVER-ROZIRERU", true},
        {world_.dir().str("elsewhere/own.frm"), "M", nullptr, "COVER-OWN", false},
        {world_.dir().str("elsewhere/own.frm"), "", nullptr, "COVER-OWN", false},
    };
    std::vector<std::string> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + " " + c.message_text);
        // Kept in a variable of its own so that the pointer from c_str() stays valid while the
        // environment is set. A null rozireru is passed on as null, not as an empty string.
        const std::string roz = c.rozireru ? world_.dir().str(c.rozireru) : "";
        ScopedProcessEnv rozireru("ROZIRERU", c.rozireru ? roz.c_str() : nullptr);
        const std::string message = world_.text("message.txt", c.message_text);
        const std::string sheaf = world_.sheaf("a.shf",
            {"format:pcl5", "cover:" + c.cover, "message:" + message, "page:A:" + page + ":O"});
        const QuireResult result = world_.run({sheaf});
        ASSERT_EQ(result.code, 0) << world_.log();
        // Comparing the whole list also proves that the cover is printed once and ahead of the
        // body.
        EXPECT_EQ(occurrences(result.out, {c.expected, "BODY"}), (std::vector<std::string> {c.expected, "BODY"}));
        EXPECT_EQ(result.out.find("MESSAGE-LINE") != std::string::npos, c.message_used);
        outputs.push_back(result.out);
    }
    // The single letter "M" could turn up anywhere in the output, so whole outputs are compared
    // instead of searching for it.
    EXPECT_EQ(outputs[2], outputs[3]) << "a message of one byte is drawn as no message at all";
}

TEST_F(QuirePrintPages, BackgroundFormZoneHoldsTheTiledPages)
{
    // The zone's arguments are inches: 2 down, 1 across, 4 high and 6 wide. The plain form draws
    // the same text without a zone, so differences in position come from the zone.
    world_.text("forms/bg.frm", "formtype(\"Bg\")\nply(\"Bg#1\", , 0, 11, 0, \"\", \"\")\n"
                                "move(0.5, 0.5)\ntext(\"BG\")\nprint_zone(2, 1, 4, 6)\n");
    world_.text("forms/plain.frm", "formtype(\"Plain\")\nply(\"Plain#1\", , 0, 11, 0, \"\", \"\")\n"
                                   "move(0.5, 0.5)\ntext(\"BG\")\n");
    const std::string bg_data = world_.text("bg.dat", "x\n");
    // Every job is written to the same sheaf name, so a job has to be run before the next one is
    // made. second_flags reaches the middle page alone.
    auto job = [&](const std::string& bgform, const std::string& second_flags) {
        return world_.sheaf("tiled.shf",
            {"format:pcl5", "scale:2x2", "orientation:portrait",
                "bgform:C:" + bg_data + ":O:" + bgform + ":::" + forms_, form_page("p1", "P-ONE"),
                form_page("p2", "P-TWO", second_flags), form_page("p3", "P-THREE")});
    };
    const QuireResult zoned = world_.run({job("bg.frm", "")});
    ASSERT_EQ(zoned.code, 0) << world_.log();
    const QuireResult plain = world_.run({job("plain.frm", "")});
    ASSERT_EQ(plain.code, 0) << world_.log();

    // At 300 dots per inch the zone starts 600 dots down and 300 across the sheet, which on
    // the printer's logical page of portrait letter (50 dots down, 75 across) is 550 and 225.
    // Its cells are 2 by 3 inches: the second page sits 900 dots further across.
    const auto [v1, h1] = position_of(zoned.out, "P-ONE");
    const auto [v2, h2] = position_of(zoned.out, "P-TWO");
    EXPECT_EQ(v1, 550) << visible(zoned.out);
    EXPECT_EQ(h1, 225);
    EXPECT_EQ(v2, v1);
    // The offset of the logical page is in both positions and cancels out, leaving the bare cell
    // width of 3 × 300 dots.
    EXPECT_EQ(h2 - h1, 900);

    // Without a zone the cells divide the whole page area.
    const auto [pv1, ph1] = position_of(plain.out, "P-ONE");
    const auto [pv2, ph2] = position_of(plain.out, "P-TWO");
    EXPECT_LT(pv1, v1) << visible(plain.out);
    EXPECT_EQ(pv2, pv1);
    // Half of a letter sheet's 8.5 inches is 1275 dots, so even with margins taken off the step
    // stays above the zone's 900.
    EXPECT_GT(ph2 - ph1, 900) << "half the page width, not a third of the zone";

    // A statement page in the middle gives the page area back before it prints.
    const QuireResult statement = world_.run({job("bg.frm", "S")});
    ASSERT_EQ(statement.code, 0) << world_.log();
    const auto [sv, sh] = position_of(statement.out, "P-TWO");
    EXPECT_LT(sv, 550) << visible(statement.out);
    EXPECT_LT(sh, 225);
    // The page after the statement starts a fresh sheet, so it takes the first cell, where P-ONE
    // was. Had the three shared a sheet, it would sit in the second row, 600 dots lower.
    const auto [tv, th] = position_of(statement.out, "P-THREE");
    EXPECT_EQ(tv, v1) << "the next ordinary sheet is in the zone again";
    EXPECT_EQ(th, h1);
}

} // namespace

namespace {

TEST(QuirePrint, SamplePrintsAsTheReadmeSays)
{
    QuireWorld world;
    const std::string sample = QUIRE_SAMPLE_DIR;
    // Set in this process and inherited by the program started below, as the plan names no
    // environment of its own.
    ScopedProcessEnv omra("OMRA", sample.c_str());
    const std::string out = world.dir().str("sample.pcl");
    sys::SpawnPlan plan;
    plan.argv = {QUIRE_PRINT_PATH, "-i", "./quire.ini", "sample.shf"};
    // The relative paths of the settings file and the sheaf resolve against this folder.
    plan.directory = sample;
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(out);
    plan.error = sys::StreamSource::null_device();
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    // The program writes the output file itself, so the file is complete for reading only after
    // this wait.
    EXPECT_EQ(started.process.wait().code, 0) << world.log();
    const std::string pcl = read_file(out);
    EXPECT_THAT(pcl, testing::StartsWith("\033E"));
    EXPECT_THAT(pcl, HasSubstr("Statement of account"));
    EXPECT_THAT(pcl, HasSubstr("Balance due"));
    EXPECT_TRUE(std::filesystem::exists(sample + "/sample.shf")) << "without -p the sheaf stays";
}

} // namespace
