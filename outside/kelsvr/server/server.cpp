/*
 * Serves the hosts of one process: start opens each host's stores and then its listener, and a
 * listener passes its events through a HostHandler to connect, answer and disconnect. connect
 * creates the session that the connection owns, answer carries out one request from a script or a
 * registered handler, and disconnect ends the session. The maps behind this are shared by all
 * hosts under requests_, which a listener already holds when it calls in.
 */
#include "outside/kelsvr/server/server.h"

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/record_service.h"
#include "platform/net/socket.h"

#include <algorithm>
#include <charconv>

namespace kelsvr {

namespace {

// The session whose requests this thread reads, for the element types of its lists.
// Each connection is served on a thread of its own.
thread_local Session* reading_session = nullptr;

// A connection decoding a request passes only a list id, so the session comes from
// reading_session. An id outside 0 to 19, or a thread without a session, gives 0.
int session_list_element(int list_id)
{
    if (!reading_session)
        return 0;
    if (const ServerList* list = reading_session->list(list_id))
        return list->element_code;
    // A list closed since is still read as it was, and then refused as not open.
    if (list_id >= 0 && list_id < list_id_count)
        return reading_session->last_element_codes[static_cast<std::size_t>(list_id)];
    return 0;
}

// Every loopback address is this machine.
std::string peer_name(const net::PeerAddress& peer)
{
    if (peer.address.empty())
        return "unknown";
    return is_loopback_address(peer.address) ? "local" : peer.address;
}

// A serving limit of the host's [Server] section; the default when it is missing or not a
// number of 0 or more.
int serving_limit(const Host& host, const char* key, int fallback)
{
    const std::optional<std::string_view> text = host.settings.ini.value("Server", key);
    if (!text)
        return fallback;
    int value = 0;
    // The whole text must be a number: 30 is taken, while 30s, -1 and a value too large for int
    // give the fallback.
    const auto [end, fault] = std::from_chars(text->data(), text->data() + text->size(), value);
    return fault == std::errc() && end == text->data() + text->size() && value >= 0 ? value
                                                                                     : fallback;
}

} // namespace

// settings is declared first in Host and so initialised first; the other members must read it and
// not host_settings, which has been moved from.
Host::Host(HostSettings host_settings)
    : settings(std::move(host_settings))
    , passwords(settings.credentials_path(), settings.hash_cost)
    , secrets(settings.private_path())
    , options(settings.ini, settings.name)
    , version(settings.ini.value("Server", "Version").value_or(server_version))
{
}

// A broken connection returns 252 but leaves cancelled_ false; only a 252 from the client sets it.
// answer therefore tests broken() and cancelled() separately.
ErrorWord RequestContext::call_back(ErrorWord word, std::string& text)
{
    if (exchange_.broken())
        return error_word(ERR_CANCELLED);
    const ErrorWord answer = exchange_.call_back(word, text);
    if (exchange_.broken())
        return error_word(ERR_CANCELLED);
    text = std::string(exchange_.answer().text.view());
    if (KelErrNo(answer) == ERR_CANCELLED)
        cancelled_ = true;
    return answer;
}

class KelServer::HostHandler final : public Handler {
public:
    HostHandler(KelServer& server, Host& host)
        : server_(server)
        , host_(host)
    {
    }
    bool on_connect(Connection& connection) override
    {
        server_.connect(connection, host_);
        return true;
    }
    void on_request(Exchange& exchange) override { server_.answer(exchange, host_); }
    void on_disconnect(Connection& connection) override { server_.disconnect(connection); }

private:
    KelServer& server_;
    Host& host_;
};

KelServer::KelServer(ServerSettings settings)
    : store_(std::make_unique<tables::TableStore>())
{
    for (HostSettings& host : settings.hosts) {
        // Each Host sits on the heap, so the reference its HostHandler keeps stays good while
        // hosts_ grows.
        hosts_.push_back(std::make_unique<Host>(std::move(host)));
        handlers_of_hosts_.push_back(std::make_unique<HostHandler>(*this, *hosts_.back()));
    }
    register_session_requests(*this);
    register_device_requests(*this);
    records_ = &register_record_requests(*this);
}

KelServer::~KelServer()
{
    // Members are destroyed in reverse order, so sessions_, handlers_ and requests_ would go
    // before listeners_; stopping here ends the listeners while those still exist.
    stop();
}

std::string KelServer::start()
{
    for (std::unique_ptr<Host>& host : hosts_) {
        if (!host->tables)
            host->tables
                = make_store_tables(*store_, host->settings.tables_path(), host->table_handle);
        host->store = store_.get();
        if (!host->tables)
            return "cannot open the tables of host " + host->settings.name + " in "
                + host->settings.tables_path();
        if (!host->options.keep_in(host->settings.options_path()))
            return "cannot read the options of host " + host->settings.name + " ("
                + host->settings.options_path() + ")";
        if (!host->secrets.load())
            return "cannot read the private store of host " + host->settings.name + " ("
                + host->settings.private_path() + ")";
        if (!host->passwords.load())
            return "cannot read the credentials of host " + host->settings.name + " ("
                + host->passwords.path() + ")";
    }
    // Kept local until every listener is up: an early return destroys those already started and
    // leaves listeners_ and port_ unchanged.
    std::vector<std::unique_ptr<WireServer>> started;
    std::uint16_t shared_port = 0;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        Host& host = *hosts_[i];
        ServerOptions options;
        options.kind = ServerKind::main;
        options.address = host.settings.address;
        // Hosts that ask for an ephemeral port share the first one's, as clients have one
        // port for every host.
        options.port = host.settings.port == 0 ? shared_port : host.settings.port;
        options.version = host.version;
        options.request_mutex = &requests_;
        options.max_connections = serving_limit(host, "MaxConnections", options.max_connections);
        options.idle_seconds = serving_limit(host, "IdleSeconds", options.idle_seconds);
        options.stall_seconds = serving_limit(host, "StallSeconds", options.stall_seconds);
        options.call_back_seconds
            = serving_limit(host, "CallBackSeconds", options.call_back_seconds);
        auto listener = std::make_unique<WireServer>(options, *handlers_of_hosts_[i]);
        if (!listener->start())
            return "host " + host.settings.name + ": " + listener->failure();
        // Only the first host with port 0 sets this: if its listener gets 50000, later hosts with
        // port 0 ask for 50000 on their own addresses.
        if (host.settings.port == 0 && shared_port == 0)
            shared_port = listener->port();
        started.push_back(std::move(listener));
    }
    port_ = started.empty() ? 0 : started.front()->port();
    listeners_ = std::move(started);
    return {};
}

