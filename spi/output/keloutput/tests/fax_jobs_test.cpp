// Fax jobs against the stand-in server and a fax folder of the test's own: page lists handed
// to the real faxdispatch and delivered over the loopback line, queued jobs changed by the
// real faxamend, phone-book entries kept by the real faxdial and purges by faxsweep; the
// argument vectors through the recording stand-in; the server's road.
#include "spi/output/keloutput/tests/fax_fixture.h"

#include "platform/fax/line.h"
#include "platform/fax/sent_log.h"
#include "platform/sys/named_mutex.h"

#include <sys/stat.h>
#include <tiffio.h>

namespace {

namespace fs = std::filesystem;
namespace field = fax::queue_field;

// Walks the directories of the TIFF and counts those coded as CCITT Group 3, so a page in another
// compression lowers the result. A file that cannot be opened gives -1, which no real count can
// equal.
int tiff_page_count(const std::string& path)
{
    TIFF* file = TIFFOpen(path.c_str(), "r");
    if (!file)
        return -1;
    int pages = 0;
    // TIFFOpen has already read the first directory, so the test for a further one belongs at the
    // end; a loop that began with TIFFReadDirectory would skip page one.
    do {
        // Starts from zero for each directory, so a lookup that sets nothing cannot carry over the
        // previous page's value.
        std::uint16_t compression = 0;
        TIFFGetField(file, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_CCITTFAX3)
            ++pages;
    } while (TIFFReadDirectory(file));
    TIFFClose(file);
    return pages;
}

class FaxJobs : public FaxJobTest {
protected:
    // Returns once the fax folder's dispatcher has ended.
    void wait_for_dispatcher() const
    {
        // The lock call is the wait: it is granted once the dispatcher no longer holds the mutex
        // of this name in the same fax folder.
        sys::NamedMutex dispatching = world->folder().mutex("faxdispatch");
        dispatching.lock();
    }
    // Gives the full path of each entry in the incoming folder, one per delivered fax. The
    // iterator's order is unspecified, so index the result only after checking that its size is
    // one.
    std::vector<std::string> spool() const
    {
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(world->folder().incoming_folder()))
            entries.push_back(entry.path().string());
        return entries;
    }
};

TEST_F(FaxJobs, ATiffAndAColdPageWithAMessageArriveAsOneClassFFax)
{
    // With a send time six hours ahead the job stays in the queue, where its fields can be read; a
    // job due at once could be gone before queue() looks.
    ASSERT_EQ(set_option('F', "Send Time", later()), 0u);
    // SetUp ran this before the option was changed, so it runs again for the new send time to
    // count.
    SpiInitLocalFax();
    // The TIFF becomes page 1 and the cold page becomes page 2, the latter drawn over form 1.
    const auto made = pages({{'T', kelsvr::testing::tiff_page(64, 64)}, {'C', "line one\nline two\n"}});
    ASSERT_EQ(SpiFaxPageList("SALES", "555 0100", "", "Sales desk", "Ann", "Offer", std::string(200, 'w'), "",
                  page_list(made)),
        0u)
        << KelErrMsg() << world->log();
    // faxdispatch took the sheaf, the message and the page copies into its queue.
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
    const auto queued = queue();
    ASSERT_EQ(queued.size(), 1u) << world->log();
    EXPECT_EQ(queued[0].field[field::phone], "555 0100");
    EXPECT_EQ(queued[0].field[field::phone_id], "SALES");
    // The queue counts the pages of the list and leaves out the cover: two here, against three in
    // the delivered file.
    EXPECT_EQ(queued[0].field[field::pages], "2");
    EXPECT_EQ(queued[0].field[field::send_time], later());
    // Kept now because the queue line disappears on delivery, while the number is still needed for
    // the amendment and for the purge.
    const int id = *queued[0].id();

    // Made due by faxamend through the dispatcher's window, the job goes out.
    ASSERT_EQ(SpiFaxAmend(fax_modify, 0, job_list({job(id, "555 0100", "", 0, 0, 0, "ASAP", 'N')})), 0u)
        << world->log();
    // Delivery goes on in another process after SpiFaxAmend has returned, so the spool and the
    // queue are looked at only when that process is done.
    wait_for_dispatcher();
    const auto delivered = spool();
    ASSERT_EQ(delivered.size(), 1u) << world->log();
    // Since tiff_page_count passes over other codings, 3 also shows that the cover, the TIFF page
    // and the cold page were each converted to Group 3.
    EXPECT_EQ(tiff_page_count(delivered[0] + "/" + fax::spool_fax_name), 3); // the cover and both pages
    EXPECT_TRUE(queue().empty());

    // The purge of its request number removes its line from the sent log.
    ASSERT_EQ(fax::read_lines(world->folder().sent_log()).value_or(std::vector<std::string>()).size(), 1u);
    // The first 0 picks sent faxes and the second leaves out -content; zero dates set no range.
    // Only the request number narrows this purge, as in faxsweep -out -request with the id.
    ASSERT_EQ(SpiPurgeFax(0, 0, id, 0, 0), 0u) << world->log();
    EXPECT_TRUE(fax::read_lines(world->folder().sent_log()).value_or(std::vector<std::string>()).empty());
}

