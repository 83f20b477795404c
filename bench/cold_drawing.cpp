// A COLD page of 66 lines by 132 columns of print data over a form of boxes (about 8,700
// characters, drawn one by one at their pitch) put on a device: into a page bitmap at 96 dpi
// and on a printer sheet at 300 dpi, in pages per second. In the same run, for scale: the
// form engine's render of the same form and data into a back end that does nothing, and the
// same characters and boxes drawn straight with QPainter onto a QImage of the page's size.
// The goal: drawing within twice the no-op render plus the straight drawing, with a handful
// of fonts made per page.
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int line_count = 66;
constexpr int column_count = 132;
constexpr double cpi = 16.67;
constexpr double lpi = 6.6;

// Boxes of the form: a frame, bands every six lines and column rules.
std::string form_text()
{
    std::string text = "formtype(\"Page\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                       "ply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";
    text += "box(0.25, 0.25, 10.5, 8, \"outline\")\n";
    for (int band = 0; band < 11; band += 2)
        text += "box(" + std::to_string(0.5 + band * 6 / lpi) + ", 0.3, " + std::to_string(6 / lpi)
            + ", 7.9, \"s10\")\n";
    for (int rule = 1; rule < 6; ++rule)
        text += "box(0.5, " + std::to_string(0.3 + rule * 1.3) + ", 10, 0, \"s100\")\n";
    text += "move(0.5, 0.3)\ncpi(" + std::to_string(cpi) + ")\nlpi(" + std::to_string(lpi)
        + ")\nprint(1, 66)\n";
    return text;
}

std::string data_text()
{
    std::string text;
    for (int line = 0; line < line_count; ++line) {
        for (int column = 0; column < column_count; ++column)
            text.push_back(static_cast<char>('!' + (line * 7 + column * 13) % 90));
        text.push_back('\n');
    }
    return text;
}

struct ColdPage {
    ColdPage()
    {
        std::string pattern = (fs::temp_directory_path() / "cold-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        std::ofstream(folder + "/page.frm") << form_text();
        std::ofstream(folder + "/page.txt", std::ios::binary) << data_text();
        data = folder + "/page.txt";
    }
    ~ColdPage()
    {
        cold_draw_reset_all();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
    std::string folder;
    std::string data;
};

ColdPage& page()
{
    static ColdPage made;
    return made;
}

class NullSink : public win::PrintSink {
public:
    int start_document(const win::DOCINFO&) override { return 1; }
    int end_page(const QImage&, const win::PrintSheet&) override { return 1; }
    int end_document() override { return 1; }
    void abort_document() override { }
};

void report(benchmark::State& state, int fonts_before)
{
    state.counters["pages_per_second"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fonts_per_page"] = static_cast<double>(cold_state().fonts_made - fonts_before)
        / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_ColdDrawPageBitmap96(benchmark::State& state)
{
    ColdPage& cold = page();
    set_device_dpi(96, 96);
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP bitmap = win::CreateBitmap(816, 1056, 1, 32, nullptr);
    const win::HBITMAP old = win::SelectObject(dc, bitmap);
    const int fonts = cold_state().fonts_made;
    for (auto _ : state) {
        win::PatBlt(dc, 0, 0, 816, 1056, win::WHITENESS);
        if (!TasColdDrawInit(cold.folder, "page.frm", cold.data, nullptr, dc, 100, 0, 0, 'C', 0)
            || !TasColdDrawForm(cold.folder, "page.frm", cold.data, 0, {}, 0)) {
            state.SkipWithError("draw failed");
            break;
        }
    }
    report(state, fonts);
    win::SelectObject(dc, old);
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
}
BENCHMARK(BM_ColdDrawPageBitmap96)->Unit(benchmark::kMillisecond);

void BM_ColdDrawPrinter300(benchmark::State& state)
{
    ColdPage& cold = page();
    set_device_dpi(300, 300);
    win::PrintSheet sheet;
    sheet.printable = {0, 0, 2550, 3300};
    const win::HDC printer = win::CreatePrinterDC(sheet, std::make_unique<NullSink>());
    win::DOCINFO doc;
    doc.lpszDocName = "bench";
    win::StartDoc(printer, &doc);
    const int fonts = cold_state().fonts_made;
    for (auto _ : state) {
        win::StartPage(printer);
        const bool drawn = TasColdDrawInit(cold.folder, "page.frm", cold.data, nullptr, printer, 100, 0, 0, 'C', 0)
            && TasColdDrawForm(cold.folder, "page.frm", cold.data, 0, {}, 0);
        win::EndPage(printer);
        if (!drawn) {
            state.SkipWithError("print failed");
            break;
        }
    }
    report(state, fonts);
    win::EndDoc(printer);
    win::DeleteDC(printer);
}
BENCHMARK(BM_ColdDrawPrinter300)->Unit(benchmark::kMillisecond);

int do_nothing(KelForm*, const CFD*)
{
    return 0;
}

void BM_ColdFormRenderNoop(benchmark::State& state)
{
    ColdPage& cold = page();
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    KelFormRead(form.get(), cold.folder, "page.frm");
    for (auto _ : state) {
        std::FILE* file = std::fopen(cold.data.c_str(), "rb");
        KelFormSetUserData(form.get(), &cold.data);
        KelFormSeek(form.get(), file, 0);
        benchmark::DoNotOptimize(KelFormRender(form.get(), 'C', 'V', 0, "bench", do_nothing));
        std::fclose(file);
    }
    state.counters["pages_per_second"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdFormRenderNoop)->Unit(benchmark::kMillisecond);

// The same boxes and characters with QPainter alone, at 96 dpi (arg 96) or 300 dpi (arg 300).
void BM_ColdStraightQPainter(benchmark::State& state)
{
    const int dpi = static_cast<int>(state.range(0));
    // The drawing layer brings up the Qt font machinery that QPainter's text needs.
    const win::HFONT probe = win::CreateFont(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 2, 0x31, "Courier");
    win::qt_font_of(probe);
    win::DeleteObject(probe);
    QImage image(static_cast<int>(8.5 * dpi), 11 * dpi, QImage::Format_RGB32);
    const std::string text = data_text();
    QFont font("Liberation Mono");
    font.setPixelSize(static_cast<int>(120.0 / cpi * dpi / 72));
    const double pitch = dpi / cpi;
    const double step = dpi / lpi;
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(0.25 * dpi, 0.25 * dpi, 8 * dpi, 10.5 * dpi));
        for (int band = 0; band < 11; band += 2)
            painter.fillRect(QRectF(0.3 * dpi, (0.5 + band * 6 / lpi) * dpi, 7.9 * dpi, 6 / lpi * dpi),
                QColor(230, 230, 230));
        for (int rule = 1; rule < 6; ++rule)
            painter.drawLine(QPointF((0.3 + rule * 1.3) * dpi, 0.5 * dpi), QPointF((0.3 + rule * 1.3) * dpi, 10.5 * dpi));
        painter.setFont(font);
        int line = 0;
        int column = 0;
        for (const char c : text) {
            if (c == '\n') {
                ++line;
                column = 0;
                continue;
            }
            painter.drawText(QPointF(0.3 * dpi + column * pitch, 0.5 * dpi + line * step), QString(QChar(c)));
            ++column;
        }
    }
    state.counters["pages_per_second"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdStraightQPainter)->Arg(96)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace
