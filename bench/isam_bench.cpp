// The ISAM engine against the same work done directly with LMDB cursors, on stores of 10^5
// and 10^6 records of 64 bytes with three indexes (unique id; name, equal keys allowed; city
// and part of the id, equal keys allowed): adding, finding by equal key, walking in key
// order, counting a key range and positioning at a percentage. Each pair of results
// (Isam..., Lmdb...) is meant to be compared; the stores are built once per run.
#include "platform/isam/engine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <lmdb.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fills an engine store and an LMDB store with the same generated records, then times matching
// queries on both. Records depend only on their number, so the two sides hold equal data without
// sharing any. Stores are built on first use and kept in static maps; the adding benchmarks merely
// report the time noted during that build. The LMDB side maintains its index keys by hand and
// answers queries through one read transaction opened after the last commit.
constexpr int record_length = 64;
// Records added under one engine write lock, or in one LMDB transaction.
constexpr int batch = 1000;
// Must not exceed the smallest store's record count, because a walk that runs off the end aborts.
constexpr int walk_length = 10000;
constexpr int city_count = 100;
// The indexes are addressed as data_file + 1 to data_file + 3, in the order they are listed in
// build_isam.
constexpr int data_file = 0;

std::uint64_t mixed(std::uint64_t x)
{
    // A bijection of 64-bit numbers, so ids are unique and come in no particular order.
    x ^= x >> 33;
    // Multiplying by an odd number can be undone modulo 2^64, as can the shift-and-xor steps. An
    // even factor would map different inputs to the same id.
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Puts the highest byte first so that bytewise key comparison agrees with numeric order: 258 in
// four bytes becomes 00 00 01 02. Bits above the requested width are dropped.
void put_big_endian(char* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

std::string id_of(long n)
{
    std::string id(8, '\0');
    put_big_endian(id.data(), mixed(std::uint64_t(n)), 8);
    return id;
}

std::string city_of(long n)
{
    char city[5];
    // Gives "c000" to "c099", four characters plus the terminator. Adding 7 before mixing keeps
    // the city from being computed from the record's own id.
    std::snprintf(city, sizeof city, "c%03ld", long(mixed(std::uint64_t(n) + 7) % city_count));
    return std::string(city, 4);
}

// id 8 | name 8 | city 4 | payload 44
std::string record_of(long n)
{
    static const char* const names[]
        = {"adams", "baker", "clark", "davis", "evans", "frost", "grant", "hayes"};
    std::string record = id_of(n);
    std::string name = names[mixed(std::uint64_t(n) + 3) % 8];
    // Padding to eight bytes keeps the city at offset 16, where both index definitions expect it.
    name.resize(8, ' ');
    record += name + city_of(n);
    record.resize(record_length, static_cast<char>('a' + n % 26));
    return record;
}

struct Folder {
    std::filesystem::path path;
    Folder()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "kelora-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
        // afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ignored);
    }
};

Folder& isam_bench_folder()
{
    static Folder made;
    return made;
}

// ---- through the engine ----

struct IsamStore {
    isam::Engine engine;
    double build_seconds = 0;
};

// Derives the key length from the segments and adds 4 bytes when equal keys are allowed. The three
// indexes here come to 8, 12 and 12 bytes, the same lengths as the LMDB keys.
isam::IndexDef index_def(std::vector<isam::KeySegment> segments, bool duplicates)
{
    isam::IndexDef index;
    int length = 0;
    for (const auto& segment : segments)
        length += segment.length;
    index.key_length = length + (duplicates ? 4 : 0);
    index.duplicates = duplicates;
    index.segments = std::move(segments);
    return index;
}

std::unique_ptr<IsamStore> build_isam(long records)
{
    auto store = std::make_unique<IsamStore>();
    isam::Engine& engine = store->engine;
    engine.initialise(32, 16, 16);
    isam::FileSetDef set;
    set.path = (isam_bench_folder().path / ("isam" + std::to_string(records))).string();
    set.data_file = data_file;
    set.record_length = record_length;
    // The segments follow the record layout: id at 0, name at 8, then city at 16 joined with the
    // first four bytes of the id.
    set.indexes = {index_def({{0, 8, 0}}, false), index_def({{8, 8, 0}}, true),
        index_def({{16, 4, 0}, {0, 4, 0}}, true)};
    if (engine.create_file_set(set) != 0)
        std::abort();
    // Started after the file set exists, so creating it is not counted; the LMDB build does
    // likewise.
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < records;) {
        engine.write_lock(isam::write_lock_take);
        // The inner loop advances n, which is why the outer one has no step. The last batch may be
        // shorter.
        for (int i = 0; i < batch && n < records; ++i, ++n) {
            if (engine.add_record(data_file, record_of(n)) != 0)
                std::abort();
        }
        if (engine.write_lock(isam::write_lock_release) != 0)
            std::abort();
    }
    store->build_seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return store;
}