TEST_F(FaxJobs, ListIdMinusOneQueuesTheCoverAlone)
{
    ASSERT_EQ(set_option('F', "Send Time", later()), 0u);
    SpiInitLocalFax();
    // List -1 stands for no page list, so the fax consists of the cover and its message, and no
    // document is needed.
    ASSERT_EQ(SpiFaxPageList("", "555 0199", "", "", "", "", "Call me.", "", -1), 0u) << KelErrMsg() << world->log();
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
    const auto queued = queue();
    ASSERT_EQ(queued.size(), 1u) << world->log();
    EXPECT_EQ(queued[0].field[field::pages], "0");
    // The job's own copy of the message is the text wrapped, each line ended by a line feed.
    std::string message;
    // Takes the file in the job's folder that is not the sheaf. With no page copies in this job,
    // the message is what remains; with several such files the last one visited would win.
    for (const auto& entry : fs::directory_iterator(world->folder().queue_job(*queued[0].id())))
        if (entry.path().filename() != "SHEAF")
            message = read_file(entry.path());
    EXPECT_EQ(message, "Call me.\n");

    // Cancelled by faxamend, the job and its folder go.
    ASSERT_EQ(SpiFaxAmend(fax_cancel, 0, job_list({job(*queued[0].id(), "", "", 0, 0, 0, "", 'N')})), 0u)
        << world->log();
    EXPECT_TRUE(queue().empty());
    // The id comes from the copy of the queue read before the cancellation, so it can still name
    // the folder although the queue is now empty.
    EXPECT_FALSE(fs::exists(world->folder().queue_job(*queued[0].id())));
}

