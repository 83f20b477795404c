// The COLD report of the quire_print benchmark (1,000 pages of 66 lines by 132 columns through
// a form of boxes) as a Xerox DJDE/JDL stream whose text goes out in printer fonts (the form's
// "XEROX FONT" table), beside the same job as PCL5 in the same run. Reported: pages per
// second of each, and the stream's bytes per page. The goal: the Xerox job within twice the
// time of the PCL5 job.
#include "api/forms/definition/verify.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/quire/quire_driver.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/xerox/xerox_stream.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace xfs = std::filesystem;

// Used for the records of both sheaves and for the counters, so the two formats are measured over
// equal work.
constexpr int xerox_page_count = 1000;

// Both formats print through this one form, so the PCL5 job reads the font table lines too and the
// two jobs differ only in their sheaf's format and output name.
std::string xerox_form_text()
{
    std::string text = "formtype(\"Report\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                       "ply(\"Report#1\", , 0.5, 10, 0, \"\", \"\")\n"
                       "table(\"XEROX FONT\", \"l, 7.2, n, n, f, courier\", \"L0772A, 16, 4\")\n"
                       "table(\"XEROX FONT\", \"l, 12, n, n, f, courier\", \"L0112B, 25, 7\")\n"
                       "table(\"XEROX FONT\", \"p, 12, n, n, f, courier\", \"P0112B, 25, 7\")\n"
                       "orientation(\"landscape\")\n"
                       "box(0.25, 0.25, 8, 10.5, \"outline\")\n";
    // Six boxes, at 0.4, 1.6 ... 6.4, each 0.6 deep.
    for (int band = 0; band < 11; band += 2)
        text += "box(" + std::to_string(0.4 + band * 0.6) + ", 0.3, 0.6, 10.4, \"s10\")\n";
    text += "move(0.4, 0.3)\ncpi(16.67)\nlpi(8.25)\nprint(1, 66)\n";
    return text;
}

std::string xerox_page_text()
{
    std::string text;
    for (int line = 0; line < 66; ++line) {
        // The formula yields '!' to 'z' only. Since 13 and 90 share no factor, a line repeats its
        // characters only after 90 columns.
        for (int column = 0; column < 132; ++column)
            text.push_back(static_cast<char>('!' + (line * 7 + column * 13) % 90));
        text.push_back('\n');
    }
    return text;
}

// Owns the temporary folder with one form, one page of text and a sheaf for each format. The
// constructor leaves the environment alone; a benchmark must call environment() before it prints.
struct XeroxReport {
    XeroxReport()
    {
        std::string pattern = (xfs::temp_directory_path() / "quire-xerox-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        for (const char* sub : {"/omra/etc", "/queue/bin", "/out", "/tmp", "/settings/P"})
            xfs::create_directories(folder + sub);
        std::ofstream(folder + "/report.frm") << xerox_form_text();
        const std::string data = folder + "/page.txt";
        std::ofstream(data, std::ios::binary) << xerox_page_text();
        // The list holds C strings; naming the element type std::string makes each one a string,
        // so that the concatenations below work.
        for (const std::string format : {"pcl5", "xerox"}) {
            // The benchmark rebuilds this path, and the output name report.<format> in the
            // records, from the format alone, so the names must change in both places together.
            const std::string path = folder + "/" + format + ".shf";
            std::FILE* out = std::fopen(path.c_str(), "w+b");
            KelSheafVerifyAdd(out);
            // Moves to the end so that the records are appended after what is already in the file.
            std::fseek(out, 0, SEEK_END);
            std::string records = "format:" + format + "\ndevice:" + folder + "/out\nlp_opts:name=report." + format + "\n";
            for (int i = 0; i < xerox_page_count; ++i)
                records += "page:C:" + data + ":O:report.frm:::" + folder + "\n";
            std::fputs(records.c_str(), out);
            // Called again once the records are written, while the stream is still open.
            KelSheafVerifyAdd(out);
            std::fclose(out);
        }
        quiet = std::fopen("/dev/null", "w");
    }
    ~XeroxReport()
    {
        // With an error code the removal does not throw, so a leftover file cannot end the program
        // from a destructor.
        std::error_code ignored;
        xfs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    // The environment belongs to the whole process, and the fixture of the other sheaf benchmark
    // points the same variables at its own folder. Setting them at the start of each run makes the
    // result independent of which benchmark ran before.
    void environment() const
    {
        ::setenv("OMRA", (folder + "/omra").c_str(), 1);
        ::setenv("KELQUEUE_PATH", (folder + "/queue").c_str(), 1);
        ::setenv("KELTMP", (folder + "/tmp").c_str(), 1);
        ::setenv("SETTINGS", (folder + "/settings").c_str(), 1);
        ::unsetenv("LOGFILE");
        ::unsetenv("KELJDL");
    }
    std::string folder;
    std::FILE* quiet = nullptr;
};

XeroxReport& xerox_report()
{
    // One fixture serves both arguments; it is built on first use, outside the timed loop.
    static XeroxReport made;
    return made;
}

// Argument 0: PCL5, 1: Xerox with printer fonts.
void BM_QuireReportPcl5AndXerox(benchmark::State& state)
{
    XeroxReport& job = xerox_report();
    job.environment();
    const std::string format = state.range(0) ? "xerox" : "pcl5";
    const std::string sheaf = job.folder + "/" + format + ".shf";
    zun_logerr_redirect(job.quiet);
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // The same resets run for both formats, the Xerox one included, so neither starts with
        // state from an earlier job or carries a different overhead.
        quire_driver_reset();
        quire_run().send_to_device = true;
        output_mode_reset();
        printer_cfg_module_reset();
        page_layout_reset();
        page_record_reset();
        caption_band_reset();
        xerox_stream_reset();
        // On failure the break is needed to stop the loop, and the code after it still restores
        // the log.
        if (print_sheaf(sheaf.c_str(), 1) != 0) {
            state.SkipWithError("print_sheaf failed");
            break;
        }
        // Reading the size and deleting the file are not timed; the next iteration then starts
        // without an old output.
        state.PauseTiming();
        const std::string output = job.folder + "/out/report." + format;
        bytes = xfs::file_size(output);
        xfs::remove(output);
        state.ResumeTiming();
    }
    zun_logerr_redirect(nullptr);
    // The label tells the two rows of the report apart, which otherwise differ only by the
    // argument 0 or 1.
    state.SetLabel(format);
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * xerox_page_count, benchmark::Counter::kIsRate);
    state.counters["bytes_per_page"] = static_cast<double>(bytes) / xerox_page_count;
}
BENCHMARK(BM_QuireReportPcl5AndXerox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
