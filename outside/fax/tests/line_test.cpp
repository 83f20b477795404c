// Jobs sent over the loopback line: rendered into Group 3 pages, dialled, retried, and
// delivered as one Class F file to the receiving side's spool.
#include "outside/fax/tests/dispatch_fixture.h"

#include "platform/fax/line.h"
#include "platform/sys/spawn.h"

#include <tiffio.h>

namespace {

namespace field = fax::queue_field;
namespace sent = fax::sent_field;

// The tags of one page that the tests compare. A member stays 0 where libtiff has no value for its
// tag.
struct TiffPage {
    std::uint32_t width = 0;
    std::uint16_t compression = 0;
    float x_resolution = 0, y_resolution = 0;
    std::uint16_t number = 0, count = 0;
};

// Gives one entry for each directory of the file, in file order. A file that cannot be opened
// gives an empty list, so callers check the size before they index.
std::vector<TiffPage> tiff_pages(const std::string& path)
{
    std::vector<TiffPage> pages;
    TIFF* file = TIFFOpen(path.c_str(), "r");
    if (!file)
        return pages;
    // TIFFOpen has already read the first directory, so its tags are taken before
    // TIFFReadDirectory moves on. That call returns 0 after the last one, which ends the loop.
    do {
        TiffPage page;
        TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(file, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(file, TIFFTAG_XRESOLUTION, &page.x_resolution);
        TIFFGetField(file, TIFFTAG_YRESOLUTION, &page.y_resolution);
        TIFFGetField(file, TIFFTAG_PAGENUMBER, &page.number, &page.count);
        pages.push_back(page);
    } while (TIFFReadDirectory(file));
    TIFFClose(file);
    return pages;
}

// Has a separate program read the file, as a second opinion beside the tags read here. It returns
// the exit code, or -1 if tiffinfo could not be started, so a machine without it fails the test.
int run_tiffinfo(const std::string& path)
{
    sys::SpawnPlan plan;
    plan.argv = {"tiffinfo", path};
    plan.output = plan.error = sys::StreamSource::null_device();
    auto started = sys::spawn(plan);
    return started.error ? -1 : started.process.wait().code;
}

class FaxLine : public ::testing::Test {
protected:
    int send(std::vector<std::string> records, int pages = 1)
    {
        // The counter goes up before each use, giving job1.shf, job2.shf and so on, so a later job
        // does not overwrite the sheaf of an earlier one.
        const std::string sheaf = world_.sheaf(world_.dir().str("job" + std::to_string(++jobs_) + ".shf"), records, pages);
        return world_.start("-sheaf " + sheaf);
    }
    DispatchWorld world_;
    int jobs_ = 0;
};

TEST_F(FaxLine, ThreePageFineJobArrivesAsOneClassFFile)
{
    ASSERT_EQ(send({"save:yes", "phone:555 0100"}, 3), 0);
    world_.wait_for_dispatcher();
    const auto sent = world_.sent();
    ASSERT_EQ(sent.size(), 1u) << world_.log();
    EXPECT_EQ(sent[0].field[sent::status], "S");
    EXPECT_EQ(sent[0].field[sent::pages], "3");
    EXPECT_EQ(sent[0].field[sent::attempts], "1");
    EXPECT_TRUE(world_.queue().empty());

    // The outbound folder is still there to look into only because the job asked for "save:yes".
    const std::string outbound = world_.folder().outbound_job(*sent[0].id());
    for (const char* name : {"page.001", "page.002", "page.003"}) {
        // On the sending side each page is a TIFF file of its own with one directory. Only the
        // received file holds all three.
        const auto page = tiff_pages(outbound + "/" + name);
        ASSERT_EQ(page.size(), 1u) << name;
        EXPECT_EQ(page[0].compression, COMPRESSION_CCITTFAX3) << name;
    }
    // Together with the loop above this shows that exactly three pages were rendered.
    EXPECT_FALSE(std::filesystem::exists(outbound + "/page.004"));

    const auto spool = world_.spool();
    ASSERT_EQ(spool.size(), 1u);
    const std::string fax_file = spool[0] + "/" + fax::spool_fax_name;
    const auto pages = tiff_pages(fax_file);
    ASSERT_EQ(pages.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        // 1728 pixels across at 204 by 196 dots per inch is the fine Group 3 page.
        EXPECT_EQ(pages[i].width, 1728u);
        EXPECT_EQ(pages[i].compression, COMPRESSION_CCITTFAX3);
        EXPECT_EQ(pages[i].x_resolution, 204.0f);
        EXPECT_EQ(pages[i].y_resolution, 196.0f);
        // The page number tag counts from 0, while the outbound file names count from 001. The
        // second value of the tag is the total, the same on every page.
        EXPECT_EQ(pages[i].number, i);
        EXPECT_EQ(pages[i].count, 3);
    }
    EXPECT_EQ(run_tiffinfo(fax_file), 0);
    const auto call = fax::parse_call_file(read_file(spool[0] + "/" + fax::spool_call_name));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->pages, 3);
    // This test sets no Tsid, so the call file must leave it out and not give an empty one.
    EXPECT_EQ(call->tsid, std::nullopt);
}

// A busy line and a failed render both fail the attempt; the retries used up, the job
// fails and is logged as failed, never as sent.
TEST_F(FaxLine, FailedAttemptsAreTriedAgainThenTheJobFails)
{
    // One way to fail: the settings and renderer that cause it, the retry record, and the number
    // of attempts expected in both the log and the queue.
    struct Case {
        const char* name;
        std::string settings;
        std::string renderer;
        std::string retry;
        std::string attempts;
    };
    // The first number of retry counts the tries after the first, so "retry:2:0" makes 3 attempts
    // and "retry:1:0" makes 2. The interval of 0 keeps the test from waiting between them. In the
    // busy case the settings write the number with a space and the job with a hyphen, and the two
    // must still match.
    const Case cases[] = {
        {"busy", "[Line]\nBusy=555 0100\n", QUIRE_PRINT_PATH, "retry:2:0", "3"},
        {"render", "", "/bin/false", "retry:1:0", "2"},
    };
    const std::string renderer = world_.dir().str("omra/bin/quire_print");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_.settings(c.settings);
        // Both cases share one world, so the renderer is swapped by pointing its link elsewhere;
        // removing a link leaves its target alone. /bin/false fails without writing a page.
        std::filesystem::remove(renderer);
        std::filesystem::create_symlink(c.renderer, renderer);
        // Clears what the case before left, so the counts of one line below hold for this case
        // alone. Its dispatcher has been waited for by then.
        std::filesystem::remove(world_.folder().queue_file());
        std::filesystem::remove(world_.folder().sent_log());
        ASSERT_EQ(send({c.retry, "phone:555-0100"}), 0);
        world_.wait_for_dispatcher();
        const auto sent = world_.sent();
        ASSERT_EQ(sent.size(), 1u) << world_.log();
        EXPECT_EQ(sent[0].field[sent::status], "F");
        EXPECT_EQ(sent[0].field[sent::attempts], c.attempts);
        // A failed job is in two places: it is logged as F and also keeps its queue line with the
        // same status and attempts.
        const auto queue = world_.queue();
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].field[field::status], "F");
        EXPECT_EQ(queue[0].field[field::attempts], c.attempts);
        EXPECT_TRUE(std::filesystem::exists(world_.folder().queue_job(*queue[0].id()) + "/SHEAF"))
            << "a failed job keeps its folder, to be submitted again";
        EXPECT_TRUE(world_.spool().empty());
    }
}

