// faxsweep purging sent and received faxes of a fax folder by number and date.
#include "outside/fax/tests/dispatch_fixture.h"

#include "platform/fax/inbound_queue.h"

#include <gmock/gmock.h>
#include <set>

namespace {

namespace sent = fax::sent_field;

// A sent log of jobs 5, 7 and 9 (03/01, 03/15 and 04/02 of 2026) with their saved outbound
// folders, and an inbound queue of faxes 12 and 13 with their page folders.
void seed(const DispatchWorld& world)
{
    const auto& folder = world.folder();
    // The first two fields, id and date, are what the cases below choose by.
    const char* sent_lines[] = {
        "5:03/01/2026:0931:ann:S:SALES:555 0100::ASAP:Y:2:3:3:10:1:1:0",
        "7:03/15/2026:1200:bob:S::555 0101::ASAP:Y:0:1:3:10:1:1:0",
        "9:04/02/2026:0815:ann:S::555 0102::0930:Y:0:2:3:10:2:1:0",
    };
    std::vector<std::string> lines(std::begin(sent_lines), std::end(sent_lines));
    fax::write_lines(folder.sent_log(), lines);
    // Each folder gets a file, so a purge has to remove folders that are not empty.
    for (const int id : {5, 7, 9}) {
        std::filesystem::create_directories(folder.outbound_job(id));
        write_file(folder.outbound_job(id) + "/page.001", "page");
    }
    fax::write_lines(folder.inbound_file(),
        {"12:03/02/2026:1015:O:3:N:N:+49 30 901820", "13:03/20/2026:1116:O:1:N:N:Not Given"});
    for (const int id : {12, 13}) {
        std::filesystem::create_directories(folder.inbound_job(id));
        write_file(folder.inbound_job(id) + "/page.aaa", "page");
    }
}

// The ids at the start of the lines, taken up to the first colon: "5:03/01/2026:..." gives 5. A
// missing file gives an empty set, and a line that does not begin with an id is not expected here.
// Being a set, it shows neither order nor repeats.
std::set<int> ids_of(const std::string& path)
{
    std::set<int> ids;
    for (const std::string& line : fax::read_lines(path).value_or(std::vector<std::string>()))
        ids.insert(*fax::parse_job_id(line.substr(0, line.find(':'))));
    return ids;
}

// The job ids that have a folder in this area. Names that are no id are passed over. A link to a
// folder counts too, since is_directory follows it.
std::set<int> folders_of(const std::string& area)
{
    std::set<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator(area))
        if (const auto id = fax::parse_job_id(entry.path().filename().string()); id && entry.is_directory())
            ids.insert(*id);
    return ids;
}

