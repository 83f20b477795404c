// IMap against std::map with the same comparator (strcmp through the same callback) on the
// same text keys, both storing their own copy of every key: insert, lookup, ordered walk
// and delete. Both containers take the same keys in alternating slices (which side goes
// first alternates too), so that whatever else the machine does weighs on both alike; the
// counters give each side's time per iteration and their ratio (IMap / std::map).
#include "base/imap.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs one generic step over two map wrappers with the same member names and adds up the seconds
// spent on each side. Keys come from a cache that lives as long as the process, and each payload
// is a pointer into its own key there. Insert and delete build new maps in every iteration, while
// lookup and walk fill theirs once ahead of the loop. The measured seconds are handed to Google
// Benchmark as manual time, so building, filling and destroying maps stay out of the figures
// unless they are the operation under test.
const IMap text_keys = {
    .key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
};

// n distinct 20-character keys in a scrambled order (a bijective mix of the index).
const std::vector<std::string>& keys(std::size_t n)
{
    // Lists are kept by size, and std::map never moves its elements, so a returned reference stays
    // valid when another size is added.
    static std::map<std::size_t, std::vector<std::string>> made;
    auto& list = made[n];
    if (!list.empty())
        return list;
    list.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t x = i + 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        x ^= x >> 31;
        char text[24];
        // "key:" and 16 zero-padded hex digits make 20 characters, 21 with the terminator, which
        // fits the 24 bytes. The fixed width makes text order equal to numeric order of x.
        std::snprintf(text, sizeof text, "key:%016llx", static_cast<unsigned long long>(x));
        list.emplace_back(text);
    }
    return list;
}

// Points into the cached key list, which is not changed once filled, so the pointer outlives both
// maps. It is never null, and nothing here writes through it.
void* payload_of(const std::string& key)
{
    return const_cast<char*>(key.c_str());
}

struct IMapSide {
    IMapPtr map {IMapDup(&text_keys)};

    void insert(const char* key, void* payload) { IMapSet(map.get(), key, payload); }
    void* find(const char* key) const { return IMapGet(map.get(), key); }
    std::uintptr_t walk() const
    {
        std::uintptr_t sum = 0;
        IMapIterator it;
        // The end of the walk is read from it.node, not from the payload, so a null payload would
        // not cut it short.
        for (void* payload = IMapFirst(&it, map.get()); it.node; payload = IMapNext(&it))
            sum += reinterpret_cast<std::uintptr_t>(payload);
        return sum;
    }
    void erase(const char* key) { IMapDelete(map.get(), key); }
};

// Turns the three-way result of the callback into the less-than that std::map expects. The
// function pointer is state, so the map must be given a filled WordLess when it is built.
struct WordLess {
    WordCompare compare;
    bool operator()(const void* a, const void* b) const { return compare(a, b) < 0; }
};

// std::map holding its own key copies made and freed by the same callbacks.
struct StdMapSide {
    std::map<const void*, void*, WordLess> map {WordLess {string_word_compare}};

    StdMapSide() = default;
    // The map holds bare pointers to keys it owns; a copy would free the same keys a second time.
    StdMapSide(const StdMapSide&) = delete;
    StdMapSide& operator=(const StdMapSide&) = delete;
    ~StdMapSide()
    {
        for (auto& entry : map)
            string_word_free(const_cast<void*>(entry.first));
    }

    void insert(const char* key, void* payload)
    {
        void* copy = string_word_dup(key);
        // If the key is already there, try_emplace leaves the entry alone: the spare copy is freed
        // and only the payload replaced, so the stored key pointer stays the same.
        auto [at, added] = map.try_emplace(copy, payload);
        if (added)
            return;
        string_word_free(copy);
        at->second = payload;
    }
    void* find(const char* key) const
    {
        const auto at = map.find(key);
        return at == map.end() ? nullptr : at->second;
    }
    std::uintptr_t walk() const
    {
        std::uintptr_t sum = 0;
        for (const auto& entry : map)
            sum += reinterpret_cast<std::uintptr_t>(entry.second);
        return sum;
    }
    void erase(const char* key)
    {
        const auto at = map.find(key);
        if (at == map.end())
            return;
        // The key is freed while the node still exists to read it from. Erasing by iterator
        // compares no keys, so the freed pointer is not followed.
        string_word_free(const_cast<void*>(at->first));
        map.erase(at);
    }
};

using Keys = std::vector<std::string>;

// steady_clock never runs backwards, so a change of the system time cannot distort a slice.
template <class Work> double seconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Sides {
    double imap = 0;
    double std_map = 0;

    Sides& operator+=(const Sides& other)
    {
        imap += other.imap;
        std_map += other.std_map;
        return *this;
    }
};

// 100000 keys make 25 slices, 24 full ones and a last one of 1696; IMap goes first in 13 of them.
constexpr std::size_t slice = 4096;