TEST_F(FaxLine, AnsweringAlternatePhoneGetsTheFax)
{
    world_.settings("[Station]\nTsid=+49 30 901820\n[Line]\nNoAnswer=555 0100\n");
    // With no retries there is a single attempt, so the alternate number has to be dialled within
    // it, after the first number gave no answer.
    ASSERT_EQ(send({"retry:0:0", "phone:555 0100", "alt_phone:555 0101"}), 0);
    world_.wait_for_dispatcher();
    ASSERT_EQ(world_.sent().size(), 1u) << world_.log();
    EXPECT_EQ(world_.sent()[0].field[sent::status], "S");
    ASSERT_EQ(world_.spool().size(), 1u);
    const auto call = fax::parse_call_file(read_file(world_.spool()[0] + "/" + fax::spool_call_name));
    ASSERT_TRUE(call);
    // The station's Tsid from the settings must come through the call to the receiving side
    // unchanged.
    EXPECT_EQ(call->tsid, "+49 30 901820");
    EXPECT_FALSE(std::filesystem::exists(world_.folder().outbound_job(*world_.sent()[0].id())))
        << "without save the outbound folder goes";
}

TEST_F(FaxLine, OptimalJobOutsideTheDiscountPeriodWaits)
{
    // A discount period that begins six hours from now and lasts an hour.
    const std::string start = DispatchWorld::later();
    // The hour wraps at midnight: a start of 2315 gives a stop of 00:15. The period then lies
    // across midnight but still does not include the present.
    const int stop_hour = (std::stoi(start.substr(0, 2)) + 1) % 24;
    char stop[8];
    std::snprintf(stop, sizeof stop, "%02d:%s", stop_hour, start.substr(2).c_str());
    // The send time has the form HHMM, while the settings want a colon between hours and minutes.
    world_.settings("[Configuration]\nDiscountStart=" + start.substr(0, 2) + ":" + start.substr(2)
        + "\nDiscountStop=" + stop + "\n");
    // The waiting job is queued first, so the second one is sent only if the dispatcher passes
    // over a job that is not yet due.
    ASSERT_EQ(send({"sendtime:Optimal", "phone:555 0100"}), 0);
    ASSERT_EQ(send({"sendtime:ASAP", "phone:555 0100"}), 0);
    world_.settle();
    const auto sent = world_.sent();
    ASSERT_EQ(sent.size(), 1u) << world_.log();
    const auto queue = world_.queue();
    ASSERT_EQ(queue.size(), 1u);
    // The line keeps the word and not a time worked out from it, so the job goes on depending on
    // the discount period.
    EXPECT_EQ(queue[0].field[field::send_time], "Optimal");
    EXPECT_EQ(queue[0].field[field::status], "Q");
    EXPECT_NE(queue[0].id(), sent[0].id());
}

} // namespace
