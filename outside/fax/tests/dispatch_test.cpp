// faxdispatch's intake, its readiness, its single dispatcher per fax folder and the job
// records that change queued jobs, run as programs on a fax folder of the test's own.
#include "outside/fax/tests/dispatch_fixture.h"

#include <atomic>
#include <optional>
#include <gmock/gmock.h>
#include <thread>

namespace {

using ::testing::HasSubstr;
namespace field = fax::queue_field;

// GoogleTest builds a new fixture for each test, so no test sees the jobs, logs or spool of
// another.
class FaxDispatch : public ::testing::Test {
protected:
    // A job sent later: its line, folder and dispatcher stay for the test to look at.
    int queue_later(const std::string& name = "job.shf", std::vector<std::string> records = {})
    {
        // A send time hours ahead keeps the job in the queue, so a test can send it records before
        // anything is dialled.
        records.push_back("sendtime:" + DispatchWorld::later());
        records.push_back("phone:555 0100");
        const std::string sheaf = world_.sheaf(world_.dir().str(name), records);
        // EXPECT and not ASSERT, as GoogleTest's ASSERT macros return without a value and so
        // cannot stand in a function that returns int. After a failed intake the function still
        // goes on to the queue.
        EXPECT_EQ(world_.start("-sheaf " + sheaf), 0);
        const auto lines = world_.queue();
        // Takes the last line for the new job, which holds as long as intake appends and no other
        // intake runs meanwhile. An empty queue gives 0.
        return lines.empty() ? 0 : *lines.back().id();
    }
    // Reads the queue file anew at each call. An empty text means that no line has this id, which
    // is how the tests see that a job was cancelled or sent.
    std::string line_of(int id) const
    {
        for (const auto& line : world_.queue())
            if (line.id() == id)
                return line.text();
        return {};
    }
    // Fills in the command and job id alone. A test that sends a modify also sets the priority and
    // send time, to a new value or to the one that means unchanged.
    fax::FaxJobRecord record(std::int32_t command, int id) const
    {
        fax::FaxJobRecord r;
        r.command = command;
        r.job_id = id;
        return r;
    }

