/*
 * Serves several hosts from one process, each with its own listener, tables and settings. An
 * accepting thread for each listener starts a serving thread for each connection, which greets the
 * client, registers a Session and answers its requests in turn. connections_ guards the listeners,
 * sockets and threads; requests_ guards the handlers, scripts, hooks and sessions and is taken
 * before a handler is called. A script set for a request number acts before the handler or takes
 * its place.
 */
#include "platform/kelsvr/server/server.h"

#include "platform/kelsvr/server/record_service.h"

#include "api/core/request_catalogue.h"
#include "base/log.h"
#include "platform/net/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace kelsvr {

namespace {

// The session whose request this thread reads, for the element types of its lists.
thread_local Session* reading_session = nullptr;

// The callback receives only a list id, so the session comes from the thread-local pointer that
// serve_connection sets. 0 stands for an unknown list or no session.
int session_list_element(int list_id)
{
    if (!reading_session)
        return 0;
    const ServerList* list = reading_session->list(list_id);
    return list ? list->element_code : 0;
}

// Gives "unknown" on failure or for a peer that is not IPv4, "local" for loopback and otherwise
// the dotted address. live_session compares these strings, so two loopback addresses count as the
// same peer.
std::string peer_of(int socket)
{
    sockaddr_in address {};
    socklen_t size = sizeof address;
    char text[INET_ADDRSTRLEN] {};
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0
        || address.sin_family != AF_INET
        || !inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return "unknown";
    // Every loopback address is this machine.
    if (is_loopback_address(text))
        return "local";
    return text;
}

} // namespace

// The later initialisers read the member settings, since host_settings has been moved from.
// Members are initialised in declaration order, so settings must stay declared before passwords,
// options and version.
Host::Host(HostSettings host_settings, std::unique_ptr<HostTables> host_tables)
    : settings(std::move(host_settings))
    , tables(std::move(host_tables))
    , passwords(settings.credentials_path(), settings.hash_cost)
    , options(settings.ini, settings.name)
    , version(settings.ini.value("Server", "Version").value_or(server_version))
{
}

// text goes in as the question and comes out as the client's answer. A lost or malformed answer
// marks the call broken, a cancelling one marks it cancelled. serve_request checks both: it drops
// the connection for the first and replies ERR_CANCELLED for the second.
ErrorWord RequestContext::call_back(ErrorWord word, std::string& text)
{
    if (broken_)
        return error_word(ERR_CANCELLED);
    pack_callback(buffer_, word, text);
    if (!kel_send(buffer_) || !kel_receive(buffer_)) {
        broken_ = true;
        return error_word(ERR_CANCELLED);
    }
    MessageHeader answer = kel_unpack_hdr(buffer_);
    if (buffer_.broken() || answer.code != 0) {
        broken_ = true;
        return error_word(ERR_CANCELLED);
    }
    text = std::string(answer.text.view());
    if (KelErrNo(answer.error) == ERR_CANCELLED)
        cancelled_ = true;
    return answer.error;
}

KelServer::KelServer(ServerSettings settings)
{
    for (HostSettings& host : settings.hosts) {
        // Read before host is moved from in the statement below.
        std::string users = host.users_path();
        hosts_.push_back(
            std::make_unique<Host>(std::move(host), make_memory_tables(std::move(users))));
    }
    register_session_requests(*this);
    register_device_requests(*this);
    register_record_requests(*this);
}

KelServer::~KelServer()
{
    stop();
}

