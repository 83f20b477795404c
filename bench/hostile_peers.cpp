// Latency of one client's small request to the serving frame of the stand-in servers with 0,
// 50 and 200 other connections present that are idle (made their handshake and rest), slow
// (stopped in the middle of a request) or quiet at a call-back (their request asked them
// something and they never answer), against the same client alone. Then the same through the
// real servers: kelsvr, whose quiet clients stop at the first progress call-back of a list
// fill while the good client fills lists of its own (answering its call-backs), and dbsvr,
// whose quiet clients stop at the auto-sequence call-back of an add while the good client
// adds to the same table. Counters give the median, the 99th percentile and the slowest
// request in microseconds.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/column_types.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kelsvr/common/wire_server.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/sys/spawn.h"

#include "testing/hostile_client.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers the list count with the list id times ten; the environment request first asks its
// client a question (a progress call-back, as a long fill sends).
class CountHandler : public kelsvr::Handler {
public:
    // The answer is written through the pointer in the request's second argument: list id 4 gives
    // 40, the value the benchmark checks. A request without such an argument is left as it is.
    void on_request(kelsvr::Exchange& call) override
    {
        // The request is not finished until the client has answered, so a client that keeps silent
        // holds it at this point. The shift puts 251 in the upper 16 bits and leaves the lower 16
        // zero.
        if (call.code() == SvrGetEnv)
            call.call_back(static_cast<ErrorWord>(251) << 16, "1 of 2");
        if (auto* count = call.request().value<std::int32_t>(1))
            *count = call.request().word(0) * 10;
    }
};

// Takes the samples by value because nth_element reorders them. The position is rounded down
// without interpolation: for 3000 samples and 0.99 it is 0.99 * 2999 = 2969.01, so the sample at
// index 2969 in sorted order.
double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return samples[at];
}

// The servers' log lines (the quiet clients' drops, the end of their connections) go nowhere
// while it lives.
class QuietLog {
public:
    // null_ is declared before previous_, so the file is already open when the log is redirected
    // to it.
    QuietLog()
        : null_(std::fopen("/dev/null", "w"))
        , previous_(zun_logerr_redirect(null_))
    {
    }
    ~QuietLog()
    {
        // The old stream comes back before the file is closed, so the log does not point at a
        // closed file in between.
        zun_logerr_redirect(previous_);
        if (null_)
            std::fclose(null_);
    }
    // A copy would restore the log and close the file a second time.
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    std::FILE* null_;
    std::FILE* previous_;
};

// Times each run of one request; false when a request failed.
bool time_requests(benchmark::State& state, const std::function<bool()>& request)
{
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const bool done = request();
        const auto end = std::chrono::steady_clock::now();
        // The error is already recorded in the state here, so callers may ignore the result and go
        // straight on to their clean-up.
        if (!done) {
            state.SkipWithError("request failed");
            return false;
        }
        // Stored after the second clock reading, so growth of the vector is not part of a sample.
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    // With no samples max_element would return the end iterator, which must not be dereferenced.
    state.counters["max_us"] = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
    return true;
}

// What the other connections do.
enum class Others { idle = 0, slow = 1, quiet_at_call_back = 2 };

void BM_RequestAmongOtherConnections(benchmark::State& state)
{
    const auto others = static_cast<int>(state.range(0));
    const auto kind = static_cast<Others>(state.range(1));
    // The handler and the log guard are declared before the server and so outlive it: the server
    // keeps using the handler, and its last log lines still go nowhere.
    CountHandler handler;
    QuietLog quiet_log;
    kelsvr::ServerOptions options;
    // Has to exceed the largest number of other connections, 200, plus the good client.
    options.max_connections = 512;
    // Longer than the run: the quiet connections are still waiting when it ends.
    options.call_back_seconds = 600;
    kelsvr::WireServer server(options, handler);
    if (!server.start()) {
        state.SkipWithError(server.failure().c_str());
        return;
    }
    server_handles_reset();
    api_send_reset();
    // The good client finds the server through this variable, so it is set before connect_server;
    // the peers are given the port directly.
    zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));

    std::vector<HostileClient> peers;
    // Room for all peers up front keeps the vector from moving live connections as it grows.
    peers.reserve(static_cast<std::size_t>(others));
    bool ready = true;
    for (int i = 0; ready && i < others; ++i) {
        peers.emplace_back("127.0.0.1", server.port(), true);
        // No reply is awaited, since the server is still waiting for the rest of the request.
        if (kind == Others::slow)
            peers.back().send_part_of(main_server_requests(), SvrGetEnv, 3000);
        if (kind == Others::quiet_at_call_back) {
            // Waits for its call-back, which it never answers.
            const bool asked = peers.back().send_request(main_server_requests(), SvrGetEnv);
            // Reading the call-back proves that the server has reached the waiting state for this
            // peer before any timing starts.
            const auto call_back = asked ? peers.back().receive() : std::nullopt;
            ready = call_back && call_back->code == 0;
        }
    }
    // The good client connects here, outside the timed loop, so the samples hold requests only.
    if (!ready || connect_server(KelGetServerKel(), "127.0.0.1") != 0) {
        state.SkipWithError("the clients could not be made");
    } else {
        time_requests(state, [] {
            // Starts at 0 on each run, so the check for 4 * 10 = 40 cannot pass on an old value.
            std::int32_t count = 0;
            return api_send(KelGetServerKel(), SvrListCount, {std::int16_t {4}, &count}) == 0
                && count == 40;
        });
    }
    server_handles_reset();
    // The peers are closed before the server is stopped, so the stop does not have to face clients
    // that still hold a call-back open.
    peers.clear();
    server.stop();
}

