// The OCR worker program against the main-server stand-in on loopback: it takes its settings
// from kelsvr's settings file (a common profile folder of the test's own), logs in as the
// worker user and works off the jobs of its computer (a name of the test's own) with the real
// engine.
#include "spi/ocr/tests/ocr_run_fixture.h"

#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* worker_password = "Tkt-93xq";

class OcrWorker : public OcrRunTest {
protected:
    void SetUp() override
    {
        OcrRunTest::SetUp();
        computer = "WORKER-" + std::to_string(::getpid()) + "-" + std::to_string(++workers);
        test_server->add_user("worker", worker_password);
        std::filesystem::create_directories(dir.path() / "omra/ocr");
        std::filesystem::create_directories(dir.path() / "child");
        write_file(dir.path() / "password", std::string(worker_password) + "\n");
        ::chmod(dir.str("password").c_str(), 0600);
        settings("OCRWK_PASSWORD_FILE=" + dir.str("password") + "\n");
        abva_t marker;
        marker.abva_class = ocr_worker_row;
        marker.abva_key = computer;
        marker.abva_value = "01/02/2024";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10000, &marker, WireSlot()}), 0u);
    }

    // kelsvr's settings file as the worker finds it, with more [Environment] lines.
    void settings(const std::string& more)
    {
        const std::filesystem::path folder = dir.path() / "common/ZUN/KELORA/4.93.0";
        std::filesystem::create_directories(folder);
        write_file(folder / "kelsvr.INI",
            "[Environment]\nOMRA=" + dir.str("omra") + "\nKELBASE_HOST=127.0.0.1\nKELSVR_PORT="
                + std::to_string(test_server->port()) + "\nKELTMP=" + dir.str("tmp") + "\nOCRWK_USER=worker\n"
                + more);
    }

    // Runs the worker to its end, its standard input from the file (none when empty); its
    // exit code.
    int run_worker(const std::string& input = {})
    {
        sys::SpawnPlan plan;
        plan.argv = {OCRWK_PROGRAM, computer};
        plan.input = input.empty() ? sys::StreamSource::null_device() : sys::StreamSource::read_from(input);
        plan.error = sys::StreamSource::append_to(dir.str("ocrwk.log"));
        plan.output = sys::StreamSource::append_to(dir.str("ocrwk.log"));
        plan.directory = dir.str("child");
        sys::SpawnResult started = sys::spawn(plan);
        EXPECT_EQ(started.error, 0);
        return started.process.wait().code;
    }
    std::string worker_log() const { return contents("ocrwk.log"); }
    bool marker_stays() { return setup_row(ocr_worker_row, computer).has_value(); }
    char job_state(const std::string& key)
    {
        const std::optional<abva_t> row = setup_row(ocr_job_row, key);
        return row ? ocr_job_state(row->abva_value2.view()) : '-';
    }
    bool job_file_stays(const std::string& name) const
    {
        return std::filesystem::exists(dir.path() / "omra/ocr" / name);
    }

    // The worker's profile folders.
    ScopedProcessEnv common_config {"XDG_CONFIG_DIRS", dir.str("common").c_str()};
    ScopedProcessEnv user_config {"XDG_CONFIG_HOME", dir.str("user").c_str()};
    std::string computer;
    static inline int workers = 0;
};

TEST_F(OcrWorker, AQueuedPageGetsItsTexts)
{
    const doc_t invoice = document("INV1", "Invoice");
    const image_t stored = page(invoice, printed({"INVOICE 4711"}));
    char number_zone[64];
    std::snprintf(number_zone, sizeof number_zone, "1.250:%.3f:0.800:0.350:NUM",
        0.97 + ocr_testing::PageMaker(8.5, 11, 300, 300).text_width("INVOICE "));
    ASSERT_EQ(write_template_file(rules_of({{"DI", number_zone}, {"DD", number_zone},
                                      {"CS", "1.200:0.900:3.000:0.450:DIC:1"}}),
                  dir.str("omra/ocr/tmpl0001")),
        0u);
    add_job_row("00001", computer, "admin", ocr_job_waiting, "job0001");
    write_job("job0001", job_for(stored, dir.str("omra/ocr/tmpl0001")));
    // Another computer's job stays as it is.
    add_job_row("00002", "ELSEWHERE", "admin", ocr_job_waiting, "job0002");
    write_job("job0002", job_for(stored));

    ASSERT_EQ(run_worker(), 0) << worker_log();
    EXPECT_EQ(page_text(stored), "INVOICE 4711\n");
    EXPECT_EQ(document_description(invoice), "Invoice 4711 ");
    EXPECT_EQ(job_state("00001"), '-');
    EXPECT_FALSE(job_file_stays("job0001"));
    EXPECT_FALSE(marker_stays());
    EXPECT_EQ(job_state("00002"), ocr_job_waiting);
    EXPECT_TRUE(job_file_stays("job0002"));
    EXPECT_TRUE(job_file_stays("tmpl0001"));
    EXPECT_EQ(worker_log().find(worker_password), std::string::npos);
}