TEST(FaxSweep, PurgesByRequestAndDateTheLinesOrOnlyThePages)
{
    // What one run is given and what must be left afterwards: the ids in each log and the ids that
    // still have a page folder.
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::set<int> sent_lines, outbound, inbound_lines, inbound;
    };
    // Both dates count as inside the range: from 03/01 to 03/31 takes job 5, dated on the first
    // day, and job 7, but not job 9. With -content their folders go and their lines stay. A
    // request and a date must both fit, so job 7 of 03/15 is not taken with -to 03/01, and finding
    // nothing still ends in 0. Exactly one of -in and -out is required. Dates need two digits for
    // month and day and must exist, so 3/1/2026 and 02/30/2026 are both refused before anything is
    // removed.
    const Case cases[] = {
        {{"-out", "-request", "7"}, 0, {5, 9}, {5, 9}, {12, 13}, {12, 13}},
        {{"-out", "-content", "-from", "03/01/2026", "-to", "03/31/2026"}, 0, {5, 7, 9}, {9}, {12, 13}, {12, 13}},
        {{"-out", "-from", "03/10/2026"}, 0, {5}, {5}, {12, 13}, {12, 13}},
        {{"-out", "-to", "03/01/2026", "-request", "7"}, 0, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-in", "-request", "12", "-host", "localhost"}, 0, {5, 7, 9}, {5, 7, 9}, {13}, {13}},
        {{"-in", "-content"}, 0, {5, 7, 9}, {5, 7, 9}, {12, 13}, {}},
        {{"-content"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-in", "-out"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-out", "-from", "3/1/2026"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-out", "-from", "02/30/2026"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-out", "-request", "7x"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
        {{"-out", "-host", "elsewhere.example"}, 256, {5, 7, 9}, {5, 7, 9}, {12, 13}, {12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A new folder for each case, as the purge of one would change what the next expects to
        // find.
        DispatchWorld world;
        seed(world);
        EXPECT_EQ(world.run("faxsweep", c.arguments), c.code);
        // All four places are checked in every case, so a purge of sent faxes that also touched
        // the received ones would fail.
        EXPECT_EQ(ids_of(world.folder().sent_log()), c.sent_lines);
        EXPECT_EQ(folders_of(world.folder().outbound_folder()), c.outbound);
        EXPECT_EQ(ids_of(world.folder().inbound_file()), c.inbound_lines);
        EXPECT_EQ(folders_of(world.folder().inbound_folder()), c.inbound);
    }
}

TEST(FaxSweep, NeitherFollowsALinkNorMeetsABusyQueue)
{
    DispatchWorld world;
    seed(world);
    // Job 7's outbound folder is a link to a folder of someone else's.
    const std::string elsewhere = world.dir().str("elsewhere");
    std::filesystem::create_directories(elsewhere);
    write_file(elsewhere + "/keep.txt", "keep");
    // The seeded folder has to go first, since a link cannot be made where something already
    // exists.
    std::filesystem::remove_all(world.folder().outbound_job(7));
    std::filesystem::create_directory_symlink(elsewhere, world.folder().outbound_job(7));
    EXPECT_EQ(world.run("faxsweep", {"-out", "-request", "7"}), 0);
    // The job itself is purged as usual. Only the folder behind the link is out of bounds, which
    // the file read below shows.
    EXPECT_EQ(ids_of(world.folder().sent_log()), (std::set<int> {5, 9}));
    EXPECT_EQ(read_file(elsewhere + "/keep.txt"), "keep");

    sys::NamedMutex inbox = world.folder().mutex("faxinbox");
    // Holds the inbound queue's mutex so that the program has to give up with 1024. Neither the
    // lines nor the page folders may have changed by then.
    ASSERT_EQ(inbox.lock(), sys::MutexWait::acquired);
    const std::string before = read_file(world.folder().inbound_file());
    EXPECT_EQ(world.run("faxsweep", {"-in", "-request", "12"}), 1024);
    EXPECT_EQ(read_file(world.folder().inbound_file()), before);
    EXPECT_EQ(folders_of(world.folder().inbound_folder()), (std::set<int> {12, 13}));
}

// A job sent with its pages saved, then its pages purged: the log line stays.
TEST(FaxSweep, SentJobsPagesGoAndItsLogLineStays)
{
    DispatchWorld world;
    const std::string sheaf = world.sheaf(world.dir().str("job.shf"), {"save:yes", "phone:555 0100"}, 2);
    ASSERT_EQ(world.start("-sheaf " + sheaf), 0);
    world.wait_for_dispatcher();
    ASSERT_EQ(world.sent().size(), 1u) << world.log();
    const int id = *world.sent()[0].id();
    // Makes sure that the pages were there at all; otherwise their absence after the purge would
    // prove nothing.
    ASSERT_TRUE(std::filesystem::exists(world.folder().outbound_job(id) + "/page.002"));
    EXPECT_EQ(world.run("faxsweep", {"-out", "-content", "-request", std::to_string(id)}), 0);
    EXPECT_FALSE(std::filesystem::exists(world.folder().outbound_job(id)));
    // The log is read again after the purge and must still hold the same job.
    ASSERT_EQ(world.sent().size(), 1u);
    EXPECT_EQ(world.sent()[0].id(), id);
}

} // namespace
