/*
 * Serves clients over TCP, one thread for each connection. accept_loop() starts a thread in
 * serve(), which does the handshake and then repeats: wait for a message without the request lock,
 * take the lock, let answer_request() read it, call the handler and pack the reply, and send that
 * reply with the lock given up. Two locks are at work: mutex_ guards the lists of sockets and
 * threads, request_lock() the work of the handler. A connection ends by putting its id in
 * finished_, from where the acceptor joins its thread; stop() joins those that remain.
 */
#include "outside/kelsvr/common/wire_server.h"

#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kelsvr {

// Cuts the text at each semicolon and keeps the pieces that have a name before their first equals
// sign. From "base host text KELNICE=5;KELINSTANCE=2;" the first piece gives the name KELNICE, the
// last word before the sign, and the value 5. A value may itself hold an equals sign or be empty,
// and a name given twice keeps its last value.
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
            if (!name.empty())
                values[std::string(name)] = std::string(pair.substr(equals + 1));
        }
        // Without a closing semicolon end is the text's size, so start goes one past it and the
        // loop ends.
        start = end + 1;
    }
    return values;
}

// Parses the greeting text anew at each call. A name that is absent and one with an empty value
// both give an empty string.
std::string Connection::hello_value(std::string_view name) const
{
    const auto values = handshake_values(hello_.text.view());
    const auto found = values.find(std::string(name));
    return found == values.end() ? std::string() : found->second;
}

