// Printing a page list through the viewer: twenty 300 dpi Group 4 letter pages, stored at
// kelsvr on loopback, printed with TasWinPrintList to a 600 dpi file printer with one page
// fitted to each sheet (each page fetched, audited, decoded, scaled, put on the sheet and the
// sheet written as PNG), beside libvips fitting the same twenty pages to the same sheet size
// and writing PNG, in the same iteration. Counters: sheets_per_s for each, and print_ratio =
// print time / libvips time.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "bench/letter_page.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/win_print.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/print/spooler.h"
#include "platform/win/driver/test_driver.h"
#include "spi/list/list_walk.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;
using PrintClock = std::chrono::steady_clock;

// Used for the records stored, the libvips loop and the sheet count behind the rates, so both
// sides handle the same number of pages.
constexpr int printed_pages = 20;
// These must agree with resolution and printable in the printers.ini that PrintSetup writes, or
// libvips would make sheets of another size.
constexpr int sheet_width = 4800; // 8 x 10.5 inches printable at 600 dpi
constexpr int sheet_height = 6300;

// Holds everything a run needs. The constructor returns early when a step fails and leaves ready
// false; the object still counts as constructed, so the destructor takes down whatever was made.
struct PrintSetup {
    PrintSetup()
    {
        list_walk_reset();
        server_handles_reset();
        // mkdtemp replaces the six X characters in place. folder is set only on success, which is
        // why the destructor checks it for empty.
        std::string pattern = (fs::temp_directory_path() / "kelora-winprint-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        sheets = folder + "/sheets";
        fs::create_directories(folder + "/omra/etc");
        fs::create_directories(folder + "/tmp");
        fs::create_directories(sheets);
        // These point settings, printers and temporary files into the run's own folder, so the
        // user's setup plays no part. Nothing here creates the CUPS socket, so no CUPS server
        // answers there.
        zun_putenv("OMRA=" + folder + "/omra");
        zun_putenv("XDG_CONFIG_HOME=" + folder + "/config");
        zun_putenv("CUPS_SERVER=" + folder + "/no-cups.sock");
        zun_putenv("KELTMP=" + folder + "/tmp");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the catalogue is set up. An offset of 0.25 centres the printable area: (8.5 - 8) / 2 and
        // (11 - 10.5) / 2.
        std::ofstream(folder + "/omra/etc/printers.ini")
            << "[windows]\ndevice=Laser,kelora,FILE:\n[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\n"
               "folder="
            << sheets << "\nresolution=600\npaper=8.5x11\nprintable=8x10.5\noffset=0.25,0.25\ncolor=no\n";
        win::UsePrinterCatalogue();

        page_file = folder + "/letter300.tif";
        write_letter_page(page_file, 5);
        // One tiled row and one column put a single page on each sheet.
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root",
            "[Options P]\nPage Format=Resize to Fit Tile\nTiled Rows=1\nTiled Columns=1\n");
        if (!server->start().empty())
            return;
        server->cabinet("PRINT");
        // The port is taken from the started server and has to be in the environment before the
        // login below.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "PRINT";
        // The cabinet is opened only if the login succeeded.
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0)
            return;
        doc_t document;
        // The page records below take their document id and sequence from this object, so the
        // document is added first.
        api_send(KelGetServerKel(), SvrRecAdd, {10037, &document, WireSlot()});
        // Twenty page records, numbered from 1, each stored from the same TIFF file.
        for (int i = 1; i <= printed_pages; ++i) {
            image_t page;
            page.image_docid = document.doc_docid.view();
            page.image_docseq = document.doc_docseq;
            page.image_page = static_cast<std::int16_t>(i);
            page.image_type = 'T';
            std::string path = page_file;
            if (api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}) != 0
                || api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}) != 0)
                return;
        }
        if (SpiListOpen(LIST_PAGES, list, 0, -1, 0) != 0)
            return;
        image_t key;
        // The list is filled before its rows are selected; the other way round there would be
        // nothing to select.
        if (api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 0}) != 0 || SpiListSelectAll(list) != 0)
            return;
        // Reached only when each checked step above succeeded. TasPixmInit reports success with 1,
        // VIPS_INIT with 0.
        ready = TasPixmInit() == 1 && VIPS_INIT("kelora_bench") == 0;
    }
    ~PrintSetup()
    {
        // Lists and server handles go while the server still exists, and the folder goes last
        // because the server's root lies in it.
        list_walk_reset();
        kellist_reset();
        server_handles_reset();
        server.reset();
        printer_settings_reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    void clear_sheets() const
    {
        // Errors go to ec, so a file that cannot be removed does not throw. Both the printed
        // sheets and the libvips ones are in this folder.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sheets, ec))
            fs::remove(entry.path(), ec);
    }

    // Declared first, so it exists before the constructor body runs and is destroyed after the
    // other members.
    win::TestDriver ui;
    std::string folder;
    std::string sheets;
    std::string page_file;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::int16_t list = -1;
    bool ready = false;
};