    DispatchWorld world_;
};

TEST_F(FaxDispatch, IntakeOwnsTheJobsFilesSoTheCallerMayDeleteThemAtOnce)
{
    const std::string inside = world_.keltmp() + "/page1.txt";
    const std::string outside = world_.dir().str("page2.txt");
    const std::string message = world_.keltmp() + "/fpm1";
    // A file reached through a link out of KELTMP is not KELTMP's to delete.
    std::filesystem::create_directories(world_.dir().path() / "elsewhere");
    // Through this link the path of page3.txt begins with KELTMP though the file lies elsewhere. A
    // check that only compared the path's text would delete it.
    std::filesystem::create_directory_symlink(world_.dir().path() / "elsewhere", world_.keltmp() + "/away");
    const std::string linked = world_.keltmp() + "/away/page3.txt";
    write_file(linked, "third\n");
    write_file(inside, "first\n");
    write_file(outside, "second\n");
    write_file(message, "Please call back.\n");
    const std::string sheaf = world_.keltmp() + "/fps1";
    // Some values hold characters that intake must drop: "an|n" is expected in the queue as "ann",
    // "SA|LES" as "SALES" and "555\r 0100" as "555 0100".
    DispatchWorld::signed_sheaf(sheaf,
        {"sheaf:" + sheaf, "user:an|n", "status:Q", "sendtime:" + DispatchWorld::later(), "save:yes", "retry:4:7",
            "priority:2", "format:fine", "device:Fax", "phone_id:SA|LES", "phone:555\r 0100",
            "alt_phone:555 0101", "message:" + message, world_.page(inside, "T"), world_.page(outside, "T"),
            world_.page(linked, "T")});
    ASSERT_EQ(world_.start("-sheaf " + sheaf + " -i " + world_.dir().str("none.ini")), 0);
    // Both files go as soon as intake returns. Had it kept only their paths, the sending further
    // down would find nothing to read.
    std::filesystem::remove(sheaf);
    std::filesystem::remove(message);

    const auto lines = world_.queue();
    ASSERT_EQ(lines.size(), 1u);
    const fax::QueueLine& line = lines[0];
    const int id = *line.id();
    // Expected queue fields by index. One record can fill two of them, as "retry:4:7" gives count
    // 4 and interval 7, and the three page records are counted as 3. "save:yes" is kept as Y.
    const struct {
        std::size_t index;
        std::string value;
    } fields[] = {
        {field::user, "ann"},
        {field::priority, "2"},
        {field::status, "Q"},
        {field::pages, "3"},
        {field::phone_id, "SALES"},
        {field::alternate_phone, "555 0101"},
        {field::phone, "555 0100"},
        {field::send_time, DispatchWorld::later()},
        {field::save, "Y"},
        {field::retry_count, "4"},
        {field::retry_interval, "7"},
        {field::attempts, "0"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(line.field[f.index], f.value) << "field " << f.index;
    // Date and time come from the clock at intake, so only their lengths are checked.
    EXPECT_EQ(line.field[field::date].size(), 10u);
    EXPECT_EQ(line.field[field::time].size(), 4u);
    // The job is still waiting at this point, so the original was removed by intake itself and not
    // after sending.
    EXPECT_FALSE(std::filesystem::exists(inside)) << "a temporary original inside KELTMP goes";
    EXPECT_TRUE(std::filesystem::exists(outside)) << "one outside KELTMP stays";
    EXPECT_TRUE(std::filesystem::exists(linked)) << "one through a link out of KELTMP stays";
    // The sheaf in the job's own folder must still pass the signature check, for which 0 means a
    // good signature.
    EXPECT_EQ(KelSheafVerifyCheck(std::fopen((world_.folder().queue_job(id) + "/SHEAF").c_str(), "rb")), 0);

    // Due now, it is sent from its own copies.
    fax::FaxJobRecord now = record(fax::job_command::modify, id);
    // A priority of -1 leaves the queued priority as it is, so this record changes only the send
    // time.
    now.priority = -1;
    now.requested_send_time = fax::send_asap;
    world_.send(now);
    world_.wait_for_dispatcher();
    // All three pages must arrive although the caller's sheaf and message and the first page's
    // original are gone by now.
    const auto sent = world_.sent();
    ASSERT_EQ(sent.size(), 1u) << world_.log();
    EXPECT_EQ(sent[0].field[fax::sent_field::status], "S");
    EXPECT_EQ(sent[0].field[fax::sent_field::pages], "3");
    EXPECT_EQ(world_.spool().size(), 1u);
    EXPECT_TRUE(world_.queue().empty());
}

// The code names the kind of failure: 256 for wrong arguments, 512 when FAX is not set, 768 for a
// sheaf or job that cannot be used and 1024 when the queue's mutex cannot be had.
TEST_F(FaxDispatch, ExitCodesTellWhyNothingWasQueued)
{
    const std::string sheaf = world_.sheaf(world_.dir().str("good.shf"), {"sendtime:" + DispatchWorld::later()});
    std::string tampered = read_file(sheaf);
    // Both texts are 11 characters long, so the file keeps its length and only its content no
    // longer fits the signature. If the sheaf had no "format:fine", replace would throw.
    tampered.replace(tampered.find("format:fine"), 11, "format:norm");
    write_file(world_.dir().path() / "tampered.shf", tampered);
    // The same kind of records but with no signature at all, which must be refused as well.
    write_file(world_.dir().path() / "plain.shf", "format:fine\n" + world_.page() + "\n");

    // The mutex the programs take for this queue. While the test holds it, intake cannot get in.
    sys::NamedMutex queue = world_.folder().mutex("faxqueue");
    struct Case {
        std::string arguments;
        int code;
        bool hold_queue = false;
        bool without_fax = false;
    };
    // /dev/zero never ends, so it must be refused and not read through, both as the sheaf and as a
    // page named by a properly signed sheaf. The last case uses the good sheaf again, so the held
    // mutex alone explains its 1024.
    const Case cases[] = {
        {"", 256},
        {"-sheaf", 256},
        {"-resend " + sheaf, 256},
        {"-resubmit 12x", 256},
        {"-sheaf " + sheaf + " -resubmit 3", 256},
        {"-sheaf " + sheaf, 512, false, true},
        {"-sheaf " + world_.dir().str("tampered.shf"), 768},
        {"-sheaf " + world_.dir().str("plain.shf"), 768},
        {"-sheaf " + world_.dir().str("missing.shf"), 768},
        {"-sheaf /dev/zero", 768},
        {"-sheaf " + world_.sheaf(world_.dir().str("device.shf"), {world_.page("/dev/zero")}, 0), 768},
        {"-resubmit 41", 768},
        {"-sheaf " + sheaf, 1024, true},
    };
    for (const Case& c : cases) {
        if (c.hold_queue) {
            ASSERT_EQ(queue.lock(), sys::MutexWait::acquired);
        }
        // Takes FAX out of the environment for one pass only. The optional is destroyed at the end
        // of the pass, so the cases after it have FAX again and can reach their own codes.
        std::optional<ScopedProcessEnv> no_fax;
        if (c.without_fax)
            no_fax.emplace("FAX", nullptr);
        EXPECT_EQ(world_.start(c.arguments), c.code) << c.arguments;
        queue.unlock();
    }
    // A refusal must leave neither a queue line nor a half-made job folder. Plain files in the
    // queue folder are allowed.
    EXPECT_TRUE(world_.queue().empty());
    for (const auto& entry : std::filesystem::directory_iterator(world_.folder().queue_folder()))
        EXPECT_FALSE(entry.is_directory()) << "a job folder is left: " << entry.path();
}

TEST_F(FaxDispatch, TwoIntakesAtOnceGiveTwoJobsAndOneDispatcher)
{
    const std::string first = world_.sheaf(world_.dir().str("a.shf"), {"sendtime:" + DispatchWorld::later()});
    const std::string second = world_.sheaf(world_.dir().str("b.shf"), {"sendtime:" + DispatchWorld::later()});
    int codes[2] = {-1, -1};
    // Each thread writes its own element of codes, and the test reads them only after the join, so
    // no lock is needed.
    std::thread other([&] { codes[1] = world_.start("-sheaf " + second); });
    codes[0] = world_.start("-sheaf " + first);
    other.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    const auto lines = world_.queue();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].id(), lines[1].id());
    // Both jobs are due later, so the dispatcher is still there to be found. The second search
    // starts behind the first window, and a null result means that no other dispatcher window
    // exists.
    const win::HWND window = world_.dispatcher_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(win::FindWindowEx(win::HWND_MESSAGE, window, "FaxDispatch", nullptr), nullptr);
}

TEST_F(FaxDispatch, JobRecordsCancelSuspendResubmitAndModify)
{
    const int cancelled = queue_later("a.shf");
    const int suspended = queue_later("b.shf");
    const int modified = queue_later("c.shf");

    world_.send(record(fax::job_command::cancel, cancelled));
    EXPECT_EQ(line_of(cancelled), "");
    EXPECT_FALSE(std::filesystem::exists(world_.folder().queue_job(cancelled)));

    // A modify of the phone alone leaves everything else.
    const std::string before = line_of(modified);
    fax::FaxJobRecord phone = record(fax::job_command::modify, modified);
    // The colon separates the fields of a queue line and the newline ends it, so both must be
    // dropped from the number: "555:0199\n" becomes "5550199".
    phone.phone = "555:0199\n";
    phone.priority = -1;
    phone.requested_send_time = fax::send_unchanged;
    world_.send(phone);
    // The expected line is the old one with a single field replaced, so a change to any other
    // field fails the comparison too.
    auto changed = fax::QueueLine::parse(before);
    changed.field[field::phone] = "5550199";
    EXPECT_EQ(line_of(modified), changed.text());

    // Suspended, a job due now stays; submitted again, it is sent.
    world_.send(record(fax::job_command::suspend, suspended));
    // Makes the suspended job due at once, so that only its status can hold it back.
    fax::FaxJobRecord now = record(fax::job_command::modify, suspended);
    now.priority = -1;
    now.requested_send_time = fax::send_asap;
    world_.send(now);
    world_.settle();
    // In the queue S marks a suspended job, while in the sent log the same letter marks one that
    // was sent.
    EXPECT_EQ(fax::QueueLine::parse(line_of(suspended)).field[field::status], "S");
    EXPECT_TRUE(world_.sent().empty());
    world_.send(record(fax::job_command::resubmit, suspended));
    world_.settle();
    EXPECT_EQ(line_of(suspended), "");
    ASSERT_EQ(world_.sent().size(), 1u) << world_.log();
    EXPECT_EQ(world_.sent()[0].id(), suspended);

    // A block of another size and an unknown command change nothing and are logged.
    const std::string queue = read_file(world_.folder().queue_file());
    // A full record takes 8040 bytes, and one byte less gives the 8039 in the log. The short block
    // and the one of kind 1 both hold a cancel, so obeying either would remove the job's line.
    auto short_block = fax::encode_job_record(record(fax::job_command::cancel, modified));
    short_block.pop_back();
    world_.send_bytes(short_block);
    world_.send(record(9, modified));
    world_.send_bytes(fax::encode_job_record(record(fax::job_command::cancel, modified)), 1);
    world_.settle();
    EXPECT_EQ(read_file(world_.folder().queue_file()), queue);
    EXPECT_THAT(world_.log(), HasSubstr("a message of 8039 bytes (kind 0) is no job record"));
    EXPECT_THAT(world_.log(), HasSubstr("unknown command 9"));
    EXPECT_THAT(world_.log(), HasSubstr("a message of 8040 bytes (kind 1) is no job record"));
}

TEST_F(FaxDispatch, QueueReaderDuringTwentyIntakesNeverSeesAPartialFile)
{
    const std::string sheaf = world_.sheaf(world_.dir().str("job.shf"), {"sendtime:" + DispatchWorld::later()});
    std::atomic<bool> done {false};
    std::atomic<int> reads {0};
    std::atomic<int> partial {0};
    // Reads the file as often as it can while intakes rewrite it, without taking the queue's
    // mutex.
    std::thread reader([&] {
        while (!done) {
            // The file does not exist before the first intake. The overload with an error code is
            // used because an exception leaving this thread would end the test program.
            std::error_code ignored;
            if (!std::filesystem::exists(world_.folder().queue_file(), ignored))
                continue;
            const std::string text = read_file(world_.folder().queue_file());
            ++reads;
            std::size_t start = 0;
            while (start < text.size()) {
                const std::size_t end = text.find('\n', start);
                const std::string_view line = std::string_view(text).substr(start, end - start);
                // A whole line ends in a newline and has 15 fields, hence 14 colons. Anything else
                // was read in the middle of a write.
                if (end == std::string::npos || std::count(line.begin(), line.end(), ':') != 14)
                    ++partial;
                start = end == std::string::npos ? text.size() : end + 1;
            }
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(world_.start("-sheaf " + sheaf), 0);
    // The flag is set only after the last intake, and the join comes before the counters are
    // judged.
    done = true;
    reader.join();
    EXPECT_EQ(world_.queue().size(), 20u);
    // Without at least one read the count of partial lines would be 0 and prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
}

} // namespace
