// Records added and read through the whole database road (a client's api_send over loopback
// to the dbsvr program, which runs the request in the database interface plug-in on the ISAM
// engine) against the same operations made directly on the ISAM engine in this process.
// The pairs (DbsRoad..., IsamDirect...) are meant to be compared: their ratio is the cost of
// the protocol, the host and the plug-in's frame.
#if defined(KELORA_DBSVR) && defined(KELORA_DBSISAM)

#include "api/core/requests/api_send.h"
#include "api/core/wire/column_types.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "platform/isam/engine.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The fields lie without gaps at offsets 0, 8, 12 and 24. Road's columns and the key segments in
// Direct repeat these sizes, so they must change together.
constexpr int record_length = 28; // customer 8, sequence 4, note 12, count 4

// The customer key of record n: seven digits and the NUL that ends a text column, distinct
// for every n below 10^7.
void fill_record(char* record, long n)
{
    // The zero fill sets count to 0 and ends the note, whose six characters are copied without a
    // NUL. For n = 42 the customer becomes 0000042 and a NUL, exactly the 8 bytes given to
    // snprintf.
    std::memset(record, 0, record_length);
    std::snprintf(record, 8, "%07lu", static_cast<unsigned long>(n) % 10000000UL);
    const std::int32_t sequence = 1;
    std::memcpy(record + 8, &sequence, 4);
    std::memcpy(record + 12, "a note", 6);
}

std::string make_folder()
{
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array. A
    // failure gives an empty string.
    char name[] = "/tmp/kelora-dbs-bench-XXXXXX";
    const char* made = ::mkdtemp(name);
    return made ? made : "";
}

// The server program, the client's table and its next key, made once per run.
struct Road {
    std::string folder;
    sys::Process server;
    // The constructor ties table and its index to these member arrays, so a Road must stay where
    // it was made; road() holds it as a static.
    DT_COLUMN columns[4]
        = {{"customer", 0, 0, COLUMN_CHARS, 8, {}}, {"sequence", 0, 0, COLUMN_SERVER_LONG, 4, {}},
            {"note", 0, 0, COLUMN_CHARS, 12, {}}, {"count", 0, 0, COLUMN_LONG, 4, {}}};
    DT_MEMBER members[2] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    DT_INDEX indexes[1];
    DT_TABLE table;
    long added = 0;
    bool ready = false;

