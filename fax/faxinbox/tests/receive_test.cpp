// The fax service's receiving side with faxinbox registered by faxhookreg: spool entries
// routed and archived, extensions that do not take a fax at once or never, the registration
// itself, and a fax sent on this machine arriving in the inbound queue.
#include "fax/faxinbox/tests/fax_pages.h"

#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/process_start.h"
#include "base/sheaf_reader.h"
#include "platform/fax/field_lines.h"
#include "platform/fax/inbound_queue.h"
#include "platform/fax/line.h"
#include "platform/fax/receiving.h"
#include "platform/fax/testing/fax_world.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ::testing::HasSubstr;

// Drives the receiving side from both ends: some tests put faxes in the spool with deliver() and
// run a ReceivingSide in this process, while the last one starts the dispatcher and waits for the
// programs to finish. Registration goes through the real faxhookreg program, run by hookreg().
// Results are read from the fax folder, where an entry moves from line/incoming to received once
// it is taken, or to line/failed when its attempts run out. Each test has its own FaxWorld, so no
// state carries over in that folder.
class FaxReceive : public ::testing::Test {
protected:
    FaxReceive()
        : world_(std::map<std::string, std::string> {{"faxhookreg", FAXHOOKREG_PATH}, {"faxreceive", FAXRECEIVE_PATH},
              {"faxdispatch", FAXDISPATCH_PATH}})
        , omra_("OMRA", world_.dir().str("omra").c_str())
        , keltmp_("KELTMP", world_.dir().str("tmp").c_str())
    {
        env_overlay_reset();
        std::filesystem::create_directories(world_.dir().path() / "omra" / "bin");
        std::filesystem::create_directories(world_.dir().path() / "tmp");
        write_file(world_.dir().path() / "omra" / "bin" / "kelsvr", "");
    }
    // Returns the program's exit code, or -1 when it could not be started, so a failed start is
    // not mistaken for the exit code 1 of a bad action.
    int hookreg(const std::string& action) const
    {
        sys::SpawnPlan plan;
        plan.argv = {world_.bin("faxhookreg"), action};
        plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        return started.error ? -1 : started.process.wait().code;
    }
    // A received fax of the pages in the spool, as the line delivers it: its number.
    int deliver(int pages, std::optional<std::string> tsid = std::string("+49 30 901820"))
    {
        // The pages must be written to the delivery's path before commit() is called. A commit
        // that gives no number becomes 0, so callers can test for a number above 0.
        fax::Delivery delivery(world_.folder());
        EXPECT_TRUE(write_fax_file(delivery.fax_path(), pages));
        return delivery.commit({tsid, pages, 1767225600}).value_or(0);
    }
    // Lists files as well as folders, sorted by name. A folder that does not exist gives an empty
    // list, the same as one with nothing in it.
    std::vector<std::string> folders(const std::string& below) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(world_.folder().path(below), ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Has to stay the first member: the two environment settings below are built from its folder.
    FaxWorld world_;
    ScopedProcessEnv omra_;
    ScopedProcessEnv keltmp_;
};

TEST_F(FaxReceive, RegistrationIsOneEntryThatRemoveTakesOut)
{
    EXPECT_EQ(hookreg("-add"), 0);
    // The second -add must succeed without adding a second entry.
    EXPECT_EQ(hookreg("-add"), 0);
    EXPECT_EQ(fax::routing_entries(world_.folder()), (std::vector<fax::RoutingEntry> {{"faxinbox", "FaxRouteMethod1"}}));
    const std::string settings = read_file(world_.folder().settings_file());
    // One equals sign in the whole settings file means one entry, even if a repeated one would be
    // hidden by the way routing_entries() reads them.
    EXPECT_EQ(std::count(settings.begin(), settings.end(), '='), 1);
    EXPECT_EQ(hookreg("-remove"), 0);
    EXPECT_TRUE(fax::routing_entries(world_.folder()).empty());
    EXPECT_EQ(hookreg("-bogus"), 1);
    // Without FAX the fax folder is the one above the bin folder it was started from.
    {
        ScopedProcessEnv no_fax("FAX", nullptr);
        EXPECT_EQ(hookreg("-add"), 0);
    }
    // FAX is set again here, so finding the entry in world_'s folder shows that the program worked
    // out the same folder without it.
    EXPECT_EQ(fax::routing_entries(world_.folder()).size(), 1u);
    EXPECT_EQ(hookreg("-remove"), 0);
    // Entries that name a path or no method are never loaded.
    world_.settings("[Routing]\n../evil=FaxRouteMethod1\n/tmp/x=FaxRouteMethod1\nfaxinbox=Fax Route\n");
    EXPECT_TRUE(fax::routing_entries(world_.folder()).empty());
}

TEST_F(FaxReceive, SpoolEntriesAreRoutedIntoTheInboundQueueAndArchived)
{
    ASSERT_EQ(hookreg("-add"), 0);
    // The settings that faxhookreg wrote are read back and passed on in front, so the registration
    // stays beside the new section.
    world_.settings(read_file(world_.folder().settings_file()) + "[Receive]\nThreads=3\n");
    // Four entries against three threads, so there are more faxes than threads to take them.
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(deliver(3), 0);
    fax::ReceivingSide side(world_.folder(), FAXINBOX_DIR);
    ASSERT_EQ(side.load(), 1) << world_.log();
    // The folders are examined straight after this call, so run() has to return only when the
    // spool has been worked through.
    ASSERT_TRUE(side.run());
    EXPECT_TRUE(folders("line/incoming").empty());
    const auto received = folders("received");
    ASSERT_EQ(received.size(), 4u) << world_.log();
    const auto lines = fax::read_lines(world_.folder().inbound_file()).value_or(std::vector<std::string>());
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& id : received) {
        EXPECT_EQ(folders("received/" + id), (std::vector<std::string> {"call", "fax.tif"}));
        EXPECT_EQ(folders("inbound/" + id), (std::vector<std::string> {"page.aaa", "page.aab", "page.aac"}));
        // Exactly one line per archived id; with four ids and four lines, this leaves no room for
        // a duplicate or a stray line.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) {
                          const auto parsed = fax::InboundLine::parse(line);
                          return parsed.field[fax::inbound_field::job_id] == id
                              && parsed.field[fax::inbound_field::tsid] == "+49 30 901820";
                      }),
            1);
    }
}

