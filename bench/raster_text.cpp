// Text pages into Group 4 TIFF at 300 dots per inch: a letter page of 66 lines of 80 Courier
// characters, 20 boxes and a polygon, its glyphs drawn into the page raster and the page end writing
// its file; beside Ghostscript rendering an equivalent 100-page PDF (written here, Courier
// text and the same boxes) to G4 in one run. items_per_second is pages for the page
// benchmarks and glyphs for the glyph benchmarks (with and without the glyph cache).
#include "base/log.h"
#include "platform/sys/spawn.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/pcl_stream.h"
#include "spi/output/raster/raster_graphics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pages in the PDF and also the items counted for one Ghostscript run; the two must agree for the
// rate to be right.
constexpr int text_pdf_pages = 100;
// At 50 dots a line, 66 lines fill the 3,300 dots of an 11-inch page at 300 dots per inch.
constexpr int text_lines = 66;
constexpr int text_columns = 80;

struct TextPageBox {
    int column, row, width, height; // dots
};

// 20 box outlines, 3 dots thick, in a 4 × 5 grid over the text.
std::vector<TextPageBox> text_page_boxes()
{
    std::vector<TextPageBox> boxes;
    // Columns run 100, 700, 1300, 1900 and rows 150 to 2630, so the last box ends at 2460 by 3210,
    // inside the 2550 by 3300 dots of the page.
    for (int i = 0; i < 20; ++i)
        boxes.push_back({100 + (i % 4) * 600, 150 + (i / 4) * 620, 560, 580});
    return boxes;
}

std::string text_line(int line)
{
    std::string text;
    for (int c = 0; c < text_columns; ++c)
        text += static_cast<char>('!' + (line * 7 + c) % 94);
    return text;
}

// Holds one page description, boxes and lines, that both draw() and write_pdf() read, so the
// raster page and the PDF page stay equivalent. start() must run before draw().
struct TextJob {
    TextJob()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-text-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        quiet = std::fopen("/dev/null", "w");
        zun_logerr_redirect(quiet);
        // The boxes and lines have to be filled before write_pdf(), which turns them into the
        // PDF's content.
        boxes = text_page_boxes();
        for (int i = 0; i < text_lines; ++i)
            lines.push_back(text_line(i));
        write_pdf();
    }
    ~TextJob()
    {
        // The log is turned away from the quiet stream before that stream is closed, so nothing is
        // logged to a closed file.
        zun_logerr_redirect(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    // A G4 job at letter size in Courier at 10 pitch, 6 lines per inch.
    void start() const
    {
        // The resets come first and the settings after them, since a reset could otherwise discard
        // a setting. This also clears what another benchmark left in the shared modules.
        output_mode_reset();
        output_mode().pcl5_output = false;
        pcl_model_reset();
        raster_fonts_reset();
        raster_page_files_reset();
        output_mode().output_location = folder.string();
        page_file_names_suppressed() = true;
        pcl_reset();
    }
    void draw() const
    {
        PclState& state = pcl_state();
        for (int i = 0; i < text_lines; ++i) {
            pcl_cursor() = {.x = 75 * 24, .y = (i * 50 + 40) * 24};
            for (const char c : lines[static_cast<std::size_t>(i)])
                pcl_print_char(static_cast<unsigned char>(c));
        }
        for (const TextPageBox& b : boxes) {
            const int bar = 3;
            // Top, bottom, left and right bars. For the first box (100, 150, 560 by 580) the
            // bottom bar starts at row 727 and the right one at column 657, so the outline stays
            // within the box.
            const TextPageBox sides[] = {{b.column, b.row, b.width, bar}, {b.column, b.row + b.height - bar, b.width, bar},
                {b.column, b.row, bar, b.height}, {b.column + b.width - bar, b.row, bar, b.height}};
            for (const TextPageBox& s : sides) {
                pcl_cursor() = {.x = s.column * 24, .y = s.row * 24};
                state.rect_width = s.width * 24;
                state.rect_height = s.height * 24;
                pcl_fill_rect("0");
            }
        }
        // A star of 10 points, 600 dots across, filled black over the text.
        pcl_select_pattern(0, 0);
        raster_vector_drawing().polygon({star()}, true, false);
    }
    static std::vector<RasterPoint> star()
    {
        std::vector<RasterPoint> points;
        // Points lie 36 degrees apart and alternate between radius 300 and 120 around (1275,
        // 1650), the middle of the page. The first is (1275, 1350), straight up, because rows grow
        // downwards and the cosine is subtracted.
        for (int i = 0; i < 10; ++i) {
            const double angle = i * 3.14159265358979 / 5;
            const double radius = i % 2 == 0 ? 300 : 120;
            points.push_back({static_cast<int>(1275 + radius * std::sin(angle)), static_cast<int>(1650 - radius * std::cos(angle))});
        }
        return points;
    }
    // The same page in PDF (points, origin at the bottom left), 100 times.
    void write_pdf() const
    {
        std::string content = "BT /F1 12 Tf\n";
        for (int i = 0; i < text_lines; ++i) {
            std::string escaped;
            for (const char c : lines[static_cast<std::size_t>(i)]) {
                // In a PDF string these three characters need a backslash, or they would end, nest
                // or alter the string.
                if (c == '(' || c == ')' || c == '\\')
                    escaped += '\\';
                escaped += c;
            }
            char position[80];
            std::snprintf(position, sizeof position, "1 0 0 1 %.2f %.2f Tm (", 75 * 0.24, 792 - (i * 50 + 40) * 0.24);
            content += position + escaped + ") Tj\n";
        }
        content += "ET\n";
        for (const TextPageBox& b : boxes) {
            char line[200];
            // Two nested rectangles filled by the even-odd rule leave only the ring between them,
            // 3 dots wide; the inner one is 6 dots smaller to allow for both sides.
            std::snprintf(line, sizeof line, "0 g %.2f %.2f %.2f %.2f re %.2f %.2f %.2f %.2f re f*\n", b.column * 0.24,
                792 - (b.row + b.height) * 0.24, b.width * 0.24, b.height * 0.24, (b.column + 3) * 0.24,
                792 - (b.row + b.height - 3) * 0.24, (b.width - 6) * 0.24, (b.height - 6) * 0.24);
            content += line;
        }
        const std::vector<RasterPoint> points = star();
        for (std::size_t i = 0; i < points.size(); ++i) {
            char line[80];
            std::snprintf(line, sizeof line, "%.2f %.2f %s\n", points[i].h * 0.24, 792 - points[i].v * 0.24,
                i == 0 ? "m" : "l");
            content += line;
        }
        content += "h f\n";
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        // Numbers an object by its place in offsets and notes where it starts before appending it.
        // The order of calls thus fixes the numbers: 1 catalog, 2 page tree, 3 content, 4 font, 5
        // onwards the pages.
        auto object = [&](const std::string& body) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        };
        object("<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        // The page objects do not exist yet, so their numbers, 5 to 104, are predicted here; an
        // object added before them would shift this start.
        for (int i = 0; i < text_pdf_pages; ++i)
            kids += std::to_string(5 + i) + " 0 R ";
        object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(text_pdf_pages) + " >>");
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        object("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        for (int i = 0; i < text_pdf_pages; ++i)
            object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
                   "/Resources << /Font << /F1 4 0 R >> >> >>");
        // Taken before the table is appended, because startxref must give the position of the word
        // xref.
        const std::size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets) {
            char entry[24];
            // Each entry must be exactly 20 bytes, so the blank before the newline counts.
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            pdf += entry;
        }
        pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + std::to_string(xref) + "\n%%EOF\n";
        std::ofstream((folder / "text.pdf").string(), std::ios::binary) << pdf;
    }
    fs::path folder;
    std::FILE* quiet = nullptr;
    std::vector<TextPageBox> boxes;
    std::vector<std::string> lines;
};

