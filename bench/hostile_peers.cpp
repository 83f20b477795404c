// Latency of one client's small request to the serving frame of the stand-in servers with 0,
// 50 and 200 other connections present that are idle (made their handshake and rest) or
// slow (stopped in the middle of a request), against the same client alone. Counters give
// the median, the 99th percentile and the slowest request in microseconds.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/common/wire_server.h"

#include "testing/hostile_client.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

// Answers the list count with the list id times ten.
class CountHandler : public kelsvr::Handler {
public:
    void on_request(kelsvr::Exchange& call) override
    {
        if (auto* count = call.request().value<std::int32_t>(1))
            *count = call.request().word(0) * 10;
    }
};

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return samples[at];
}

void BM_RequestAmongOtherConnections(benchmark::State& state)
{
    const auto others = static_cast<int>(state.range(0));
    const bool slow = state.range(1) != 0;
    CountHandler handler;
    kelsvr::ServerOptions options;
    options.max_connections = 512;
    kelsvr::WireServer server(options, handler);
    if (!server.start()) {
        state.SkipWithError(server.failure().c_str());
        return;
    }
    server_handles_reset();
    api_send_reset();
    zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));

    std::vector<HostileClient> peers;
    peers.reserve(static_cast<std::size_t>(others));
    for (int i = 0; i < others; ++i) {
        peers.emplace_back("127.0.0.1", server.port(), true);
        if (slow)
            peers.back().send_part_of(main_server_requests(), SvrGetEnv, 3000);
    }
    if (connect_server(KelGetServerKel(), "127.0.0.1") != 0) {
        state.SkipWithError("cannot connect");
        return;
    }

    std::vector<double> micros;
    for (auto _ : state) {
        std::int32_t count = 0;
        const auto begin = std::chrono::steady_clock::now();
        const ErrorWord error = api_send(KelGetServerKel(), SvrListCount, {std::int16_t {4}, &count});
        const auto end = std::chrono::steady_clock::now();
        if (error != 0 || count != 40) {
            state.SkipWithError("request failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
    server_handles_reset();
    peers.clear();
    server.stop();
}

BENCHMARK(BM_RequestAmongOtherConnections)
    ->ArgNames({"others", "slow"})
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->Args({200, 1})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
