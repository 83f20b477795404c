#include "ocr_run_fixture.h"

#include "api/core/services/dates.h"
#include "client/lib/tasutil/login_state.h"
#include "spi/ocr/job/ocr_job_file.h"
#include "spi/ocr/ocr_queue.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The job queue of this computer, with the recording stand-in as $OMRA/bin/ocrwk: it writes
// a line to its standard error and its argument vector into a pipe the test reads.
class OcrQueue : public OcrRunTest {
protected:
    void SetUp() override
    {
        OcrRunTest::SetUp();
        computer = local_ocr_setup().computer.str();
        ASSERT_FALSE(computer.empty());
        for (const char* folder : {"omra/ocr", "omra/bin", "omra/rpt", "logs"})
            std::filesystem::create_directories(dir.path() / folder);
        ASSERT_EQ(::mkfifo(dir.str("record").c_str(), 0600), 0);
        record = ::open(dir.str("record").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(record, 0);
        zun_putenv("LOGDIR=" + dir.str("logs"));
        IloginSetUserPassword("admin", nullptr);
        ASSERT_EQ(SpiListOpen(LIST_OCR, list, 0, -1, 0), 0u);
    }
    // Runs even when an assertion ended SetUp early; record is then still -1 and the close merely
    // fails. The login state goes before the base class takes down the server and folder.
    void TearDown() override
    {
        ::close(record);
        login_state_reset();
        OcrRunTest::TearDown();
    }

    void install_worker_stand_in()
    {
        std::filesystem::create_symlink(PROGRAM_RECORDER_PATH, dir.path() / "omra/bin/ocrwk");
    }
    // What the stand-in recorded, read to the end of its run.
    std::string recorded()
    {
        std::string text;
        while (true) {
            // Waits up to 60 seconds for each event, so a worker that was not started ends in a
            // failed comparison instead of a hanging test.
            pollfd ready {record, POLLIN, 0};
            if (::poll(&ready, 1, 60000) <= 0)
                break;
            char buffer[512];
            const ssize_t got = ::read(record, buffer, sizeof buffer);
            if (got > 0)
                text.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 && !text.empty())
                break;
            else if (got < 0 && errno != EAGAIN)
                break;
        }
        return text;
    }
    // Copies the list out through the same calls a client uses: the count first, then one element
    // per position from 0, each written straight into the bytes of its IOcr.
    std::vector<IOcr> listed()
    {
        std::int32_t count = 0;
        EXPECT_EQ(SpiListCount(list, count), 0u);
        std::vector<IOcr> elements(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            EXPECT_EQ(SpiListGetPos(list, i, std::as_writable_bytes(std::span(&elements[i], 1))), 0u);
        return elements;
    }
    // A job of cabinet CAB2, while the session has CAB1 open: a listed element showing CAB2 must
    // have taken it from the job file and not from the session.
    OcrJobFile job_of(const char* document, std::int16_t sequence, std::int16_t number, std::int32_t date,
        std::int32_t time)
    {
        OcrJobFile job;
        job.cabinet.cab_cabid = "CAB2";
        job.page.image_docid = document;
        job.page.image_docseq = sequence;
        job.page.image_page = number;
        job.date = date;
        job.time = time;
        return job;
    }

    // These two are set when the fixture is constructed, before SetUp, and the worker inherits
    // them from the test process. The path can be formed here because dir belongs to a base class
    // and is constructed earlier.
    ScopedProcessEnv record_to {"PROGRAM_RECORD", dir.str("record").c_str()};
    ScopedProcessEnv error_text {"PROGRAM_STDERR", "worker stand-in started"};
    std::string computer;
    std::int16_t list = -1;
    int record = -1;
};

TEST_F(OcrQueue, ThisComputersJobsAreListedAndTheWorkerStartsOnce)
{
    install_worker_stand_in();
    add_job_row("00007", computer, "ann", ocr_job_waiting, "job7");
    write_job("job7", job_of("INV0042", 2, 3, 2024100, 3723));
    // A complete row and file that differ in the computer, so its absence from the listing can
    // come from nothing else.
    add_job_row("00008", "ELSEWHERE", "ann", ocr_job_waiting, "job8");
    write_job("job8", job_of("OTHER", 0, 1, 2024100, 1));
    add_job_row("00009", computer, "bob", ocr_job_failed, "job9");
    write_job("job9", job_of("INV0043", 0, 1, 2024101, 7));
    // Cleared after the rows are added, since add_job_row itself sends SvrRecAdd; the count of 1
    // checked below is then the worker's marker alone.
    test_server->server().trace().clear();
    ASSERT_EQ(OcrQueueList(list), 0u);
    const std::vector<IOcr> jobs = listed();
    ASSERT_EQ(jobs.size(), 2u);
    // Compared as a whole, so fields not assigned here must keep their defaults. Number, state and
    // user come from the row (00007 gives 7), while cabinet, document, sequence, page, date and
    // time come from the job file.
    IOcr first;
    first.long1 = 7;
    first.long2 = 2024100;
    first.long3 = 3723;
    first.ch1 = ocr_job_waiting;
    first.text1 = "ann";
    first.text2 = "CAB2";
    first.text3 = "INV0042";
    first.short2 = 2;
    first.short3 = 3;
    EXPECT_EQ(jobs[0], first);
    EXPECT_EQ(jobs[1].long1, 9);
    EXPECT_EQ(jobs[1].ch1, ocr_job_failed);
    EXPECT_EQ(jobs[1].text1, "bob");

    // The worker gets the computer's name as its one argument. Reading the pipe to its end also
    // waits for the process, which runs beside the test, so its log can be compared on the next
    // line.
    EXPECT_EQ(recorded(), "run\narg " + computer + "\nexit 0\n");
    EXPECT_EQ(contents("logs/ocrwk.log"), "worker stand-in started\n");
    const std::optional<abva_t> marker = setup_row(ocr_worker_row, computer);
    ASSERT_TRUE(marker);
    // The marker's value is the local date as month/day/year, which takes 10 characters and the
    // terminator of these 16.
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%m/%d/%Y", &local);
    EXPECT_EQ(marker->abva_value.str(), today);
    EXPECT_EQ(test_server->server().trace().count(SvrRecAdd), 1);

    // The marker stays: listing again starts no worker and empties the list first.
    test_server->server().trace().clear();
    ASSERT_EQ(OcrQueueList(list), 0u);
    // Two elements and not four: the list was refilled, not appended to.
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(test_server->server().trace().count(SvrRecAdd), 0);
}

TEST_F(OcrQueue, JobsWithoutAUsableFileArePassedOver)
{
    install_worker_stand_in();
    // Nothing of this computer's: no worker, no marker.
    add_job_row("00001", "ELSEWHERE", "ann", ocr_job_waiting, "job1");
    write_job("job1", job_of("OTHER", 0, 1, 1, 1));
    ASSERT_EQ(OcrQueueList(list), 0u);
    EXPECT_EQ(listed().size(), 0u);
    EXPECT_FALSE(setup_row(ocr_worker_row, computer));

    // A file of 1288 bytes outside the ocr folder, which a listing must not reach.
    std::filesystem::create_directories(dir.path() / "etc");
    // Exactly the size of a job file, so a check of the size would not stop it; the name in the
    // row has to be refused before the file is opened.
    write_file(dir.path() / "etc/passwd", std::string(ocr_job_file_size, 'x'));
    add_job_row("00002", computer, "admin", ocr_job_waiting, "../../etc/passwd");
    add_job_row("00003", computer, "admin", ocr_job_waiting, "missing");
    write_job("target", job_of("LINKED", 0, 1, 1, 1));
    // The target is a well-formed job inside the ocr folder. Reached by its own name it would be
    // listed, so passing it over shows that the link itself is refused.
    std::filesystem::create_symlink(dir.path() / "omra/ocr/target", dir.path() / "omra/ocr/linked");
    add_job_row("00004", computer, "admin", ocr_job_waiting, "linked");
    ASSERT_EQ(OcrQueueList(list), 0u);
    EXPECT_EQ(listed().size(), 0u);
    EXPECT_NE(log_text().find("names the job file \"../../etc/passwd\""), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("the job file linked of OCR job 00004 cannot be read"), std::string::npos);
    // The row belongs to admin and is waiting, so the cancel succeeds, yet the file its name leads
    // to must keep its content.
    EXPECT_EQ(OcrQueueCancelJob(2), 0u);
    EXPECT_EQ(read_file(dir.path() / "etc/passwd"), std::string(ocr_job_file_size, 'x'));
    // Rows of this computer alone do not start a worker; at least one of them must have led to a
    // listed job.
    EXPECT_FALSE(setup_row(ocr_worker_row, computer));

    // A short file is an error.
    write_file(dir.path() / "omra/ocr/short", std::string(ocr_job_file_size - 1, '\0'));
    add_job_row("00005", computer, "admin", ocr_job_waiting, "short");
    // Unlike a missing file or a link, which are skipped with result 0, a file one byte too short
    // makes the whole listing fail with 82.
    EXPECT_EQ(KelErrNo(OcrQueueList(list)), 82);
}

TEST_F(OcrQueue, AWorkerThatCannotStartTakesItsMarkerWithIt)
{
    add_job_row("00010", computer, "admin", ocr_job_waiting, "job10");
    write_job("job10", job_of("INV0044", 0, 1, 1, 1));
    ASSERT_EQ(OcrQueueList(list), 0u);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_FALSE(setup_row(ocr_worker_row, computer));
    EXPECT_NE(log_text().find("the OCR worker " + dir.str("omra/bin/ocrwk") + " cannot be started"),
        std::string::npos)
        << log_text();

    // The next listing tries again; with neither LOGDIR nor LOGFILE its log is under rpt.
    install_worker_stand_in();
    zun_putenv("LOGDIR=");
    zun_putenv("LOGFILE=");
    // Works only because the failed start left no marker: with one in place this listing would
    // start nothing and recorded() would time out empty.
    ASSERT_EQ(OcrQueueList(list), 0u);
    EXPECT_EQ(recorded(), "run\narg " + computer + "\nexit 0\n");
    EXPECT_EQ(contents("omra/rpt/ocrwk.log"), "worker stand-in started\n");
    EXPECT_TRUE(setup_row(ocr_worker_row, computer));

    // LOGDIR wins over LOGFILE, then the folder part of LOGFILE counts (/x/y/kel.log gives /x/y),
    // and with both empty the rpt folder under omra is used.
    const std::pair<std::vector<std::string>, std::string> folders[] = {
        {{"LOGDIR=/var/log/kel", "LOGFILE=/x/y/kel.log"}, "/var/log/kel"},
        {{"LOGDIR=", "LOGFILE=/x/y/kel.log"}, "/x/y"},
        {{"LOGDIR=", "LOGFILE="}, dir.str("omra") + "/rpt"},
    };
    for (const auto& [settings, folder] : folders) {
        for (const std::string& setting : settings)
            zun_putenv(setting);
        EXPECT_EQ(ocr_worker_log_folder(), folder);
    }
}

TEST_F(OcrQueue, CancellingTakesTheUsersWaitingAndFailedJobs)
{
    struct Job {
        const char* key;
        const char* user;
        char state;
    };
    // The keys 00042 and 42 stand for the same number on purpose. Job 42 is looked up by its
    // five-digit key, so the row 42 and its file must survive.
    const Job jobs[] = {{"00042", "admin", ocr_job_waiting}, {"42", "admin", ocr_job_waiting},
        {"00043", "ann", ocr_job_waiting}, {"00044", "admin", ocr_job_processing},
        {"00045", "admin", ocr_job_failed}};
    for (const Job& j : jobs) {
        add_job_row(j.key, computer, j.user, j.state, std::string("file") + j.key);
        write_job(std::string("file") + j.key, job_of("D", 0, 1, 1, 1));
    }
    struct Case {
        long job;
        int error;
        const char* gone; // the row and file that go, or none
    };
    // Another user's job gives 47, one in processing 46, and a number without a row 105. A failed
    // job can be cancelled like a waiting one.
    const Case cases[] = {{42, 0, "00042"}, {43, 47, nullptr}, {44, 46, nullptr}, {45, 0, "00045"}, {46, 105, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        EXPECT_EQ(KelErrNo(OcrQueueCancelJob(c.job)), c.error);
        if (c.gone) {
            EXPECT_FALSE(setup_row(ocr_job_row, c.gone));
            // Row and file have to go together: a row without its file would be passed over by
            // later listings, and a file without its row would not be found by them.
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "omra/ocr" / (std::string("file") + c.gone)));
        }
    }
    for (const char* stays : {"42", "00043", "00044"}) {
        EXPECT_TRUE(setup_row(ocr_job_row, stays)) << stays;
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "omra/ocr" / (std::string("file") + stays))) << stays;
    }
    // root may cancel anyone's job; whoever SSLOGIN names may not.
    zun_putenv("SSLOGIN=ann");
    EXPECT_EQ(KelErrNo(OcrQueueCancelJob(43)), 47);
    IloginSetUserPassword("root", nullptr);
    EXPECT_EQ(OcrQueueCancelJob(43), 0u);
    EXPECT_FALSE(setup_row(ocr_job_row, "00043"));
}