TextJob& text_job()
{
    static TextJob the_job;
    return the_job;
}

// The whole page: the text and boxes drawn and the page end writing its G4 file.
void BM_TextPageToG4(benchmark::State& state)
{
    text_job().start();
    // Setup is done once, before the loop; each iteration times the drawing together with the page
    // end.
    for (auto _ : state) {
        text_job().draw();
        pcl_page_end();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TextPageToG4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ghostscript: the 100-page PDF to G4 at 300 dpi in one run.
void BM_TextPageGhostscriptG4(benchmark::State& state)
{
    const std::string pdf = (text_job().folder / "text.pdf").string();
    // Ghostscript itself replaces %03d with the page number, giving one file a page.
    const std::string out = "-sOutputFile=" + (text_job().folder / "gs-%03d.tif").string();
    for (auto _ : state) {
        sys::SpawnPlan plan;
        plan.argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r300", out, pdf};
        plan.input = sys::StreamSource::null_device();
        plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        // A failed start is told apart from a started process that ends with a nonzero code, which
        // is known only after wait().
        if (started.error != 0) {
            state.SkipWithError("gs cannot be started");
            return;
        }
        if (started.process.wait().code != 0) {
            state.SkipWithError("gs failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * text_pdf_pages);
}
// The work happens in a child process, so real time is used; this process's own CPU time would
// miss it.
BENCHMARK(BM_TextPageGhostscriptG4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One line of 80 glyphs drawn, with the glyph cache (1) and with every glyph made anew (0).
void BM_GlyphsDrawn(benchmark::State& state)
{
    text_job().start();
    set_glyph_cache(state.range(0) != 0);
    const std::string& line = text_job().lines.front();
    for (auto _ : state) {
        // Returning to the same spot keeps each iteration alike; the glyphs are drawn over one
        // another and no page is ended.
        pcl_cursor() = {.x = 75 * 24, .y = 40 * 24};
        for (const char c : line)
            pcl_print_char(static_cast<unsigned char>(c));
    }
    // The cache switch outlives this function, so it is turned on again for whatever runs next.
    set_glyph_cache(true);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * text_columns);
}
BENCHMARK(BM_GlyphsDrawn)->Arg(1)->Arg(0)->UseRealTime();

} // namespace
