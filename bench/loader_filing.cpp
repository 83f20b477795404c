// The loader filing into the main server stand-in: pages per second loading a generated
// 10,000-page report (1,000 documents of 10 pages, in folders of 100 documents) through
// loader_host, a process of its own, into kelsvr with its data root on a memory file system; beside
// it, in the same run, a bare api_send loop sending with ready-made records the requests the loader
// sends per document and per page (the ratio is the loader's own cost; the server's request trace
// counts of both are shown). And the split of a 1,000-page Group 4 file the way the loader
// splits one (the multi-page test, then one page per call into one reused page file), beside
// tiffsplit on the same file (its time includes starting the program).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "outside/kelsvr/server/testing/single_host_server.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tiffio.h>
#include <vector>

// POSIX leaves this declaration to the program. run_program passes it on, which is how the
// variables set with setenv reach the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// These two constants size the report, the bare loop and the check of the loader's counts, so a
// change here keeps all three in step.
constexpr int loader_filing_documents = 1000;
constexpr int loader_filing_pages_per_document = 10;
constexpr int split_pages = 1000;

// The fields line up with the first line report() writes on a page. A page starting "1 C2 250"
// gives folder FC2 and document D250 with the description "Invoice 250", the same names the bare
// loop builds by hand.
const char* const form_text = R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", , First = "1")
datafield("First", "Line", "0", "Word", "0 0", "Lines", "1", "Words", "1", "C", "")
datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
fol_index("F" + Cust, "Customer " + Cust, "")
doc_index("", "", "D" + Number, "Invoice " + Number, "", "", "", "", "A", "")
qx("BENCH", "Loader benchmark", "", "", "", "")
)";