// libvips: the page fitted into the sheet (proportions kept), placed on a white sheet of the
// printable size, written as a one-bit PNG as the file printer writes its sheets.
bool vips_sheet(const std::string& page, const std::string& out)
{
    VipsImage* fitted = nullptr;
    // VIPS_SIZE_BOTH allows enlarging, which is needed here: a 2550 x 3300 page grows by 4800 /
    // 2550, about 1.88, to 4800 x 6212.
    if (vips_thumbnail(page.c_str(), &fitted, sheet_width, "height", sheet_height, "size", VIPS_SIZE_BOTH, nullptr))
        return false;
    VipsImage* sheet = nullptr;
    double white[] = {255};
    // The page sits at the top left, and the 88 or so rows left below it are filled with white.
    const int failed = vips_embed(fitted, &sheet, 0, 0, sheet_width, sheet_height, "extend", VIPS_EXTEND_BACKGROUND,
        "background", vips_array_double_new(white, 1), nullptr);
    // The sheet keeps its own reference to the fitted image, so this one can be dropped whether or
    // not the embedding worked.
    g_object_unref(fitted);
    if (failed)
        return false;
    // libvips computes lazily, so much of the scaling happens during this save.
    const int written = vips_pngsave(sheet, out.c_str(), "bitdepth", 1, nullptr);
    g_object_unref(sheet);
    return written == 0;
}

double print_seconds(PrintClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_WinPrintListBesideVips(benchmark::State& state)
{
    // Made and taken down within the run, before the process's own state goes at exit.
    const auto setup = std::make_unique<PrintSetup>();
    PrintSetup* s = setup.get();
    if (!s->ready) {
        state.SkipWithError("no server list, printer or libvips");
        return;
    }
    // Separate tallies, because the benchmark's own time covers both jobs together.
    PrintClock::duration printing {}, vips {};
    for (auto _ : state) {
        const auto t0 = PrintClock::now();
        if (TasWinPrintList(nullptr, s->list, 1, 0, 0) != 0) {
            state.SkipWithError("the print failed");
            return;
        }
        const auto t1 = PrintClock::now();
        for (int i = 0; i < printed_pages; ++i) {
            if (!vips_sheet(s->page_file, s->sheets + "/vips" + std::to_string(i) + ".png")) {
                state.SkipWithError("libvips failed");
                return;
            }
        }
        const auto t2 = PrintClock::now();
        printing += t1 - t0;
        vips += t2 - t1;
        // Clearing is kept out of the reported time, and t2 is already taken, so the counters do
        // not include it either.
        state.PauseTiming();
        s->clear_sheets();
        state.ResumeTiming();
    }
    // Three iterations of twenty pages make 60 sheets for each side.
    const double sheets = static_cast<double>(printed_pages) * static_cast<double>(state.iterations());
    state.counters["print_sheets_per_s"] = sheets / print_seconds(printing);
    state.counters["vips_sheets_per_s"] = sheets / print_seconds(vips);
    // Above 1 the viewer's print took longer than libvips, below 1 it was quicker.
    state.counters["print_ratio"] = print_seconds(printing) / print_seconds(vips);
}

// With a fixed count there are no trial runs to find one, so the costly setup is not repeated for
// them.
BENCHMARK(BM_WinPrintListBesideVips)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
