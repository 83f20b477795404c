// The background OCR queue's listing through the main server stand-in on loopback: 2,000 job
// rows, 500 of them for this computer with their job files, into an OCR list held in this
// process (the worker's marker row is there, so no worker starts). Beside it, in the same run,
// the bare walk of the same rows (SvrRecFirst and SvrRecNext, one round trip a row) and a read
// of the 500 job files: the ratio is what the listing adds to the walk and the reads.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/ocr/job/ocr_job_store.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/ocr_queue.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int queue_rows = 2000;
// Must equal queue_rows / 4, since the setup gives every fourth row to this computer; both
// benchmarks compare their counts with it.
constexpr int queue_rows_here = 500;

// Server, session, job rows and job files shared by both benchmarks. As the constructor returns at
// the first failed step, a non-empty failed means the later members may not be filled.
struct QueueBench {
    fs::path folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::string computer;
    std::vector<std::string> files;
    std::string failed;

    QueueBench()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-ocr-queue-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            failed = "no scratch folder";
            return;
        }
        folder = pattern;
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "omra/ocr");
        zun_putenv("KELTMP=" + (folder / "tmp").string());
        zun_putenv("OMRA=" + (folder / "omra").string());
        zun_putenv("LOGFILE=" + (folder / "log.txt").string());
        zun_putenv("ZUNOCR_ENGINE=scripted");
        zun_putenv("ZUNOCR_SCRIPT=" + (folder / "script.txt").string());
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before kelocr_reset and the calls after it.
        std::ofstream(folder / "script.txt") << "GetVersion=1\n";
        kelocr_reset();
        server = std::make_unique<kelsvr::testing::TestServer>((folder / "root").string(), "[Options R]\nLocal=*\n");
        if (!server->start().empty()) {
            failed = "no server";
            return;
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        std::string option = "Local", local = "*";
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &local}) != 0) {
            failed = "no session";
            return;
        }
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        SpiInitLocalOCR(&cabinet, "admin");
        // Needed before any row is added, because it becomes part of the rows that belong here and
        // names the worker row.
        computer = local_ocr_setup().computer.str();
        if (!SpiIsLocalOCR() || computer.empty()) {
            failed = "no local OCR";
            return;
        }
        const std::string jobs = ocr_job_folder((folder / "omra").string());
        for (int i = 0; i < queue_rows; ++i) {
            // True for 0, 4, 8 up to 1996, which is 500 of the 2,000 rows; the rest carry
            // ELSEWHERE and get no job file.
            const bool here = i % 4 == 0;
            const std::string name = "job" + std::to_string(i);
            // Keys start at 1 while names start at 0: the row for job0 has the key made from 1.
            // The name after "W " is also the job file's name, which ties the row to its file.
            server->add_setup_row("north", ocr_job_row, ocr_job_key(i + 1),
                (here ? computer : "ELSEWHERE") + "!admin", "W " + name);
            if (!here)
                continue;
            OcrJobFile job;
            job.cabinet.cab_cabid = "CAB1";
            job.page.image_docid = "INV" + std::to_string(i);
            job.page.image_page = 1;
            write_ocr_job_file_in(jobs, name, job);
            files.push_back(name);
        }
        server->add_setup_row("north", ocr_worker_row, computer, "01/01/2024");
    }
    // The server is stopped before the client state is reset, and the folder holding its root is
    // removed last. The tests cover a constructor that stopped early.
    ~QueueBench()
    {
        if (server)
            server->stop();
        server_handles_reset();
        kellist_reset();
        kelocr_reset();
        env_overlay_reset();
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

QueueBench& queue_bench()
{
    static QueueBench bench;
    return bench;
}

void OcrQueue_List(benchmark::State& state)
{
    QueueBench& bench = queue_bench();
    if (!bench.failed.empty()) {
        state.SkipWithError(bench.failed.c_str());
        return;
    }
    // Switched on only around the open, so this list alone is opened with the setting and later
    // calls run without it.
    SpiSetLocalList(1);
    std::int16_t list = -1;
    SpiListOpen(LIST_OCR, list, 0, -1, 0);
    SpiSetLocalList(0);
    for (auto _ : state) {
        std::int32_t count = 0;
        // The same list is filled every round and must hold exactly 500 each time, so a listing
        // that added to the previous one would fail in the second round with 1,000.
        if (OcrQueueList(list) != 0 || SpiListCount(list, count) != 0 || count != queue_rows_here) {
            state.SkipWithError("the listing failed");
            // Leaves the loop rather than the function, so the list is still closed below.
            break;
        }
    }
    SpiListClose(list);
    // Counts all rows walked, not the 500 listed, so the items per second compare directly with
    // the other benchmark.
    state.SetItemsProcessed(state.iterations() * queue_rows);
}
BENCHMARK(OcrQueue_List)->Unit(benchmark::kMillisecond)->UseRealTime();

void OcrQueue_WalkAndRead(benchmark::State& state)
{
    QueueBench& bench = queue_bench();
    if (!bench.failed.empty()) {
        state.SkipWithError(bench.failed.c_str());
        return;
    }
    // OMRA was set by the fixture, so this is the same folder the job files were written to.
    const std::string jobs = ocr_job_folder(zun_getenv("OMRA").value_or(""));
    for (auto _ : state) {
        int rows = 0, read = 0;
        abva_t row;
        row.abva_class = ocr_job_row;
        // Any non-zero result ends the walk, whether the rows ran out or a request failed; the
        // count check below tells the two apart.
        for (ErrorWord rc = api_send(KelGetServerKel(), SvrRecFirst, {10001, &row, ocr_job_name_length, WireSlot()});
             rc == 0; rc = api_send(KelGetServerKel(), SvrRecNext, {10001, &row, ocr_job_name_length, WireSlot()}))
            ++rows;
        for (const std::string& name : bench.files) {
            OcrJobFile job;
            // The comparison adds 1 for a file that was read and 0 otherwise.
            read += read_ocr_job_file_in(jobs, name, job) == JobFileRead::read;
        }
        if (rows != queue_rows || read != queue_rows_here) {
            state.SkipWithError("rows or files missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * queue_rows);
}
// Real time, since much of a walk with one round trip per row is spent waiting, which CPU time
// would leave out.
BENCHMARK(OcrQueue_WalkAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
