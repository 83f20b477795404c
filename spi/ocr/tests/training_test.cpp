// Training sessions through the scripted engine (whose script says whether it trains, how it
// answers each call and what it writes), the real engine, and the server when OCR is not
// local, against the main-server stand-in over loopback.
#include "spi/ocr/tests/kelocr_fixture.h"

#include "api/core/wire/packet_items.h"
#include "spi/ocr/training.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds the places a training step fills and records the progress texts and waits, so tests can
// compare them as plain lists. The helpers that read paths back from the engine's log depend on
// script() having started a new log for the session at hand.
class OcrTraining : public KelocrTest {
protected:
    void SetUp() override
    {
        KelocrTest::SetUp();
        ProgressSink sink;
        // The text is stored before the count is compared, so cancel_at = 2 cancels at the second
        // text. A cancel_at of 0 never matches, because the count is at least 1 by then.
        sink.training_text = [this](std::string_view text) {
            shown.emplace_back(text);
            return shown.size() == cancel_at ? cancel_value : 0;
        };
        kellist_install_progress_sink(sink);
        training_wait_seam([this](int milliseconds) { waits.push_back(milliseconds); });
        write_file(dir.path() / "page.tif", "page");
        write_file(dir.path() / "zones.txt", "TMP_TRAIN:DD:0.000:0.000:1.000:1.000:A\n");
    }

