/*
 * Runs a threaded TCP server for a message protocol and leaves the meaning of the requests to a
 * Handler. An acceptor thread starts a serving thread for each connection, which exchanges hello
 * and version and then reads, handles and answers requests one after another until something ends
 * the connection. Handler calls run under request_lock(), while mutex_ guards the sockets, the
 * thread map and the ids of ended threads. A handler sees a request as an Exchange, through which
 * it can question the client before the reply goes out.
 */
#include "platform/kelsvr/common/wire_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelsvr {

// Splits the text at ';' and each piece at its first '=', so a value may itself contain '='.
// "hello there user=ann;dir=/a=b;junk" gives user "ann" and dir "/a=b"; the piece without '=' is
// dropped. When a name comes twice, the later value replaces the earlier one.
std::map<std::string, std::string> handshake_values(std::string_view text)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            // Free text may come before the first pair: the name is the word before '='.
            std::string_view name = pair.substr(0, equals);
            const std::size_t space = name.find_last_of(" \t");
            if (space != std::string_view::npos)
                name.remove_prefix(space + 1);
            // A blank right before '=' leaves no name: in "user =ann" the last blank is at 4, so
            // all 5 characters are cut and the pair is skipped.
            if (!name.empty())
                values[std::string(name)] = std::string(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return values;
}

std::string Connection::hello_value(std::string_view name) const
{
    const auto values = handshake_values(hello_.text.view());
    const auto found = values.find(std::string(name));
    return found == values.end() ? std::string() : found->second;
}

// Sends a question to the client in the middle of a request and reads the answer into the buffer
// the request came in. Once the exchange is broken, further calls return the given word without
// touching the stream, and answer_request sends no reply.
ErrorWord Exchange::call_back(ErrorWord word, std::string_view text)
{
    if (broken_)
        return word;
    pack_callback(buffer_, word, text);
    if (!kel_send(buffer_)) {
        broken_ = true;
        return word;
    }
    // The wait for the answer has no time limit; the stall limit is put back straight after,
    // whether or not an answer came.
    net::set_receive_timeout(buffer_.descriptor(), 0);
    const bool answered = kel_receive(buffer_) != 0;
    net::set_receive_timeout(buffer_.descriptor(), stall_seconds_);
    if (!answered) {
        broken_ = true;
        return word;
    }
    answer_ = kel_unpack_hdr(buffer_);
    if (buffer_.broken() || answer_.code != 0) {
        broken_ = true;
        return word;
    }
    return answer_.error;
}

WireServer::WireServer(ServerOptions options, Handler& handler)
    : options_(std::move(options))
    , handler_(handler)
{
}

WireServer::~WireServer()
{
    stop();
}

bool WireServer::start()
{
    if (listener_)
        return true;
    listener_ = net::listen_tcp(options_.address, options_.port);
    if (!listener_) {
        failure_ = "cannot listen on " + options_.address + " port " + std::to_string(options_.port)
            + ": " + std::strerror(errno);
        return false;
    }
    port_ = net::bound_port(listener_.fd());
    acceptor_ = std::thread(&WireServer::accept_loop, this);
    return true;
}

// The lock is released before the joins because the acceptor and the serving threads need mutex_
// to finish. The listener is closed only after the acceptor has ended, so its descriptor number
// cannot be reused while accept is still called on it. A second call returns at once.
void WireServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !listener_)
            return;
        stopping_ = true;
        net::shut_down(listener_.fd());
        for (int fd : sockets_)
            net::shut_down(fd);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor has ended, so no serving thread is added any more.
    std::map<int, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& [id, thread] : threads)
        thread.join();
    listener_.close();
}

int WireServer::accepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

int WireServer::open_connections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(sockets_.size());
}

