// A COLD page turned into a Group 4 TIFF at 200 dpi: the page of cold_drawing.cpp (66 lines
// by 132 columns of print data over a form of boxes), in pages per second. In the same run,
// so that the draw and encode shares show: the same page drawn into the monochrome bitmap
// without writing, and Ghostscript rendering an equivalent PostScript page (the same Courier
// characters at the same places, the same boxes) to tiffg4 at 200 dpi, many pages in one run
// to spread its start-up. The goal: at most twice Ghostscript's time a page.
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/sys/spawn.h"
#include "platform/win/gdi/gdi.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int cold_to_tiff_line_count = 66;
constexpr int cold_to_tiff_column_count = 132;
constexpr double cold_to_tiff_cpi = 16.67;
constexpr double cold_to_tiff_lpi = 6.6;
constexpr int ghostscript_pages = 20;

// The same form as the drawing benchmark's: a frame, shaded bands every six lines, column
// rules and the data printed at (0.5, 0.3).
std::string cold_to_tiff_form_text()
{
    std::string text = "formtype(\"Page\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                       "ply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";
    text += "box(0.25, 0.25, 10.5, 8, \"outline\")\n";
    for (int band = 0; band < 11; band += 2)
        text += "box(" + std::to_string(0.5 + band * 6 / cold_to_tiff_lpi) + ", 0.3, " + std::to_string(6 / cold_to_tiff_lpi)
            + ", 7.9, \"s10\")\n";
    for (int rule = 1; rule < 6; ++rule)
        text += "box(0.5, " + std::to_string(0.3 + rule * 1.3) + ", 10, 0, \"s100\")\n";
    text += "move(0.5, 0.3)\ncpi(" + std::to_string(cold_to_tiff_cpi) + ")\nlpi(" + std::to_string(cold_to_tiff_lpi)
        + ")\nprint(1, 66)\n";
    return text;
}

std::string data_line(int line)
{
    std::string text;
    for (int column = 0; column < cold_to_tiff_column_count; ++column)
        text.push_back(static_cast<char>('!' + (line * 7 + column * 13) % 90));
    return text;
}

// The page in PostScript: inches from the top-left corner turned into points from the
// bottom-left; Courier at 120 / cpi points advances exactly one column a character.
std::string postscript_page()
{
    const auto y = [](double inches) { return std::to_string(792 - inches * 72); };
    const auto x = [](double inches) { return std::to_string(inches * 72); };
    std::string ps = "0 setgray 1 setlinewidth\n";
    ps += x(0.25) + " " + y(10.75) + " " + x(8) + " " + x(10.5) + " rectstroke\n";
    for (int band = 0; band < 11; band += 2) {
        const double top = 0.5 + band * 6 / cold_to_tiff_lpi;
        ps += "0.9 setgray " + x(0.3) + " " + y(top + 6 / cold_to_tiff_lpi) + " " + x(7.9) + " " + x(6 / cold_to_tiff_lpi)
            + " rectfill 0 setgray\n";
    }
    for (int rule = 1; rule < 6; ++rule) {
        const double left = 0.3 + rule * 1.3;
        ps += "newpath " + x(left) + " " + y(0.5) + " moveto " + x(left) + " " + y(10.5) + " lineto stroke\n";
    }
    ps += "/Courier findfont " + std::to_string(120 / cold_to_tiff_cpi) + " scalefont setfont\n";
    for (int line = 0; line < cold_to_tiff_line_count; ++line) {
        std::string escaped;
        for (const char c : data_line(line)) {
            if (c == '(' || c == ')' || c == '\\')
                escaped.push_back('\\');
            escaped.push_back(c);
        }
        // The line's top at its place; Courier's ascent is about 0.63 em.
        const double baseline = 0.5 + line / cold_to_tiff_lpi + 0.63 * (120 / cold_to_tiff_cpi) / 72;
        ps += x(0.3) + " " + y(baseline) + " moveto (" + escaped + ") show\n";
    }
    ps += "showpage\n";
    return ps;
}

struct TiffPage {
    TiffPage()
    {
        std::string pattern = (fs::temp_directory_path() / "cold-tiff-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        std::ofstream(folder + "/page.frm") << cold_to_tiff_form_text();
        std::ofstream data_file(folder + "/page.txt", std::ios::binary);
        for (int line = 0; line < cold_to_tiff_line_count; ++line)
            data_file << data_line(line) << '\n';
        data_file.close();
        data = folder + "/page.txt";
        std::ofstream ps(folder + "/pages.ps");
        ps << "%!PS-Adobe-3.0\n";
        const std::string cold_to_tiff_page = postscript_page();
        for (int i = 0; i < ghostscript_pages; ++i)
            ps << cold_to_tiff_page;
        kit_ready = TasPixmInit() && TasPixmViewInit();
    }
    ~TiffPage()
    {
        TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0);
        if (kit_ready) {
            TasPixmViewFree();
            TasPixmFree();
        }
        cold_draw_reset_all();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
    std::string folder;
    std::string data;
    bool kit_ready = false;
};

TiffPage& cold_to_tiff_page()
{
    static TiffPage made;
    return made;
}

void pages_per_second(benchmark::State& state, int pages_an_iteration)
{
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pages_an_iteration, benchmark::Counter::kIsRate);
}

void BM_ColdFormToTiff200(benchmark::State& state)
{
    TiffPage& cold = cold_to_tiff_page();
    if (!cold.kit_ready) {
        state.SkipWithError("imaging kit not started");
        return;
    }
    const std::string out = cold.folder + "/page.tif";
    for (auto _ : state) {
        if (!TasRoziReruToTiff(cold.folder, "page.frm", cold.data, 'C', 0, 200, 100, out, 0)) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    pages_per_second(state, 1);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_ColdFormToTiff200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The drawing share: the same page into the same kind of bitmap at 200 dpi, not written.
void BM_ColdDrawMonochrome200(benchmark::State& state)
{
    TiffPage& cold = cold_to_tiff_page();
    set_device_dpi(200, 200);
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP bitmap = win::CreateCompatibleBitmap(dc, 1700, 2200);
    const win::HBITMAP old = win::SelectObject(dc, bitmap);
    for (auto _ : state) {
        win::PatBlt(dc, 0, 0, 1700, 2200, win::WHITENESS);
        if (!TasColdDrawInit(cold.folder, "page.frm", cold.data, nullptr, dc, 100, 0, 0, 'C', 0)
            || !TasColdDrawForm(cold.folder, "page.frm", cold.data, 0, {}, 0)) {
            state.SkipWithError("draw failed");
            break;
        }
    }
    win::SelectObject(dc, old);
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
    set_device_dpi(screen_xdpi(), screen_ydpi());
    pages_per_second(state, 1);
}
BENCHMARK(BM_ColdDrawMonochrome200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ghostscript's time a page for the equivalent PostScript, skipped without Ghostscript.
void BM_GhostscriptTiffG4_200(benchmark::State& state)
{
    TiffPage& cold = cold_to_tiff_page();
    sys::SpawnPlan plan;
    plan.argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r200",
        "-sOutputFile=" + cold.folder + "/gs%03d.tif", cold.folder + "/pages.ps"};
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    for (auto _ : state) {
        sys::SpawnResult started = sys::spawn(plan);
        if (started.error != 0) {
            state.SkipWithError("Ghostscript (gs) is not installed: comparison skipped");
            break;
        }
        if (started.process.wait().code != 0) {
            state.SkipWithError("Ghostscript failed");
            break;
        }
    }
    pages_per_second(state, ghostscript_pages);
}
BENCHMARK(BM_GhostscriptTiffG4_200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
