// Batch faxes on this computer: phone ids from a rule for each page's document, the pages of
// one id in one job to its phone-book entry, skipped ids, the progress texts, the closing
// count, and both work lists closed on every way out.
#include "spi/output/keloutput/tests/fax_fixture.h"

#include "outside/kellist/progress.h"
#include "platform/fax/phone_book.h"

namespace {

namespace fs = std::filesystem;
namespace field = fax::queue_field;

// Fixture that records what a batch tells the user: each poll as "text/mode" in polls, each status
// text in statuses. The tests compare those lists with the jobs that ran. Setting cancel_at turns
// one chosen poll into a cancel.
class BatchFax : public FaxJobTest {
protected:
    void SetUp() override
    {
        FaxJobTest::SetUp();
        ProgressSink sink;
        // The poll is stored before it is counted, so polls number from 1 and a cancel_at of 0
        // never matches.
        sink.check_cancel = [this](std::string_view text, int mode) -> ErrorWord {
            polls.emplace_back(std::string(text) + "/" + std::to_string(mode));
            return static_cast<int>(polls.size()) == cancel_at ? cancel_word : 0;
        };
        sink.show_status = [this](std::string_view text) { statuses.emplace_back(text); };
        kellist_install_progress_sink(std::move(sink));
    }
    void TearDown() override
    {
        // Both callbacks hold a pointer to this fixture, so an empty sink has to replace them
        // before the object goes away.
        kellist_install_progress_sink({});
        FaxJobTest::TearDown();
    }

    // Also changes an entry that already exists: the skipping test puts DDDD a second time with an
    // empty phone.
    void phone_book(const std::string& id, const std::string& phone, const std::string& name = "Desk")
    {
        fax::PhoneBookEntry entry;
        entry.phone_id = id;
        entry.fax_number = phone;
        entry.name = name;
        ASSERT_EQ(fax::PhoneBook(world->folder()).put(entry), fax::PhoneBook::Change::done);
    }
    // The polls that are not the filling's.
    std::vector<std::string> job_polls() const
    {
        // Filling polls come once per page and would swamp the per-id polls, so they are counted
        // separately.
        std::vector<std::string> found;
        for (const std::string& poll : polls)
            if (!poll.starts_with("Filling in Phone IDs"))
                found.push_back(poll);
        return found;
    }

