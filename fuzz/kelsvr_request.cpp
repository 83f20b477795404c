// The main server stand-in carrying out a request made of any bytes a logged-in client may
// send: the first two bytes pick the request number, the rest is its body, read by the
// request's signature and handed to the server's handler as a connection would. Whatever the
// bytes, the server answers within its storage: an error word, or the request's values.
#include "api/core/wire/message_header.h"
#include "api/core/requests/server_requests.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kelsvr/server/server.h"
#include "platform/net/socket.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>

namespace {

kelsvr::KelServer& fuzz_server()
{
    static kelsvr::KelServer* server = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        zun_putenv("KELTMP=/tmp");
        kelsvr::HostSettings host;
        host.name = "fuzz";
        host.root = "/nonexistent/kelsvr-fuzz";
        host.hash_cost = kelsvr::HashCost::minimum;
        host.ini = IniDocument("[Options S]\nDPI=300\n[Choices S]\nDPI=200|300\n");
        kelsvr::ServerSettings settings;
        settings.hosts.push_back(std::move(host));
        auto* made = new kelsvr::KelServer(std::move(settings));
        // Tables in memory; the server is never started, requests come straight in.
        made->hosts().front()->tables = kelsvr::make_memory_tables();
        abva_t device;
        device.abva_class = "RESOURCE_P";
        device.abva_key = "fuzz!printer";
        made->hosts().front()->tables->store_setup_row(device);
        return made;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    kelsvr::KelServer& server = fuzz_server();
    kelsvr::Host& host = *server.hosts().front();
    MessageHeader header;
    header.code = ((data[0] << 8) | data[1]) % (main_server_requests().last() + 1);
    if (const RequestEntry* entry = main_server_requests().find(header.code)) {
        // Files and trees a client sends would be written out; this target leaves them.
        for (const ArgumentPair& pair : entry->signature.arguments())
            if (pair.sent() && (pair.role() == ROLE_FILE || pair.role() == ROLE_DIRECTORY))
                return 0;
    }

    // The client's end sends nothing more, so a call-back's answer reads as a broken
    // connection; the server's writes wait in the client's end unread.
    net::SocketPair pair = net::socket_pair();
    if (!pair.first || !pair.second)
        return 0;
    ::shutdown(pair.first.fd(), SHUT_WR);
    kelsvr::Connection connection(1, pair.second.fd(), net::PeerAddress {"127.0.0.1", 0, 0}, {});
    kelsvr::Handler& handler = server.handler_of(host);
    std::lock_guard serving(server.request_mutex());
    handler.on_connect(connection);
    auto* session = static_cast<kelsvr::Session*>(connection.user_data.get());
    session->logged_in = true;
    session->user = "admin";

    std::size_t next = 2;
    PacketBuffer buffer(pair.second.fd());
    buffer.set_byte_source([&]() -> int { return next < size ? data[next++] : -1; });
    ServerRequest request;
    if (read_request(buffer, main_server_requests(), header, connection.read_options, request)
        == 0) {
        buffer.set_byte_source(nullptr);
        kelsvr::Exchange exchange(buffer, connection, request);
        handler.on_request(exchange);
        if (!exchange.broken())
            pack_reply(buffer, exchange.reply, request, connection.read_options);
    }
    handler.on_disconnect(connection);
    return 0;
}