// Gives up the request lock for the length of a scope, if the exchange holds it at all.
// switch_out_ runs before the unlock and switch_in_ after the lock is back, so both run while the
// lock is held.
class Exchange::Released {
public:
    explicit Released(Exchange& exchange)
        : exchange_(exchange)
        , released_(exchange.held_ && exchange.held_->owns_lock())
    {
        if (!released_)
            return;
        if (exchange_.switch_out_)
            exchange_.switch_out_();
        exchange_.held_->unlock();
    }
    ~Released()
    {
        if (!released_)
            return;
        exchange_.held_->lock();
        if (exchange_.switch_in_)
            exchange_.switch_in_();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    Exchange& exchange_;
    bool released_;
};

// Sends a question to the client in the middle of its request and returns the error word of the
// answer. When no proper answer comes it returns the word it was given and sets broken_; later
// calls then return their word at once without touching the socket.
ErrorWord Exchange::call_back(ErrorWord word, std::string_view text)
{
    if (broken_)
        return word;
    pack_callback(buffer_, word, text);
    // The client may take as long as it is allowed to; nobody else waits for it.
    Released released(*this);
    if (!kel_send(buffer_)) {
        broken_ = true;
        return word;
    }
    if (source_) {
        // Loads the answer's first packet before anything is unpacked. Should the answer have
        // further packets, the wait hooks leave the lock alone, because releasing is false by now
        // and Released has already given the lock up.
        if (!source_->begin(call_back_seconds_)) {
            broken_ = true;
            const PacketSource::End end = source_->end();
            // Only a client that is still connected but too slow counts as timed out, and
            // answer_request() still sends it a reply. One that closed or failed is just broken.
            if (end == PacketSource::End::silent || end == PacketSource::End::stalled) {
                timed_out_ = true;
                unanswered_ = word;
            }
            return word;
        }
    } else if (!kel_receive(buffer_)) {
        broken_ = true;
        return word;
    }
    answer_ = kel_unpack_hdr(buffer_);
    // An answer carries code 0; any other code means that the client sent something else, and the
    // stream can no longer be followed.
    if (buffer_.broken() || answer_.code != 0) {
        broken_ = true;
        return word;
    }
    return answer_.error;
}

namespace {

constexpr int cancelled_number = 252;
constexpr int listen_backlog = 128;
// After this many connections have ended, memory their threads freed goes back to the
// system, so that a burst of connections leaves no lasting growth behind.
constexpr int ended_between_trims = 32;
constexpr auto descriptor_wait = std::chrono::milliseconds(250);

const char* server_name(ServerKind kind)
{
    return kind == ServerKind::database ? "dbsvr" : "kelsvr";
}

// The errors of accept that pass once other connections give back descriptors or memory, so the
// acceptor waits instead of ending.
bool descriptors_ran_out(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void set_send_timeout(int socket, int seconds)
{
    // A timeout of zero means no limit to the socket, which is also what zero or negative seconds
    // give here.
    timeval wait {};
    wait.tv_sec = seconds > 0 ? seconds : 0;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

// Where a reply is packed while the request lock is held: a file in memory, written in
// blocks by a file-mode buffer and then sent as packets, with the lock given up, to a client
// that may be slow to take them.
class ReplyStage {
public:
    ReplyStage()
        : file_(::memfd_create("kelsvr-reply", MFD_CLOEXEC))
    {
    }
    ~ReplyStage()
    {
        if (file_ >= 0)
            ::close(file_);
    }
    ReplyStage(const ReplyStage&) = delete;
    ReplyStage& operator=(const ReplyStage&) = delete;

    bool usable() const { return file_ >= 0; }

    // Packs the reply; false when it cannot be packed.
    bool pack(const MessageHeader& reply, const ServerRequest& request,
        const RequestReadOptions& options)
    {
        // The same file serves each reply of a connection, so the last one is cut off and the
        // position put back to the start. Without the rewind the new reply would begin behind a
        // gap.
        if (::ftruncate(file_, 0) != 0 || ::lseek(file_, 0, SEEK_SET) != 0)
            return false;
        PacketBuffer staged(file_, true);
        return pack_reply(staged, reply, request, options) && kel_send(staged);
    }

    // Sends what was packed as the packets of one message: every packet full but the last.
    bool send(int socket) const
    {
        // The position left by pack() is the reply's size. pread does not move it, so it stays
        // right while the packets are read.
        const off_t size = ::lseek(file_, 0, SEEK_CUR);
        std::array<std::uint8_t, 2 + PacketSource::payload_capacity> packet {};
        // A reply of 2500 bytes goes out as packets of 1024, 1024 and 452 bytes, their lengths
        // written as 04 00, 04 00 and 01 c4.
        for (off_t at = 0; at < size;) {
            const auto length = static_cast<std::size_t>(
                std::min<off_t>(size - at, PacketSource::payload_capacity));
            if (::pread(file_, packet.data() + 2, length, at) != static_cast<ssize_t>(length))
                return false;
            packet[0] = static_cast<std::uint8_t>(length >> 8);
            packet[1] = static_cast<std::uint8_t>(length & 0xff);
            if (net::send_all(socket, std::span(packet.data(), length + 2))
                != static_cast<std::ptrdiff_t>(length + 2))
                return false;
            at += static_cast<off_t>(length);
        }
        return true;
    }

private:
    int file_;
};

} // namespace

// What one connection's thread works with.
struct WireServer::Serving {
    // The lock is only tied to its mutex here, not taken: serve() takes it once a request has
    // begun to arrive.
    Serving(int socket, int stall_seconds, std::mutex& request_mutex)
        : source(socket, stall_seconds)
        , buffer(socket)
        , held(request_mutex, std::defer_lock)
    {
    }
    PacketSource source;
    PacketBuffer buffer;
    ReplyStage stage;
    std::unique_lock<std::mutex> held;
    // While a request is read, the lock is given up for every wait on its further packets.
    bool releasing = false;
    bool released = false;
    net::PeerAddress peer;
    // The call-back whose time ran out (0: none): what comes after it is passed over.
    ErrorWord late_call_back = 0;
};

WireServer::WireServer(ServerOptions options, Handler& handler)
    : options_(std::move(options))
    , handler_(handler)
{
}

// The threads use the members of this object, so they must have ended before the members go.
WireServer::~WireServer()
{
    stop();
}

// Opens the listener and starts the acceptor; a second call while listening changes nothing and
// returns true. On failure the reason is left in failure_ and no thread is started.
bool WireServer::start()
{
    if (listener_)
        return true;
    listener_ = net::listen_tcp(options_.address, options_.port, listen_backlog);
    if (!listener_) {
        failure_ = "cannot listen on " + options_.address + " port " + std::to_string(options_.port)
            + ": " + std::strerror(errno);
        return false;
    }
    // Asks the listener for its port before the acceptor starts, so port() is right as soon as
    // start() returns.
    port_ = net::bound_port(listener_.fd());
    acceptor_ = std::thread(&WireServer::accept_loop, this);
    return true;
}

// Ends all connections and waits for their threads, so it takes as long as the slowest handler
// call. It does nothing before start() or when called again.
void WireServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !listener_)
            return;
        stopping_ = true;
        net::shut_down(listener_.fd());
        // Shutting a socket down wakes the thread that waits on it, but leaves the descriptor
        // open. Closing is left to serve(), which may still be using it.
        for (int fd : sockets_)
            net::shut_down(fd);
    }
    connection_ended_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor has ended, so no serving thread is added any more.
    std::map<int, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        finished_.clear();
    }
    // Joined without mutex_, which each serving thread needs for its last steps; holding it here
    // would block both sides for ever.
    for (auto& [id, thread] : threads)
        thread.join();
    // Closed only now, because the acceptor used the descriptor until it was joined.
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

