// The server side of the wire protocol, shared by the stand-in servers: a listener (loopback
// unless told otherwise, on a given or an ephemeral port), the handshake (the client's header
// with code 0, answered by a header carrying the server's version), and a thread per
// connection that reads each request by the client library's own signature tables, hands it
// to the server's handler and sends the final reply. The handler may send call-backs while it
// runs and read their answers. Requests run one at a time across all connections: the
// handler, its connect and disconnect calls and the decoding of a request happen under one
// lock, so a server's state needs no locking of its own. The lock is never held while a
// client is waited for: a request's further packets and the answer to a call-back are waited
// for with the lock given up (the handler switches the connection's state out of what all
// connections share before, and back in after, so a request served meanwhile cannot disturb
// it), and the reply is packed under the lock but sent after it. A connection that
// disconnects, sends garbage, stalls in the middle of a message, leaves a call-back
// unanswered or says nothing after connecting is dropped with a log line naming the peer (its
// disconnect call still comes), and the others go on; an answer that comes after its
// call-back's time limit is passed over with a log line. Connections past a cap are closed as
// soon as they are accepted.
//
//   class Echo : public kelsvr::Handler {
//       void on_request(kelsvr::Exchange& call) override {
//           if (call.request().header.code == 14) call.reply.error = 0;
//       }
//   };
//   Echo handler;
//   kelsvr::WireServer server({.kind = ServerKind::database}, handler);
//   if (!server.start()) fail(server.failure());
//   std::uint16_t port = server.port();        // the ephemeral port when 0 was asked for
//   ...
//   server.stop();                             // or let the destructor do it
#pragma once

#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_requests.h"
#include "outside/kelsvr/common/packet_source.h"
#include "platform/net/socket.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelsvr {

struct ServerOptions {
    // Whose signature tables requests are read by.
    ServerKind kind = ServerKind::main;
    // The numeric IPv4 address to listen on; "0.0.0.0" for every interface.
    std::string address = "127.0.0.1";
    // 0: an ephemeral port.
    std::uint16_t port = 0;
    // The version text the handshake answers with.
    std::string version = "4.93";
    // A client that goes quiet in the middle of a message for this long is dropped; it holds
    // up no one else meanwhile. 0 waits for ever.
    int stall_seconds = 30;
    // The time a client has to answer a call-back (nobody else waits for it meanwhile). Past
    // it the request ends with error 252 for the client and the connection is dropped, once
    // what the client still sends has been passed over (for at most this or the stall limit,
    // whichever is longer). 0 waits for ever.
    int call_back_seconds = 30;
    // A new connection that sends no handshake for this long is dropped. A connection that
    // has made its handshake may rest between requests as long as its user likes. 0 waits
    // for ever.
    int idle_seconds = 300;
    // Connections served at once; a connection past them is closed as soon as it is
    // accepted.
    int max_connections = 256;
    // The request lock, when several servers of one process take their requests in turn
    // (one server per simulated host); null: the server's own.
    std::mutex* request_mutex = nullptr;
};

// The handshake's text: "NAME=value;" pairs after any free text before the first of them
// (KELNICE, KELINSTANCE, a host text the client was asked to pass on).
std::map<std::string, std::string> handshake_values(std::string_view text);

// One client connection as the handler sees it.
class Connection {
public:
    Connection(int id, int socket, net::PeerAddress peer, MessageHeader hello)
        : id_(id)
        , socket_(socket)
        , peer_(std::move(peer))
        , hello_(std::move(hello))
    {
    }

    // Unique per server, from 1 up in order of acceptance.
    int id() const { return id_; }
    const net::PeerAddress& peer() const { return peer_; }
    // The client's handshake header.
    const MessageHeader& hello() const { return hello_; }
    // The handshake's value of the name; empty when it has none.
    std::string hello_value(std::string_view name) const;

    // How this connection's requests are read and their replies packed; the handler may
    // change them in on_connect (e.g. set tables for per-connection table numbers). Files go
    // as paths to clients on loopback by default.
    RequestReadOptions read_options;

    // The handler's own per-connection state.
    std::shared_ptr<void> user_data;

    // Ends the connection after the current request (its reply is still sent).
    void close_after_reply() { closing_ = true; }
    bool closing() const { return closing_; }
    int socket() const { return socket_; }

private:
    int id_;
    int socket_;
    net::PeerAddress peer_;
    MessageHeader hello_;
    bool closing_ = false;
};

// One request being answered.
class Exchange {
public:
    // source: where the answers to call-backs are read from, waiting at most
    // call_back_seconds (0: without limit); null: the buffer's own packets. held: the
    // request lock as the serving thread holds it, given up while a call-back's answer is
    // waited for; null: kept.
    Exchange(PacketBuffer& buffer, Connection& connection, ServerRequest& request,
        PacketSource* source = nullptr, int call_back_seconds = 0,
        std::unique_lock<std::mutex>* held = nullptr)
        : buffer_(buffer)
        , connection_(connection)
        , request_(request)
        , source_(source)
        , call_back_seconds_(call_back_seconds)
        , held_(held)
    {
        reply.code = request.header.code;
    }

