// faxamend run as a program on a fax folder of the test's own: its command line and exit
// codes, the queue and SHEAF rewrites of a modify, cancel, re-submit and re-send without
// the dispatcher, and the job records it sends to a dispatcher's window.
#include "fax/faxamend/tests/amend_fixture.h"

#include "platform/fax/job_record.h"
#include "platform/sys/named_mutex.h"
#include "platform/win/win.h"

#include <atomic>
#include <future>
#include <gmock/gmock.h>
#include <mutex>
#include <thread>

namespace {

using ::testing::HasSubstr;
namespace field = fax::queue_field;

// googletest makes a new fixture object for each test, so every test starts with its own folder,
// queue and SHEAFs.
class FaxAmend : public ::testing::Test {
protected:
    AmendWorld world_;
};

TEST_F(FaxAmend, CommandLineAndExitCodes)
{
    const std::string ini = world_.dir().str("amend.ini");
    // This file is the only source of FAX in the row that runs without the variable; the second
    // file has the same section but no FAX, which must lead to 1024.
    write_file(ini, "[Environment]\nFAX=" + world_.root() + "\n");
    const std::string no_fax_ini = world_.dir().str("none.ini");
    write_file(no_fax_ini, "[Environment]\nOTHER=1\n");
    // said is looked for in the output and the log joined together, so a row need not know where
    // its message goes. An empty text matches anything and leaves the exit code as the check.
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string said; // in the log or on standard output
        bool without_fax = false;
    };
    // An operation takes its number from the word right after it: "-suspend -cancel 12" fails on
    // -suspend, and "14 -re_send" fails although a job id came earlier. The "-ixyz" row shows that
    // letters after -i do not matter and that the file is the next word.
    const Case cases[] = {
        {{}, 2816, "Usage: faxamend [-cancel] [-suspend] [-re_submit] <fax id>\n\n"},
        {{"-cancel"}, 2816, "no job number specified to cancel"},
        {{"-suspend", "-cancel", "12"}, 2816, "no job number specified to pause"},
        {{"14", "-re_send"}, 2816, "no job number specified to re_send"},
        {{"-re_submit"}, 2816, "no job number specified to re_submit"},
        {{"abc"}, 2816, "abc is not a fax job number"},
        {{"-priority", "x1", "14"}, 2816, "x1 is not a priority"},
        {{"-phone", std::string(32, '5'), "14"}, 2816, "longer than 31 characters"},
        {{"-sendtime", "25:00", "14"}, 2816, "25:00 is no send time"},
        {{"-ixyz", ini, "-priority", "4", "14"}, 0, "", true},
        {{"-i", no_fax_ini, "14"}, 1024, "'FAX' not defined in " + no_fax_ini, true},
        {{"-priority", "3", "12", "14"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Lives for one pass of the loop, so the rows after it have FAX again.
        std::optional<ScopedProcessEnv> no_fax;
        if (c.without_fax)
            no_fax.emplace("FAX", nullptr);
        const AmendRun run = world_.amend(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_THAT(run.out + world_.log(), HasSubstr(c.said));
    }
    // The last job id counts: 14 alone changed, 12 and 15 as they were.
    EXPECT_EQ(world_.queue_line(14).field[field::priority], "3");
    EXPECT_EQ(world_.queue_text()[0], world_.line(12));
    EXPECT_EQ(world_.queue_text()[2], world_.line(15));

    // The test process plays the other faxamend by holding the lock itself. The spawned run must
    // give up with 512, and the priority still being 3 shows that it changed nothing first.
    sys::NamedMutex running = world_.folder().mutex("faxamend");
    ASSERT_EQ(running.lock(), sys::MutexWait::acquired);
    EXPECT_EQ(world_.amend({"-priority", "5", "14"}).code, 512);
    EXPECT_EQ(world_.queue_line(14).field[field::priority], "3");
}

// Runs each kind of change through the program's own rewrite, as no dispatcher window exists, and
// checks the queue line and the SHEAF together.
TEST_F(FaxAmend, ModifyWritesTheQueueFieldsAndTheSheafWithoutTheDispatcher)
{
    // fields lists just what differs from the line the world wrote; the rest of the line must come
    // back unchanged. sheaf_record must equal one whole line of the new SHEAF.
    struct Case {
        std::vector<std::string> options;
        std::map<std::size_t, std::string> fields; // the changed fields of job 14's line
        std::string sheaf_record;
    };
    // "soon" is no number, so the run succeeds and leaves both retry values. The phone loses its
    // colon and line ends, which would otherwise split the queue line into extra fields or extra
    // lines. The last row's options are accepted but change neither file.
    const Case cases[] = {
        {{"-retry", "3"}, {{field::retry_count, "3"}}, "retry:3:10"},
        {{"-retry", "4:15"}, {{field::retry_count, "4"}, {field::retry_interval, "15"}}, "retry:4:15"},
        {{"-retry", "soon"}, {}, "retry:3:10"},
        {{"-priority", "2"}, {{field::priority, "2"}}, "priority:2"},
        {{"-sendtime", "09:45"}, {{field::send_time, "0945"}}, "sendtime:0945"},
        {{"-sendtime", "Optimal"}, {{field::send_time, "Optimal"}}, "sendtime:Optimal"},
        {{"-phone", "555:01\r\n99"}, {{field::phone, "5550199"}}, "phone:5550199"},
        {{"-alt_phone", "555 0188"}, {{field::alternate_phone, "555 0188"}}, "alt_phone:555 0188"},
        {{"-save", "no", "-host", "here", "-force"}, {}, "priority:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // A new world for each row keeps one row's change from showing up in the next one's
        // comparison.
        AmendWorld world;
        std::vector<std::string> arguments = c.options;
        arguments.push_back("14");
        ASSERT_EQ(world.amend(arguments).code, 0) << world.log();
        // Starts from the original line and sets the listed fields, so comparing the full text
        // also catches a change to a field nobody asked for.
        auto expected = fax::QueueLine::parse(world.line(14));
        for (const auto& [index, value] : c.fields)
            expected.field[index] = value;
        EXPECT_EQ(world.queue_line(14).text(), expected.text());
        EXPECT_EQ(world.queue_text()[0], world.line(12));
        EXPECT_EQ(world.queue_text()[2], world.line(15));
        EXPECT_THAT(world.sheaf_lines(14), ::testing::Contains(c.sheaf_record));
        std::FILE* sheaf = std::fopen((world.folder().queue_job(14) + "/SHEAF").c_str(), "rb");
        // 0 is the passing result: the verify line has to fit the contents after the rewrite as
        // well.
        EXPECT_EQ(KelSheafVerifyCheck(sheaf), 0u);
        std::fclose(sheaf);
    }
}

TEST_F(FaxAmend, SheafRewriteKeepsEveryRecordItDoesNotWrite)
{
    // Three different shapes of page record, one with flags "2S" and one with mostly empty fields.
    // They are later compared as whole strings, so a rewrite that parsed and rebuilt them would be
    // noticed.
    const std::vector<std::string> pages = {world_.page(14), world_.page(14, "2S"), "page:A:note.txt:T::::"};
    // "to" is given before "wincover" but expected after it, because records written from the job
    // record follow the rewrite's own order. "caption" is not among those and keeps its place in
    // the old file. The background form stands between pages to check that their sequence
    // survives.
    world_.queue_sheaf(14, {"caption:line1", "to:Bob", "wincover:C|\\covers\\memo.cov", pages[0], pages[1],
        "bgform:C:blank.txt:O:bg.frm::::", pages[2]});
    // Mode 1 is used here so that the other scale word, shrink2x2, is covered besides the
    // resize2x2 of job 14.
    world_.queue_sheaf(15, {"subject:Hello", "cover:g_form|faxcover|memo"}, 1);
    world_.queue_sheaf(12, {});
    for (const char* id : {"14", "15", "12"})
        ASSERT_EQ(world_.amend({"-priority", "7", id}).code, 0) << world_.log();

    const auto lines = world_.sheaf_lines(14);
    // Fatal, because front() below must not be called on an empty vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().starts_with("verify:"));
    // The date and time are those of the rewrite, not of the old SHEAF. priority:7 is the one
    // value the command changed; the others show what was read from the old header and written
    // back.
    const std::vector<std::string> expected_head = {"sheaf:" + sheaf_text(world_.folder().queue_job(14) + "/SHEAF"),
        "date:" + KelDateToStr(KelSysDate(), "MM/DD/YYYY"), "time:" + KelTimeToStr(KelSysTime(), "HHMM"), "user:ann",
        "status:Q", "sendtime:1430", "save:yes", "retry:3:10", "priority:7", "orientation:portrait", "papersize:a4",
        "scale:resize2x2", "twosided:both", "format:fine", "device:Fax", "phone_id:SALES", "phone:555 0100",
        "alt_phone:555 0101", "wincover:C|\\covers\\memo.cov", "to:Bob"};
    ASSERT_GE(lines.size(), expected_head.size() + 1);
    // The index is shifted by one because lines[0] is the verify line.
    for (std::size_t i = 0; i < expected_head.size(); ++i) {
        // The minute may turn between the run and here.
        if (expected_head[i].starts_with("time:")) {
            EXPECT_TRUE(lines[i + 1].starts_with("time:"));
        } else {
            EXPECT_EQ(lines[i + 1], expected_head[i]) << i;
        }
    }
    // Then the records the rewrite leaves alone, header records first, pages whole.
    const std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(expected_head.size()) + 1, lines.end());
    // The list ends with the last page: the verify line appears once, at the head, although it is
    // written both before and after the records. The caption follows the free line because
    // queue_sheaf() adds its extra records after the header.
    EXPECT_EQ(rest, (std::vector<std::string> {"duplex:no", "paperbin:panel", "papersource:panel", "statement_duplex:no",
                        "statement_papersource:panel", "statement_twosided:front", "flyer_duplex:no",
                        "flyer_papersource:panel", "flyer_twosided:front", "free words", "caption:line1", pages[0],
                        pages[1], "bgform:C:blank.txt:O:bg.frm::::", pages[2]}));
    EXPECT_THAT(world_.sheaf_lines(15), ::testing::Contains("cover:g_form|faxcover|memo"));
    EXPECT_THAT(world_.sheaf_lines(15), ::testing::Contains("scale:shrink2x2"));
    // The rewrite copies page records but makes none up, so a SHEAF that had no pages must still
    // have none.
    for (const std::string& line : world_.sheaf_lines(12))
        EXPECT_FALSE(line.starts_with("page:")) << "a SHEAF without page records gets none";

    // The renderer takes the rewritten SHEAF.
    world_.queue_sheaf(12, {"page:C:1-data.txt:O:box.frm:::" + sheaf_text(world_.dir().str("forms"))});
    ASSERT_EQ(world_.amend({"-sendtime", "ASAP", "12"}).code, 0);
    sys::SpawnPlan render;
    render.argv = {QUIRE_PRINT_PATH, "-l", world_.folder().queue_job(12), world_.folder().queue_job(12) + "/SHEAF"};
    // The page record names 1-data.txt without a folder, so the renderer has to run inside the
    // job's folder.
    render.directory = world_.folder().queue_job(12);
    render.input = render.output = render.error = sys::StreamSource::null_device();
    auto started = sys::spawn(render);
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(started.process.wait().code, 0);
    // One page record with one line of data gives at least the first numbered page, the same
    // naming that a cancel later clears away.
    EXPECT_TRUE(std::filesystem::exists(world_.folder().queue_job(12) + "/page.001"));
}

// A thread reads the queue file again and again while ten faxamend runs rewrite it. Each read must
// give a complete file, old or new.
TEST_F(FaxAmend, QueueReaderDuringRewritesNeverSeesAPartialFile)
{
    // Atomic because the reader thread and the test's own thread both use them.
    std::atomic<bool> done {false};
    std::atomic<int> reads {0}, partial {0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_file(world_.folder().queue_file());
            ++reads;
            // Complete means three jobs, so three line feeds, the last of them at the very end. An
            // empty text would mean that the file was caught truncated or absent.
            if (text.empty() || text.back() != '\n' || std::count(text.begin(), text.end(), '\n') != 3)
                ++partial;
        }
    });
    // EXPECT rather than ASSERT: a fatal failure would return while the thread still runs, and
    // destroying a joinable std::thread ends the whole program.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(world_.amend({"-priority", std::to_string(i), "14"}).code, 0);
    done = true;
    reader.join();
    // Without at least one read the zero below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
}

TEST_F(FaxAmend, CancelWithoutTheDispatcherRemovesTheJobEverywhere)
{
    // Both jobs get two pages, two fax files and a SHEAF, so each of the name stems that a cancel
    // counts through has more than one file.
    for (const int id : {14, 15}) {
        const std::string outbound = world_.folder().outbound_job(id);
        std::filesystem::create_directories(outbound);
        for (const char* name : {"page.001", "page.002", "fax.001", "fax.002", "SHEAF"})
            write_file(outbound + "/" + name, "x");
    }
    // This name fits none of the patterns a cancel removes, so rmdir has to fail on the non-empty
    // folder and leave it.
    write_file(world_.folder().outbound_job(15) + "/stray.txt", "mine");
    // The indented line is there to be dropped: the queue compared below holds job 12's line and
    // nothing else.
    fax::write_lines(world_.folder().queue_file(),
        {world_.line(12), " indented", world_.line(14), world_.line(15)});
    EXPECT_EQ(world_.amend({"-cancel", "14"}).code, 0);
    EXPECT_EQ(world_.amend({"-cancel", "15"}).code, 0);
    EXPECT_EQ(world_.queue_text(), std::vector<std::string> {world_.line(12)});
    EXPECT_FALSE(std::filesystem::exists(world_.folder().outbound_job(14)));
    EXPECT_FALSE(std::filesystem::exists(world_.folder().queue_job(14)));
    EXPECT_FALSE(std::filesystem::exists(world_.folder().queue_job(15)));
    // A stray file keeps its folder; everything of the job's in it is gone.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(world_.folder().outbound_job(15)))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> {"stray.txt"});
}

TEST_F(FaxAmend, ResubmitAndResendStartTheRealDispatcher)
{
    // Job 14 stands with status F and must be back at Q after the re-submit. faxamend does not
    // edit the line itself, so the change proves that the started faxdispatch did its part.
    fax::write_lines(world_.folder().queue_file(), {world_.line(12), world_.line(14, "F"), world_.line(15)});
    ASSERT_EQ(world_.amend({"-re_submit", "14"}).code, 0) << world_.log();
    EXPECT_EQ(world_.queue_line(14).field[field::status], "Q");

    // A sent job kept in its outbound folder is sent again as a new job.
    world_.stop_dispatcher();
    // Moving the whole folder also takes the data copy along, so the outbound folder holds what
    // the page record below names.
    std::filesystem::rename(world_.folder().queue_job(15), world_.folder().outbound_job(15));
    fax::write_lines(world_.folder().queue_file(), {world_.line(12), world_.line(14, "S")});
    std::filesystem::remove(world_.folder().outbound_job(15) + "/SHEAF");
    // The outbound SHEAF names its copies by bare name, as the dispatcher keeps them.
    const std::string sheaf = world_.folder().outbound_job(15) + "/SHEAF";
    std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
    KelSheafVerifyAdd(out);
    // The verify call may leave the stream anywhere, and C requires a seek between reading and
    // writing on the same stream.
    std::fseek(out, 0, SEEK_END);
    // The send time is the world's later time, so the new job waits in the queue and can be
    // examined instead of being sent at once.
    std::fputs(("format:fine\nsendtime:" + world_.later() + "\nphone:555 0100\npage:C:1-data.txt:O:box.frm:::"
                   + sheaf_text(world_.dir().str("forms")) + "\n")
                   .c_str(),
        out);
    KelSheafVerifyAdd(out);
    std::fclose(out);
    ASSERT_EQ(world_.amend({"-re_send", "15"}).code, 0) << world_.log();
    const auto lines = world_.queue_text();
    // Jobs 12 and 14 were the only lines left, so a third one must be the job made by the re-send.
    ASSERT_EQ(lines.size(), 3u);
    const auto resent = fax::QueueLine::parse(lines[2]);
    // A new number shows that the job was queued anew and not put back under 15.
    EXPECT_NE(resent.id(), 15);
    EXPECT_EQ(resent.field[field::send_time], world_.later());
    EXPECT_TRUE(std::filesystem::exists(world_.folder().queue_job(*resent.id()) + "/SHEAF"));
}

// A FaxDispatch window of the test's own, on a thread of its own, keeping every block it is
// sent.
class OwnDispatcher {
public:
    // Waits until the window exists and listens; a faxamend started earlier would find no window
    // and edit the files itself.
    OwnDispatcher()
        : thread_([this] { run(); })
    {
        ready_.get_future().wait();
    }
    ~OwnDispatcher() { close(); }
    // Can be called twice: after the first call the thread is no longer joinable, so the
    // destructor's call does nothing. The posted WM_CLOSE leads to DestroyWindow, then WM_DESTROY
    // and PostQuitMessage, which ends the loop in run() and lets join() return.
    void close()
    {
        if (!thread_.joinable())
            return;
        const win::HWND window = win::FindWindowEx(win::HWND_MESSAGE, nullptr, "FaxDispatch", nullptr);
        if (window)
            win::PostMessage(window, win::WM_CLOSE);
        thread_.join();
    }
    // Filled on the window's thread without a lock, so read it after close(): the join guarantees
    // that the writing is over.
    std::vector<std::vector<std::uint8_t>> blocks;

private:
    // A window procedure is a plain function without an object, so it reaches its instance through
    // self.
    static win::LRESULT proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
    {
        if (message == win::WM_COPYDATA) {
            const auto* data = win::from_lparam<const win::COPYDATASTRUCT>(lParam);
            const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
            // The bytes are copied because they belong to the sender and are good only while the
            // message is handled. hand_over() sends dwData 0, so other kinds of block are not
            // counted.
            if (data->dwData == 0)
                self->blocks.emplace_back(bytes, bytes + data->cbData);
            return 1;
        }
        if (message == win::WM_CLOSE) {
            win::DestroyWindow(window);
            return 0;
        }
        if (message == win::WM_DESTROY) {
            win::PostQuitMessage(0);
            return 0;
        }
        return win::DefWindowProc(window, message, wParam, lParam);
    }
    void run()
    {
        // Set before the window is created, since messages may reach proc from that moment on.
        self = this;
        win::WNDCLASS own;
        own.lpfnWndProc = proc;
        own.lpszClassName = "FaxDispatch";
        win::RegisterClass(own);
        win::CreateWindowEx(0, "FaxDispatch", "", 0, 0, 0, 0, 0, win::HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Comes before the ready signal because the senders are separate faxamend processes, not
        // threads of this one.
        win::ListenToOtherProcesses();
        ready_.set_value();
        win::MSG msg;
        // GetMessage gives 0 for the quit message and a negative value on error; either ends the
        // loop.
        while (win::GetMessage(&msg, nullptr, 0, 0) > 0)
            win::DispatchMessage(&msg);
        win::reset();
    }
    static inline OwnDispatcher* self = nullptr;
    // Declared before thread_, so the promise already exists when the thread starts and sets it.
    std::promise<void> ready_;
    std::thread thread_;
};

// Every file under FAX with its contents.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    // Keyed by path, so comparing two snapshots shows added and removed files as well as changed
    // contents. Folders themselves are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().string()] = read_file(entry.path());
    return files;
}

TEST_F(FaxAmend, WithTheDispatcherEachOperationIsOneRecordAndNoFileChanges)
{
    // The program's own lock file exists before the snapshot.
    world_.folder().mutex("faxamend");
    // Taken before the window exists and compared after it has closed, so it spans all six runs.
    const auto before = snapshot(world_.root());
    std::vector<std::vector<std::uint8_t>> blocks;
    {
        OwnDispatcher dispatcher;
        EXPECT_EQ(world_.amend({"-cancel", "12"}).code, 0);
        EXPECT_EQ(world_.amend({"-suspend", "12"}).code, 0);
        EXPECT_EQ(world_.amend({"-re_send", "12"}).code, 0);
        EXPECT_EQ(world_.amend({"-re_submit", "12"}).code, 0);
        EXPECT_EQ(world_.amend({"-phone", "555:0199", "-retry", "4:15", "-sendtime", "09:45", "14"}).code, 0);
        EXPECT_EQ(world_.amend({"-alt_phone", "555 0188", "15"}).code, 0);
        // Ends the window's thread before its blocks are copied, so nothing is still being added.
        dispatcher.close();
        blocks = dispatcher.blocks;
    }
    EXPECT_EQ(snapshot(world_.root()), before);
    ASSERT_EQ(blocks.size(), 6u);
    // The size does not depend on the command or on the texts: a bare cancel takes as many bytes
    // as a modify.
    for (const auto& block : blocks)
        EXPECT_EQ(block.size(), 8040u);
    // Builds the expected record from a default one, so any field that faxamend sets beyond
    // command and id breaks the comparison.
    const auto bare = [](std::int32_t command, int id) {
        fax::FaxJobRecord r;
        r.command = command;
        r.job_id = id;
        return fax::encode_job_record(r);
    };
    EXPECT_EQ(blocks[0], bare(fax::job_command::cancel, 12));
    EXPECT_EQ(blocks[1], bare(fax::job_command::suspend, 12));
    EXPECT_EQ(blocks[2], bare(fax::job_command::resend, 12));
    EXPECT_EQ(blocks[3], bare(fax::job_command::resubmit, 12));
    // "4:15" reaches the dispatcher as count 4 alone, so the interval stays at its default here.
    // Priority -1 stands for "not given", and 09:45 is 35100 seconds.
    fax::FaxJobRecord modify;
    modify.command = fax::job_command::modify;
    modify.job_id = 14;
    modify.phone = "5550199";
    modify.retry_count = 4;
    modify.priority = -1;
    modify.requested_send_time = 9 * 3600 + 45 * 60;
    EXPECT_EQ(blocks[4], fax::encode_job_record(modify)) << "zeros outside the modify's fields";
    fax::FaxJobRecord alternate;
    alternate.command = fax::job_command::modify;
    alternate.job_id = 15;
    alternate.alternate_phone = "555 0188";
    alternate.priority = -1;
    alternate.requested_send_time = fax::send_unchanged;
    EXPECT_EQ(blocks[5], fax::encode_job_record(alternate)) << "a send time not given is 1";
}

TEST_F(FaxAmend, FailedOperationsExit768WithTheirReason)
{
    // The test holds the queue lock, so both the cancel and the modify must give up before they
    // read or write the queue.
    sys::NamedMutex queue = world_.folder().mutex("faxqueue");
    ASSERT_EQ(queue.lock(), sys::MutexWait::acquired);
    EXPECT_EQ(world_.amend({"-cancel", "14"}).code, 768);
    // The line feed in the text tells the two messages apart: cancel's has no full stop, modify's
    // has one.
    EXPECT_THAT(world_.log(), HasSubstr("Unable to lock fax queue\n"));
    EXPECT_EQ(world_.amend({"-priority", "2", "14"}).code, 768);
    EXPECT_THAT(world_.log(), HasSubstr("Unable to lock fax queue.\n"));
    // Needed so that the later modify gets past the lock and fails for the missing SHEAF instead.
    queue.unlock();

    EXPECT_EQ(world_.amend({"-suspend", "14"}).code, 768);
    EXPECT_THAT(world_.log(), HasSubstr("no fax dispatcher runs to suspend job 14"));
    // Job 15 has no outbound folder either, so the re-send finds a SHEAF in neither place.
    std::filesystem::remove(world_.folder().queue_job(15) + "/SHEAF");
    EXPECT_EQ(world_.amend({"-priority", "2", "15"}).code, 768);
    EXPECT_EQ(world_.amend({"-re_send", "15"}).code, 768);
    EXPECT_THAT(world_.log(), HasSubstr("job 15 has no SHEAF to send again"));
    // The modify reads the SHEAF before it writes the queue, so its failure must leave the line
    // exactly as it was.
    EXPECT_EQ(world_.queue_line(15).text(), world_.line(15));
}

} // namespace