void WireServer::log_peer(const net::PeerAddress& peer, const std::string& what) const
{
    const std::string address = peer.address.empty() ? "an unknown address" : peer.address;
    zun_logerr("%s: connection from %s:%u %s", server_name(options_.kind), address.c_str(),
        static_cast<unsigned>(peer.port), what.c_str());
}

// Each round accepts one connection or learns why it could not, collects the threads that have
// ended, and then starts a thread, refuses the client or waits for room. It runs until stopping_
// is set or the listener is no longer usable.
void WireServer::accept_loop()
{
    bool short_of_descriptors = false;
    int ended_since_trim = 0;
    for (;;) {
        net::Socket connection = net::accept_connection(listener_.fd());
        // Taken at once, since the calls that follow may change errno.
        const int failure = connection ? 0 : errno;
        std::vector<std::thread> ended;
        std::unique_lock lock(mutex_);
        // Tested under mutex_, in the same hold in which a thread would be added: once stop() has
        // set the flag, threads_ gets no new entry.
        if (stopping_)
            return;
        // Threads of ended connections are joined here, so a long-running server does not
        // gather them.
        for (int done : finished_) {
            ended.push_back(std::move(threads_.at(done)));
            threads_.erase(done);
        }
        finished_.clear();
        if (!connection) {
            if (failure == EBADF || failure == EINVAL)
                return;
            if (descriptors_ran_out(failure)) {
                // The waiting connection stays queued and the listener stays readable: wait
                // for a connection to end instead of trying again at once.
                if (!short_of_descriptors)
                    zun_logerr("%s: cannot accept connections (%s); waiting for connections to end",
                        server_name(options_.kind), std::strerror(failure));
                short_of_descriptors = true;
                // The wait gives up mutex_, which ending connections need to enter themselves in
                // finished_. It also ends after descriptor_wait, as descriptors can come free
                // elsewhere in the process.
                connection_ended_.wait_for(
                    lock, descriptor_wait, [this] { return stopping_ || !finished_.empty(); });
            }
        } else {
            short_of_descriptors = false;
            net::PeerAddress peer = net::peer_address(connection.fd()).value_or(net::PeerAddress {});
            const int open = static_cast<int>(sockets_.size());
            // A limit of 0 or less means none. With a limit of 2 and two sockets open, the third
            // client is refused.
            if (options_.max_connections > 0 && open >= options_.max_connections) {
                lock.unlock();
                log_peer(peer,
                    "refused: " + std::to_string(open) + " connections open (limit "
                        + std::to_string(options_.max_connections) + ")");
                connection.close();
            } else {
                // From here on the descriptor belongs to serve(), which closes it.
                const int fd = connection.release();
                sockets_.push_back(fd);
                const int id = ++accepted_;
                // The thread is entered while mutex_ is held. However soon it ends, it can put its
                // id in finished_ only afterwards, so the lookup by that id finds it.
                threads_.emplace(id, std::thread(&WireServer::serve, this, fd, id, std::move(peer)));
            }
        }
        if (lock.owns_lock())
            lock.unlock();
        // These threads have already left their last hold of mutex_, so the joins are short, and
        // they keep nobody waiting for the lock.
        for (std::thread& thread : ended)
            thread.join();
        ended_since_trim += static_cast<int>(ended.size());
        if (ended_since_trim >= ended_between_trims) {
            ended_since_trim = 0;
            ::malloc_trim(0);
        }
    }
}