TEST_F(FaxJobs, PhoneBookEntriesThroughFaxdial)
{
    IPhoneBook entry;
    entry.text1 = "SALES";
    entry.text2 = "clerks";
    entry.text3 = "ann";
    entry.text4 = "north office";
    entry.text5 = "555 0100";
    entry.text6 = "555 0101";
    // Blanks and quotes in the name show that the value passes through faxdial's command line and
    // the phone-book file unchanged.
    entry.text11 = "Sales \"desk\"";
    entry.text12 = "sales@example.com";
    entry.text13 = "s3cret pass";
    // Sets the user on whose behalf the next calls are made; it matches text3, the entry's user,
    // so the update is allowed.
    IloginSetUserPassword("ann", "apple");
    ASSERT_EQ(SpiFaxDial(phone_book_update, entry), 0u) << world->log();
    IPhoneBook read;
    read.text1 = "SALES";
    ASSERT_EQ(SpiGetPhone(read), 0u);
    // Only the key text1 was filled in before the lookup, so equality shows that the other fields,
    // the password included, came back from the book.
    EXPECT_EQ(read, entry);
    struct stat status {};
    ASSERT_EQ(::stat(fax::PhoneBook(world->folder()).path().c_str(), &status), 0);
    // The mask drops the file-type bits. What remains must be read and write for the owner alone,
    // because the book holds the password.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(files_named("~fd"), std::vector<std::string> {});

    // Another user may neither claim the entry nor change or delete it.
    IloginSetUserPassword("bob", "pear");
    // This copy leaves the user blank and changes the phone number. Its refusal shows that
    // ownership is judged by the stored entry and not by what the caller sends.
    IPhoneBook claimed = entry;
    claimed.text3 = "";
    claimed.text5 = "555 0666";
    // Two actions with two versions of the entry make four attempts, each refused with error 40.
    for (const int action : {phone_book_update, phone_book_delete}) {
        EXPECT_EQ(KelErrNo(SpiFaxDial(action, entry)), 40);
        EXPECT_EQ(KelErrNo(SpiFaxDial(action, claimed)), 40);
    }
    // Reads the entry again after the refusals, to show that none of them left a partial change
    // behind.
    ASSERT_EQ(SpiGetPhone(read), 0u);
    EXPECT_EQ(read, entry);
    // "root" is no user: every entry may be changed.
    IloginSetUserPassword("root", "");
    ASSERT_EQ(SpiFaxDial(phone_book_delete, entry), 0u) << world->log();
    EXPECT_EQ(KelErrNo(SpiGetPhone(read)), 230);
}