    std::vector<std::string> polls;
    std::vector<std::string> statuses;
    int cancel_at = 0; // the poll (from 1) that answers cancel
    // 252 sits in the upper 16 bits and the lower half is zero. SpiBatchFax has to hand the word
    // back unchanged.
    static constexpr ErrorWord cancel_word = 252u << 16;
};

TEST_F(BatchFax, TwoFolderPlacesFaxAPageOncePerFolder)
{
    // Set before SpiInitLocalFax, because the option reaches fax_opts() only when that call loads
    // it.
    ASSERT_EQ(set_option('F', "Send Time", later()), 0u);
    SpiInitLocalFax();
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    doc_t document;
    document.doc_docid = made[0].image_docid.view();
    document.doc_docseq = made[0].image_docseq;
    for (const char* folder : {"F1AB", "F2CD", "F3EF"})
        folder_with(folder, document);
    phone_book("F1-AB", "555 0101", "First");
    phone_book("F2-CD", "555 0102", "Second");
    phone_book("F3-EF", "555 0103", "Third");
    // FOL(0,2) takes two characters from position 0 and FOL(2,2) two from position 2, so folder
    // F1AB gives "F1" + "-" + "AB" = F1-AB, a key of the phone book above. One page in three
    // folders therefore yields three ids.
    ASSERT_EQ(SpiBatchFax("FOL(0,2)+\"-\"+FOL(2,2)", "Ann", "Notice", "", "", page_list(made)), 0u)
        << KelErrMsg() << world->log();
    const auto queued = queue();
    ASSERT_EQ(queued.size(), 3u) << world->log();
    std::vector<std::string> jobs;
    for (const fax::QueueLine& line : queued)
        jobs.push_back(line.field[field::phone_id] + " " + line.field[field::phone] + " " + line.field[field::pages]);
    EXPECT_EQ(jobs, (std::vector<std::string> {"F1-AB 555 0101 1", "F2-CD 555 0102 1", "F3-EF 555 0103 1"}));
    // The first number counts a page once for each id it went to, the second counts pages in the
    // list, so the first can be the larger: one page to three ids reads "3 of 1".
    EXPECT_EQ(statuses, std::vector<std::string> {"3 of 1 pages sent to 3 Phone IDs"});
    EXPECT_EQ(job_polls(), (std::vector<std::string> {"Sorting Phone IDs/0", "Faxing 1 pages to F1-AB/1",
                               "Faxing 1 pages to F2-CD/1", "Faxing 1 pages to F3-EF/1"}));
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(BatchFax, IdsWithoutAPhoneAreSkippedAndCountedAsSeen)
{
    record_as("faxdispatch");
    // Six pages under four ids (DOC(0,4)), the second document's two pages first in the list.
    const auto second = pages({{'T', kelsvr::testing::tiff_page()}, {'C', "form\n"}}, "CCCC01");
    const auto first = pages({{'T', kelsvr::testing::tiff_page()}, {'T', kelsvr::testing::tiff_page()}}, "AAAA01");
    const auto third = pages({{'T', kelsvr::testing::tiff_page()}}, "BBBB01");
    const auto fourth = pages({{'T', kelsvr::testing::tiff_page()}}, "DDDD01");
    std::vector<image_t> all = second;
    for (const auto* more : {&first, &third, &fourth})
        all.insert(all.end(), more->begin(), more->end());
    phone_book("AAAA", "555 0101");
    phone_book("BBBB", "555 0102");
    phone_book("DDDD", "555 0104");
    // An entry for the first 11 characters only. The 15-character ids PREFIX12345AAAA to
    // PREFIX12345DDDD must not match it, so that case sends nothing.
    phone_book("PREFIX12345", "555 0199");
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string rule;
        int jobs;
        std::vector<std::string> job_polls;
        std::string closing;
    };
    // Closing counts follow from the pages per id: AAAA 2, BBBB 1, CCCC 2, DDDD 1. Without CCCC, 2
    // + 1 + 1 = 4 of 6 are sent; without DDDD too, 3 of 6. Skipped ids still count in "to 4 Phone
    // IDs". Under the form filter only CCCC, the one document with a 'C' page, is left as an id.
    // The cases run in order and keep their changes: DDDD stays without a phone and the page
    // filter stays set.
    const Case cases[] = {
        {"one id without an entry", [] {}, "DOC(0,4)", 3,
            {"Sorting Phone IDs/0", "Faxing 2 pages to AAAA/1", "Faxing 1 pages to BBBB/1", "Skipping CCCC/1",
                "Faxing 1 pages to DDDD/1"},
            "4 of 6 pages sent to 4 Phone IDs"},
        {"an entry without a phone", [&] { phone_book("DDDD", ""); }, "DOC(0,4)", 2,
            {"Sorting Phone IDs/0", "Faxing 2 pages to AAAA/1", "Faxing 1 pages to BBBB/1", "Skipping CCCC/1",
                "Skipping DDDD/1"},
            "3 of 6 pages sent to 4 Phone IDs"},
        {"15-character ids", [] {}, "\"PREFIX12345\"+DOC(0,4)", 0,
            {"Sorting Phone IDs/0", "Skipping PREFIX12345AAAA/1", "Skipping PREFIX12345BBBB/1",
                "Skipping PREFIX12345CCCC/1", "Skipping PREFIX12345DDDD/1"},
            "0 of 6 pages sent to 4 Phone IDs"},
        {"form pages only", [&] {
             ASSERT_EQ(set_option('F', "Page Filter", "Form pages only"), 0u);
             SpiInitLocalFax();
         },
            "DOC(0,4)", 0, {"Sorting Phone IDs/0", "Skipping CCCC/1"}, "0 of 6 pages sent to 1 Phone IDs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        forget_runs();
        polls.clear();
        statuses.clear();
        // Read after the case has set its options, so the last check shows that the batch left the
        // filter as it found it.
        const int filter = fax_opts().page_filter;
        ASSERT_EQ(SpiBatchFax(c.rule, "", "", "", "", page_list(all)), 0u) << KelErrMsg();
        EXPECT_EQ(static_cast<int>(runs().size()), c.jobs);
        EXPECT_EQ(job_polls(), c.job_polls);
        // One filling poll for each of the six pages, even when the filter later leaves a single
        // id.
        EXPECT_EQ(std::count(polls.begin(), polls.end(), "Filling in Phone IDs/1"), 6);
        EXPECT_EQ(statuses, std::vector<std::string> {c.closing});
        EXPECT_EQ(fax_opts().page_filter, filter);
    }
}

TEST_F(BatchFax, EveryWayOutClosesBothWorkLists)
{
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}, {'T', kelsvr::testing::tiff_page()}}, "AAAA01");
    const auto more = pages({{'T', kelsvr::testing::tiff_page()}}, "BBBB01");
    std::vector<image_t> all = made;
    all.insert(all.end(), more.begin(), more.end());
    phone_book("AAAA", "555 0101");
    phone_book("BBBB", "555 0102");
    record_as("faxdispatch");
    std::int16_t files = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, files, 0, -1, 0), 0u);
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string rule;
        // A function, not a handle, so that each case builds its page list just before its own
        // run.
        std::function<std::int16_t()> list;
        ErrorWord result;
        int jobs;
    };
    // With three pages, polls 1 to 3 are the filling, one is the sorting, and poll 5 is the one
    // for AAAA. One job has run by the time that cancel is returned, and BBBB gets none.
    const Case cases[] = {
        {"a cancel while filling", [&] { cancel_at = 1; }, "DOC(0,4)", [&] { return page_list(all); }, cancel_word, 0},
        {"a cancel after the first job", [&] { cancel_at = 5; }, "DOC(0,4)", [&] { return page_list(all); },
            cancel_word, 1},
        {"faxdispatch missing", [&] { fs::remove(world->bin("faxdispatch")); }, "DOC(0,4)",
            [&] { return page_list(all); }, error_number(faxdispatch_failed), 0},
        {"a rule that cannot be read", [] {}, "DOC(0,4", [&] { return page_list(all); }, error_number(256), 0},
        {"a list of files", [] {}, "DOC(0,4)", [&] { return files; }, error_number(20), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cancel_at = 0;
        record_as("faxdispatch");
        forget_runs();
        polls.clear();
        // Has to follow the resets above: a case may set cancel_at, or remove the faxdispatch that
        // record_as has just put in place.
        c.set();
        const std::int16_t list = c.list();
        // Cleared after the list is built, so that only the batch's own requests are counted
        // below.
        test_server->server().trace().clear();
        EXPECT_EQ(SpiBatchFax(c.rule, "", "", "", "", list), c.result) << KelErrMsg();
        EXPECT_EQ(static_cast<int>(runs().size()), c.jobs);
        const auto sent = test_server->server().trace().requests();
        const bool opened = std::count(sent.begin(), sent.end(), SvrListOpen) == 1;
        // A run that ends before opening its server work list must send no close either; otherwise
        // one open is matched by exactly one close.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), SvrListClose), opened ? 1 : 0);
        EXPECT_EQ(kellist_local_lists(), 0u) << "work list B is closed";
        EXPECT_EQ(files_named("~fp"), std::vector<std::string> {}) << "no sheaf or message is left";
    }
}

} // namespace