// A folder on the memory file system, removed at exit.
const fs::path& scratch()
{
    // Made once, on the first call. If no folder can be made on the memory file system, a fixed
    // name in the ordinary temporary folder takes its place.
    static const fs::path folder = [] {
        std::string pattern = "/dev/shm/kelora-loader-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            pattern = (fs::temp_directory_path() / "kelora-loader-bench").string();
        // Also creates the fallback folder itself, which mkdtemp has not made. The tmp folder is
        // the one KELTMP names for the loader.
        fs::create_directories(fs::path(pattern) / "tmp");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

// Writes the form definition and the report on the first call and returns the existing file after
// that. The data stream is closed, and so flushed, as the function returns, before the caller can
// pass the path on.
std::string report()
{
    const fs::path path = scratch() / "report.txt";
    if (fs::exists(path))
        return path.string();
    const auto forms = scratch() / "coldform" / "current" / "indexing";
    fs::create_directories(forms);
    std::ofstream(forms / "main.txt") << form_text;
    std::ofstream data(path, std::ios::binary);
    // Form feeds stand between pages, with none before the first. Document 250 starts with "\f1 C2
    // 250", and its other nine pages start with "\f0 C2 250".
    for (int d = 0; d < loader_filing_documents; ++d)
        for (int p = 0; p < loader_filing_pages_per_document; ++p)
            // A page whose first word is 1 begins a document.
            data << (d || p ? "\f" : "") << (p ? "0" : "1") << " C" << d / 100 << " " << d
                 << "\nline of the page " << p << " with some words in it\n";
    return path.string();
}

// Returns the program's exit code, or -1 if it could not be started or was ended by a signal. A
// non-empty input names a file that becomes standard input; otherwise the child inherits ours.
// Standard output is dropped and standard error stays visible.
int run_program(const std::vector<std::string>& args, const std::string& input = {})
{
    // The pointers refer to the strings in args, which live until the call ends. The cast is there
    // because posix_spawnp takes pointers to non-const characters.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH, so a bare name such as tiffsplit works. It returns an error number directly,
    // with 0 for success.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh stand-in on the memory file system for each measured run.
struct Server {
    // Clears what an earlier run left under the same name, so each run files into an empty root.
    // The user and password must match the password file of the loader benchmark and the login of
    // the bare loop.
    explicit Server(const std::string& name)
        : root((scratch() / name).string())
    {
        std::error_code ec;
        fs::remove_all(root, ec);
        server = std::make_unique<kelsvr::testing::SingleHostServer>(
            root, std::vector<kelsvr::testing::SingleHostUser> {{"loader", "bench-pass"}});
        started = server->start().empty();
    }
    // The handles in this process are reset while the server still exists, since the bare loop
    // connects through them.
    ~Server()
    {
        server_handles_reset();
        server.reset();
    }
    std::string root;
    std::unique_ptr<kelsvr::testing::SingleHostServer> server;
    bool started = false;
};

// Pages per second over the measured runs, and the requests the server carried out in one.
void set_counters(benchmark::State& state, double requests)
{
    // The counter gets the pages of all iterations together, and kIsRate has the library divide
    // them by the elapsed time: 10,000 pages in 20 seconds show as 500.
    state.counters["pages/s"]
        = benchmark::Counter(static_cast<double>(loader_filing_documents * loader_filing_pages_per_document)
                * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
    state.counters["requests"] = requests;
}

void BM_LoaderHostIntoKelsvr(benchmark::State& state)
{
    const std::string data = report();
    const std::string password = (scratch() / "password").string();
    // The stream is a temporary, so the file is complete at the end of this statement. run_program
    // later feeds it to the loader as standard input.
    std::ofstream(password) << "bench-pass\n";
    double requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Server s("loader-root");
        if (!s.started) {
            state.SkipWithError("no server");
            return;
        }
        // Starts the trace empty, so that its length after the run is the number of requests for
        // this load.
        s.server->trace().clear();
        // The port comes from the server just started, and the variables must be set before the
        // child starts because it gets its environment at that moment.
        const std::string port = std::to_string(s.server->port());
        ::setenv("KELSVR_PORT", port.c_str(), 1);
        ::setenv("KELTMP", (scratch() / "tmp").c_str(), 1);
        ::setenv("LOGFILE", (scratch() / "loader.log").c_str(), 1);
        ::setenv("OMRA", scratch().c_str(), 1);
        ::setenv("ROZIRERU", scratch().c_str(), 1);
        ::setenv("LOAD_COUNTS_LOG", (scratch() / "counts.log").c_str(), 1);
        std::error_code stale;
        // Without this, a count left by an earlier run could pass the check below.
        fs::remove(scratch() / "counts.log", stale);
        state.ResumeTiming();
        if (run_program({LOADER_HOST_PATH, "--host", "127.0.0.1", "--user", "loader",
                            "--password-stdin", RPTLOADER_PATH, data},
                password)
            != 0) {
            state.SkipWithError("loader_host failed");
            return;
        }
        // An exit code of 0 is not taken as enough: the counts the loader logged must also match
        // the report.
        std::ifstream counts_log(scratch() / "counts.log");
        const std::string counts((std::istreambuf_iterator<char>(counts_log)), {});
        // The space at the end keeps "Documents=1000 " from matching a larger number such as
        // 10000.
        const std::string wanted = "Documents=" + std::to_string(loader_filing_documents) + " ";
        if (counts.find(wanted) == std::string::npos
            || counts.find("Pages=" + std::to_string(loader_filing_documents * loader_filing_pages_per_document))
                == std::string::npos) {
            state.SkipWithError("the report was not filed as generated");
            return;
        }
        requests = static_cast<double>(s.server->trace().entries().size());
    }
    set_counters(state, requests);
}
BENCHMARK(BM_LoaderHostIntoKelsvr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What the loader sends for a document of the report after the first: the folder looked up,
// the document checked, added and linked, its pages each checked, added and stored, and its
// description read and written when the next document begins.
void BM_BareApiSendSameRequests(benchmark::State& state)
{
    // One file serves for every page. Its text is that of the report's first page, without the
    // form feed.
    const std::string page_file = (scratch() / "page.txt").string();
    std::ofstream(page_file) << "1 C0 0\nline of the page 0 with some words in it\n";
    double requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Server s("bare-root");
        if (!s.started) {
            state.SkipWithError("no server");
            return;
        }
        const std::string port = std::to_string(s.server->port());
        // The client runs inside this process here, so the port goes through zun_putenv and not
        // into a child's environment.
        zun_putenv("KELSVR_PORT=" + port);
        state.ResumeTiming();
        ServerHandle* server = KelGetServerKel();
        std::string host = "127.0.0.1", product = "rptloader", user = "loader", pass = "bench-pass";
        api_send(server, SvrLogin, {&host, &product, &user, &pass, 0});
        cab_t cabinet;
        cabinet.cab_cabid = "BENCH";
        api_send(server, SvrOpenCab, {&cabinet});
        cab_t created = cabinet;
        created.cab_desc = "Loader benchmark";
        api_send(server, SvrRecAdd, {10002, &created, WireSlot()});
        api_send(server, SvrOpenCab, {&cabinet});
        // Cleared only now, so the login and the cabinet requests stay out of the request count,
        // although their time is measured. The logout after the loop is counted.
        s.server->trace().clear();
        // Each document sends 37 requests: 5 for the folder lookup, the owner, the document and
        // its link, 3 for each of the 10 pages, and 2 for the description. Adding a folder costs
        // one more.
        for (int d = 0; d < loader_filing_documents; ++d) {
            fol_t folder;
            folder.fol_folid = "FC" + std::to_string(d / 100);
            std::optional<std::string> folder_text;
            // A non-zero result is taken to mean that the folder doesn't exist yet. The name
            // changes every 100 documents, so at most ten folders need adding when the lookups
            // find the earlier ones.
            if (api_send(server, SvrRecLast, {10047, &folder, 15, &folder_text}) != 0) {
                std::string text = "Customer C" + std::to_string(d / 100);
                // Starts again from a blank record, so nothing the failed lookup may have left in
                // it is sent with the add.
                folder = fol_t {};
                folder.fol_folid = "FC" + std::to_string(d / 100);
                api_send(server, SvrRecAdd, {10046, &folder, &text});
            }
            doc_t doc;
            doc.doc_docid = "D" + std::to_string(d);
            doc.doc_cuserid = "root";
            ssuser_t owner;
            owner.ssuser_userid = "root";
            api_send(server, SvrRecRead, {10016, &owner, WireSlot()});
            // The lookup works on a copy, which keeps doc as built here for the add that follows.
            doc_t last = doc;
            api_send(server, SvrRecLast, {10037, &last, 15, WireSlot()});
            api_send(server, SvrRecAdd, {10036, &doc, WireSlot()});
            // Must come after the add: nothing in this loop sets doc_docseq, so the link relies on
            // the value doc holds once the add has been sent. The folder's key likewise comes from
            // the lookup or the add above.
            fdi_t link;
            link.fdi_folid = folder.fol_folid;
            link.fdi_folseq = folder.fol_folseq;
            link.fdi_docid = doc.doc_docid;
            link.fdi_docseq = doc.doc_docseq;
            api_send(server, SvrRecAdd, {10043, &link, WireSlot()});
            for (int p = 0; p < loader_filing_pages_per_document; ++p) {
                image_t page;
                page.image_docid = doc.doc_docid;
                page.image_docseq = doc.doc_docseq;
                page.image_type = 'A';
                // The check gets a copy, so page goes unchanged into the add. The same page record
                // then goes on to SvrPutPageFile, which is why the add comes first.
                image_t key = page;
                api_send(server, SvrRecRead, {10052, &key, WireSlot()});
                std::string description;
                api_send(server, SvrRecAdd, {10051, &page, &description});
                std::string path = page_file;
                api_send(server, SvrPutPageFile, {&page, &path});
            }
            std::optional<std::string> old_text;
            // The old text is read but not used; the request is sent because the loader sends it
            // too.
            api_send(server, SvrRecTextRead, {10036, &doc, &old_text});
            std::string text = "Invoice " + std::to_string(d);
            api_send(server, SvrRecTextUpdate, {10036, &doc, &text});
        }
        api_send(server, SvrLogout, {&host});
        requests = static_cast<double>(s.server->trace().entries().size());
    }
    set_counters(state, requests);
}
BENCHMARK(BM_BareApiSendSameRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 1,000-page file of Group 4 letter pages at 200 dpi with lines of word-like marks.
const std::string& thousand_pages()
{
    // The file is written once, on the first call, and both split benchmarks read it. Page n is
    // drawn from seed n, so the content is the same on every run.
    static const std::string path = [] {
        const std::string file = (scratch() / "thousand.tif").string();
        TIFF* tiff = TIFFOpen(file.c_str(), "w");
        const int width = 1700;
        const int length = 2200;
        const int stride = (width + 7) / 8;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
        for (int n = 0; n < split_pages; ++n) {
            // All tags are set again for each page, because TIFFWriteDirectory ends the page and
            // leaves the next one without them.
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, length);
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0);
            std::mt19937 random(static_cast<unsigned>(n));
            for (int y = 0; y < length; ++y) {
                // The buffer is reused for every row and marks are only ever added to it, so it
                // must be cleared first.
                std::fill(row.begin(), row.end(), 0);
                // Inside the 200-pixel margins, 20 marked rows alternate with 14 blank ones. A
                // mark stays within one byte: x = 200 gives 0xF0, four pixels, while x = 214 gives
                // 0x03, two pixels. About one mark in five is left out.
                if (y > 200 && y < length - 200 && y % 34 < 20)
                    for (int x = 200; x < width - 200; x += 14)
                        if (random() % 5 != 0)
                            row[static_cast<std::size_t>(x / 8)]
                                |= static_cast<std::uint8_t>(0xF0 >> (x % 8));
                TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
            }
            TIFFWriteDirectory(tiff);
        }
        TIFFClose(tiff);
        return file;
    }();
    return path;
}

void BM_LoaderSplit1000PageG4(benchmark::State& state)
{
    const std::string& in = thousand_pages();
    const std::string page = (scratch() / "split-page.tif").string();
    for (auto _ : state) {
        // A result other than 2 skips the copy loop and so ends in the error below.
        int result = TiffIsMultiPage(in) == 2 ? 0 : 1;
        int pages = 0;
        // The calls carry no page number, so CopyTiffDirectory itself must move on through the
        // file. The call that ends the loop is counted too: a full split is 999 results of 0, then
        // -1 on call 1,000.
        while (result == 0) {
            result = CopyTiffDirectory(in, page);
            ++pages;
        }
        // Checks both the kind of end and the count, so a split that stops early or fails on the
        // way is not reported as a speed.
        if (result != -1 || pages != split_pages)
            state.SkipWithError("split did not end on the last page");
    }
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(split_pages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoaderSplit1000PageG4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tiffsplit1000PageG4(benchmark::State& state)
{
    const std::string& in = thousand_pages();
    // tiffsplit builds its output names from this prefix, which puts the page files into the
    // scratch folder. Later iterations write to the same names.
    const std::string prefix = (scratch() / "tiffsplit_").string();
    for (auto _ : state) {
        // Covers the -1 of run_program as well, so a missing tool skips the benchmark just as a
        // failing one does.
        if (run_program({"tiffsplit", in, prefix}) != 0) {
            state.SkipWithError("tiffsplit is not installed or failed");
            return;
        }
    }
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(split_pages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tiffsplit1000PageG4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