// Reads the client's greeting, a header that is empty but for its text, and answers with one that
// carries the server's version. On false, the source's end tells a connection that ended from a
// greeting that was wrong.
bool WireServer::handshake(Serving& serving, MessageHeader& hello)
{
    if (!serving.source.begin(options_.idle_seconds))
        return false;
    hello = kel_unpack_hdr(serving.buffer);
    if (serving.buffer.broken() || hello.code != 0 || hello.error != 0 || hello.line != 0
        || !hello.file.empty())
        return false;
    MessageHeader version;
    version.text = options_.version;
    kel_pack_hdr(serving.buffer, version);
    return kel_send(serving.buffer) != 0;
}

// Handles one request whose first packet has been loaded, and is entered with the request lock
// held. True means that the connection can take another request. It returns with the lock held on
// some paths and given up on others, so the caller has to check.
bool WireServer::answer_request(Serving& serving, Connection& connection)
{
    PacketBuffer& buffer = serving.buffer;
    // Only while the request is being read may the wait hooks give up the lock; the handler must
    // not lose it without asking.
    serving.releasing = true;
    const MessageHeader header = kel_unpack_hdr(buffer);
    ServerRequest request;
    // Code 0 marks greetings and call-back answers, not requests, so it counts as unreadable just
    // like a broken buffer.
    ErrorWord unread = buffer.broken() || header.code == 0 ? ErrorWord {1} : 0;
    if (unread == 0)
        unread = read_request(buffer, requests_of(options_.kind), header, connection.read_options,
            request);
    serving.releasing = false;
    if (unread != 0) {
        // The stream is out of step from here on.
        const PacketSource::End end = serving.source.end();
        if (end != PacketSource::End::open)
            log_peer(serving.peer, "dropped: " + serving.source.failure());
        else
            log_peer(serving.peer,
                "dropped: request " + std::to_string(header.code) + " cannot be read");
        return false;
    }

    Exchange exchange(buffer, connection, request, &serving.source, options_.call_back_seconds,
        &serving.held);
    handler_.on_request(exchange);
    if (exchange.timed_out()) {
        log_peer(serving.peer,
            "dropped: call-back " + std::to_string(KelErrNo(exchange.unanswered()))
                + " not answered within " + std::to_string(options_.call_back_seconds)
                + " s; request " + std::to_string(header.code) + " ends with error "
                + std::to_string(cancelled_number));
        // The request is answered as cancelled, whatever the handler left in its reply: 252
        // shifted by 16 bits gives the error word 0x00fc0000.
        MessageHeader cancelled;
        cancelled.code = header.code;
        cancelled.error = static_cast<ErrorWord>(cancelled_number) << 16;
        const bool packed = serving.stage.pack(cancelled, request, connection.read_options);
        serving.held.unlock();
        if (packed)
            serving.stage.send(buffer.descriptor());
        // Tells serve() to read away the answer that may still come before it closes the socket.
        serving.late_call_back = exchange.unanswered();
        return false;
    }
    if (exchange.broken()) {
        log_peer(serving.peer, "gone during a call-back of request " + std::to_string(header.code));
        return false;
    }
    const bool packed = serving.stage.pack(exchange.reply, request, connection.read_options);
    // The reply is complete in the stage's file, so the lock is not needed while a slow client
    // takes it. after_reply therefore runs without the lock, and runs even when the sending
    // failed.
    serving.held.unlock();
    const bool sent = packed && serving.stage.send(buffer.descriptor());
    if (exchange.after_reply)
        exchange.after_reply();
    return sent && !connection.closing();
}