// Returns an empty string on success, otherwise the reason for the failure. All credentials are
// loaded and all ports bound before the first thread starts, so a failure leaves no new acceptor
// running.
std::string KelServer::start()
{
    for (std::unique_ptr<Host>& host : hosts_) {
        if (!host->passwords.load())
            return "cannot read the credentials of host " + host->settings.name + " ("
                + host->passwords.path() + ")";
    }
    std::vector<std::pair<net::Socket, Host*>> bound;
    std::uint16_t shared_port = 0;
    for (std::unique_ptr<Host>& host : hosts_) {
        // Hosts that ask for an ephemeral port share the first one's, as clients have one
        // port for every host.
        const std::uint16_t wanted = host->settings.port == 0 ? shared_port : host->settings.port;
        net::Socket listener = net::listen_loopback_at(host->settings.address, wanted);
        if (!listener) {
            // errno is saved at once, as building the message could change it.
            const int failure = errno;
            return "host " + host->settings.name + " cannot listen on " + host->settings.address
                + " port " + std::to_string(wanted) + ": "
                + (failure == EADDRINUSE ? std::string("the port is taken")
                                         : std::strerror(failure));
        }
        // With ports 0, 0 and 5000, the first host gets a port from the system, say 40001, the
        // second asks for 40001 at its own address, and the third keeps 5000.
        if (host->settings.port == 0 && shared_port == 0)
            shared_port = net::bound_port(listener.fd());
        if (port_ == 0)
            port_ = net::bound_port(listener.fd());
        bound.emplace_back(std::move(listener), host.get());
    }
    std::lock_guard lock(connections_);
    stopping_ = false;
    for (auto& [listener, host] : bound) {
        const int fd = listener.release();
        listeners_.push_back(fd);
        threads_.emplace_back(&KelServer::accept_loop, this, fd, host);
    }
    return {};
}

// The threads are joined without the lock, because a serving thread needs connections_ to remove
// its socket before it ends. The listeners are closed last, when no acceptor uses their numbers
// any more.
void KelServer::stop()
{
    {
        std::lock_guard lock(connections_);
        stopping_ = true;
        for (int fd : listeners_)
            net::shut_down(fd);
        for (int fd : sockets_)
            net::shut_down(fd);
    }
    // Serving threads are added while the acceptors run, so join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(connections_);
            threads.swap(threads_);
        }
        if (threads.empty())
            break;
        for (std::thread& thread : threads)
            thread.join();
    }
    std::lock_guard lock(connections_);
    for (int fd : listeners_)
        net::Socket(fd).close();
    listeners_.clear();
}

Host* KelServer::find_host(std::string_view name_or_address)
{
    for (std::unique_ptr<Host>& host : hosts_)
        if (host->settings.name == name_or_address || host->settings.address == name_or_address)
            return host.get();
    return nullptr;
}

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

void KelServer::script(int request, RequestScript script)
{
    std::lock_guard lock(requests_);
    scripts_[request] = std::move(script);
}

// Falls back to the host itself when its base host is not among those served.
Host& KelServer::base_host_of(Host& host)
{
    Host* base = find_host(host.settings.base_host());
    return base ? *base : host;
}

// Takes no lock: sessions_ changes under requests_, so the caller must hold that lock, and keep it
// while using the result, which points to a Session on its serving thread's stack. except leaves
// out one session id.
const Session* KelServer::live_session(
    std::string_view peer, std::string_view user, int except) const
{
    for (const auto& [id, session] : sessions_)
        if (id != except && session->logged_in && session->peer == peer && session->user == user)
            return session;
    return nullptr;
}

int KelServer::connections() const
{
    std::lock_guard lock(connections_);
    return static_cast<int>(sockets_.size());
}

void KelServer::accept_loop(int listener, Host* host)
{
    for (;;) {
        net::Socket connection = net::accept_connection(listener);
        // stopping_ is checked under the same lock that adds the socket, so either stop() finds
        // the socket in its list or this loop sees stopping_ and returns.
        std::lock_guard lock(connections_);
        if (!connection || stopping_)
            return;
        const int fd = connection.release();
        sockets_.push_back(fd);
        threads_.emplace_back(&KelServer::serve, this, fd, host);
    }
}