IsamStore& isam_store(long records)
{
    static std::map<long, std::unique_ptr<IsamStore>> stores;
    // A new count inserts a null pointer, which triggers the build below. Map entries don't move,
    // so returned references stay valid while other counts are added.
    auto& store = stores[records];
    if (!store)
        store = build_isam(records);
    return *store;
}

// ---- directly with LMDB ----

struct LmdbStore {
    MDB_env* env = nullptr;
    MDB_dbi data = 0;
    MDB_dbi indexes[3] = {};
    MDB_txn* reader = nullptr;
    double build_seconds = 0;
    // The read transaction has to end before its environment is closed.
    ~LmdbStore()
    {
        if (reader)
            mdb_txn_abort(reader);
        if (env)
            mdb_env_close(env);
    }
};

// Wraps memory without copying or owning it, so the data must outlive the LMDB call. The cast is
// needed because MDB_val has no const form.
MDB_val val(const void* data, std::size_t size)
{
    return MDB_val {size, const_cast<void*>(data)};
}

// Aborts on any non-zero code, including LMDB's "not found" and "key exists", so a benchmark can't
// carry on with a missing record.
void check(int rc)
{
    if (rc != 0)
        std::abort();
}

std::unique_ptr<LmdbStore> build_lmdb(long records)
{
    auto store = std::make_unique<LmdbStore>();
    const std::string path = (isam_bench_folder().path / ("lmdb" + std::to_string(records) + ".dat")).string();
    check(mdb_env_create(&store->env));
    // Must be set before the environment is opened. Four named databases are used: the data and
    // three indexes.
    mdb_env_set_maxdbs(store->env, 8);
    // An upper limit of 8 GiB on the store; LMDB reserves address space for it, and a write that
    // needs more fails.
    mdb_env_set_mapsize(store->env, std::size_t(8) << 30);
    check(mdb_env_open(store->env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644));
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(store->env, nullptr, 0, &txn));
    // MDB_INTEGERKEY compares keys as native integers of one size, so the position is passed as a
    // plain 32-bit number here but big-endian inside index keys.
    check(mdb_dbi_open(txn, "data", MDB_CREATE | MDB_INTEGERKEY, &store->data));
    for (int i = 0; i < 3; ++i)
        check(mdb_dbi_open(
            txn, ("index." + std::to_string(i + 1)).c_str(), MDB_CREATE, &store->indexes[i]));
    // Committing makes the database handles usable by the later transactions.
    check(mdb_txn_commit(txn));

    const auto start = std::chrono::steady_clock::now();
    std::uint32_t position = 0;
    char key[16];
    for (long n = 0; n < records;) {
        check(mdb_txn_begin(store->env, nullptr, 0, &txn));
        for (int i = 0; i < batch && n < records; ++i, ++n) {
            const std::string record = record_of(n);
            ++position;
            MDB_val k = val(&position, sizeof position);
            MDB_val v = val(record.data(), record.size());
            // MDB_APPEND skips the search for the insertion point and demands rising keys.
            // Positions satisfy that, as record n gets n + 1.
            check(mdb_put(txn, store->data, &k, &v, MDB_APPEND | MDB_NOOVERWRITE));
            MDB_val p = val(&position, sizeof position);
            k = val(record.data(), 8);
            check(mdb_put(txn, store->indexes[0], &k, &p, MDB_NOOVERWRITE));
            std::memcpy(key, record.data() + 8, 8);
            // The position makes keys with equal names distinct and sorts them in order of
            // insertion. The first record's key ends in 00 00 00 01.
            put_big_endian(key + 8, position, 4);
            k = val(key, 12);
            check(mdb_put(txn, store->indexes[1], &k, &p, MDB_NOOVERWRITE));
            // City, four bytes of the id and the position make 12 bytes, reusing the buffer of the
            // previous key, which has already been stored.
            std::memcpy(key, record.data() + 16, 4);
            std::memcpy(key + 4, record.data(), 4);
            put_big_endian(key + 8, position, 4);
            k = val(key, 12);
            check(mdb_put(txn, store->indexes[2], &k, &p, MDB_NOOVERWRITE));
        }
        check(mdb_txn_commit(txn));
    }
    store->build_seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A read transaction sees the state at its start, so opening it before the last commit would
    // hide records.
    check(mdb_txn_begin(store->env, nullptr, MDB_RDONLY, &store->reader));
    return store;
}