TEST_F(FaxJobs, TheProgramsArgumentVectors)
{
    // All four programs are replaced before the first case, so what a case starts is recorded and
    // no real fax job, phone book or log is touched.
    for (const char* program : {"faxdispatch", "faxamend", "faxdial", "faxsweep"})
        record_as(program);
    const std::string host = keloutput_computer_name();
    // Blanks and quotes in the path would split or alter the argument if the command passed
    // through a shell; the cases expect it back as one word.
    const std::string odd_settings = dir.str("my \"odd\" settings.ini");
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    IPhoneBook entry;
    entry.text1 = "SALES";
    entry.text3 = "";
    entry.text11 = "Sales desk";
    entry.text5 = "555 0100";
    entry.text13 = "s3cret pass";
    using Arguments = std::vector<std::string>;
    // One row of the table: set changes the surroundings after the loop has restored the defaults,
    // run makes the call, and arguments holds one vector for each program started.
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<ErrorWord()> run;
        ErrorWord result;
        std::vector<Arguments> arguments; // a "<sheaf>" word stands for the job's sheaf
    };
    // PROGRAM_EXIT holds multiples of 256, and the quotient comes back in the low half of the
    // error word: 512 gives 2, 1280 gives 5 and 768 gives 3. An empty arguments list means that no
    // program may be started, as for action 7.
    const Case cases[] = {
        {"fax, no settings file", [] {}, [&] { return SpiFaxPageList("", "555", "", "", "", "", "", "", page_list(made)); },
            0, {{"-sheaf", "<sheaf>"}}},
        {"fax, settings file with blanks and a quote", [&] { environment("INIFILE", odd_settings); },
            [&] { return SpiFaxPageList("", "555", "", "", "", "", "", "", page_list(made)); }, 0,
            {{"-sheaf", "<sheaf>", "-i", odd_settings}}},
        {"cancel with the host", [] {}, [] { return SpiFaxAmend(fax_cancel, 0, job_list({job(17, "", "", 0, 0, 0, "", 0)})); },
            0, {{"-host", host, "-cancel", "17"}}},
        {"suspend, forced, without a host", [] { output_library_computer_name(""); },
            [] { return SpiFaxAmend(fax_suspend, 1, job_list({job(17, "", "", 0, 0, 0, "", 0)})); }, 0,
            {{"-force", "-suspend", "17"}}},
        {"re-submit and re-send", [] {},
            [] {
                // The two results are joined with OR, so the expected 0 needs both calls to
                // succeed.
                return SpiFaxAmend(fax_resubmit, 0, job_list({job(3, "", "", 0, 0, 0, "", 0)}))
                    | SpiFaxAmend(fax_resend, 0, job_list({job(4, "", "", 0, 0, 0, "", 0)}));
            },
            0, {{"-host", host, "-re_submit", "3"}, {"-host", host, "-re_send", "4"}}},
        {"modify two jobs", [&] { environment("INIFILE", odd_settings); },
            [] {
                // A list of two jobs gives two faxamend runs, the job number last in each. Retries
                // 2 and interval 15 become "2:15", 'Y' becomes "yes", and an empty alternate
                // number is still passed as an empty argument.
                return SpiFaxAmend(fax_modify, 0,
                    job_list({job(17, "555 0100", "555 \"0101\"", 3, 2, 15, "0930", 'Y'),
                        job(18, "555-0200", "", 1, 4, 5, "ASAP", 'N')}));
            },
            0,
            {{"-host", host, "-i", odd_settings, "-phone", "555 0100", "-alt_phone", "555 \"0101\"", "-priority", "3",
                 "-retry", "2:15", "-sendtime", "0930", "-save", "yes", "17"},
                {"-host", host, "-i", odd_settings, "-phone", "555-0200", "-alt_phone", "", "-priority", "1", "-retry",
                    "4:5", "-sendtime", "ASAP", "-save", "no", "18"}}},
        {"faxamend busy on the first job", [&] { environment("PROGRAM_EXIT", "512"); },
            [] { return SpiFaxAmend(fax_cancel, 0, job_list({job(17, "", "", 0, 0, 0, "", 0), job(18, "", "", 0, 0, 0, "", 0)})); },
            error_number(faxamend_failed) | 2, {{"-host", host, "-cancel", "17"}}},
        {"action 7", [] {}, [] { return SpiFaxAmend(7, 0, job_list({job(17, "", "", 0, 0, 0, "", 0)})); }, error_number(1), {}},
        {"purge sent pages of any request", [] {}, [] { return SpiPurgeFax(0, 1, 0, 0, 0); }, 0,
            {{"-host", host, "-out", "-content"}}},
        {"purge received faxes of a range and a request", [&] { environment("INIFILE", odd_settings); },
            [] { return SpiPurgeFax(1, 0, 42, KelStrToDate("03/01/2024", "MM/DD/YYYY"), KelStrToDate("03/31/2024", "MM/DD/YYYY")); },
            0, {{"-host", host, "-in", "-from", "03/01/2024", "-to", "03/31/2024", "-request", "42", "-i", odd_settings}}},
        {"purge up to a date", [] {}, [] { return SpiPurgeFax(0, 0, 0, 0, KelStrToDate("12/31/2023", "MM/DD/YYYY")); }, 0,
            {{"-host", host, "-out", "-to", "12/31/2023"}}},
        {"faxsweep fails", [&] { environment("PROGRAM_EXIT", "1280"); }, [] { return SpiPurgeFax(0, 0, 0, 0, 0); },
            error_number(faxsweep_failed) | 5, {{"-host", host, "-out"}}},
        {"phone book on this computer", [] {}, [&] { return SpiFaxDial(phone_book_update, entry); }, 0,
            {{"-update", "-host", host, "-user", "", "-group", "", "-name", "Sales desk", "-keyword", "", "-phone", "555 0100",
                "-alt_phone", "", "-email", "", "-password", "-", "SALES"}}},
        {"faxdial fails", [&] { environment("PROGRAM_EXIT", "768"); }, [&] { return SpiFaxDial(phone_book_delete, entry); },
            error_number(faxdial_failed) | 3, {{"-delete", "-host", host, "SALES"}}},
        {"phone book on the server's FAXPHB_HOST", [&] {
             // The server is already running, so its settings are replaced under its lock and not
             // while a request may be reading them.
             test_server->locked([&] {
                 kelsvr::HostSettings& settings = test_server->host("north").settings;
                 settings.ini = IniDocument(settings.ini.with_value("Environment", "FAXPHB_HOST", "faxhost").value());
             });
             zun_putenv("KELBASE_HOST=north");
         },
            [&] { return SpiFaxDial(phone_book_delete, entry); }, 0, {{"-delete", "-host", "faxhost", "SALES"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_runs();
        // Undoes what an earlier case left in the library, such as the empty computer name that
        // would drop -host from the cases after it.
        output_library_reset();
        environment("INIFILE", std::nullopt);
        environment("PROGRAM_EXIT", "0");
        zun_putenv("KELBASE_HOST=");
        // Runs after the defaults above; placed before them, its INIFILE, PROGRAM_EXIT or
        // KELBASE_HOST would be overwritten.
        c.set();
        const ErrorWord result = c.run();
        EXPECT_EQ(result, c.result) << KelErrMsg();
        std::vector<Arguments> seen;
        for (const Run& run : runs()) {
            Arguments arguments = run.arguments;
            // The sheaf's name is not known beforehand, so its folder and its removal are checked
            // here and the name is then replaced by the fixed word used in the table. The size
            // test guards the access to the second argument.
            if (arguments.size() > 1 && arguments[0] == "-sheaf") {
                EXPECT_EQ(fs::path(arguments[1]).parent_path(), dir.path() / "tmp");
                EXPECT_FALSE(fs::exists(arguments[1])) << "the sheaf goes once faxdispatch is ready";
                arguments[1] = "<sheaf>";
            }
            seen.push_back(arguments);
        }
        // Compares the number of runs as well as their words: when faxamend fails on job 17, a run
        // for job 18 would show up here as an extra vector.
        EXPECT_EQ(seen, c.arguments);
    }

    // With DEBUG the step log shows each command line, values with blanks or quotes quoted.
    zun_putenv("DEBUG=1");
    environment("PROGRAM_EXIT", "0");
    // The quotes belong to the log text only. "555 0100" has a blank and is quoted, the empty
    // alternate number appears as a pair of quotes, and 0930 stands bare.
    ASSERT_EQ(SpiFaxAmend(fax_modify, 0, job_list({job(17, "555 0100", "", 3, 2, 15, "0930", 'Y')})), 0u);
    EXPECT_THAT(world->log(),
        testing::HasSubstr("keloutput: faxamend command [" + world->bin("faxamend") + " -host " + host
            + " -phone \"555 0100\" -alt_phone \"\" -priority 3 -retry 2:15 -sendtime 0930 -save yes 17]"));
}

TEST_F(FaxJobs, AFaxdispatchThatCannotStartTakesTheJobsFilesWithIt)
{
    fs::remove(world->bin("faxdispatch"));
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}, {'C', "text\n"}});
    const ErrorWord error = SpiFaxPageList("", "555", "", "", "Ann", "", "A message.", "", page_list(made));
    // No program ran, so there is no exit code to add and the low half of the error word stays
    // zero.
    EXPECT_EQ(error, error_number(faxdispatch_failed)) << KelErrMsg();
    // The files made for the job are normally taken over by faxdispatch; when it cannot start, the
    // library has to remove them itself.
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(FaxJobs, ThePasswordReachesFaxdialOnlyOnItsStandardInput)
{
    record_as("faxdial");
    // Makes the recorder note its standard input and that file's permission bits, which it
    // otherwise leaves out.
    environment("PROGRAM_INPUT", "1");
    IPhoneBook entry;
    entry.text1 = "SALES";
    entry.text13 = "s3cret pass";
    ASSERT_EQ(SpiFaxDial(phone_book_update, entry), 0u) << KelErrMsg();
    const auto seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input, std::vector<std::string> {"s3cret pass"});
    EXPECT_EQ(seen[0].input_mode, "600");
    // Searches for the first word only, so a password split at its blank would be found too.
    for (const std::string& argument : seen[0].arguments)
        EXPECT_EQ(argument.find("s3cret"), std::string::npos) << argument;
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(FaxJobs, NotLocalEachOperationIsOneServerRequest)
{
    // An empty value switches Local off for the fax class, which sends the operations below to the
    // server.
    ASSERT_EQ(set_option('F', "Local", ""), 0u);
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    const std::int16_t pages_list = page_list(made);
    const std::int16_t jobs_list = job_list({job(17, "", "", 0, 0, 0, "", 0)});
    IPhoneBook entry;
    entry.text1 = "SALES";
    entry.text13 = "s3cret";
    // What each request brought, as the handler read it.
    std::string seen;
    auto texts = [](kelsvr::RequestContext& call, std::size_t count) {
        std::string joined;
        for (std::size_t i = 0; i < count; ++i)
            joined += (call.request.text(i) ? *call.request.text(i) : "<none>") + "|";
        return joined;
    };
    struct Case {
        int request;
        std::function<ErrorWord()> run;
        std::string arguments;
    };
    // The expected strings follow the order of the request's arguments. The purge dates are year
    // times 1000 plus day of the year: 2024061 is 1 March 2024 (31 + 29 + 1) and 2024091 is 31
    // March.
    const Case cases[] = {
        {49,
            [&] {
                return SpiFaxPageList(
                    "SALES", "555 0100", "555 0101", "To", "From", "Subject", "Message", "free:1", pages_list);
            },
            "SALES|555 0100|555 0101|To|From|Subject|Message|free:1|" + std::to_string(pages_list)},
        {19, [&] { return SpiBatchFax("DOC(0,4)", "From", "Subject", "Message", "free:1", pages_list); },
            "DOC(0,4)|From|Subject|Message|free:1|" + std::to_string(pages_list)},
        {48, [&] { return SpiFaxAmend(fax_modify, 1, jobs_list); }, "4 1 " + std::to_string(jobs_list)},
        {50, [&] { return SpiFaxDial(phone_book_update, entry); }, "2 SALES"},
        {148, [&] { return SpiPurgeFax(1, 0, 42, 2024061, 2024091); }, "1 0 42 2024061 2024091"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        test_server->server().handle(c.request, [&](kelsvr::RequestContext& call) -> ErrorWord {
            switch (c.request) {
            case 49:
                seen = texts(call, 8) + std::to_string(call.request.word(8));
                break;
            case 19:
                seen = texts(call, 5) + std::to_string(call.request.word(5));
                break;
            case 50: {
                const IPhoneBook* sent = call.request.value<IPhoneBook>(1);
                seen = std::to_string(call.request.word(0)) + " " + (sent ? sent->text1.str() : "<none>");
                break;
            }
            // Covers the requests made of numbers alone: three words for 48 and five for 148, with
            // a blank between them.
            default:
                seen.clear();
                for (std::size_t i = 0; i < (c.request == 48 ? 3u : 5u); ++i)
                    seen += (i ? " " : "") + std::to_string(call.request.word(i));
            }
            // An error word with both halves set, so the comparison below shows that the caller
            // gets the server's answer whole and not merely some failure.
            return kelsvr::error_word(261) | 7;
        });
        // Clears the trace of setup and of earlier cases, so the count of one below belongs to
        // this call.
        test_server->server().trace().clear();
        forget_runs();
        EXPECT_EQ(c.run(), kelsvr::error_word(261) | 7);
        EXPECT_EQ(test_server->server().trace().count(c.request), 1);
        EXPECT_EQ(seen, c.arguments);
        EXPECT_TRUE(runs().empty());
    }
}

} // namespace
