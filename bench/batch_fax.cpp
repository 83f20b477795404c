// The batch fax on this computer against the requests and program starts it makes: one
// iteration faxes a 5,000-page list (500 documents of 10 TIFF pages) with the rule DOC(0,6),
// which gives each document its own phone id, so that the batch hands 500 jobs of 10 pages to
// faxdispatch (the recording stand-in in its place). Beside it, in the same run, the same
// requests are sent bare through api_send in the batch's order and the stand-in is started as
// often, with a sheaf of each job's page records written plainly. The counter ratio gives
// batch time / bare time (goal: 1.3); requests_match is 1 when both sent the same requests in
// the same order (the server's trace).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "base/process_start.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/fax/phone_book.h"
#include "spi/list/list_walk.h"
#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/fax_jobs.h"
#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_pages.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(PROGRAM_RECORDER_PATH)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int batch_documents = 500;
constexpr int batch_pages_per_document = 10;

// The server, cabinet, phone book and selected page list that both sides of the comparison share.
// The constructor returns early at a step that fails, which leaves ready false; the destructor
// copes with such a half-made setup.
struct BatchSetup {
    BatchSetup()
    {
        // The modules' own states are made first, so that they outlive this one.
        kellist_reset();
        sheaf_writers_reset();
        output_library_reset();
        device_options_reset();
        list_walk_reset();
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelora-batchfax-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place. When it fails, folder stays empty
        // and the destructor removes nothing.
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        for (const char* below : {"tmp", "fax/bin", "fax/phonebook", "windows"})
            fs::create_directories(folder + "/" + below);
        // XDG_RUNTIME_DIR will point here, and such a folder must be open to its owner alone (mode
        // 0700), whatever the umask gave it.
        fs::permissions(folder + "/windows", fs::perms::owner_all);
        fs::create_symlink(PROGRAM_RECORDER_PATH, folder + "/fax/bin/faxdispatch");
        ::setenv("FAX", (folder + "/fax").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder + "/windows").c_str(), 1);
        ::setenv("KELTMP", (folder + "/tmp").c_str(), 1);
        ::unsetenv("INIFILE");
        zun_putenv("KELTMP=" + folder + "/tmp");
        // Local=* is the option that local_fax asks for; a value starting with * means yes.
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root", "[Options F]\nLocal=*\n");
        if (!server->start().empty())
            return;
        fax::PhoneBook book{fax::FaxFolder(folder + "/fax")};
        {
            auto cabinet = server->cabinet("BATCH");
            const std::string tiff = kelsvr::testing::tiff_page();
            for (int d = 0; d < batch_documents; ++d) {
                char id[16];
                // Document 7 becomes "B00007-INV". Its first six characters, "B00007", are what
                // DOC(0,6) picks as the phone id, so the entry below is stored under them, with
                // the number "555 1007".
                std::snprintf(id, sizeof id, "B%05d-INV", d);
                const doc_t document = cabinet->add_document("document", 0, id);
                for (int p = 1; p <= batch_pages_per_document; ++p)
                    cabinet->add_page_file(document, 'T', tiff, static_cast<std::int16_t>(p));
                fax::PhoneBookEntry entry;
                entry.phone_id = std::string(id, 6);
                entry.fax_number = "555 " + std::to_string(1000 + d);
                if (book.put(entry) != fax::PhoneBook::Change::done)
                    return;
            }
        }
        // The port is known only once the server has started, and it must be set before the first
        // request goes out.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "BATCH";
        // The order matters: login, then opening the cabinet, then reading its record. The first
        // failure skips the rest.
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0
            || api_send(KelGetServerKel(), SvrRecRead, {10003, &cab, WireSlot()}) != 0)
            return;
        KelGetCurrentCab() = cab;
        image_t key;
        // Selecting everything is needed because bare_batch walks the list with
        // SvrListNextSelected, which passes over unselected pages.
        if (SpiListOpen(LIST_PAGES, list, 0, -1, 0) != 0
            || api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 0}) != 0 || SpiListSelectAll(list) != 0)
            return;
        SpiInitLocalFax();
        std::int32_t count = 0;
        // Only a complete list of 500 * 10 = 5,000 pages counts as ready; a shorter one would make
        // the times meaningless.
        ready = SpiListCount(list, count) == 0 && count == batch_documents * batch_pages_per_document;
    }
    // The client modules let go of their state while the server still exists. The folder goes
    // last, since the server's root lies inside it.
    ~BatchSetup()
    {
        sheaf_writers_reset();
        list_walk_reset();
        kellist_reset();
        output_library_reset();
        device_options_reset();
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    // Removes what faxdispatch would take: the temporary copies of the pages.
    void clear_temporary_files() const
    {
        // With ec, a folder that cannot be opened gives an empty walk instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder + "/tmp", ec))
            fs::remove_all(entry.path(), ec);
    }

    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::int16_t list = -1;
    bool ready = false;
};

