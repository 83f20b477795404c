// Request round trips over loopback, in requests per second: api_send of a small request
// (a list id out, a count back) against the scripted peer, beside a bare socket echo of the
// same bytes (a request frame out, a frame of the same size back) between two plain loops.
// The difference is what the request layer costs on top of the two trips through the kernel.
#include "api/core/requests/api_send.h"

#include "api/core/test_peer/scripted_peer.h"
#include "base/env_overlay.h"
#include "platform/net/socket.h"

#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

namespace {

void BM_ApiSendRoundTrip(benchmark::State& state)
{
    test_peer::PeerOptions options;
    options.record = false;
    test_peer::ScriptedPeer peer(options);
    peer.on(SvrListCount,
        [](test_peer::PeerExchange& call) { *call.request().value<std::int32_t>(1) = 42; });
    zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
    std::string host = "127.0.0.1", product = "bench", user = "bench", password = "bench";
    if (api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}) != 0) {
        state.SkipWithError("no login");
        return;
    }
    std::int32_t count = 0;
    for (auto _ : state) {
        if (api_send(KelGetServerKel(), SvrListCount, {5, &count}) != 0 || count != 42) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    server_handles_reset();
    env_overlay_reset();
}
BENCHMARK(BM_ApiSendRoundTrip)->UseRealTime();

void BM_SocketEchoRoundTrip(benchmark::State& state)
{
    // The frame api_send puts on the wire for the same request: length, header, the list
    // id's presence byte and value, the count's presence byte.
    MessageHeader header;
    header.code = SvrListCount;
    std::vector<std::uint8_t> payload = test_peer::header_bytes(header);
    payload.insert(payload.end(), {0, 0, 5, 0});
    const std::vector<std::uint8_t> request = test_peer::frame(payload);

    net::Socket listener = net::listen_loopback();
    const std::uint16_t port = net::bound_port(listener.fd());
    std::thread echo([&listener, size = request.size()] {
        net::Socket connection = net::accept_connection(listener.fd());
        std::vector<std::uint8_t> bytes(size);
        while (net::recv_all(connection.fd(), bytes) == static_cast<std::ptrdiff_t>(size))
            net::send_all(connection.fd(), bytes);
    });
    net::Socket client = net::connect_tcp("127.0.0.1", port);
    std::vector<std::uint8_t> reply(request.size());
    for (auto _ : state) {
        net::send_all(client.fd(), request);
        if (net::recv_all(client.fd(), reply) != static_cast<std::ptrdiff_t>(reply.size())) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    client.close();
    echo.join();
}
BENCHMARK(BM_SocketEchoRoundTrip)->UseRealTime();

} // namespace
