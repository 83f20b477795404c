// The database server's side of the database interface plug-in: it loads the library by
// name, starts its engine and trap, and for each connection and request calls the frame in
// the order the plug-in is built for: _DbsUserOpen at connect (then the client's address and
// instance are filled in), _DbsUserSwitch before each request, for each table-number
// argument _DbsUserRestore and _DbsUserGetDatno, the Dbs* body with the shared numbers,
// _DbsUserSave after; table open, close and delete through _DbsUserTable*; _DbsUserClose at
// disconnect and DbsServerStop at the end. The trap carries the plug-in's events to the
// client of the running request as call-backs and brings the answers back; while it waits
// for an answer, other connections' requests run, the waiting connection's current records
// saved before and restored, after _DbsUserSwitch, once its turn comes again.
//
//   dbsvr::Plugin plugin("libdbsisam.so");
//   dbsvr::DatabaseHost host(plugin, {{"127.0.0.1"}, key}, [] { sys::request_stop(); });
//   if (ErrorWord error = host.start()) ...
//   kelsvr::WireServer server({.kind = ServerKind::database}, host);
#pragma once

#include "api/core/wire/dt_table_wire.h"
#include "dbs/dbs_interface.h"
#include "outside/kelsvr/common/wire_server.h"
#include "outside/dbsvr/request_bodies.h"
#include "platform/sys/shared_library.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dbsvr {

// The plug-in and the entry points the host calls. Missing request bodies are null.
class Plugin {
public:
    explicit Plugin(const std::string& library);
    // True when the library loaded and has every frame function.
    bool usable() const { return usable_; }
    const std::string& error() const { return error_; }

    ErrorWord (*server_init)() = nullptr;
    ErrorWord (*server_stop)() = nullptr;
    ErrorWord (*server_close)() = nullptr;
    ErrorWord (*init_trap)(DbsTrapCallback) = nullptr;
    ErrorWord (*user_open)(DbsUser**) = nullptr;
    ErrorWord (*user_close)(DbsUser*) = nullptr;
    ErrorWord (*user_switch)(DbsUser*) = nullptr;
    ErrorWord (*user_table_open)(DbsUser*, DT_TABLE**) = nullptr;
    ErrorWord (*user_table_close)(DbsUser*, std::int16_t) = nullptr;
    ErrorWord (*user_table_delete)(DbsUser*, std::int16_t) = nullptr;
    ErrorWord (*user_get_datno)(DbsUser*, std::int16_t*) = nullptr;
    ErrorWord (*user_restore)(DbsUser*, std::int16_t) = nullptr;
    ErrorWord (*user_save)(DbsUser*, std::int16_t) = nullptr;
    ErrorWord (*table_create)(DT_TABLE*) = nullptr;
    ErrorWord (*table_rebuild)(DT_TABLE*, int) = nullptr;
    // The request bodies the plug-in has.
    RequestBodies bodies;

private:
    sys::SharedLibrary library_;
    bool usable_ = false;
    std::string error_;
};

// Who may stop the server with request 14: a client from one of the addresses that also
// proves it may, by running as the server's own user on this machine (its socket's owner,
// as the kernel tells it for a loopback peer) or by sending the key as the request's text
// (an empty key proves nothing). Everyone else is refused with error 1, and logged.
struct StopPolicy {
    std::vector<std::string> addresses;
    std::string key;
};

class DatabaseHost : public kelsvr::Handler {
public:
    // on_stop is called for an allowed stop request, after its reply is on its way.
    DatabaseHost(Plugin& plugin, StopPolicy stop, std::function<void()> on_stop);
    ~DatabaseHost() override;

    // _DbsServerInit and DbsInitTrap; the first error.
    ErrorWord start();
    // DbsServerStop, once.
    void finish();

    bool on_connect(kelsvr::Connection& connection) override;
    void on_request(kelsvr::Exchange& exchange) override;
    void on_disconnect(kelsvr::Connection& connection) override;

private:
    struct Client;
    static ErrorWord trap(ErrorWord word, const char* text);
    ErrorWord run(kelsvr::Exchange& exchange, Client& client);
    ErrorWord open_table(kelsvr::Exchange& exchange, Client& client);
    // 0 for a stop the policy allows; else the refusal, logged with the peer.
    ErrorWord check_stop(kelsvr::Exchange& exchange);
    // Restores and maps every table argument, runs the body, saves the tables again.
    ErrorWord run_body(kelsvr::Exchange& exchange, Client& client);

    Plugin& plugin_;
    StopPolicy stop_;
    std::function<void()> on_stop_;
    bool started_ = false;
};

} // namespace dbsvr
