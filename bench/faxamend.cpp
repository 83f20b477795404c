// faxamend modifying jobs of a fax queue of 5,000 jobs without the dispatcher, each run a
// process as the output library starts it: the queue read and rewritten, the job's SHEAF
// read and rewritten. The reference in the same run is what any such run costs at least:
// a process start (/bin/true) and the same queue file read and atomically rewritten in this
// process. The goal: within 1.5 times the reference.
#include "api/forms/definition/verify.h"
#include "platform/fax/field_lines.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#if defined(FAXAMEND_PATH)

namespace {

namespace fs = std::filesystem;

constexpr int queued_jobs = 5000;
// Jobs 1 to 100 get a folder with a SHEAF; the other 4,900 are just lines in the queue file.
constexpr int modified_jobs = 100;

// Each benchmark builds its own object before its timed loop, so both start from the same freshly
// written queue and neither pays for the set-up.
class AmendBench {
public:
    AmendBench()
    {
        char name[] = "/tmp/kelora-amendbench-XXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ / "fax/queue");
        // Serves as XDG_RUNTIME_DIR, which by the XDG base directory specification only its owner
        // may access, hence the mode 0700.
        fs::create_directories(root_ / "windows");
        ::chmod((root_ / "windows").c_str(), 0700);
        ::setenv("FAX", (root_ / "fax").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "windows").c_str(), 1);
        ::setenv("LOGFILE", (root_ / "fax.log").c_str(), 1);
        ::unsetenv("INIFILE");
        std::vector<std::string> lines;
        for (int id = 1; id <= queued_jobs; ++id)
            lines.push_back(std::to_string(id) + ":03/01/2026:0930:ann:1:Q:3:SALES:555 0101:555 " + std::to_string(id)
                + ":2330:N:3:10:0");
        fax::write_lines(queue_file(), lines);
        for (int id = 1; id <= modified_jobs; ++id) {
            const fs::path job = root_ / "fax/queue" / std::to_string(id);
            fs::create_directories(job);
            std::FILE* out = std::fopen((job / "SHEAF").c_str(), "w+b");
            KelSheafVerifyAdd(out);
            // The stream is open for reading and writing, and C asks for a positioning call when
            // changing from one to the other. The seek also puts the records after whatever the
            // first KelSheafVerifyAdd left in the file; the second call follows the last record.
            std::fseek(out, 0, SEEK_END);
            std::fprintf(out, "sheaf:%s\ndate:03/01/2026\ntime:0930\nuser:ann\nstatus:Q\nsendtime:2330\nsave:no\n"
                              "retry:3:10\npriority:1\nformat:fine\ndevice:Fax\nphone:555 0100\n",
                (job / "SHEAF").c_str());
            for (int page = 0; page < 5; ++page)
                std::fprintf(out, "page:C:%d-data.txt:O:box.frm:::/forms:folid=F1,docid=D%d,page=%d\n", page, id, page);
            KelSheafVerifyAdd(out);
            std::fclose(out);
        }
    }
    ~AmendBench()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string queue_file() const { return (root_ / "fax/queue/queue.txt").string(); }
    std::string bin() const { return FAXAMEND_PATH; }

private:
    fs::path root_;
};

// True only if the program started and ended with code 0; a failed start is not waited for.
bool run(const std::vector<std::string>& argv)
{
    sys::SpawnPlan plan;
    plan.argv = argv;
    plan.input = plan.output = plan.error = sys::StreamSource::null_device();
    auto started = sys::spawn(plan);
    return started.error == 0 && started.process.wait().code == 0;
}

void BM_FaxAmendModifyRun(benchmark::State& state)
{
    AmendBench bench;
    int id = 0;
    for (auto _ : state) {
        // Steps from 1 to 100 and then back to 1, so 100 iterations modify each job once. The
        // priority id % 9 stays within 0 to 8: job 8 gets 8, job 9 gets 0.
        id = id % modified_jobs + 1;
        if (!run({bench.bin(), "-priority", std::to_string(id % 9), "-sendtime", "2345", std::to_string(id)})) {
            state.SkipWithError("faxamend failed");
            return;
        }
    }
}
// Real time counts because the work is done in a child process, outside this process's CPU time.
BENCHMARK(BM_FaxAmendModifyRun)->Iterations(modified_jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaxAmendReferenceStartAndRewrite(benchmark::State& state)
{
    AmendBench bench;
    for (auto _ : state) {
        auto lines = fax::read_lines(bench.queue_file());
        // The process is started even when the read failed, and lines is tested before it is
        // dereferenced. The lines go back as they were read, so each pass handles the same queue.
        if (!run({"/bin/true"}) || !lines || !fax::write_lines(bench.queue_file(), *lines)) {
            state.SkipWithError("the reference failed");
            return;
        }
    }
}
BENCHMARK(BM_FaxAmendReferenceStartAndRewrite)->Iterations(modified_jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
