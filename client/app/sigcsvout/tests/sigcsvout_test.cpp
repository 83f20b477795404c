// sigcsvout run as a scheduler runs it, against the main-server stand-in on loopback: its
// arguments, its log, its logon and the CSV file it leaves in KELTMP.
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/testing/test_server.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// First line of an exported CSV file. Lines end in CR LF, as do the data lines expected below.
const std::string csv_header = "\"Document\",\"Sequence\",\"Date\",\"Description\",\"Pages\",\"Signature Pages\",\"Status\"\r\n";

// Gives each test its own temporary folder and server with the same seeded cabinets, then runs the
// real program against them. Tests judge a run by its exit code, its log, the CSV file and the
// requests the server traced.
class SigCsvOut : public ::testing::Test {
protected:
    // Lays out what a run needs: the KELTMP folder, which the program does not create, the
    // fixtures, a password file, a started server and two cabinets named CAB1, the second with
    // number 2.
    void SetUp() override
    {
        fs::create_directories(dir.path() / "tmp");
        fs::copy(fs::path(KELORA_FIXTURES) / "omra", dir.path() / "omra", fs::copy_options::recursive);
        write_password("sesame\n");
        server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"));
        ASSERT_EQ(server->start(), "");
        // The program works out today by itself with the same KelSysDate. Seeding relative to it
        // lets offsets such as -1 and -3 pick known documents on whatever day the tests run.
        today = KelSysDate();
        yesterday = KelSubtractFromDate(today, 1);
        three_days_ago = KelSubtractFromDate(today, 3);
        {
            auto cabinet = server->cabinet("CAB1");
            // INV001 signed today, INV002 unsigned yesterday, DOC003 unsigned today (invoiced
            // three days ago), INV004 signed three days ago, INV005 unsigned three days ago
            // (invoiced today), SCAN06 a scan without form pages today.
            form_document(*cabinet, "INV001", today, "Invoice, \"March\"", true);
            form_document(*cabinet, "INV002", yesterday, "Invoice April", false);
            form_document(*cabinet, "DOC003", today, "NOTE_letter INVDATE_" + KelDateToStr(three_days_ago), false);
            form_document(*cabinet, "INV004", three_days_ago, "Invoice May", true);
            form_document(*cabinet, "INV005", three_days_ago, "NOTE_late INVDATE_" + KelDateToStr(today), false);
            const doc_t scan = cabinet->add_document("scan", today, "SCAN06");
            cabinet->add_page(scan);
            // Declares INVDATE as a date field, the tag that DOC003 and INV005 carry in their
            // descriptions. The cases with invoice flag 1 depend on it.
            write_file(fs::path(cabinet->folder()) / "CABINFO", "4.93\n[FieldTags]\nINVDATE=Invoice Date,MM/DD/YYYY\n");
        }
        {
            // Holds a single document of today under an id that CAB1 lacks, so its appearance in a
            // CSV file shows which cabinet was opened.
            auto second = server->cabinet("CAB1", 2);
            form_document(*second, "TWO001", today, "second cabinet", false);
        }
    }
    void TearDown() override { server->stop(); }

    // Adds a document with one form page and, for a signed copy, a further plain page. INV001 is
    // therefore exported with 2 pages and 1 signature page, INV002 with 1 and 0.
    static void form_document(kelsvr::testing::CabinetSeeder& cabinet, const std::string& id, KelDate date,
        const std::string& description, bool signed_copy)
    {
        const doc_t document = cabinet.add_document(description, date, id);
        cabinet.add_page_file(document, 'C', "REPORT " + id + "\n", 0, 0, 7);
        if (signed_copy)
            cabinet.add_page(document);
    }