// Builds the setup on the first call and keeps it until the program ends. A failed setup is not
// tried again: each later call returns null too.
BatchSetup* batch_setup()
{
    static std::unique_ptr<BatchSetup> made = std::make_unique<BatchSetup>();
    return made->ready ? made.get() : nullptr;
}

double seconds_of(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// True only when the request succeeds and the value begins with *. bare_batch ignores the answer
// and calls it just to send the request.
bool local_fax(ServerHandle* server)
{
    std::string option = "Local", value;
    return api_send(server, SvrGetOption, {'F', &option, &value}) == 0 && !value.empty() && value[0] == '*';
}

// The batch's requests sent bare in its order, with a plain sheaf per job handed to the
// stand-in as faxdispatch.
void bare_batch(const BatchSetup& s)
{
    ServerHandle* server = KelGetServerKel();
    local_fax(server);
    std::int32_t kind = 0;
    api_send(server, SvrListType, {s.list, &kind});
    std::int16_t job = -1;
    // One job list serves all the jobs; it is emptied before each of them.
    api_send(server, SvrListOpen, {static_cast<std::int32_t>(LIST_PAGES), &job, 0, 0, 0});
    std::vector<IPage> pages;
    IPage element;
    // Stepping position moves the search past the page just found. The request that finds nothing
    // more ends the loop, so 5,000 pages take 5,001 requests.
    for (std::int32_t position = 0; api_send(server, SvrListNextSelected, {s.list, &element, &position}) == 0;
         ++position)
        pages.push_back(element);
    const fax::PhoneBook book {fax::FaxFolder(s.folder + "/fax")};
    const std::string faxdispatch = s.folder + "/fax/bin/faxdispatch";
    // Counts on the list keeping each document's ten pages together: first = 20 starts the job of
    // B00002. A job sends 59 requests when they all succeed, including the last
    // SvrListNextSelected that finds nothing.
    for (std::size_t first = 0; first < pages.size(); first += batch_pages_per_document) {
        // This and the other requests with unused answers mirror the batch's own. Leaving one out
        // or moving it turns requests_match to 0 and shifts the ratio.
        local_fax(server);
        const std::string id = pages[first].docid.str().substr(0, 6);
        const auto entry = book.find(id);
        api_send(server, SvrListClear, {job});
        for (int i = 0; i < batch_pages_per_document; ++i) {
            // A copy, so that anything the request writes through the pointer stays out of pages.
            IPage added = pages[first + static_cast<std::size_t>(i)];
            api_send(server, SvrListAdd, {job, &added});
        }
        local_fax(server);
        api_send(server, SvrListType, {job, &kind});
        std::string sheaf;
        KelTemp(sheaf, "fps");
        std::FILE* out = std::fopen(sheaf.c_str(), "w+b");
        std::fprintf(out, "format:fine\nphone_id:%s\nphone:%s\n", id.c_str(), entry ? entry->fax_number.c_str() : "");
        std::string option = "Statement Print", value;
        api_send(server, SvrGetOption, {'P', &option, &value});
        api_send(server, SvrListType, {job, &kind});
        std::int32_t position = 0;
        std::string previous;
        while (api_send(server, SvrListNextSelected, {job, &element, &position}) == 0) {
            ++position;
            image_t page;
            api_send(server, SvrObjectToRecord, {static_cast<std::int32_t>(LIST_PAGES), &element, &page});
            std::string file;
            char temporary = 0;
            api_send(server, SvrGetPageFile, {&page, &file, &temporary});
            std::string docid = page.image_docid.str();
            api_send(server, SvrAuditEntry, {'D', &docid, page.image_docseq, 'F', WireSlot()});
            // previous starts empty in each job, so the document's record and permission are asked
            // for at its first page and skipped for the other nine.
            if (docid != previous) {
                previous = docid;
                doc_t document;
                document.doc_docid = docid;
                document.doc_docseq = page.image_docseq;
                std::optional<std::string> description;
                api_send(server, SvrRecRead, {10037, &document, &description});
                std::string object_class = "D", type = document.doc_sstype.str();
                api_send(server, SvrCheckPerm, {&object_class, &type, 0x8080});
            }
            std::fprintf(out, "page:T:%s:T:::::\n", file.c_str());
        }
        // Closing flushes the buffered records, so the program started next finds the whole sheaf
        // on disk.
        std::fclose(out);
        zun_winexec_argv({faxdispatch, "-sheaf", sheaf}, 0, winexec_until_ready_detached, nullptr, nullptr, nullptr);
        std::remove(sheaf.c_str());
    }
    api_send(server, SvrListClose, {job});
}

// Runs the batch and then the bare requests in each iteration, timing them with its own clock
// readings. The framework's time also covers the cleanup, so the counters are the figures to read.
void BM_BatchFaxAgainstBareRequests(benchmark::State& state)
{
    BatchSetup* s = batch_setup();
    if (!s) {
        state.SkipWithError("no page list");
        return;
    }
    Clock::duration batch {}, bare {};
    bool same_requests = true;
    for (auto _ : state) {
        // Empties the trace so that it holds this run's requests alone; setup and earlier
        // iterations have left theirs in it.
        s->server->server().trace().clear();
        auto t0 = Clock::now();
        const ErrorWord error = SpiBatchFax("DOC(0,6)", "", "", "", "", s->list);
        auto t1 = Clock::now();
        // Copied after the clock has stopped and before the trace is cleared for the bare run.
        const std::vector<int> sent = s->server->server().trace().requests();
        // Both runs start with an empty temporary folder, and emptying it falls outside both
        // timings.
        s->clear_temporary_files();
        if (error) {
            state.SkipWithError("SpiBatchFax failed");
            return;
        }
        s->server->server().trace().clear();
        auto t2 = Clock::now();
        bare_batch(*s);
        auto t3 = Clock::now();
        const std::vector<int> bare_sent = s->server->server().trace().requests();
        // Compares codes and order; one differing iteration keeps this false to the end.
        same_requests = same_requests && bare_sent == sent;
        s->clear_temporary_files();
        batch += t1 - t0;
        bare += t3 - t2;
    }
    // A ratio of summed times, not a mean of ratios: 3.9 s against 3.0 s gives 1.3.
    state.counters["ratio"] = seconds_of(batch) / seconds_of(bare);
    state.counters["batch_s"] = seconds_of(batch) / static_cast<double>(state.iterations());
    state.counters["bare_s"] = seconds_of(bare) / static_cast<double>(state.iterations());
    state.counters["requests_match"] = same_requests ? 1 : 0;
}
// The fixed count keeps the run short: three iterations already mean 1,500 jobs on each side.
BENCHMARK(BM_BatchFaxAgainstBareRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

#endif