    // Starts the server, learns its port from its output, then creates and opens the table. An
    // early return leaves ready false, on which the benchmarks skip.
    Road()
    {
        folder = make_folder();
        fs::create_directories(folder + "/data");
        const std::string fifo = folder + "/dbsvr.out";
        ::mkfifo(fifo.c_str(), 0600);
        // The read end is opened before the server starts; without O_NONBLOCK this open would wait
        // for a writer. The flag is cleared after the spawn so that the reads below wait for the
        // server's line instead of failing at once.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        sys::SpawnPlan plan;
        plan.argv
            = {KELORA_DBSVR, "--root", folder + "/data", "--port", "0", "--plugin", KELORA_DBSISAM};
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(fifo);
        plan.error = sys::StreamSource::append_to(folder + "/dbsvr.err");
        zun_putenv("CT_REGID=dbs-bench-" + std::to_string(::getpid()));
        auto started = sys::spawn(plan);
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        std::string line;
        if (started.error == 0) {
            server = std::move(started.process);
            char c = 0;
            while (::read(reader, &c, 1) == 1 && c != '\n')
                line += c;
        }
        ::close(reader);
        // A line ending in "port 4711" gives the text 4711 from at + 5. It must be in the
        // environment before the first api_send.
        const auto at = line.rfind("port ");
        if (at == std::string::npos)
            return;
        zun_putenv("DBSVR_PORT=" + line.substr(at + 5));
        indexes[0].members = members;
        table.name = "ORDERS";
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "", folder + "/data", 0, 0);
        table.host = "127.0.0.1";
        if (api_send(KelGetServerDb(), DbTableCreate, {&table}) != 0)
            return;
        table.datno = -1;
        ready = api_send(KelGetServerDb(), DbTableOpen, {&table}) == 0;
    }
    ~Road()
    {
        // A server that never started has nothing to stop. Otherwise its end is awaited before the
        // folder is removed, as its data lies there.
        if (server.running()) {
            ::kill(server.pid(), SIGTERM);
            server.wait();
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Road& road()
{
    // Made on the first call, so a run filtered to the direct benchmarks starts no server. Add and
    // read share the object and with it the records and their count.
    static Road made;
    return made;
}

// The same table on the engine in this process.
struct Direct {
    std::string folder = make_folder();
    isam::Engine engine;
    int data_file = -1;
    long added = 0;
    bool ready = false;

    Direct()
    {
        engine.initialise(32, 16, 16);
        isam::FileSetDef set;
        set.path = folder + "/orders";
        set.record_length = record_length;
        isam::IndexDef by_customer;
        by_customer.key_length = 12;
        by_customer.segments = {{0, 8, 0}, {8, 4, 0}};
        set.indexes = {by_customer};
        ready = engine.create_file_set(set) == 0;
        data_file = set.assigned_file;
    }
    ~Direct()
    {
        engine.stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Direct& direct()
{
    static Direct made;
    return made;
}

void DbsRoadAdd(benchmark::State& state)
{
    Road& r = road();
    if (!r.ready) {
        state.SkipWithError("the database server did not start");
        return;
    }
    char record[record_length];
    for (auto _ : state) {
        // The count lives in the Road, so a repeated benchmark goes on with new keys: after 2000
        // adds the next customer is 0002000.
        fill_record(record, r.added++);
        const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(record), record_length);
        if (const ErrorWord error = api_send(KelGetServerDb(), DbRecAdd, {r.table.datno, bytes})) {
            // Reports the upper 16 bits of the error word. The count has already moved past the
            // refused record, hence the minus 1: a refusal at n = 2 says "after 2".
            const std::string text = "add refused: " + std::to_string(error >> 16) + " after "
                + std::to_string(r.added - 1);
            state.SkipWithError(text.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void DbsRoadRead(benchmark::State& state)
{
    Road& r = road();
    // The test for 0 also keeps the modulo below from dividing by zero when the reads run without
    // the adds.
    if (!r.ready || r.added == 0) {
        state.SkipWithError("nothing added");
        return;
    }
    char record[record_length];
    long n = 0;
    for (auto _ : state) {
        fill_record(record, n++ % r.added);
        const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(record), record_length);
        if (api_send(KelGetServerDb(), DbRecFind, {r.table.datno + 1, bytes, 0}) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void IsamDirectAdd(benchmark::State& state)
{
    Direct& d = direct();
    if (!d.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    char record[record_length];
    for (auto _ : state) {
        fill_record(record, d.added++);
        // One write lock per record, as the database interface takes it per request.
        d.engine.write_lock(isam::write_lock_take);
        const int rc = d.engine.add_record(d.data_file, std::string_view(record, record_length));
        // Released before rc is looked at, so that a refused add does not leave the lock held.
        d.engine.write_lock(isam::write_lock_release);
        if (rc != 0) {
            state.SkipWithError("add refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void IsamDirectRead(benchmark::State& state)
{
    Direct& d = direct();
    if (!d.ready || d.added == 0) {
        state.SkipWithError("nothing added");
        return;
    }
    char record[record_length];
    char buffer[record_length];
    long n = 0;
    for (auto _ : state) {
        fill_record(record, n++ % d.added);
        // The length is given because the key holds zero bytes: 7 digits, a NUL and the 4 bytes of
        // the sequence. From the pointer alone it would end after the digits.
        const std::string key(record, 12);
        if (d.engine.read_equal(d.data_file + 1, key, buffer) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Benchmarks run in the order registered, and the reads need the records of the adds. Fixed counts
// give both sides of a pair the same work: 2000 adds, then 20000 reads, ten of each record. Real
// time counts because the server works in another process, outside this one's CPU time.
BENCHMARK(DbsRoadAdd)->Iterations(2000)->UseRealTime();
BENCHMARK(IsamDirectAdd)->Iterations(2000)->UseRealTime();
BENCHMARK(DbsRoadRead)->Iterations(20000)->UseRealTime();
BENCHMARK(IsamDirectRead)->Iterations(20000)->UseRealTime();

#endif
