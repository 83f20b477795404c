// The main server stand-in: one process serving one or more hosts, each listening on its
// own loopback address. Every connection begins with the handshake, gets a session, and
// sends requests that are carried out one at a time across all connections by the handler
// registered for the request number; a request without a handler answers 261 ("not
// available here"). Handlers may send call-backs; an answer 252 ends the request with 252.
//
//   KelServer server(settings);
//   if (std::string error = server.start(); !error.empty()) ...
//   server.handle(SvrGetEnv, [](RequestContext& call) -> ErrorWord { ... });
#pragma once

#include "api/core/wire/message_header.h"
#include "api/core/requests/server_requests.h"
#include "outside/kelsvr/common/wire_server.h"
#include "outside/kelsvr/server/device_options.h"
#include "outside/kelsvr/server/host_settings.h"
#include "outside/kelsvr/server/host_tables.h"
#include "outside/kelsvr/server/password_store.h"
#include "outside/kelsvr/server/private_store.h"
#include "outside/kelsvr/server/request_trace.h"
#include "outside/kelsvr/server/session.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelsvr {

// The version the handshake answers unless a host's settings give another ([Server]
// Version).
inline constexpr std::string_view server_version = "4.93";

inline constexpr int ERR_NOT_AVAILABLE = 261;
inline constexpr std::string_view not_available_text = "Not available here";
inline constexpr int ERR_CANCELLED = 252;
inline constexpr int ERR_LOGIN_REFUSED = 78;
inline constexpr int ERR_NOT_FOUND = 105;
inline constexpr int ERR_OUT_OF_STEP = 1;

constexpr ErrorWord error_word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

struct Host {
    explicit Host(HostSettings host_settings);

    HostSettings settings;
    // The host's static tables (10000-10033), opened by KelServer::start in the server's
    // table store under table_handle.
    std::unique_ptr<HostTables> tables;
    int table_handle = -1;
    tables::TableStore* store = nullptr; // the store that holds them

    PasswordStore passwords;
    // Cabinet passwords and the login policy's counts (see private_store.h).
    PrivateStore secrets;
    DeviceOptions options;
    std::string version;
};

class KelServer;
class RecordService;

// One request being carried out.
class RequestContext {
public:
    RequestContext(KelServer& server, Host& host, Session& session, Exchange& exchange)
        : server(server)
        , host(host)
        , session(session)
        , request(exchange.request())
        , reply(exchange.reply)
        , exchange_(exchange)
    {
    }

    KelServer& server;
    Host& host;
    Session& session;
    ServerRequest& request;
    // The final reply; handlers may set its text.
    MessageHeader& reply;

    // Sends a call-back with the word and text and returns the client's answer word; the
    // text takes the answer's text. A broken connection answers 252 and the request ends
    // without a reply; an answer 252 ends the request with 252.
    ErrorWord call_back(ErrorWord word, std::string& text);

    bool broken() const { return exchange_.broken(); }
    bool cancelled() const { return cancelled_; }

    // The serving lock held while the request runs: a handler that must wait for another
    // connection (the record lock) waits on it, letting other requests be served meanwhile.
    std::unique_lock<std::mutex>* serving = nullptr;

    // Noted in the request trace beside the request (see request_trace.h); never a secret.
    std::string trace_detail;

private:
    Exchange& exchange_;
    bool cancelled_ = false;
};

using RequestHandler = std::function<ErrorWord(RequestContext&)>;

// Test mode: what the server does for a request number instead of (or before) carrying it
// out.
struct RequestScript {
    // Sent in order before the request is carried out; an answer 252 ends the request.
    std::vector<std::pair<ErrorWord, std::string>> call_backs;
    // Answered instead of carrying the request out.
    std::optional<ErrorWord> error;
    // Sent as they are instead of the reply (a broken packet); the connection then ends.
    std::optional<std::vector<std::uint8_t>> raw_reply;
    // Requests of the number carried out as usual before the script takes over.
    int carried_out_first = 0;
};

class KelServer {
public:
    explicit KelServer(ServerSettings settings);
    // Stops serving.
    ~KelServer();
    KelServer(const KelServer&) = delete;
    KelServer& operator=(const KelServer&) = delete;

    // Loads each host's credentials and starts listening on each host's address. Returns an
    // empty text, or what went wrong (a port taken, credentials that cannot be read);
    // nothing listens then.
    std::string start();
    // Stops listening, cuts every connection and waits for them to end.
    void stop();

    // The port the hosts listen on (they share the first host's port when it was 0).
    std::uint16_t port() const { return port_; }

    // The store of every host's and cabinet's static tables: one per process.
    tables::TableStore& table_store() { return *store_; }

    // A host by its name or address; null when this server has none.
    Host* find_host(std::string_view name_or_address);
    std::vector<std::unique_ptr<Host>>& hosts() { return hosts_; }

    // Sets the handler of a request number, replacing any.
    void handle(int request, RequestHandler handler);
    // Adds what runs, under the serving lock, when a session ends (a logout or a
    // disconnection).
    void on_session_end(std::function<void(Session&)> hook);
    // Runs those hooks once for the session and forgets its login, devices and lists.
    void end_session(Session& session);
    void script(int request, RequestScript script);

    // Every request carried out, in order (numbers and outcomes only).
    RequestTrace& trace() { return trace_; }

    // The host whose user records and credentials serve logins on host.
    Host& base_host_of(Host& host);

    // A live logged-in session of the user from the peer, other than the one named; null
    // when there is none. Only while a request runs.
    const Session* live_session(std::string_view peer, std::string_view user, int except) const;

    // Sessions open now, on every host.
    int sessions() const;

    // What the host's listener hands its connections and requests to: the way in for
    // callers that bring their own connection (the request decoding fuzz target), who hold
    // request_mutex() around each call as the listeners do.
    Handler& handler_of(Host& host);
    std::mutex& request_mutex() { return requests_; }

    // The records, cabinets and page files every request shares.
    RecordService& records() { return *records_; }

    // Test support: while on, the request numbers each connection is served are kept, by
    // session id (in the order served, kept after the connection ends until cleared).
    void set_tracing(bool on);
    std::map<int, std::vector<int>> request_trace() const;
    void clear_trace();

private:
    class HostHandler;
    friend class HostHandler;

    void connect(Connection& connection, Host& host);
    void answer(Exchange& exchange, Host& host);
    void disconnect(Connection& connection);

    // Declared first, so that it outlives the hosts' tables.
    std::unique_ptr<tables::TableStore> store_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::unique_ptr<HostHandler>> handlers_of_hosts_;
    std::vector<std::unique_ptr<WireServer>> listeners_;
    std::uint16_t port_ = 0;

    // Requests run one at a time across every host's connections: every host's listener
    // takes this lock around its connections' requests, connects and disconnects.
    mutable std::mutex requests_;
    std::map<int, RequestHandler> handlers_;
    std::vector<std::function<void(Session&)>> session_end_hooks_;
    std::map<int, RequestScript> scripts_;
    RequestTrace trace_;
    std::map<int, Session*> sessions_;
    int next_session_ = 1;
    RecordService* records_ = nullptr;
    bool tracing_ = false;
    std::map<int, std::vector<int>> traces_;
};

// Registers the handlers of logins, sessions, rights and the environment.
void register_session_requests(KelServer& server);
// Registers the handlers of devices and their options.
void register_device_requests(KelServer& server);

} // namespace kelsvr