TEST_F(OcrQueue, NotLocalEachIsOneRequest)
{
    std::string option = "Local", value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &value}), 0u);
    // Setting the option is itself a request, so the trace is cleared before counting. Each call
    // must then go out as one request, 61 for the list and 26 for the cancel, without reading rows
    // itself.
    test_server->server().trace().clear();
    EXPECT_EQ(KelErrNo(OcrQueueList(list)), 261);
    EXPECT_EQ(KelErrNo(OcrQueueCancelJob(42)), 261);
    EXPECT_EQ(sent(61), 1);
    EXPECT_EQ(sent(26), 1);
    EXPECT_EQ(sent(SvrRecFirst) + sent(SvrRecRead), 0);
    EXPECT_EQ(OcrBackgroundStart(OcrJobFile {}), 0u);
}

TEST(OcrJobFileLayout, FieldsStandAtTheirOffsetsLittleEndian)
{
    OcrJobFile job;
    job.cabinet.cab_cabid = "CAB1";
    // The two bytes differ so that their order shows: 0x0102 is stored as 02 at offset 16 and 01
    // at 17.
    job.cabinet.cab_cabno = 0x0102;
    job.cabinet.cab_path = "/srv/cab1";
    job.cabinet.cab_path2 = "/srv/near";
    job.page.image_docid = "INV0042";
    job.page.image_docseq = 3;
    job.page.image_page = 0x0405;
    job.page.image_type = 'T';
    job.page.image_formid = 0x0A0B0C0D;
    job.page.image_volume = "*";
    job.page.image_longs = {1, 2, 3, -1};
    job.date = 2024100;
    job.time = -2;
    // Longer than its field of 256 bytes, which keeps 255 characters and a terminator.
    job.template_path = std::string(300, 't');
    job.template_page = -3;
    job.training_path = "/omra/ocr/session";
    job.setup = {9, 0, 0, 0, 1};
    job.setup.back() = 0x7F;
    job.mode = 3;
    const std::array<std::uint8_t, ocr_job_file_size> bytes = ocr_job_file_bytes(job);
    // The top byte is widened to unsigned before the shift, because shifting a byte of 0x80 or
    // more by 24 would not fit an int. For -2 the bytes FE FF FF FF join to 0xFFFFFFFE and convert
    // back to -2.
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16
            | static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    // Reads up to the first zero byte, so these comparisons also prove that each text is
    // terminated within its field.
    const auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(&bytes[at])); };
    EXPECT_EQ(text(1), "CAB1");
    EXPECT_EQ(bytes[16], 0x02);
    EXPECT_EQ(bytes[17], 0x01);
    EXPECT_EQ(text(34), "/srv/cab1");
    EXPECT_EQ(text(397), "/srv/near");
    EXPECT_EQ(text(657), "INV0042");
    EXPECT_EQ(bytes[672], 3);
    EXPECT_EQ(bytes[674], 0x05);
    EXPECT_EQ(bytes[675], 0x04);
    EXPECT_EQ(bytes[676], 'T');
    EXPECT_EQ(le32(680), 0x0A0B0C0D);
    EXPECT_EQ(text(684), "*");
    EXPECT_EQ(le32(712), -1);
    EXPECT_EQ(le32(716), 2024100);
    EXPECT_EQ(le32(720), -2);
    EXPECT_EQ(text(724), std::string(255, 't'));
    // -3 as 16 bits is 0xFFFD, low byte first.
    EXPECT_EQ(bytes[980], 0xFD);
    EXPECT_EQ(bytes[981], 0xFF);
    EXPECT_EQ(text(982), "/omra/ocr/session");
    EXPECT_EQ(le32(1240), 1);
    EXPECT_EQ(le32(1244), 9);
    EXPECT_EQ(bytes[1248], 1);
    // The setup bytes run from 1244 to 1283, 40 in all; the marked last one shows that none is
    // dropped.
    EXPECT_EQ(bytes[1283], 0x7F);
    EXPECT_EQ(bytes[1284], 3);
    // The padding and the reserved bytes are zero.
    for (std::size_t at : {654u, 655u, 678u, 679u, 699u, 1238u, 1239u, 1285u, 1286u, 1287u})
        EXPECT_EQ(bytes[at], 0) << at;

    // Writing shortened the path from 300 to 255 characters, so the job read back equals the
    // original except for that.
    OcrJobFile cut = job;
    cut.template_path.resize(255);
    EXPECT_EQ(read_ocr_job_file(bytes), cut);
    EXPECT_EQ(read_ocr_job_file(std::span(bytes).first(ocr_job_file_size - 1)), std::nullopt);
    // Texts without their terminator end at their field's last byte but one.
    std::array<std::uint8_t, ocr_job_file_size> filled = bytes;
    // Fills the whole 15-byte field, terminator included; reading must stop at 14 characters and
    // not run on into the next field.
    std::fill(filled.begin() + 657, filled.begin() + 672, std::uint8_t {'D'});
    std::fill(filled.begin() + 724, filled.begin() + 980, std::uint8_t {'p'});
    const std::optional<OcrJobFile> read = read_ocr_job_file(filled);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->page.image_docid.str(), std::string(14, 'D'));
    EXPECT_EQ(read->template_path, std::string(255, 'p'));
}

TEST(OcrJobValue, ComputerAndUserAroundTheMark)
{
    // The first mark ends the computer and a second one ends the user, so anything after it is
    // dropped. Without a mark the whole value is the computer.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"PC1!ann", "PC1", "ann"}, {"PC1!ann!rest", "PC1", "ann"}, {"PC1", "PC1", ""}, {"!ann", "", "ann"},
        {"PC1!", "PC1", ""}, {"", "", ""}};
    for (const auto& [value, computer, user] : cases) {
        SCOPED_TRACE(value);
        const OcrJobOwner owner = split_ocr_job_value(value);
        EXPECT_EQ(owner.computer, computer);
        EXPECT_EQ(owner.user, user);
    }
    EXPECT_EQ(ocr_job_key(42), "00042");
    // Five digits are a minimum width: a longer number is kept whole.
    EXPECT_EQ(ocr_job_key(123456), "123456");
    EXPECT_EQ(ocr_job_file_name("W job7"), "job7");
    EXPECT_EQ(ocr_job_file_name("W "), "");
    // Names that are empty, stand for a folder, or contain a slash or backslash could lead out of
    // the ocr folder and are refused.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "../x"})
        EXPECT_FALSE(usable_ocr_job_name(name)) << name;
}

} // namespace