// The runs with 0 others are the baseline; the kind plays no part in them.
BENCHMARK(BM_RequestAmongOtherConnections)
    ->ArgNames({"others", "kind"}) // kind: 0 idle, 1 slow, 2 quiet at a call-back
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->Args({200, 1})
    ->Args({50, 2})
    ->Args({200, 2})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// Returns an empty string when the folder cannot be made. mkdtemp writes the final name into the
// pattern itself.
std::string bench_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelora-peers-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void BM_KelsvrFillAmongClientsQuietAtAFill(benchmark::State& state)
{
    const auto others = static_cast<int>(state.range(0));
    const std::string folder = bench_folder();
    {
        // The block around the server ends before the folder is removed, so the server is gone by
        // the time its files are deleted.
        QuietLog quiet_log;
        // With progress sent at every step, a list of only five documents is enough to bring each
        // fill to a call-back. The long wait keeps the quiet clients connected during the run.
        kelsvr::testing::TestServer server(
            folder + "/root", "CallBackSeconds=600\nProgressEvery=1\nMaxConnections=512\n");
        if (!server.start().empty()) {
            state.SkipWithError("kelsvr did not start");
        } else {
            {
                // The inner block gives up the cabinet object before any client opens the same
                // cabinet.
                auto cabinet = server.cabinet("CAB1");
                for (int i = 0; i < 5; ++i)
                    cabinet->add_document("document " + std::to_string(i));
            }
            server_handles_reset();
            api_send_reset();
            zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
            const RequestCatalogue& requests = main_server_requests();
            std::string host = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
            cab_t cabinet;
            cabinet.cab_cabid = "CAB1";
            std::vector<HostileClient> peers;
            peers.reserve(static_cast<std::size_t>(others));
            bool ready = true;
            for (int i = 0; ready && i < others; ++i) {
                peers.emplace_back("127.0.0.1", server.port(), true);
                HostileClient& quiet = peers.back();
                std::int16_t list = -1;
                doc_t key;
                // Each step needs the one before it, and the chain stops at the first failure. A
                // missing answer also counts as a failure, because an empty optional never equals
                // 0u.
                ready = quiet.exchange(requests, SvrLogin, {&host, &product, &user, &password, 0})
                        == 0u
                    && quiet.exchange(requests, SvrOpenCab, {&cabinet}) == 0u
                    && quiet.exchange(requests, SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0})
                        == 0u
                    && quiet.send_request(
                        requests, SvrListFill, {std::int16_t {0}, 10036, &key, 0});
                // The fill is now held at its call-back, and this client sends nothing more.
                const auto call_back = ready ? quiet.receive() : std::nullopt;
                ready = call_back && call_back->code == 0;
            }
            // Answers the good client's call-backs with 0. It must be in place before the fills
            // start, or they would have no answer to give the server.
            KelInitTrap([](ErrorWord, std::string&) { return ErrorWord {0}; });
            std::int16_t list = -1;
            ready = ready
                && api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0})
                    == 0
                && api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}) == 0
                && api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0})
                    == 0;
            if (!ready) {
                state.SkipWithError("the clients could not be made");
            } else {
                // The same list is filled on each run, so the work per sample stays alike while
                // the quiet clients hold their own fills open.
                time_requests(state, [&] {
                    doc_t key;
                    return api_send(KelGetServerKel(), SvrListFill, {list, 10036, &key, 0}) == 0;
                });
            }
            // Takes the handler away again, so that it does not answer for a benchmark that runs
            // later in this process.
            KelInitTrap({});
            server_handles_reset();
            peers.clear();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(BM_KelsvrFillAmongClientsQuietAtAFill)
    ->ArgNames({"quiet"})
    ->Arg(0)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

#if defined(KELORA_DBSVR) && defined(KELORA_DBSISAM)