void KelServer::serve(int socket, Host* host)
{
    serve_connection(socket, *host);
    std::lock_guard lock(connections_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
    net::Socket(socket).close();
}

void KelServer::serve_connection(int socket, Host& served)
{
    Host* host = &served;
    PacketBuffer buffer(socket);
    buffer.set_message_bounded(true);
    Session session;
    session.host = host->settings.name;
    session.peer = peer_of(socket);

    bool greeted = false;
    if (kel_receive(buffer)) {
        const MessageHeader hello = kel_unpack_hdr(buffer);
        greeted = !buffer.broken() && hello.code == 0 && hello.error == 0 && hello.line == 0
            && hello.file.empty();
        session.header_values = parse_header_values(hello.text.view());
    }
    if (greeted) {
        MessageHeader version;
        version.text = host->version;
        kel_pack_hdr(buffer, version);
        greeted = kel_send(buffer) == 1;
    }
    if (greeted) {
        {
            std::lock_guard lock(requests_);
            session.id = next_session_++;
            // sessions_ holds the address of a local variable, so the entry must be erased before
            // this function returns.
            sessions_[session.id] = &session;
        }
        reading_session = &session;
        while (serve_request(buffer, *host, session)) { }
        reading_session = nullptr;
        std::lock_guard lock(requests_);
        // Hooks run only for clients that were greeted, with requests_ held and the session still
        // registered.
        for (const auto& hook : session_end_hooks_)
            hook(session);
        sessions_.erase(session.id);
    }
}

// The request is read before requests_ is taken, so a slow sender holds up only itself. False ends
// the connection.
bool KelServer::serve_request(PacketBuffer& buffer, Host& host, Session& session)
{
    if (!kel_receive(buffer))
        return false;
    const MessageHeader header = kel_unpack_hdr(buffer);
    if (buffer.broken() || header.code == 0)
        return false;
    RequestReadOptions read_options;
    read_options.lists = session_list_element;
    ServerRequest request;
    // A request that cannot be read leaves the stream out of step: the connection ends.
    if (read_request(buffer, main_server_requests(), header, read_options, request) != 0)
        return false;

    std::unique_lock lock(requests_);
    RequestContext call(*this, host, session, request, buffer);
    call.serving = &lock;
    const int number = header.code;
    const RequestScript* script = nullptr;
    if (auto found = scripts_.find(number); found != scripts_.end())
        script = &found->second;

    ErrorWord outcome = 0;
    if (script) {
        for (const auto& [word, text] : script->call_backs) {
            // A copy, because call_back overwrites the text with the answer and the script must
            // stay unchanged for the next request.
            std::string answer = text;
            call.call_back(word, answer);
            if (call.broken() || call.cancelled())
                break;
        }
    }
    if (call.broken())
        return false;
    // The order decides which outcome wins: a cancelled call back, a scripted raw reply, which
    // also ends the connection, a scripted error, the login check and last the handler. A scripted
    // error thus reaches a client that has not logged in, and an unknown request number gets
    // ERR_LOGIN_REFUSED until login.
    if (call.cancelled()) {
        outcome = error_word(ERR_CANCELLED);
    } else if (script && script->raw_reply) {
        net::send_all(buffer.descriptor(), *script->raw_reply);
        return false;
    } else if (script && script->error) {
        outcome = *script->error;
    } else if (!session.logged_in && number != SvrLogin && number != SvrLogout) {
        outcome = error_word(ERR_LOGIN_REFUSED);
    } else if (auto handler = handlers_.find(number); handler != handlers_.end()) {
        outcome = handler->second(call);
        if (call.broken())
            return false;
        if (call.cancelled())
            outcome = error_word(ERR_CANCELLED);
    } else {
        outcome = error_word(ERR_NOT_AVAILABLE);
        call.reply.text = not_available_text;
    }
    call.reply.error = outcome;
    if (!pack_reply(buffer, call.reply, request, read_options) || !kel_send(buffer))
        return false;
    // A handler that sets closing still gets its reply sent; the connection ends only afterwards.
    return !session.closing;
}

} // namespace kelsvr