    // The default permissions are the ones the program accepts, owner read and write; the logon
    // test passes wider ones to be refused.
    void write_password(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
    {
        write_file(dir.path() / "pw", text);
        fs::permissions(dir.path() / "pw", perms);
    }

    // Runs the program with the fixture's environment, in which an entry of changes replaces the
    // default of the same name. An entry holding nullopt stands for a variable that is not set.
    ProgramRun run(const std::vector<std::string>& arguments, EnvironmentChanges changes = {})
    {
        std::vector<std::string> argv {SIGCSVOUT_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The XDG folders point into the temporary folder, so a trelm.ini is found only where a
        // test has written one.
        EnvironmentChanges environment {{"KELTMP", dir.str("tmp")}, {"KELSVR_PORT", std::to_string(server->port())},
            {"KELBASE_HOST", "127.0.0.1"}, {"OMRA", dir.str("omra")}, {"KELLANG", "en"},
            {"SIGCSVOUT_USER", "admin"}, {"SIGCSVOUT_PASSWORD_FILE", dir.str("pw")},
            {"XDG_CONFIG_HOME", dir.str("config")}, {"XDG_CONFIG_DIRS", dir.str("common")}};
        for (auto& change : changes) {
            // The default is erased before the change is added, so a name never appears twice with
            // different values.
            std::erase_if(environment, [&](const auto& entry) { return entry.first == change.first; });
            environment.push_back(std::move(change));
        }
        // Cleared just before the start, so the trace holds the requests of this run alone,
        // without those of earlier runs in the same test.
        server->server().trace().clear();
        return run_program(argv, environment, dir.str());
    }

    std::string log() const { return read_file(dir.path() / "tmp" / "sigexcsv.log"); }
    std::string default_csv() const
    {
        // Spells out the name the program builds when the file argument is "0".
        return dir.str("tmp") + "/signatures_" + KelDateToStr(today, "MMDDYYYY") + ".csv";
    }

    // The document ids of a CSV file, in order.
    static std::vector<std::string> documents_in(const std::string& csv)
    {
        std::vector<std::string> ids;
        std::istringstream lines(csv);
        std::string line;
        // Drops the header line, which holds no document.
        std::getline(lines, line);
        // Takes the text between the first two quotes: in a line starting "DOC003", the closing
        // quote is at 7, so 6 characters are taken from 1. This suits ids without quotes and
        // descriptions without line breaks.
        while (std::getline(lines, line))
            ids.push_back(line.substr(1, line.find('"', 1) - 1));
        return ids;
    }

    std::vector<int> traced() const { return server->server().trace().requests(); }

    TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder that holds its root still
    // exists.
    std::unique_ptr<kelsvr::testing::TestServer> server;
    KelDate today = 0, yesterday = 0, three_days_ago = 0;
};

// Uses yesterday to today with all exceptions and default names, and compares the whole CSV file
// and the whole log. The three documents appear in order of id, not in the order they were seeded;
// SCAN06, without form pages, is absent although it is dated today.
TEST_F(SigCsvOut, ExportsTheExceptionsOfTheRangeAndLogsTheParameters)
{
    const ProgramRun result = run({"CAB1", "0", "0", "-1", "0", "0", "3"});
    EXPECT_EQ(result.code, 0) << log();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The quotes around March are doubled and the comma stays inside the quoted field, so the
    // description remains one CSV column.
    EXPECT_EQ(read_file(default_csv()),
        csv_header + "\"DOC003\",\"1\",\"" + KelDateToStr(today) + "\",\"NOTE_letter INVDATE_" + KelDateToStr(three_days_ago)
            + "\",\"1\",\"0\",\"without signature\"\r\n"
            + "\"INV001\",\"1\",\"" + KelDateToStr(today)
            + "\",\"Invoice, \"\"March\"\"\",\"2\",\"1\",\"with signature\"\r\n"
            + "\"INV002\",\"1\",\"" + KelDateToStr(yesterday) + "\",\"Invoice April\",\"1\",\"0\",\"without signature\"\r\n");
    EXPECT_EQ(log(),
        "Cabinet : CAB1\nFilename: " + default_csv() + "\nPrefix  : \nbeg_date: " + KelDateToStr(yesterday)
            + "\nend_date: " + KelDateToStr(today) + "\nInv Flag: 0\nExp Flag: 3\n");
    // The password must not reach the log.
    EXPECT_THAT(log(), testing::Not(HasSubstr("sesame")));
}

// Changes one choice at a time against the same seeded documents; the cases share out.csv, so each
// export has to replace the one before.
TEST_F(SigCsvOut, FlagsPrefixAndInvoiceDateChooseTheDocuments)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> documents;
    };
    // Flags 1 and 2 split the three documents of the first test into unsigned and signed, and the
    // prefix INV drops DOC003. With invoice flag 1, DOC003 leaves the range because it was
    // invoiced three days ago, INV005 enters because it was invoiced today, and INV001 and INV002,
    // which have no invoice date, stay by their own dates. Exceptions 0 yields no documents even
    // over a range that covers all five. The last case gives begin as eight digits and end in the
    // default form of KelDateToStr.
    const Case cases[] = {
        {{"CAB1", "out.csv", "0", "-1", "0", "0", "1"}, {"DOC003", "INV002"}},
        {{"CAB1", "out.csv", "0", "-1", "0", "0", "2"}, {"INV001"}},
        {{"CAB1", "out.csv", "INV", "-1", "0", "0", "3"}, {"INV001", "INV002"}},
        {{"CAB1", "out.csv", "0", "-1", "0", "1", "3"}, {"INV001", "INV002", "INV005"}},
        {{"CAB1", "out.csv", "0", "-3", "0", "0", "0"}, {}},
        {{"CAB1", "out.csv", "0", KelDateToStr(three_days_ago, "MMDDYYYY"), KelDateToStr(three_days_ago), "0", "3"},
            {"INV004", "INV005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.code, 0) << log();
        EXPECT_EQ(documents_in(read_file(dir.path() / "tmp" / "out.csv")), c.documents);
    }
}

// "CAB1.2" must export TWO001 and nothing from the first cabinet. The log still shows just CAB1,
// since the number is split off before the name is logged.
TEST_F(SigCsvOut, NumberAfterThePointOpensThatCabinet)
{
    const ProgramRun result = run({"CAB1.2", "two.csv", "0", "0", "0", "0", "3"});
    EXPECT_EQ(result.code, 0) << log();
    EXPECT_THAT(documents_in(read_file(dir.path() / "tmp" / "two.csv")), ElementsAre("TWO001"));
    EXPECT_THAT(log(), testing::StartsWith("Cabinet : CAB1\n"));
    const auto entries = server->server().trace().entries();
    // Checks that an open request reached the server and was answered without error, and does not
    // rely on the CSV file alone.
    const auto opened = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.request == SvrOpenCab; });
    ASSERT_NE(opened, entries.end());
    EXPECT_EQ(opened->error, 0);
}