TEST_F(OcrWorker, AFailedJobKeepsItsFileAndTheWorkerGoesOn)
{
    const doc_t owner = document("D1");
    const image_t gone = page(owner);
    const image_t kept = page(owner, printed({"PAID IN FULL"}));
    image_t deleted = gone;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10051, &deleted}), 0u);
    write_file(dir.path() / "outside-rules", "T1:CS:0.000:0.000:0.000:0.000:DIC:1\n");
    std::filesystem::create_symlink(dir.path() / "outside-rules", dir.path() / "omra/ocr/linked-rules");
    struct Job {
        const char* key;
        OcrJobFile job;
        char state;
    };
    const Job jobs[] = {
        {"00003", job_for(gone), ocr_job_failed}, // the page cannot be fetched
        {"00004", job_for(kept, dir.str("outside-rules")), ocr_job_failed}, // a template outside the folder
        {"00005", job_for(kept, "linked-rules"), ocr_job_failed}, // a link in it
        {"00006", job_for(kept), '-'}, // the whole page
    };
    for (const Job& j : jobs) {
        add_job_row(j.key, computer, "admin", ocr_job_waiting, std::string("job") + j.key);
        write_job(std::string("job") + j.key, j.job);
    }
    add_job_row("00007", computer, "admin", ocr_job_waiting, "../job00007");
    ASSERT_EQ(run_worker(), 0) << worker_log();
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.key);
        EXPECT_EQ(job_state(j.key), j.state);
        EXPECT_EQ(job_file_stays(std::string("job") + j.key), j.state != '-');
    }
    EXPECT_EQ(job_state("00007"), ocr_job_failed);
    EXPECT_NE(page_text(kept).find("PAID IN FULL"), std::string::npos);
    EXPECT_FALSE(marker_stays());
    EXPECT_NE(worker_log().find("OCR job 00003 failed"), std::string::npos) << worker_log();
}

TEST_F(OcrWorker, ThePasswordComesFromStandardInputOrAnOwnerOnlyFile)
{
    add_job_row("00008", computer, "admin", ocr_job_waiting, "job00008");
    write_job("job00008", job_for(page(document("D1"))));
    // A password file that others can read is refused, and nothing is done.
    ::chmod(dir.str("password").c_str(), 0644);
    EXPECT_EQ(run_worker(), 1);
    EXPECT_NE(worker_log().find("is refused"), std::string::npos) << worker_log();
    EXPECT_EQ(job_state("00008"), ocr_job_waiting);
    EXPECT_TRUE(marker_stays());
    // A second worker of the computer ends at once.
    ::chmod(dir.str("password").c_str(), 0600);
    {
        sys::NamedMutex running("ocrwk-" + computer);
        ASSERT_EQ(running.lock(), sys::MutexWait::acquired);
        EXPECT_EQ(run_worker(), 0);
        EXPECT_EQ(job_state("00008"), ocr_job_waiting);
    }
    // Without a file the line on standard input logs in; a wrong one does not.
    settings("");
    write_file(dir.path() / "wrong", "guess\n");
    EXPECT_EQ(run_worker(dir.str("wrong")), 1);
    EXPECT_EQ(job_state("00008"), ocr_job_waiting);
    write_file(dir.path() / "ticket", std::string(worker_password) + "\n");
    ASSERT_EQ(run_worker(dir.str("ticket")), 0) << worker_log();
    EXPECT_EQ(job_state("00008"), '-');
    EXPECT_FALSE(marker_stays());
    EXPECT_EQ(worker_log().find(worker_password), std::string::npos) << worker_log();
}

} // namespace