TEST_F(FaxReceive, AFaxNotTakenIsOfferedAgainAndNeverDropped)
{
    // FaxRouteFlaky returns TRUE from the third call for a job on, so five attempts are enough.
    // The waits are 0 to keep the test from pausing between offers.
    world_.settings("[Routing]\nroute_helpers=FaxRouteFlaky\n[Receive]\nRetryWait=0\nRetryWaitLimit=0\nAttempts=5\n");
    deliver(1);
    {
        fax::ReceivingSide side(world_.folder(), ROUTE_HELPERS_DIR);
        ASSERT_EQ(side.load(), 1) << world_.log();
        ASSERT_TRUE(side.run());
    }
    const auto received = folders("received");
    ASSERT_EQ(received.size(), 1u) << world_.log();
    // The helper writes the job id at each call, so three equal lines mean two refusals and one
    // success, with no call after that.
    EXPECT_EQ(read_file(world_.folder().path("route.calls")), received[0] + "\n" + received[0] + "\n" + received[0] + "\n")
        << "taken at the third call";

    // The same helper library with the method that refuses every fax: the four attempts are used
    // up and the entry must end in line/failed.
    world_.settings("[Routing]\nroute_helpers=FaxRouteNever\n[Receive]\nRetryWait=0\nRetryWaitLimit=0\nAttempts=4\n");
    const int entry = deliver(2);
    fax::ReceivingSide side(world_.folder(), ROUTE_HELPERS_DIR);
    ASSERT_EQ(side.load(), 1);
    ASSERT_TRUE(side.run());
    EXPECT_EQ(folders("line/failed"), std::vector<std::string> {std::to_string(entry)});
    // Both the call data and the pages are still there, so the fax itself is not lost when routing
    // gives up.
    EXPECT_EQ(folders("line/failed/" + std::to_string(entry)), (std::vector<std::string> {"call", "fax.tif"}));
    EXPECT_THAT(world_.log(), HasSubstr("was not taken by route_helpers after 4 attempts"));
    // Still only the fax from the first half; the refused one must not be archived as received.
    EXPECT_EQ(folders("received").size(), 1u);
}