// Each case breaks one argument and expects exit code 1, exactly one message in the log, an empty
// stderr and no request to the server.
TEST_F(SigCsvOut, RefusedArgumentsAreLoggedBeforeAnyLogon)
{
    const std::string usage = "Usage: run_sigexcsv 1. Cabinet[.seq]\n"
                              "                    2. Filename         0 = default - signature_MMDDYYYY(today)\n"
                              "                    3. Prefix           0 = no      - example INV\n"
                              "                    4. Begin Date       [MM/DD/YYYY] or -9 to 9, 0=today, -1=yesterday, 1=tomorrow\n"
                              "                    5. End Date         [MM/DD/YYYY] or -9 to 9, 0=today, -1=yesterday, 1=tomorrow\n"
                              "                    6. Use Invoice Date [1-True, 0-False]\n"
                              "                    7. Exceptions       [1-No Signature, 2-With Signature, 3-All]\n";
    // One character over the limit of 128, the shortest name that is refused; the file name and
    // prefix cases use the same length.
    const std::string long_name(129, 'C');
    struct Case {
        std::vector<std::string> arguments;
        std::string logged;
    };
    // The date cases fail in different ways: "-10" has the length of neither an offset nor a date,
    // "13/45/2024" has the length of a date but does not read as one, and "12" is an offset beyond
    // 9. Begin 1 with end 0 is tomorrow to today, two valid dates in the wrong order.
    const Case cases[] = {
        {{"CAB1", "0", "0", "-1", "0", "0"}, usage},
        {{long_name, "0", "0", "-1", "0", "0", "3"}, "Cabinet Name too long: " + long_name + "\n"},
        {{"CAB1", std::string(129, 'f'), "0", "-1", "0", "0", "3"}, "Filename too long: " + std::string(129, 'f') + "\n"},
        {{"CAB1", "../x.csv", "0", "-1", "0", "0", "3"}, "Invalid Filename: ../x.csv\n"},
        {{"CAB1", dir.str("x.csv"), "0", "-1", "0", "0", "3"}, "Invalid Filename: " + dir.str("x.csv") + "\n"},
        {{"CAB1", "0", std::string(129, 'P'), "-1", "0", "0", "3"}, "Prefix too long: " + std::string(129, 'P') + "\n"},
        {{"CAB1", "0", "0", "1", "0", "0", "3"},
            "Invalid Date Range: " + KelDateToStr(KelAddToDate(today, 1)) + " - " + KelDateToStr(today) + "\n"},
        {{"CAB1", "0", "0", "-10", "0", "0", "3"}, "Invalid Begin Date: -10\n"},
        {{"CAB1", "0", "0", "13/45/2024", "0", "0", "3"}, "Invalid Begin Date: 13/45/2024\n"},
        {{"CAB1", "0", "0", "-1", "12", "0", "3"}, "Invalid End Date: 12\n"},
        {{"CAB1", "0", "0", "-1", "0", "2", "3"}, "Invalid Invoice Date Flag: 2\n"},
        {{"CAB1", "0", "0", "-1", "0", "0", "4"}, "Invalid Exception Flag: 4\n"},
        {{"CAB1", "0", "0", "-1", "0", "0", "x"}, "Invalid Exception Flag: x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(log(), c.logged);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(traced(), IsEmpty());
    }
    // A refused path must not have been written to, nor the default file made.
    EXPECT_FALSE(fs::exists(dir.path() / "x.csv"));
    EXPECT_FALSE(fs::exists(default_csv()));
}

// Separates a password the server turns down from one the program never gets to send: the login
// count is 1 in the first case and 0 in the others.
TEST_F(SigCsvOut, LogonNeedsAPasswordOnlyItsOwnerCanRead)
{
    struct Case {
        const char* what;
        std::string password;
        fs::perms perms;
        EnvironmentChanges environment;
        std::string logged;
        int logins;
    };
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"wrong password", "apple\n", owner, {}, "AA Login refused: wrong user name or password\n", 1},
        {"readable by its group", "sesame\n", owner | fs::perms::group_read, {},
            "Password file " + dir.str("pw") + " refused: other users have access to it\n", 0},
        {"no password file", "sesame\n", owner, {{"SIGCSVOUT_PASSWORD_FILE", std::nullopt}},
            "No password file: SIGCSVOUT_PASSWORD_FILE is not set\n", 0},
        {"missing password file", "sesame\n", owner, {{"SIGCSVOUT_PASSWORD_FILE", dir.str("none")}},
            "Password file " + dir.str("none") + " refused: cannot be opened: No such file or directory\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because both the content and the permissions of the file
        // vary.
        write_password(c.password, c.perms);
        const ProgramRun result = run({"CAB1", "0", "0", "-1", "0", "0", "3"}, c.environment);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(log(), c.logged);
        EXPECT_EQ(server->server().trace().count(SvrLogin), c.logins);
    }
    EXPECT_FALSE(fs::exists(default_csv()));
}