// Reads and discards what the client still sends, until it closes or the time is up. Closing a TCP
// socket with unread data resets the connection, which could cost the client the cancelled reply
// just sent to it.
void WireServer::pass_over_late_answer(Serving& serving)
{
    const int socket = serving.buffer.descriptor();
    // Fixed once, so a client that goes on sending cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::seconds(std::max(options_.call_back_seconds, options_.stall_seconds));
    bool logged = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd wanted {socket, POLLIN, 0};
        // Once the time is used up poll is skipped, and 0 ends the loop like a timeout. A negative
        // value must not reach poll, where it would mean no limit.
        const int ready = left > 0 ? ::poll(&wanted, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        std::array<std::uint8_t, 2 + PacketSource::payload_capacity> bytes {};
        const ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return;
        if (!logged)
            log_peer(serving.peer,
                "sent an answer to call-back " + std::to_string(KelErrNo(serving.late_call_back))
                    + " after its time limit; discarded");
        logged = true;
    }
}

// The whole life of one connection on its own thread: setup, handshake, on_connect, the requests
// in turn, on_disconnect, and the clean-up that hands the thread to the acceptor.
void WireServer::serve(int socket, int id, net::PeerAddress peer)
{
    Serving serving(socket, options_.stall_seconds, request_lock());
    serving.peer = std::move(peer);
    PacketBuffer& buffer = serving.buffer;
    // Requests may carry passwords; none of them reaches a trace.
    buffer.set_receive_dump(false);
    buffer.set_byte_source([&serving] { return serving.source.next_byte(); });
    serving.source.set_wait_hooks(
        [&serving] {
            // Remembers whether this wait gave up the lock, so that the second hook takes back
            // only what was given up. During the handshake and call-backs releasing is false and
            // both hooks do nothing.
            serving.released = serving.releasing && serving.held.owns_lock();
            if (serving.released)
                serving.held.unlock();
        },
        [&serving] {
            if (serving.released)
                serving.held.lock();
            serving.released = false;
        });
    // A client that takes nothing of what is sent to it cannot keep its thread for ever.
    set_send_timeout(socket, std::max(options_.stall_seconds, options_.call_back_seconds));

    MessageHeader hello;
    std::unique_ptr<Connection> connection;
    if (!serving.stage.usable()) {
        log_peer(serving.peer, "dropped: no room for its replies");
    } else if (handshake(serving, hello)) {
        connection = std::make_unique<Connection>(id, socket, serving.peer, hello);
        connection->read_options.client_is_local
            = net::is_local_address(connection->peer().address);
        // Held only to the end of this block. It must be free again before the loop, where the
        // same thread takes it for each request.
        std::lock_guard held(request_lock());
        // A refused client leaves no connection behind, so neither the request loop nor
        // on_disconnect runs for it.
        if (!handler_.on_connect(*connection))
            connection.reset();
    } else if (serving.source.end() != PacketSource::End::closed) {
        log_peer(serving.peer,
            "dropped: "
                + (serving.source.end() == PacketSource::End::open ? std::string("bad handshake")
                                                                   : serving.source.failure()));
    }

    if (connection) {
        for (;;) {
            // Waiting for the next request holds up no one, however long it takes.
            if (!serving.source.begin(0)) {
                if (serving.source.end() != PacketSource::End::closed)
                    log_peer(serving.peer, "dropped: " + serving.source.failure());
                break;
            }
            // The first packet is here, so the lock is taken only for a client that has really
            // begun a request.
            serving.held.lock();
            const bool go_on = answer_request(serving, *connection);
            // Must be free before on_disconnect, for which this thread locks the same mutex again.
            if (serving.held.owns_lock())
                serving.held.unlock();
            if (!go_on)
                break;
        }
        std::lock_guard held(request_lock());
        handler_.on_disconnect(*connection);
    }
    if (serving.late_call_back != 0)
        pass_over_late_answer(serving);

    {
        std::lock_guard lock(mutex_);
        // Removed and closed under one hold of mutex_. Otherwise stop() could shut down a number
        // that the system has already given to another connection.
        sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
        net::Socket(socket).close();
        finished_.push_back(id);
    }
    // An acceptor waiting for descriptors can try again at once, as this one is already closed.
    connection_ended_.notify_all();
}

} // namespace kelsvr
