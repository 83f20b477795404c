// quire_print's road for a COLD report: a sheaf of 1,000 pages of 66 lines by 132 columns,
// each through a form of boxes that prints the page's lines, made into PCL5 in a folder
// queue by print_sheaf. Reported: pages per second, and the PCL5 bytes per page beside the
// report's own bytes per page. The reference in the same run is the form engine's render of
// the same form and data into a back end that does nothing. The goal: PCL5 output costs at
// most twice the render alone.
#include "api/forms/definition/verify.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/quire/quire_driver.h"
#include "spi/output/raster/page_layout.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Both benchmarks make this many pages in one iteration, and the counters multiply or divide by
// it, so their rates can be compared directly.
constexpr int page_count = 1000;
// form_text spells 66 and 132 out as literals, so a change here needs the same change there.
constexpr int line_count = 66;
constexpr int column_count = 132;

std::string form_text()
{
    std::string text = "formtype(\"Report\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                       "ply(\"Report#1\", , 0.5, 10, 0, \"\", \"\")\n"
                       "orientation(\"landscape\")\n"
                       "box(0.25, 0.25, 8, 10.5, \"outline\")\n";
    // Bands 0, 2 ... 10 give six boxes starting at 0.4, 1.6 ... 6.4. Each is 0.6 deep, which
    // leaves a gap of 0.6 before the next.
    for (int band = 0; band < 11; band += 2)
        text += "box(" + std::to_string(0.4 + band * 0.6) + ", 0.3, 0.6, 10.4, \"s10\")\n";
    text += "move(0.4, 0.3)\ncpi(16.67)\nlpi(8.25)\nprint(1, 66)\n";
    return text;
}

std::string page_text()
{
    std::string text;
    for (int line = 0; line < line_count; ++line) {
        for (int column = 0; column < column_count; ++column)
            text.push_back(static_cast<char>('!' + (line * 7 + column * 13) % 90));
        text.push_back('\n');
    }
    return text;
}

struct Report {
    Report()
    {
        // mkdtemp overwrites the X's in place, so the string must be writable and the folder name
        // is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "quire-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        for (const char* sub : {"/omra/etc", "/queue/bin", "/out", "/tmp", "/settings/P"})
            fs::create_directories(folder + sub);
        ::setenv("OMRA", (folder + "/omra").c_str(), 1);
        ::setenv("KELQUEUE_PATH", (folder + "/queue").c_str(), 1);
        ::setenv("KELTMP", (folder + "/tmp").c_str(), 1);
        ::setenv("SETTINGS", (folder + "/settings").c_str(), 1);
        ::unsetenv("LOGFILE");
        // The temporary stream closes at the end of the statement, so the form is complete on disk
        // before a benchmark reads it.
        std::ofstream(folder + "/report.frm") << form_text();
        data = folder + "/page.txt";
        // Kept in a variable for its size: 66 * 133 = 8,778 bytes with the newlines.
        const std::string page = page_text();
        std::ofstream(data, std::ios::binary) << page;
        data_bytes = page.size();

        sheaf = folder + "/report.shf";
        std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
        KelSheafVerifyAdd(out);
        // The records must follow what the file already holds, wherever the call above left the
        // position.
        std::fseek(out, 0, SEEK_END);
        std::string records = "format:pcl5\ndevice:" + folder + "/out\nlp_opts:name=report.pcl\n";
        for (int i = 0; i < page_count; ++i)
            records += "page:C:" + data + ":O:report.frm:::" + folder + "\n";
        std::fputs(records.c_str(), out);
        // The second call has to come after the records are written and before the stream is
        // closed.
        KelSheafVerifyAdd(out);
        std::fclose(out);
        quiet = std::fopen("/dev/null", "w");
    }
    ~Report()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    std::string folder;
    std::string data;
    std::string sheaf;
    std::size_t data_bytes = 0;
    std::FILE* quiet = nullptr;
};

Report& report()
{
    // Built on the first call and shared by both benchmarks, so the files are made once, before a
    // timed loop starts, and removed at program exit.
    static Report made;
    return made;
}

void BM_QuireSheafToPcl5(benchmark::State& state)
{
    Report& job = report();
    zun_logerr_redirect(job.quiet);
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // The print modules keep their state outside this function, so it is reset for each
        // iteration. The device flag is set after the driver's reset, not once before the loop, so
        // that the reset cannot undo it.
        quire_driver_reset();
        quire_run().send_to_device = true;
        output_mode_reset();
        printer_cfg_module_reset();
        page_layout_reset();
        page_record_reset();
        caption_band_reset();
        // SkipWithError does not leave the loop by itself, hence the break; the log redirection is
        // still undone below.
        if (print_sheaf(job.sheaf.c_str(), 1) != 0) {
            state.SkipWithError("print_sheaf failed");
            break;
        }
        // Measuring and removing the output stays off the clock, and the removal makes each
        // iteration write a new file.
        state.PauseTiming();
        const std::string output = job.folder + "/out/report.pcl";
        bytes = fs::file_size(output);
        fs::remove(output);
        state.ResumeTiming();
    }
    zun_logerr_redirect(nullptr);
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * page_count, benchmark::Counter::kIsRate);
    // The size is that of the last finished iteration, not a sum over all of them.
    state.counters["pcl_bytes_per_page"] = static_cast<double>(bytes) / page_count;
    state.counters["report_bytes_per_page"] = static_cast<double>(job.data_bytes);
}
BENCHMARK(BM_QuireSheafToPcl5)->Unit(benchmark::kMillisecond);

int do_nothing(KelForm*, const CFD*)
{
    return 0;
}

void BM_QuireFormRenderNoop(benchmark::State& state)
{
    Report& job = report();
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    // The form is read once, before the timed loop; only opening the data, seeking and rendering
    // are measured.
    KelFormRead(form.get(), job.folder, "report.frm");
    for (auto _ : state) {
        for (int i = 0; i < page_count; ++i) {
            std::FILE* file = std::fopen(job.data.c_str(), "rb");
            KelFormSeek(form.get(), file, 0);
            benchmark::DoNotOptimize(KelFormRender(form.get(), 'C', 'P', 0, "bench", do_nothing));
            std::fclose(file);
        }
    }
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * page_count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuireFormRenderNoop)->Unit(benchmark::kMillisecond);

} // namespace