void BM_DbsvrAddAmongClientsQuietAtAnAdd(benchmark::State& state)
{
    const auto others = static_cast<int>(state.range(0));
    const std::string folder = bench_folder();
    std::filesystem::create_directories(folder + "/data");
    const std::string fifo = folder + "/dbsvr.out";
    ::mkfifo(fifo.c_str(), 0600);
    // Opened without blocking because a plain open of a FIFO for reading waits for a writer, and
    // the server does not run yet. The flag is cleared after the spawn so that the reads below
    // wait for the server's line.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    sys::SpawnPlan plan;
    // Port 0 lets the system pick a free port, so the real number has to be read from the server's
    // output.
    plan.argv = {KELORA_DBSVR, "--root", folder + "/data", "--port", "0", "--plugin",
        KELORA_DBSISAM, "--call-back-seconds", "600", "--max-connections", "512"};
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(fifo);
    plan.error = sys::StreamSource::append_to(folder + "/dbsvr.err");
    zun_putenv("CT_REGID=peers-bench-" + std::to_string(::getpid()));
    auto started = sys::spawn(plan);
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string line;
    if (started.error == 0) {
        char c = 0;
        // Reads byte by byte up to the first newline. The loop also ends when the writer closes,
        // and then the line may be empty or cut short.
        while (::read(reader, &c, 1) == 1 && c != '\n')
            line += c;
    }
    ::close(reader);
    // "port " is five characters long, so the number starts at at + 5. If the text is not found,
    // the server counts as not started.
    const auto at = line.rfind("port ");
    // Orders numbered per customer by the server: customer (8) and the sequence, one index.
    DT_COLUMN columns[2]
        = {{"customer", 0, 0, COLUMN_CHARS, 8, {}}, {"sequence", 0, 0, COLUMN_SERVER_LONG, 4, {}}};
    DT_MEMBER members[2] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    DT_INDEX indexes[1];
    indexes[0].members = members;
    DT_TABLE table;
    table.name = "ORDERS";
    table.columns = columns;
    table.indexes = indexes;
    server_handles_reset();
    api_send_reset();
    table_registry_reset();
    bool ready = at != std::string::npos;
    if (ready) {
        const std::string port = line.substr(at + 5);
        zun_putenv("DBSVR_PORT=" + port);
        // record_of relies on the record size and the customer offset as they stand after this
        // set-up, so it must not be called earlier.
        KelInitTable(table, "", folder + "/data", 0, 0);
        table.host = "127.0.0.1";
        table.datno = -1;
        ready = api_send(KelGetServerDb(), DbTableCreate, {&table}) == 0
            && api_send(KelGetServerDb(), DbTableOpen, {&table}) == 0;
    }
    // The record starts as zero bytes and only the customer is filled in, which leaves the
    // sequence to the server. The name must fit the 8 bytes of its column; the longest used here,
    // such as Q199, has four.
    auto record_of = [&](const std::string& customer) {
        std::vector<std::byte> record(table.record_size);
        std::memcpy(record.data() + columns[0].offset, customer.data(), customer.size());
        return record;
    };
    std::string failure = ready ? "" : "dbsvr could not be started: " + line;
    std::vector<HostileClient> peers;
    peers.reserve(static_cast<std::size_t>(others));
    // The text is converted only when the port was found, since stoi throws on text without a
    // number.
    const std::uint16_t port = ready ? static_cast<std::uint16_t>(std::stoi(line.substr(at + 5))) : 0;
    for (int i = 0; ready && i < others; ++i) {
        peers.emplace_back("127.0.0.1", port, true);
        HostileClient& quiet = peers.back();
        // Each peer opens with a copy, so whatever the open changes in it does not reach the table
        // that the good client uses.
        DT_TABLE asked = table;
        // Every quiet client has a customer of its own, Q0, Q1 and so on, while the good client
        // adds orders for GOOD.
        std::vector<std::byte> record = record_of("Q" + std::to_string(i));
        // A peer that was not greeted gets an empty result, which fails the comparison with 0u
        // below.
        const auto opened = quiet.greeted()
            ? quiet.exchange(database_server_requests(), DbTableOpen, {&asked})
            : std::nullopt;
        ready = opened == 0u
            && quiet.send_request(database_server_requests(), DbRecAdd,
                {table.datno, std::span<std::byte>(record)});
        const auto call_back = ready ? quiet.receive() : std::nullopt;
        ready = call_back && call_back->code == 0;
        if (!ready)
            failure = "quiet client " + std::to_string(i) + (quiet.greeted() ? "" : " not greeted")
                + (opened ? ", open answered " + std::to_string(KelErrNo(*opened)) : "")
                + ": " + std::strerror(errno);
    }
    if (!ready) {
        state.SkipWithError(failure.c_str());
    } else {
        time_requests(state, [&] {
            // A new record for each add, so none carries a sequence from an earlier one. Building
            // it is part of the sample.
            std::vector<std::byte> record = record_of("GOOD");
            return api_send(KelGetServerDb(), DbRecAdd, {table.datno, std::span<std::byte>(record)})
                == 0;
        });
    }
    server_handles_reset();
    table_registry_reset();
    peers.clear();
    // Without a started process there is no pid to signal. The wait makes sure the server has
    // ended before its data folder is removed.
    if (started.error == 0) {
        ::kill(started.process.pid(), SIGTERM);
        started.process.wait();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Each run makes a new folder and a new table, so the 2000 orders of one run do not slow the next.
BENCHMARK(BM_DbsvrAddAmongClientsQuietAtAnAdd)
    ->ArgNames({"quiet"})
    ->Arg(0)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

#endif

} // namespace