void KelServer::stop()
{
    for (std::unique_ptr<WireServer>& listener : listeners_)
        listener->stop();
    listeners_.clear();
}

Host* KelServer::find_host(std::string_view name_or_address)
{
    for (std::unique_ptr<Host>& host : hosts_)
        if (host->settings.name == name_or_address || host->settings.address == name_or_address)
            return host.get();
    return nullptr;
}

Handler& KelServer::handler_of(Host& host)
{
    for (std::size_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].get() == &host)
            return *handlers_of_hosts_[i];
    return *handlers_of_hosts_.front();
}

// requests_ is not recursive, so this, script and on_session_end must not be called from a running
// handler.
void KelServer::handle(int request, RequestHandler handler)
{
    std::lock_guard lock(requests_);
    handlers_[request] = std::move(handler);
}

void KelServer::on_session_end(std::function<void(Session&)> hook)
{
    std::lock_guard lock(requests_);
    session_end_hooks_.push_back(std::move(hook));
}

// Takes no lock, as logout and disconnect call it with requests_ held. After a logout the
// disconnect calls it again, and ended then skips the hooks. The hooks run before the clearing, so
// they still see the user, devices and lists.
void KelServer::end_session(Session& session)
{
    if (!session.ended) {
        session.ended = true;
        for (const auto& hook : session_end_hooks_)
            hook(session);
    }
    session.logged_in = false;
    session.user.clear();
    session.scramble.clear();
    session.devices.clear();
    // last_element_codes is left alone, so that a request naming a closed list can still be
    // decoded.
    for (std::optional<ServerList>& list : session.lists)
        list.reset();
}

void KelServer::script(int request, RequestScript script)
{
    std::lock_guard lock(requests_);
    scripts_[request] = std::move(script);
}

Host& KelServer::base_host_of(Host& host)
{
    Host* base = find_host(host.settings.base_host());
    return base ? *base : host;
}

// The caller must hold requests_ for as long as it uses the pointer, since disconnect removes
// sessions under that lock. The map is ordered by id, so the oldest match is returned.
const Session* KelServer::live_session(
    std::string_view peer, std::string_view user, int except) const
{
    for (const auto& [id, session] : sessions_)
        if (id != except && session->logged_in && session->peer == peer && session->user == user)
            return session;
    return nullptr;
}

void KelServer::set_tracing(bool on)
{
    std::lock_guard lock(requests_);
    tracing_ = on;
}