// Covers two refusals at different stages: NOSUCH fails during the login step and is logged with
// the "AA " prefix, while CAB1 gets through the login and fails at the open.
TEST_F(SigCsvOut, CabinetThatCannotBeReachedEndsTheRunLoggedOut)
{
    // An unknown cabinet is refused while switching to its host; a cabinet the server will
    // not open is refused by the open, after which every server is logged out of.
    ProgramRun result = run({"NOSUCH", "0", "0", "-1", "0", "0", "3"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(log(), "AA Record not found\n");

    // The error number sits in the upper 16 bits of the ErrorWord; the log is expected to show it
    // as plain 108.
    kelsvr::RequestScript refusal {{}, static_cast<ErrorWord>(108) << 16, std::nullopt};
    server->server().script(SvrOpenCab, refusal);
    result = run({"CAB1", "0", "0", "-1", "0", "0", "3"});
    // Takes the scripted refusal away again once the run has finished.
    server->server().script(SvrOpenCab, {});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(log(), "108\n");
    const std::vector<int> requests = traced();
    ASSERT_GE(requests.size(), 2u);
    // The refused open is followed directly by the logout, with no close request between them.
    EXPECT_THAT(std::vector<int>(requests.end() - 2, requests.end()), ElementsAre(SvrOpenCab, SvrLogout));
    EXPECT_FALSE(fs::exists(default_csv()));
}

TEST_F(SigCsvOut, ExportThatCannotBeWrittenEndsWith2AndLeavesNoFile)
{
    // A folder under the name of the CSV file makes the export fail after login and open have
    // succeeded, which is the way to exit code 2.
    fs::create_directories(dir.path() / "tmp" / "blocked.csv");
    const ProgramRun result = run({"CAB1", "blocked.csv", "0", "-1", "0", "0", "3"});
    EXPECT_EQ(result.code, 2);
    EXPECT_THAT(log(), testing::EndsWith("Exp Flag: 3\nFAILED TO CREATE REPORT\n"));
    const std::vector<int> requests = traced();
    ASSERT_GE(requests.size(), 2u);
    // A failed export ends the session like a good one: the cabinet is closed before the logout.
    EXPECT_THAT(std::vector<int>(requests.end() - 2, requests.end()), ElementsAre(SvrCloseCab, SvrLogout));
    EXPECT_TRUE(fs::is_directory(dir.path() / "tmp" / "blocked.csv"));
    // The full listing shows that the failed export leaves no partial or temporary file beside the
    // blocking folder and the log. It is sorted because directory_iterator gives no fixed order.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path() / "tmp"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("blocked.csv", "sigexcsv.log"));
}

// Goes through the three sources in turn: none, the environment over a trelm.ini that disagrees,
// and trelm.ini alone. The first run is judged by stderr because without KELTMP there is no folder
// for a log.
TEST_F(SigCsvOut, TemporaryFolderFromTheEnvironmentOrTheClientSettings)
{
    // Neither the environment nor a trelm.ini names it.
    ProgramRun result = run({"CAB1", "0", "0", "-1", "0", "0", "3"}, {{"KELTMP", std::nullopt}});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "Error reading TRELM.INI.\nKELTMP not defined under [Environment].\n");

    // With KELTMP in the environment trelm.ini is not read, whatever it says.
    const fs::path profile = dir.path() / "config" / "ZUN" / "KELORA" / "4.93.0";
    fs::create_directories(profile);
    // The elsewhere folder does not exist yet, so a run that followed this file could not open its
    // log and would end with 1.
    write_file(profile / "trelm.ini", "[Environment]\nKELTMP=" + dir.str("elsewhere") + "\nSIGCSVOUT_USER=nobody\n");
    result = run({"CAB1", "0", "0", "-1", "0", "0", "3"});
    EXPECT_EQ(result.code, 0) << log();
    EXPECT_THAT(documents_in(read_file(default_csv())), ElementsAre("DOC003", "INV001", "INV002"));

    // Without it the settings give KELTMP (and the user).
    fs::create_directories(dir.path() / "elsewhere");
    write_file(profile / "trelm.ini", "[Environment]\nKELTMP=" + dir.str("elsewhere") + "\n");
    // The file name differs from those of the earlier runs, and the file is expected in elsewhere,
    // not in tmp.
    result = run({"CAB1", "late.csv", "0", "-1", "0", "0", "3"}, {{"KELTMP", std::nullopt}});
    EXPECT_EQ(result.code, 0) << read_file(dir.path() / "elsewhere" / "sigexcsv.log");
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "late.csv"));
}

} // namespace