    // Stores a session as the dialogs find it: its OCRTRAIN row and its file.
    void store_session(const std::string& id, const std::string& bytes)
    {
        write_file(dir.path() / "stored", bytes);
        std::string name = id, file = dir.str("stored"), description = "stored " + id;
        // Request 7 takes the addresses of its strings, which is why the arguments are copied into
        // local variables first.
        ASSERT_EQ(api_send(KelGetServerKel(), 7, {&name, &file, &description}), 0u);
    }
    // The session's file and description as request 81 gives them; "(none)" without one.
    std::pair<std::string, std::string> stored(const std::string& id)
    {
        std::string name = id, file, description;
        if (api_send(KelGetServerKel(), SvrCheckTraining, {&name, &file, &description}) != 0)
            return {"(none)", ""};
        const std::string bytes = read_file(file);
        // Read first, then removed: a copy left behind could be counted by the checks on temporary
        // files.
        std::filesystem::remove(file); // the received copy
        return {bytes, description};
    }
    ErrorWord start(const char* session = "")
    {
        return SpiTrainingStart(session, dir.str("page.tif").c_str(), dir.str("zones.txt").c_str(), 0);
    }
    ErrorWord command(std::span<unsigned char> data = {})
    {
        // The results go straight into the fixture's members, so a test reads recognised and the
        // selection after the call. The default empty span asks for no bitmap.
        return SpiTrainingCommand(1, 288, 64, "A", recognised, selection_start, selection_end, data);
    }
    // The third argument of the engine's TrainningStart.
    std::string started_session() const
    {
        // Gives an empty string unless the log holds exactly one start, so a path from another
        // session is not picked up by mistake.
        const std::vector<std::string> calls = calls_of("TrainningStart(");
        if (calls.size() != 1)
            return {};
        // The session path follows the last ", ". For "TrainningStart(a, b, c)" of 23 characters
        // that is at 19, and one character from 21, "c", is cut out, leaving the closing
        // parenthesis off.
        const std::size_t last = calls[0].rfind(", ");
        return calls[0].substr(last + 2, calls[0].size() - last - 3);
    }
    // The status file the engine was last polled with.
    std::string polled_status_file() const
    {
        const std::vector<std::string> calls = calls_of("TrainningUpdateStatus(");
        if (calls.empty())
            return {};
        // The last poll counts, and its first argument runs from the parenthesis to the first ",
        // ".
        const std::string& call = calls.back();
        const std::size_t open = call.find('(');
        return call.substr(open + 1, call.find(", ") - open - 1);
    }
    std::vector<std::string> temporary_files() const
    {
        // A directory walk has no fixed order, so callers check the number of names or that there
        // are none.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::vector<std::string> shown;
    std::size_t cancel_at = 0; // the text whose showing the user cancels (1-based), 0 none
    int cancel_value = 0;
    std::vector<int> waits;
    std::string recognised;
    // Both start at -1, so a test can tell a filled selection from an untouched one.
    std::int32_t selection_start = -1, selection_end = -1;
};

TEST_F(OcrTraining, AnEngineThatDoesNotTrainStartsNoSession)
{
    script("GetVersion=1\nSupportTraining=0\n");
    // The session exists on the server, so the refusal of "S1" comes from the engine's lack of
    // training and not from a missing session.
    store_session("S1", "trained");
    const char* cases[][3] = {
        {"S1", "page.tif", "zones.txt"}, {"", "", ""}, {nullptr, nullptr, nullptr}, {"NOSUCH", "x", "y"}};
    // Null, empty and unknown names all give the same 261, for either value of the last argument:
    // the engine's ability is settled before the arguments matter.
    for (const auto& arguments : cases) {
        EXPECT_EQ(KelErrNo(SpiTrainingStart(arguments[0], arguments[1], arguments[2], 0)), 261);
        EXPECT_EQ(KelErrNo(SpiTrainingStart(arguments[0], arguments[1], arguments[2], 7)), 261);
    }
    EXPECT_THAT(calls_of("Trainning"), IsEmpty());
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(OcrTraining, AStartTrainsTheStoredSessionAndARefusalEndsIt)
{
    store_session("S1", "S1 trained bytes");
    script("GetVersion=1\nSupportTraining=1\nTrainningStart=0\n");
    ASSERT_EQ(start("S1"), 0u) << KelErrMsg();
    // The third argument is taken from the log itself, so this compares the first two; the file
    // read next shows that the third leads to the stored bytes.
    EXPECT_THAT(calls_of("TrainningStart("),
        ElementsAre("TrainningStart(" + dir.str("page.tif") + ", " + dir.str("zones.txt") + ", " + started_session()
            + ")"));
    EXPECT_EQ(read_file(started_session()), "S1 trained bytes");
    EXPECT_THAT(calls_of("TrainningEnd"), IsEmpty());

    // A session the server does not have starts from an empty file.
    script("GetVersion=1\nSupportTraining=1\nTrainningStart=0\n");
    ASSERT_EQ(start("NEW"), 0u) << KelErrMsg();
    EXPECT_EQ(read_file(started_session()), "");
    EXPECT_EQ(temporary_files().size(), 1u); // the earlier session's file is gone

    // The engine's refusal, 458752 or 7 << 16, comes back unchanged. The failed start also calls
    // TrainningEnd and deletes the session file, so nothing is left for the caller to end.
    script("GetVersion=1\nSupportTraining=1\nTrainningStart=458752\n");
    EXPECT_EQ(start("S1"), 458752u);
    EXPECT_EQ(calls_of("TrainningEnd").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(started_session()));
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(OcrTraining, TheCommandPollsTheEngineUntilItFinishesTheStep)
{
    struct Case {
        const char* script; // the engine's answers after GetVersion and SupportTraining
        std::size_t cancel_at;
        const char* first_wait; // the settings; null for none
        const char* most_wait;
        ErrorWord result;
        std::vector<std::string> shown;
        std::vector<int> waits;
        bool ended; // TrainningEnd was called
    };
    // Each poll that finds the step unfinished shows a text and then waits; status 3 ends the
    // step. The wait doubles up to the maximum: from 300 with 1000 as the limit it goes 300, 600,
    // 1000, 1000, 1000. Settings "x" and "-5" fall back to the usual 50, 100. Status 1 returns
    // error 230 at once with no text. A cancel at the second text comes before its wait, so one
    // wait is recorded. A refused SendTrainningCommand is never followed by a poll.
    const Case cases[] = {
        {"TrainningUpdateStatus=2,0,3\n", 0, nullptr, nullptr, 0,
            {"OCR engine is waiting...", "OCR is working..."}, {50, 100}, false},
        {"TrainningUpdateStatus=9,3\n", 0, nullptr, nullptr, 0, {"?"}, {50}, false},
        {"TrainningUpdateStatus=0,0,0,0,0,3\n", 0, "300", "1000", 0, std::vector<std::string>(5, "OCR is working..."),
            {300, 600, 1000, 1000, 1000}, false},
        {"TrainningUpdateStatus=0,0,3\n", 0, "0", "0", 0, std::vector<std::string>(2, "OCR is working..."), {0, 0},
            false},
        {"TrainningUpdateStatus=0,0,3\n", 0, "x", "-5", 0, std::vector<std::string>(2, "OCR is working..."),
            {50, 100}, false},
        {"TrainningUpdateStatus=1\n", 0, nullptr, nullptr, 230u << 16, {}, {}, false},
        {"TrainningUpdateStatus=0,2,0\n", 2, nullptr, nullptr, 252u << 16,
            {"OCR is working...", "OCR engine is waiting..."}, {50}, true},
        {"SendTrainningCommand=393216\n", 0, nullptr, nullptr, 393216, {}, {}, true},
    };
    for (const Case& c : cases) {
        script(std::string("GetVersion=1\nSupportTraining=1\nTrainningUpdateStatus.file=status of the step\n")
            + c.script);
        ASSERT_EQ(start(), 0u);
        const std::string session = started_session();
        // Both settings are written for each case, so none inherits the values of the one before.
        // With null the value is empty, which gives the usual waits.
        zun_putenv(std::string("KELOCR_TRAINING_WAIT=") + (c.first_wait ? c.first_wait : ""));
        zun_putenv(std::string("KELOCR_TRAINING_WAIT_MAX=") + (c.most_wait ? c.most_wait : ""));
        // cancel_at counts from the first text of this step, so texts of earlier cases must be
        // gone before the command runs.
        shown.clear();
        waits.clear();
        cancel_at = c.cancel_at;
        cancel_value = static_cast<int>(252u << 16);
        EXPECT_EQ(command(), c.result) << c.script;
        EXPECT_EQ(shown, c.shown) << c.script;
        EXPECT_EQ(waits, c.waits) << c.script;
        EXPECT_EQ(calls_of("TrainningEnd").size(), c.ended ? 1u : 0u) << c.script;
        // The session file lives as long as the session: a cancel or a refused command ends both,
        // while the other results leave them open for the next command.
        EXPECT_EQ(std::filesystem::exists(session), !c.ended) << c.script;
        // KelErrNo takes the error number from the upper half of the word, so 230u << 16 gives
        // 230.
        if (KelErrNo(c.result) == 230) { // the session stays open, its status file on disk
            EXPECT_EQ(read_file(polled_status_file()), "status of the step");
        }
        if (c.ended) {
            // In the ended cases each poll led to one text, so equal counts show that polling
            // stopped with the cancel, or never began after a refused command.
            EXPECT_EQ(calls_of("TrainningUpdateStatus").size(), c.shown.size()) << c.script;
        }
    }
}

TEST_F(OcrTraining, TheBitmapFillsTheCallersBlockAndNothingPastIt)
{
    // Two hex digits make one byte, so the engine offers 100 bytes of 0xa5 against a block of 36.
    std::string pattern;
    for (int i = 0; i < 100; ++i)
        pattern += "a5";
    script("GetVersion=1\nSupportTraining=1\nTrainningUpdateStatus=3\nTrainningUpdateStatus.text=WORD\n"
           "TrainningUpdateStatus.selection=1,3\nTrainningUpdateStatus.bits="
        + pattern + "\n");
    ASSERT_EQ(start(), 0u);
    std::vector<unsigned char> block(36, 0);
    ASSERT_EQ(command(block), 0u);
    EXPECT_EQ(block, std::vector<unsigned char>(36, 0xa5));
    EXPECT_EQ(recognised, "WORD");
    EXPECT_EQ(selection_start, 1);
    EXPECT_EQ(selection_end, 3);
    // The last argument, 36, is the size of the caller's block, handed on to the engine as the
    // room it has.
    EXPECT_THAT(calls_of("TrainningUpdateStatus("),
        ElementsAre("TrainningUpdateStatus(" + polled_status_file() + ", 288, 64, A, 36)"));
    EXPECT_THAT(calls_of("SendTrainningCommand("), ElementsAre("SendTrainningCommand(1, A)"));
}

TEST_F(OcrTraining, TheEndDiscardsOrStoresTheSession)
{
    store_session("S1", "S1 trained bytes");
    script("GetVersion=1\nSupportTraining=1\nTrainningUpdateStatus=3\nTrainningUpdateStatus.file=S2 status\n");
    ASSERT_EQ(start("S1"), 0u);
    // The step makes the engine write its status file, which gives the end something that could be
    // stored.
    ASSERT_EQ(command(), 0u);
    // store_session has itself sent request 7, so the trace is cleared before counting whether the
    // end sends one.
    test_server->server().trace().clear();
    // Without a name the session is thrown away: the engine is told to end, nothing is sent to the
    // server and the temporary files go.
    ASSERT_EQ(SpiTrainingEnd(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(calls_of("TrainningEnd").size(), 1u);
    EXPECT_EQ(test_server->server().trace().count(7), 0);
    EXPECT_THAT(temporary_files(), IsEmpty());

    script("GetVersion=1\nSupportTraining=1\nTrainningUpdateStatus=3\nTrainningUpdateStatus.file=S2 status\n");
    ASSERT_EQ(start("S1"), 0u);
    ASSERT_EQ(command(), 0u);
    std::string copy;
    ASSERT_EQ(SpiTrainingEnd("S2", "desc", &copy), 0u) << KelErrMsg();
    // What the server gets under the new name is the status file the engine wrote; the copy handed
    // back holds the session file the training started from.
    EXPECT_EQ(stored("S2"), std::make_pair(std::string("S2 status"), std::string("desc")));
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), dir.path() / "tmp");
    EXPECT_TRUE(std::filesystem::path(copy).filename().string().starts_with("~te"));
    EXPECT_EQ(read_file(copy), "S1 trained bytes");
    // The copy is left to the caller, so the test deletes it before checking that the end left no
    // files of its own.
    std::filesystem::remove(copy);
    EXPECT_THAT(temporary_files(), IsEmpty());

    // A copy that cannot be made is the end's error, and nothing is stored.
    script("GetVersion=1\nSupportTraining=1\nTrainningUpdateStatus=3\nTrainningUpdateStatus.file=S3 status\n");
    ASSERT_EQ(start("S1"), 0u);
    ASSERT_EQ(command(), 0u);
    // Taking away the session file makes the copy fail. That happens before anything is sent, so
    // S3 does not reach the server.
    std::filesystem::remove(started_session());
    EXPECT_EQ(KelErrNo(SpiTrainingEnd("S3", "desc", &copy)), 3);
    EXPECT_EQ(stored("S3").first, "(none)");
}

class RealEngineTraining : public OcrTraining {
protected:
    const char* engine_choice() const override { return "tesseract"; }
};

TEST_F(RealEngineTraining, TheRealEngineOffersNoTraining)
{
    EXPECT_EQ(KelErrNo(start("TR2")), 261);
    // No session was started, yet the command gives the same 261 as the start.
    EXPECT_EQ(KelErrNo(command()), 261);
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(OcrTraining, OnTheServerEachStepIsOneRequest)
{
    std::string option = "Local", local;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &local}), 0u);
    // The steps below go to the server just when this gives 0, so the test stops here otherwise.
    ASSERT_EQ(SpiIsLocalOCR(), 0);
    // The local engine would train, so the refusal of the start below does not come from it.
    script("GetVersion=1\nSupportTraining=1\n");
    auto& trace = test_server->server().trace();
    // Option reads are left out because they are not training steps. Clearing the trace makes each
    // call report what was sent since the one before.
    auto sent = [&trace] {
        std::vector<int> numbers;
        for (int request : trace.requests())
            if (request != SvrGetOption)
                numbers.push_back(request);
        trace.clear();
        return numbers;
    };
    trace.clear();
    EXPECT_EQ(KelErrNo(start("TR2")), 261);
    EXPECT_THAT(sent(), IsEmpty());

    // The stand-in carries neither step out yet: its answer comes back unchanged.
    std::vector<unsigned char> block(36, 0);
    EXPECT_EQ(command(block), 261u << 16);
    EXPECT_THAT(sent(), ElementsAre(180));
    std::string copy = "unchanged";
    EXPECT_EQ(SpiTrainingEnd("TR2", "desc", &copy), 261u << 16);
    EXPECT_THAT(sent(), ElementsAre(181));
    EXPECT_THAT(calls_of("Trainning"), IsEmpty());

    // What a server fills comes back into the caller's places, the bitmap cut to its block.
    std::vector<std::string> arrived;
    // Items 0 to 3 are what the caller sends and 4 to 7 the places the answer fills. The bitmap is
    // 100 bytes on purpose, longer than the caller's 36, so that the cut can be seen.
    test_server->server().handle(180, [&arrived](kelsvr::RequestContext& call) -> ErrorWord {
        for (std::size_t n = 0; n < 3; ++n)
            arrived.push_back(std::to_string(call.request.word(n)));
        arrived.push_back(*call.request.text(3));
        *call.request.value<std::string>(4) = "SERVER";
        *call.request.value<std::int32_t>(5) = 2;
        *call.request.value<std::int32_t>(6) = 4;
        *call.request.value<DataBlock>(7) = DataBlock(100, 0x5a);
        return 0;
    });
    EXPECT_EQ(command(block), 0u);
    EXPECT_THAT(arrived, ElementsAre("1", "288", "64", "A"));
    EXPECT_EQ(recognised, "SERVER");
    EXPECT_EQ(selection_start, 2);
    EXPECT_EQ(selection_end, 4);
    // All 36 bytes hold the server's value and the block has kept its size, although 100 bytes
    // came back.
    EXPECT_EQ(block, std::vector<unsigned char>(36, 0x5a));
    EXPECT_THAT(sent(), ElementsAre(180));
}

} // namespace