// A fax sheaf sent on this machine arrives in the inbound queue, its pages the very pages
// the dispatcher rendered, with the sending station's id.
TEST_F(FaxReceive, FaxSentOnThisMachineArrivesInTheInboundQueue)
{
    // The loader reads this variable when a program starts, so it serves the programs started
    // below and not the test itself.
    ScopedProcessEnv libraries("LD_LIBRARY_PATH", FAXINBOX_DIR);
    std::filesystem::create_symlink(QUIRE_PRINT_PATH, world_.dir().path() / "omra" / "bin" / "quire_print");
    std::filesystem::create_directories(world_.dir().path() / "forms");
    write_file(world_.dir().path() / "forms" / "box.frm",
        "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
        "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\nbox(2, 1, 1, 1, \"s100\")\n");
    // A box of another size than in box.frm, so the two pages differ and a swapped order would
    // fail the comparison of rows.
    write_file(world_.dir().path() / "forms" / "bar.frm",
        "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
        "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\nbox(4, 2, 0.5, 5, \"s100\")\n");
    write_file(world_.dir().path() / "data.txt", "line\n");
    world_.settings("[Station]\nTsid=+49 30 901820\n");
    ASSERT_EQ(hookreg("-add"), 0);

    const std::string sheaf = world_.dir().str("job.shf");
    std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
    KelSheafVerifyAdd(out);
    // Puts the page lines after whatever the call above wrote, wherever it left the file position.
    std::fseek(out, 0, SEEK_END);
    for (const char* form : {"box.frm", "bar.frm"})
        std::fprintf(out, "page:C:%s:O:%s:::%s\n", world_.dir().str("data.txt").c_str(), form,
            sheaf_text(world_.dir().str("forms")).c_str());
    std::fputs("format:fine\nsave:yes\nphone:555 0100\n", out);
    KelSheafVerifyAdd(out);
    std::fclose(out);
    ASSERT_EQ(zun_winexec(world_.bin("faxdispatch") + " -sheaf " + sheaf, 0, 4, nullptr, nullptr, nullptr), 0);
    // The dispatcher ends once the fax is in the spool and the receiving side has it; that
    // one ends once it is filed.
    {
        // The order of the two waits matters. The receiving side may not have started yet while
        // the dispatcher is running, so asking for its mutex first could succeed too early.
        sys::NamedMutex dispatching = world_.folder().mutex("faxdispatch");
        ASSERT_EQ(dispatching.lock(), sys::MutexWait::acquired);
        sys::NamedMutex receiving = world_.folder().mutex("faxreceive");
        ASSERT_EQ(receiving.lock(), sys::MutexWait::acquired);
    }
    const auto inbound = folders("inbound");
    ASSERT_EQ(inbound.size(), 2u) << world_.log(); // the job's folder and inbound.txt
    // Takes whichever of the two names is not the list file, so the job's name may sort before or
    // after it.
    const std::string job = inbound[0] == "inbound.txt" ? inbound[1] : inbound[0];
    EXPECT_EQ(folders("inbound/" + job), (std::vector<std::string> {"page.aaa", "page.aab"}));
    const auto lines = fax::read_lines(world_.folder().inbound_file()).value_or(std::vector<std::string>());
    ASSERT_EQ(lines.size(), 1u);
    const auto line = fax::InboundLine::parse(lines[0]);
    EXPECT_EQ(line.field[fax::inbound_field::pages], "2");
    EXPECT_EQ(line.field[fax::inbound_field::tsid], "+49 30 901820");

    const auto outbound = folders("outbound");
    ASSERT_EQ(outbound.size(), 1u);
    // Outbound pages are numbered and inbound pages lettered, so each name is paired with its
    // counterpart: page.001 must hold the same dots as page.aaa.
    for (const auto& [sent, filed] : {std::pair {"page.001", "page.aaa"}, {"page.002", "page.aab"}}) {
        const auto rendered = read_fax_pages(world_.folder().path("outbound/" + outbound[0] + "/" + sent));
        const auto arrived = read_fax_pages(world_.folder().path("inbound/" + job + "/" + filed));
        ASSERT_EQ(rendered.size(), 1u);
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].width, 1728u);
        EXPECT_EQ(arrived[0].rows, rendered[0].rows) << filed;
    }
}

} // namespace
