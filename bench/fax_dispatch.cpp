// A fax job of 20 report pages from faxdispatch's intake to the receiving side's spool: the
// sheaf taken into the queue, the dispatcher rendering it with quire_print into Group 3 page
// files, dialling the loopback line and writing the one Class F file of the call. The
// reference in the same run is quire_print alone rendering the same sheaf into the same
// kind of page files. The goal: the whole road within 1.5 times the render alone.
#include "api/forms/definition/verify.h"
#include "base/process_start.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#if defined(FAXDISPATCH_PATH) && defined(QUIRE_PRINT_PATH)

namespace {

namespace fs = std::filesystem;

constexpr int fax_pages = 20;

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fax folder, OMRA with quire_print, a report form and 20 pages of report data, all in a
// private temporary folder that goes with the object.
class FaxBench {
public:
    FaxBench()
    {
        char name[] = "/tmp/kelora-faxbench-XXXXXX";
        root_ = ::mkdtemp(name);
        for (const char* folder : {"fax/bin", "fax/line/incoming", "omra/bin", "forms", "tmp", "windows", "render"})
            fs::create_directories(root_ / folder);
        ::chmod((root_ / "windows").c_str(), 0700);
        fs::create_symlink(FAXDISPATCH_PATH, root_ / "fax/bin/faxdispatch");
        fs::create_symlink(QUIRE_PRINT_PATH, root_ / "omra/bin/quire_print");
        ::setenv("FAX", (root_ / "fax").c_str(), 1);
        ::setenv("OMRA", (root_ / "omra").c_str(), 1);
        ::setenv("KELTMP", (root_ / "tmp").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "windows").c_str(), 1);
        ::setenv("LOGFILE", (root_ / "fax.log").c_str(), 1);
        write_text(root_ / "forms/report.frm",
            "formtype(\"Report\")\ndatatype(\"A\", 66, 80, 6, 0, 0, \"\", , )\n"
            "ply(\"Report#1\", , 0.5, 10, 0, \"\", \"\")\nbox(0.25, 0.25, 10.5, 8, \"outline\")\n"
            "move(0.5, 0.5)\ncpi(12)\nlpi(6)\nprint(1, 66)\n");
        std::vector<std::string> records = {"format:fine", "sendtime:ASAP", "save:no", "retry:0:0", "phone:555 0100"};
        for (int page = 0; page < fax_pages; ++page) {
            std::string text;
            for (int line = 0; line < 60; ++line) {
                for (int column = 0; column < 72; ++column)
                    text.push_back(column % 9 == 8 ? ' ' : static_cast<char>('A' + (page * 31 + line * 7 + column) % 26));
                text.push_back('\n');
            }
            const fs::path data = root_ / ("page" + std::to_string(page) + ".txt");
            write_text(data, text);
            records.push_back("page:C:" + data.string() + ":O:report.frm:::" + (root_ / "forms").string());
        }
        sheaf_ = (root_ / "job.shf").string();
        std::FILE* out = std::fopen(sheaf_.c_str(), "w+b");
        KelSheafVerifyAdd(out);
        std::fseek(out, 0, SEEK_END);
        for (const std::string& record : records)
            std::fprintf(out, "%s\n", record.c_str());
        KelSheafVerifyAdd(out);
        std::fclose(out);
    }
    ~FaxBench()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Intake to spool: the start returns once the job is queued, the dispatcher's end
    // once the fax is in the spool.
    bool fax_to_spool()
    {
        const std::string command = (root_ / "fax/bin/faxdispatch").string() + " -sheaf " + sheaf_;
        if (zun_winexec(command, 0, 4, nullptr, nullptr, nullptr) != 0)
            return false;
        sys::NamedMutex dispatching("faxdispatch", root_ / "fax/locks");
        return dispatching.lock() == sys::MutexWait::acquired;
    }
    std::size_t spooled() const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "fax/line/incoming"))
            ++count;
        return count;
    }
    bool render_alone()
    {
        sys::SpawnPlan plan;
        plan.argv = {QUIRE_PRINT_PATH, "-l", (root_ / "render").string(), sheaf_};
        plan.directory = (root_ / "render").string();
        plan.input = plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        return started.error == 0 && started.process.wait().code == 0
            && fs::exists(root_ / ("render/page.0" + std::to_string(fax_pages)));
    }

private:
    fs::path root_;
    std::string sheaf_;
};

void BM_FaxJobIntakeToSpool(benchmark::State& state)
{
    FaxBench bench;
    for (auto _ : state)
        if (!bench.fax_to_spool()) {
            state.SkipWithError("faxdispatch failed");
            return;
        }
    if (bench.spooled() != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("not every fax reached the spool");
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * fax_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaxJobIntakeToSpool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaxJobRenderAlone(benchmark::State& state)
{
    FaxBench bench;
    for (auto _ : state)
        if (!bench.render_alone()) {
            state.SkipWithError("quire_print failed");
            return;
        }
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * fax_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaxJobRenderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