    ServerRequest& request() { return request_; }
    Connection& connection() { return connection_; }
    int code() const { return request_.header.code; }

    // The final reply: its code is the request number; its error word 0 until the handler
    // sets one. The values sent back are those of request().arguments.
    MessageHeader reply;

    // Sends a call-back (a header with code 0, the word and the text) and returns the
    // client's answer word. The request lock is given up while the call-back goes out and
    // its answer is waited for, within the call-back time limit, so other connections'
    // requests go on meanwhile: switch_out runs before the lock is given up and switch_in
    // once it is taken again. When the connection breaks or the time runs out, the answer is
    // the word itself, every later call-back of the request returns at once, and the
    // connection is dropped after the handler returns; after a time-out the client still
    // gets a final reply, with error 252.
    ErrorWord call_back(ErrorWord word, std::string_view text);
    bool broken() const { return broken_; }
    // The client did not answer a call-back in time; the word of that call-back.
    bool timed_out() const { return timed_out_; }
    ErrorWord unanswered() const { return unanswered_; }
    // The client's answer to the last call-back (its text may carry a value back).
    const MessageHeader& answer() const { return answer_; }

    // What the handler puts aside of the connection's state in what every connection shares
    // (current records, a current connection) before a call-back's wait, and takes back
    // after; either may be empty.
    void set_wait_switch(std::function<void()> switch_out, std::function<void()> switch_in)
    {
        switch_out_ = std::move(switch_out);
        switch_in_ = std::move(switch_in);
    }

    // Runs once the final reply has been sent (e.g. a stop that must not cut the reply).
    std::function<void()> after_reply;

private:
    // Gives the request lock up, with the switch out, for its lifetime.
    class Released;

    PacketBuffer& buffer_;
    Connection& connection_;
    ServerRequest& request_;
    MessageHeader answer_;
    PacketSource* source_;
    int call_back_seconds_;
    std::unique_lock<std::mutex>* held_;
    std::function<void()> switch_out_;
    std::function<void()> switch_in_;
    bool broken_ = false;
    bool timed_out_ = false;
    ErrorWord unanswered_ = 0;
};

// What a server does with its connections. Every call comes under the server's request
// lock, one at a time.
class Handler {
public:
    virtual ~Handler() = default;
    // After the handshake; false refuses the connection (it is closed, on_disconnect does
    // not follow).
    virtual bool on_connect(Connection&) { return true; }
    virtual void on_request(Exchange& exchange) = 0;
    // Once for every accepted connection, however it ended.
    virtual void on_disconnect(Connection&) { }
};

class WireServer {
public:
    WireServer(ServerOptions options, Handler& handler);
    // Stops the server.
    ~WireServer();
    WireServer(const WireServer&) = delete;
    WireServer& operator=(const WireServer&) = delete;

    // Listens and starts accepting. False when it cannot listen; failure() says why.
    bool start();
    std::uint16_t port() const { return port_; }
    const std::string& failure() const { return failure_; }

    // Stops accepting, cuts every connection (their disconnect calls come) and waits for
    // the threads. A handler must not call it; it may ask its program to stop instead.
    void stop();

    // Connections accepted so far, and those open now.
    int accepted() const;
    int open_connections() const;

private:
    struct Serving;
    void accept_loop();
    void serve(int socket, int id, net::PeerAddress peer);
    bool handshake(Serving& serving, MessageHeader& hello);
    // Reads and answers the request whose first packet has come, with the request lock
    // held on entry; false ends the connection. The lock is given up before the reply goes.
    bool answer_request(Serving& serving, Connection& connection);
    // After a call-back's time ran out: what the client still sends is read and passed over
    // (with a log line) until it closes its end, or for the call-back or the stall limit,
    // whichever is longer.
    void pass_over_late_answer(Serving& serving);
    // A line in the log about a peer: "<server>: connection from <address>:<port> <what>".
    void log_peer(const net::PeerAddress& peer, const std::string& what) const;

    ServerOptions options_;
    Handler& handler_;
    std::uint16_t port_ = 0;
    std::string failure_;
    net::Socket listener_;
    std::thread acceptor_;
    // The request lock: handlers run under it (options_.request_mutex when one is given).
    std::mutex& request_lock()
    {
        return options_.request_mutex ? *options_.request_mutex : request_mutex_;
    }
    std::mutex request_mutex_;
    // Guards what follows (never taken while waiting for the request lock).
    mutable std::mutex mutex_;
    bool stopping_ = false;
    int accepted_ = 0;
    std::vector<int> sockets_;
    std::map<int, std::thread> threads_; // by connection id
    std::vector<int> finished_; // connections whose threads have ended
    // Signalled when a connection ends or the server stops (the acceptor waits on it while
    // descriptors run out).
    std::condition_variable connection_ended_;
};

} // namespace kelsvr
