// Reading report text: a 50 MB report of 66-line pages (form feeds between them, an
// overstruck line on each) cut into pages and identified against two form types, compared
// with a plain line-reading loop over the same file. Bytes per second of the file.
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_reader.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// 50 << 20 is 52,428,800 bytes. It is a lower limit: report_path finishes the page it is on, so
// the file ends less than one page past it.
constexpr std::size_t report_bytes = 50u << 20;

const std::string& report_path()
{
    // The static initialiser writes the report once per process. The benchmarks ask for the path
    // before their timing loops, so the writing is not measured.
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "kelora_bench_report.txt";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::size_t written = 0;
        for (int page = 0; written < report_bytes; ++page) {
            // Pages 9, 19, 29 and so on are summaries, one in ten. Both words have seven letters,
            // so one Title field of width 7 at column 0 reads either.
            std::string text = (page % 10 == 9 ? "SUMMARY " : "INVOICE ") + std::to_string(page)
                + "          ACME Corporation                     Page 1\n";
            // The carriage return starts the same line again without ending it, and the 22 spaces
            // bring the underscores onto the amount. This still counts as one line.
            text += "Net amount due        1,234.56\r                      ________\n";
            for (int line = 2; line < 66; ++line) {
                text += line % 4 == 0 ? "ITEM " : "     ";
                text += "A" + std::to_string(line)
                    + "   Widget, blue, large size        12    3.50"
                      "        42.00\n";
            }
            text += '\f';
            written += std::fwrite(text.data(), 1, text.size(), out);
        }
        std::fclose(out);
        return file.string();
    }();
    return path;
}

DataField column_field(const char* name, const char* row, const char* column, const char* width)
{
    DataField field;
    field.name = name;
    field.row = row;
    field.column = column;
    field.rows = "1";
    field.columns = width;
    return field;
}

KelFormPtr report_form()
{
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    for (const char* name : {"Invoice", "Summary"}) {
        FormType type;
        type.name = name;
        type.type_letter = 'A';
        type.condition
            = std::string("Title = \"") + (name[0] == 'I' ? "INVOICE" : "SUMMARY") + "\"";
        // The field is named Title because the condition above refers to it by that name.
        const DataField title = column_field("Title", "0", "0", "7");
        type.data_fields.set(title.name, title);
        DataGroup item;
        item.name = "Item";
        item.window_start = 2;
        item.window_lines = 64;
        item.anchor_pattern = "^ITEM";
        item.cell = FormCell {0, 0, 1};
        const DataField code = column_field("Code", "0", "5", "4");
        item.data_fields.set(code.name, code);
        type.data_groups.set(item.name, item);
        form->form_types.set(type.name, type);
    }
    // The same letter as type_letter in both form types.
    form->page_type = 'A';
    return form;
}

void PlainLineLoop(benchmark::State& state)
{
    const std::string& path = report_path();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        char line[4096];
        std::size_t lines = 0;
        // The lines are far shorter than the buffer, so one call reads one line. A form feed does
        // not end a line for fgets: it becomes the first character of the next page's first line.
        while (std::fgets(line, sizeof line, file))
            ++lines;
        // At end of file the position equals the file size, added once per iteration.
        bytes += static_cast<std::size_t>(std::ftell(file));
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Pages cut and identified through the page dispatcher.
void ReportPagesIdentified(benchmark::State& state)
{
    const std::string& path = report_path();
    std::size_t bytes = 0;
    for (auto _ : state) {
        KelFormPtr form = report_form();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        KelFormSeek(form.get(), file, 0);
        int pages = 0;
        // A nonzero result ends the loop. Each page is given back before the next is read, so
        // pages do not pile up over the report.
        while (read_page(*form, PageSlot::current) == 0) {
            ++pages;
            free_page(*form, PageSlot::current);
            KelCleanPageBuffers(form.get());
        }
        bytes += static_cast<std::size_t>(std::ftell(file));
        // The form goes before the file it was reading from is closed.
        form.reset();
        std::fclose(file);
        benchmark::DoNotOptimize(pages);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The whole walk: pages, their data-group instances and the instances' fields.
void ReportWalkedByInstance(benchmark::State& state)
{
    const std::string& path = report_path();
    std::size_t bytes = 0;
    for (auto _ : state) {
        KelFormPtr form = report_form();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        KelFormSeek(form.get(), file, 0);
        FormType* type = nullptr;
        DataGroup* instance = nullptr;
        int steps = 0;
        // type and instance are handed back on each call, so the walk goes on from where they
        // stand.
        while (KelDataGroupNext(form.get(), &type, &instance) == 0) {
            ++steps;
            // Buffers are cleaned only on a step that yields no instance. While an instance is
            // out, its page is left alone.
            if (!instance)
                KelCleanPageBuffers(form.get());
        }
        bytes += static_cast<std::size_t>(std::ftell(file));
        form.reset();
        std::fclose(file);
        benchmark::DoNotOptimize(steps);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

} // namespace

BENCHMARK(PlainLineLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportPagesIdentified)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportWalkedByInstance)->Unit(benchmark::kMillisecond);