LmdbStore& lmdb_store(long records)
{
    static std::map<long, std::unique_ptr<LmdbStore>> stores;
    auto& store = stores[records];
    if (!store)
        store = build_lmdb(records);
    return *store;
}

// Reads the record a key points at into the buffer, as a caller's record buffer gets it.
void read_record(LmdbStore& store, const MDB_val& position, char* buffer)
{
    MDB_val k = position;
    MDB_val v;
    check(mdb_get(store.reader, store.data, &k, &v));
    // The value points into LMDB's map. Copying it out makes this side deliver a record in a
    // caller's buffer, as the engine's reads do, and the minimum keeps the copy within that
    // buffer.
    std::memcpy(buffer, v.mv_data, std::min<std::size_t>(v.mv_size, record_length));
}

std::vector<std::string> probe_ids(long records)
{
    // The fixed seed gives both sides the same probes in the same order. The numbers drawn stay
    // below the record count, so each id exists in the store.
    std::mt19937 rng(42);
    std::vector<std::string> ids;
    for (int i = 0; i < 4096; ++i)
        ids.push_back(id_of(std::uniform_int_distribution<long>(0, records - 1)(rng)));
    return ids;
}

// ---- the benchmarks ----

void IsamAdd(benchmark::State& state)
{
    // The first request for this size performs the whole build; the loop below adds nothing.
    IsamStore& store = isam_store(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(store.build_seconds);
    state.SetItemsProcessed(state.range(0));
}

void LmdbAdd(benchmark::State& state)
{
    LmdbStore& store = lmdb_store(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(store.build_seconds);
    state.SetItemsProcessed(state.range(0));
}

void IsamEqualFind(benchmark::State& state)
{
    isam::Engine& engine = isam_store(state.range(0)).engine;
    const auto ids = probe_ids(state.range(0));
    std::string buffer(record_length, '\0');
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps at 4096, the number of probes, so the list repeats: probe 4096 is number
        // 0 again. It works only while that number is a power of two.
        if (engine.read_equal(data_file + 1, ids[i++ & 4095], buffer) != 0)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void LmdbEqualFind(benchmark::State& state)
{
    LmdbStore& store = lmdb_store(state.range(0));
    const auto ids = probe_ids(state.range(0));
    char buffer[record_length];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& id = ids[i++ & 4095];
        MDB_val k = val(id.data(), id.size());
        MDB_val position;
        // The index yields only a position, so a second lookup fetches the record.
        check(mdb_get(store.reader, store.indexes[0], &k, &position));
        read_record(store, position, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void IsamOrderedWalk(benchmark::State& state)
{
    isam::Engine& engine = isam_store(state.range(0)).engine;
    std::string buffer(record_length, '\0');
    for (auto _ : state) {
        if (engine.read_first(data_file + 2, buffer) != 0)
            std::abort();
        // Starts at 1 because read_first has already delivered one of the records.
        for (int i = 1; i < walk_length; ++i) {
            if (engine.read_next(data_file + 2, buffer) != 0)
                std::abort();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * walk_length);
}

void LmdbOrderedWalk(benchmark::State& state)
{
    LmdbStore& store = lmdb_store(state.range(0));
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(store.reader, store.indexes[1], &cursor));
    char buffer[record_length];
    for (auto _ : state) {
        MDB_val key, position;
        check(mdb_cursor_get(cursor, &key, &position, MDB_FIRST));
        read_record(store, position, buffer);
        for (int i = 1; i < walk_length; ++i) {
            check(mdb_cursor_get(cursor, &key, &position, MDB_NEXT));
            read_record(store, position, buffer);
        }
        benchmark::DoNotOptimize(buffer);
    }
    // LMDB does not free a read-only transaction's cursors with the transaction, so the cursor is
    // closed here while the reader stays open for other benchmarks.
    mdb_cursor_close(cursor);
    state.SetItemsProcessed(state.iterations() * walk_length);
}

// Returns 12-byte bounds enclosing every key of one city: for city 5, "c005" followed by eight 00
// bytes up to "c005" followed by eight FF bytes, whatever the id part and position are.
std::pair<std::string, std::string> city_bounds(int city)
{
    char name[5];
    std::snprintf(name, sizeof name, "c%03d", city);
    return {
        std::string(name, 4) + std::string(8, '\0'), std::string(name, 4) + std::string(8, '\xff')};
}

void IsamRangeCount(benchmark::State& state)
{
    isam::Engine& engine = isam_store(state.range(0)).engine;
    int city = 0;
    long counted = 0;
    for (auto _ : state) {
        const auto [low, high] = city_bounds(city++ % city_count);
        counted += engine.count_range(data_file + 3, low, high);
    }
    benchmark::DoNotOptimize(counted);
    // Average keys per range, around 1,000 for 100,000 records spread over 100 cities.
    state.counters["keys"] = double(counted) / double(state.iterations());
}

void LmdbRangeCount(benchmark::State& state)
{
    LmdbStore& store = lmdb_store(state.range(0));
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(store.reader, store.indexes[2], &cursor));
    int city = 0;
    long counted = 0;
    for (auto _ : state) {
        const auto [low, high] = city_bounds(city++ % city_count);
        MDB_val key = val(low.data(), low.size());
        MDB_val position;
        // string_view compares characters as unsigned bytes, which matches LMDB's key order; with
        // signed comparison the FF bytes would sort below the others.
        const std::string_view top = high;
        // MDB_SET_RANGE lands on the first key not below the lower bound and overwrites key with
        // it. For the last city the loop ends through "not found" rather than the comparison.
        for (int rc = mdb_cursor_get(cursor, &key, &position, MDB_SET_RANGE);
             rc == 0 && std::string_view(static_cast<const char*>(key.mv_data), key.mv_size) <= top;
             rc = mdb_cursor_get(cursor, &key, &position, MDB_NEXT))
            ++counted;
    }
    mdb_cursor_close(cursor);
    benchmark::DoNotOptimize(counted);
    state.counters["keys"] = double(counted) / double(state.iterations());
}

void IsamPercentPosition(benchmark::State& state)
{
    isam::Engine& engine = isam_store(state.range(0)).engine;
    std::string buffer(record_length, '\0');
    int percent = 0;
    for (auto _ : state) {
        const isam::FoundKey key = engine.key_at_percent(data_file + 1, percent);
        // Since 101 is prime, steps of 7 reach each percentage from 0 to 100 before repeating:
        // after 98 comes 4.
        percent = (percent + 7) % 101;
        if (engine.read_at_position(data_file, key.position, buffer) != 0)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
}

void LmdbPercentPosition(benchmark::State& state)
{
    LmdbStore& store = lmdb_store(state.range(0));
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(store.reader, store.indexes[0], &cursor));
    char buffer[record_length];
    int percent = 0;
    for (auto _ : state) {
        MDB_stat stat {};
        check(mdb_stat(store.reader, store.indexes[0], &stat));
        const long total = long(stat.ms_entries);
        // At 100 percent the product equals the total, one past the last entry, so it is capped at
        // total - 1.
        const long nth = std::min(total - 1, long(percent) * total / 100);
        percent = (percent + 7) % 101;
        // LMDB cursors can't jump to the nth key, so the walk starts from the nearer end. With
        // 100,000 entries, 50 percent is entry 50,000, reached by 49,999 steps back from the last.
        const bool from_start = nth < total / 2;
        long steps = from_start ? nth : total - 1 - nth;
        MDB_val key, position;
        check(mdb_cursor_get(cursor, &key, &position, from_start ? MDB_FIRST : MDB_LAST));
        while (steps-- > 0)
            check(mdb_cursor_get(cursor, &key, &position, from_start ? MDB_NEXT : MDB_PREV));
        read_record(store, position, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    mdb_cursor_close(cursor);
}

// Registers both sides with the same sizes and options so that their results stay comparable. The
// trailing argument is a chain of calls and may be empty.
#define ISAM_PAIR(name, ...)                                                                       \
    BENCHMARK(Isam##name)->Arg(100000)->Arg(1000000) __VA_ARGS__;                                  \
    BENCHMARK(Lmdb##name)->Arg(100000)->Arg(1000000) __VA_ARGS__

// Manual time makes the library use the recorded build time instead of its own clock. One
// iteration is enough, as more would report the same figure.
ISAM_PAIR(Add, ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond));
ISAM_PAIR(EqualFind, );
ISAM_PAIR(OrderedWalk, ->Unit(benchmark::kMicrosecond));
ISAM_PAIR(RangeCount, ->Unit(benchmark::kMicrosecond));
ISAM_PAIR(PercentPosition, ->Unit(benchmark::kMicrosecond));

} // namespace
