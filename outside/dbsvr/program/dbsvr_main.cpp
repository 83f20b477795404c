// dbsvr: the database server. Loads the database interface plug-in, listens for clients
// (loopback unless configured otherwise) and serves their requests until a stop signal or a
// request 14 from a client allowed to stop it (none by default). Exit codes: 0 after a stop, 1 for wrong settings or a plug-in that
// cannot be used, 2 when the port cannot be listened on.
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kelsvr/common/stop_deadline.h"
#include "outside/kelsvr/common/wire_server.h"
#include "outside/dbsvr/database_host.h"
#include "outside/dbsvr/server_settings.h"
#include "platform/sys/descriptor_limit.h"
#include "platform/sys/stop_signals.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    sys::block_stop_signals();
    kelsvr::bound_malloc_arenas();
    std::string error;
    const auto settings
        = dbsvr::read_settings(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!settings) {
        std::fprintf(stderr, "dbsvr: %s\n", error.c_str());
        return 1;
    }
    // Every client's open tables hold files: as many as the system allows are taken.
    const sys::DescriptorLimit limit = sys::raise_descriptor_limit();
    zun_logerr("dbsvr: descriptor limit %ld", limit.soft);

    // The plug-in reads its data roots from the same setting.
    zun_putenv("DBSVR_DATA_ROOTS=" + dbsvr::roots_setting(settings->data_roots));

    dbsvr::Plugin plugin(settings->plugin);
    if (!plugin.usable()) {
        std::fprintf(stderr, "dbsvr: %s\n", plugin.error().c_str());
        return 1;
    }
    dbsvr::DatabaseHost host(
        plugin, {settings->stop_from, settings->stop_key}, [] { sys::request_stop(); });
    if (ErrorWord failed = host.start()) {
        std::fprintf(stderr, "dbsvr: the database interface did not start: error %u\n",
            static_cast<unsigned>(failed >> 16));
        return 1;
    }

    kelsvr::ServerOptions options;
    options.kind = ServerKind::database;
    options.address = settings->address;
    options.port = settings->port;
    options.max_connections = settings->max_connections;
    options.idle_seconds = settings->idle_seconds;
    options.stall_seconds = settings->stall_seconds;
    options.call_back_seconds = settings->call_back_seconds;
    kelsvr::WireServer server(options, host);
    if (!server.start()) {
        std::fprintf(stderr, "dbsvr: %s\n", server.failure().c_str());
        return 2;
    }
    std::printf("dbsvr: listening on %s port %u\n", settings->address.c_str(),
        static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    sys::wait_for_stop_signal();
    if (!kelsvr::stop_within([&server] { server.stop(); }, kelsvr::stop_seconds, "dbsvr")) {
        // A request is still in the plug-in: the engine cannot be stopped under it, and its
        // store is left as its last committed write left it.
        std::printf("dbsvr: stopped\n");
        std::fflush(stdout);
        std::_Exit(0);
    }
    host.finish();
    std::printf("dbsvr: stopped\n");
    return 0;
}