void WireServer::accept_loop()
{
    for (;;) {
        net::Socket connection = net::accept_connection(listener_.fd());
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            if (!connection) {
                // A connection reset before it was taken, or descriptors run out: go on.
                if (errno == EBADF || errno == EINVAL)
                    return;
                continue;
            }
            const int fd = connection.release();
            sockets_.push_back(fd);
            const int id = ++accepted_;
            // The entry is added while mutex_ is held. serve needs the same lock to put its id
            // into finished_, so an id found there already has its thread in the map and at()
            // succeeds.
            threads_.emplace(id, std::thread(&WireServer::serve, this, fd, id));
            // Threads of ended connections are joined here, so a long-running server does
            // not gather them.
            for (int done : finished_) {
                ended.push_back(std::move(threads_.at(done)));
                threads_.erase(done);
            }
            finished_.clear();
        }
        for (std::thread& thread : ended)
            thread.join();
    }
}

// The hello must carry nothing but text: code, error and line are zero and the file name is empty.
// The server answers with its version, and only then are requests read.
bool WireServer::handshake(PacketBuffer& buffer, MessageHeader& hello)
{
    if (!kel_receive(buffer))
        return false;
    hello = kel_unpack_hdr(buffer);
    if (buffer.broken() || hello.code != 0 || hello.error != 0 || hello.line != 0
        || !hello.file.empty())
        return false;
    MessageHeader version;
    version.text = options_.version;
    kel_pack_hdr(buffer, version);
    return kel_send(buffer) != 0;
}

// False ends the connection: serve leaves its loop and calls on_disconnect. One buffer carries the
// request, any call backs and the reply, so the request is read in full before the handler runs.
bool WireServer::answer_request(PacketBuffer& buffer, Connection& connection)
{
    const MessageHeader header = kel_unpack_hdr(buffer);
    if (buffer.broken() || header.code == 0)
        return false;
    ServerRequest request;
    if (read_request(buffer, requests_of(options_.kind), header, connection.read_options, request)
        != 0)
        return false; // the stream is out of step from here on
    Exchange exchange(buffer, connection, request, options_.stall_seconds);
    handler_.on_request(exchange);
    if (exchange.broken())
        return false;
    const bool sent
        = pack_reply(buffer, exchange.reply, request, connection.read_options) && kel_send(buffer);
    // Runs whether or not the reply could be sent, but not after a broken exchange, which has
    // returned above.
    if (exchange.after_reply)
        exchange.after_reply();
    return sent && !connection.closing();
}

void WireServer::serve(int socket, int id)
{
    PacketBuffer buffer(socket);
    buffer.set_message_bounded(true);
    // Requests may carry passwords; none of them reaches a trace.
    buffer.set_receive_dump(false);
    net::set_receive_timeout(socket, options_.stall_seconds);

    MessageHeader hello;
    std::unique_ptr<Connection> connection;
    if (handshake(buffer, hello)) {
        net::PeerAddress peer = net::peer_address(socket).value_or(net::PeerAddress {});
        connection = std::make_unique<Connection>(id, socket, std::move(peer), hello);
        connection->read_options.client_is_local
            = net::is_local_address(connection->peer().address);
        std::lock_guard held(request_lock());
        // A refused client loses its Connection here, so on_disconnect is called only for clients
        // that on_connect accepted.
        if (!handler_.on_connect(*connection))
            connection.reset();
    }

    if (connection) {
        for (;;) {
            // Waiting for the next request holds up no one, however long it takes.
            net::set_receive_timeout(socket, 0);
            if (!kel_receive(buffer))
                break;
            net::set_receive_timeout(socket, options_.stall_seconds);
            std::lock_guard held(request_lock());
            if (!answer_request(buffer, *connection))
                break;
        }
        std::lock_guard held(request_lock());
        handler_.on_disconnect(*connection);
    }

    std::lock_guard lock(mutex_);
    // The descriptor leaves sockets_ and is closed under one lock. Otherwise stop() could shut
    // down a number that the system had already given to another socket.
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
    net::Socket(socket).close();
    finished_.push_back(id);
}

} // namespace kelsvr