std::map<int, std::vector<int>> KelServer::request_trace() const
{
    std::lock_guard lock(requests_);
    return traces_;
}

void KelServer::clear_trace()
{
    std::lock_guard lock(requests_);
    traces_.clear();
}

int KelServer::sessions() const
{
    std::lock_guard lock(requests_);
    return static_cast<int>(sessions_.size());
}

void KelServer::connect(Connection& connection, Host& host)
{
    auto session = std::make_shared<Session>();
    session->host = host.settings.name;
    session->peer = peer_name(connection.peer());
    session->header_values = handshake_values(connection.hello().text.view());
    // Files travel as their contents, never as paths into this server's store.
    connection.read_options.client_is_local = false;
    connection.read_options.whole_texts = true;
    connection.read_options.lists = session_list_element;
    // Needed already here, because the first request is decoded before answer has run for this
    // connection.
    reading_session = session.get();
    session->id = next_session_++;
    // A bare pointer: the connection's user_data owns the session, and disconnect must erase this
    // entry before the session goes.
    sessions_[session->id] = session.get();
    connection.user_data = std::move(session);
}

void KelServer::disconnect(Connection& connection)
{
    auto* session = static_cast<Session*>(connection.user_data.get());
    if (!session)
        return;
    if (reading_session == session)
        reading_session = nullptr;
    end_session(*session);
    sessions_.erase(session->id);
}

// The first case that applies decides the outcome: a cancelled call-back, a scripted raw reply, a
// scripted error, a missing login, the registered handler, and last 261. Scripts thus work without
// a login too.
void KelServer::answer(Exchange& exchange, Host& host)
{
    auto* session = static_cast<Session*>(exchange.connection().user_data.get());
    if (!session)
        return;
    reading_session = session;
    // The listener holds the lock already; a handler that waits gives it up meanwhile.
    std::unique_lock serving(requests_, std::adopt_lock);
    // Left to itself, serving would unlock requests_ on return, although the listener still counts
    // on holding it. keep_held is declared later and so destroyed first, on every way out, and
    // releases the lock object without unlocking.
    struct KeepHeld {
        std::unique_lock<std::mutex>& lock;
        ~KeepHeld() { lock.release(); }
    } keep_held {serving};
    RequestContext call(*this, host, *session, exchange);
    call.serving = &serving;
    const int number = exchange.code();
    if (tracing_)
        traces_[session->id].push_back(number);
    const RequestScript* script = nullptr;
    if (auto found = scripts_.find(number); found != scripts_.end()) {
        // The count is shared by all sessions: with 2, the first two requests of this number run
        // as usual and the third gets the script.
        if (found->second.carried_out_first > 0)
            --found->second.carried_out_first;
        else
            script = &found->second;
    }

    if (script) {
        for (const auto& [word, text] : script->call_backs) {
            // call_back overwrites its text with the client's answer, so a copy goes in and the
            // script keeps its own for the next request.
            std::string answer = text;
            call.call_back(word, answer);
            if (call.broken() || call.cancelled())
                break;
        }
    }
    if (call.broken())
        return;
    ErrorWord outcome = 0;
    if (call.cancelled()) {
        outcome = error_word(ERR_CANCELLED);
    } else if (script && script->raw_reply) {
        // The bytes go instead of the reply, and the connection ends after them.
        trace_.record({number, -1, host.settings.name, session->user, {}});
        net::send_all(exchange.connection().socket(), *script->raw_reply);
        net::shut_down(exchange.connection().socket());
        exchange.connection().close_after_reply();
        return;
    } else if (script && script->error) {
        outcome = *script->error;
    } else if (!session->logged_in && number != SvrLogin && number != SvrLogout) {
        // This comes before the handler lookup, so without a login even a number that has no
        // handler answers 78 and not 261.
        outcome = error_word(ERR_LOGIN_REFUSED);
    } else if (auto handler = handlers_.find(number); handler != handlers_.end()) {
        outcome = handler->second(call);
        // The client's 252 overrides whatever the handler returned.
        if (call.cancelled())
            outcome = error_word(ERR_CANCELLED);
    } else {
        outcome = error_word(ERR_NOT_AVAILABLE);
        call.reply.text = not_available_text;
    }
    call.reply.error = outcome;
    // The error number sits in the upper 16 bits: 261 is sent as 17104896, and the shift gives 261
    // back. A logout is traced with an empty user, as end_session has cleared it by now.
    trace_.record({number, static_cast<int>(outcome >> 16), host.settings.name, session->user,
        std::move(call.trace_detail)});
    if (session->closing)
        exchange.connection().close_after_reply();
}

} // namespace kelsvr