// Applies step(side, key) to every key on both sides, slice by slice.
template <class Step>
Sides run_in_slices(IMapSide& imap, StdMapSide& std_map, const Keys& data, Step step)
{
    Sides spent;
    bool imap_first = true;
    for (std::size_t start = 0; start < data.size(); start += slice) {
        const std::size_t end = std::min(data.size(), start + slice);
        const auto run = [&](auto& side) {
            // The clock is read around a whole slice, not each key, which spreads its cost over up
            // to 4096 operations.
            return seconds([&] {
                for (std::size_t n = start; n < end; ++n)
                    step(side, data[n]);
            });
        };
        if (imap_first) {
            spent.imap += run(imap);
            spent.std_map += run(std_map);
        } else {
            spent.std_map += run(std_map);
            spent.imap += run(imap);
        }
        // The side that runs second finds the key texts already in the processor cache; swapping
        // shares that advantage out.
        imap_first = !imap_first;
    }
    return spent;
}

const auto insert_step
    = [](auto& side, const std::string& key) { side.insert(key.c_str(), payload_of(key)); };

const Keys& keys_of(const benchmark::State& state)
{
    return keys(static_cast<std::size_t>(state.range(0)));
}

// kAvgIterations divides the summed milliseconds by the iteration count: 0.6 s over 4 iterations
// shows as 150. The ratio comes straight from the totals, and below 1 means IMap took less time.
// An item is one key handled by both sides.
void report(benchmark::State& state, const Sides& total)
{
    const auto per_iteration = benchmark::Counter::kAvgIterations;
    state.counters["imap_ms"] = benchmark::Counter(total.imap * 1e3, per_iteration);
    state.counters["std_map_ms"] = benchmark::Counter(total.std_map * 1e3, per_iteration);
    state.counters["ratio"] = total.imap / total.std_map;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void OrderedMapInsert(benchmark::State& state)
{
    const Keys& data = keys_of(state);
    Sides total;
    for (auto _ : state) {
        IMapSide imap;
        StdMapSide std_map;
        const Sides once = run_in_slices(imap, std_map, data, insert_step);
        state.SetIterationTime(once.imap + once.std_map);
        total += once;
    }
    report(state, total);
}

// Every lookup is a hit, because the same list filled both maps, and keys are asked for in the
// order they were inserted.
void OrderedMapLookup(benchmark::State& state)
{
    const Keys& data = keys_of(state);
    IMapSide imap;
    StdMapSide std_map;
    run_in_slices(imap, std_map, data, insert_step);
    Sides total;
    for (auto _ : state) {
        const Sides once
            = run_in_slices(imap, std_map, data, [](auto& side, const std::string& key) {
                  benchmark::DoNotOptimize(side.find(key.c_str()));
              });
        state.SetIterationTime(once.imap + once.std_map);
        total += once;
    }
    report(state, total);
}

// A walk cannot be cut into key slices, so the sides swap places between iterations instead; with
// 4 iterations each goes first twice.
void OrderedMapWalk(benchmark::State& state)
{
    const Keys& data = keys_of(state);
    IMapSide imap;
    StdMapSide std_map;
    run_in_slices(imap, std_map, data, insert_step);
    Sides total;
    bool imap_first = true;
    for (auto _ : state) {
        const auto walk = [](const auto& side) {
            return seconds([&] { benchmark::DoNotOptimize(side.walk()); });
        };
        Sides once;
        if (imap_first) {
            once.imap = walk(imap);
            once.std_map = walk(std_map);
        } else {
            once.std_map = walk(std_map);
            once.imap = walk(imap);
        }
        imap_first = !imap_first;
        state.SetIterationTime(once.imap + once.std_map);
        total += once;
    }
    report(state, total);
}

void OrderedMapDelete(benchmark::State& state)
{
    const Keys& data = keys_of(state);
    Sides total;
    for (auto _ : state) {
        IMapSide imap;
        StdMapSide std_map;
        // Refills both maps for every iteration, since the deletes below empty them; the time this
        // returns is dropped.
        run_in_slices(imap, std_map, data, insert_step);
        const Sides once = run_in_slices(imap, std_map, data,
            [](auto& side, const std::string& key) { side.erase(key.c_str()); });
        state.SetIterationTime(once.imap + once.std_map);
        total += once;
    }
    report(state, total);
}

// clang-format off
#define ORDERED_MAP_SIDE_BY_SIDE(operation)                                                        \
    BENCHMARK(operation)                                                                           \
        ->Arg(100000)->MinTime(5.0)->UseManualTime()->Unit(benchmark::kMillisecond);               \
    BENCHMARK(operation)                                                                           \
        ->Arg(1000000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond)
// clang-format on

ORDERED_MAP_SIDE_BY_SIDE(OrderedMapInsert);
// Each use registers two runs: 100000 keys with a minimum time of 5 s, and 1000000 keys for
// exactly 4 iterations.
ORDERED_MAP_SIDE_BY_SIDE(OrderedMapLookup);
ORDERED_MAP_SIDE_BY_SIDE(OrderedMapWalk);
ORDERED_MAP_SIDE_BY_SIDE(OrderedMapDelete);

} // namespace
