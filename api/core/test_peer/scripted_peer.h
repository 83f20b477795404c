// A scripted stand-in server for tests and benchmarks: it listens on loopback (on one or
// more addresses of 127.0.0.0/8, all on the same ephemeral port, so that a test can stand for
// several hosts), checks each connection's handshake and answers with its version, reads
// every request by the request catalogue and answers it by script: a responder per request
// number may read the arguments, send call-backs, set the reply's error word and values, or
// misbehave on purpose (raw bytes, short packets, bad lengths, a closed connection).
// Requests without a responder are answered with success and their values as they stand.
// Connections are served on threads of their own; responders run there.
//
//   test_peer::ScriptedPeer peer;
//   zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
//   peer.on(SvrListCount, [](test_peer::PeerExchange& call) {
//       *call.request().value<std::int32_t>(1) = 42;
//   });
#pragma once

#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_requests.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_peer {

struct PeerOptions {
    ServerKind kind = ServerKind::main;
    // One listener each, all on the port the first one got.
    std::vector<std::string> addresses {"127.0.0.1"};
    // The version text the handshake answers with.
    std::string version = "4.93";
    // Files and directories go to the client as paths.
    bool client_is_local = false;
    // Where directory trees the client sends are received (empty: KelTemp).
    std::string directory_folder;
    // Keep a record of every handshake and request (benchmarks turn it off).
    bool record = true;
};

struct Handshake {
    std::string address; // the listener's address the client reached
    MessageHeader header;
    bool accepted = false; // a proper handshake header (code, word, line 0, no file)
};

struct PeerCall {
    std::string address;
    MessageHeader header; // header.code is the request number
    std::vector<std::uint8_t> first_packet; // payload of the request's first packet
    std::vector<bool> present; // the presence bytes, in argument order
};

// One request being answered, as a responder sees it.
class PeerExchange {
public:
    PeerExchange(PacketBuffer& buffer, ServerRequest& request, std::string address)
        : buffer_(buffer)
        , request_(request)
        , address_(std::move(address))
    {
        reply.code = request.header.code;
    }

    ServerRequest& request() { return request_; }
    const std::string& address() const { return address_; }

    // The final reply; its code is the request number.
    MessageHeader reply;

    // Sends a call-back and returns the client's answer (code 0 and the answer word); a
    // broken connection gives a header of zeros, and the exchange ends without a reply.
    MessageHeader call_back(ErrorWord word, std::string_view text);

    // Sends bytes as they are (frames are not added) and sends no reply of its own.
    void send_raw(std::span<const std::uint8_t> bytes);
    // Closes the connection; nothing more is sent.
    void close_connection();
    // Leaves the reply to the responder (or leaves it out).
    void suppress_reply() { reply_wanted_ = false; }

    bool reply_wanted() const { return reply_wanted_ && !closed_; }
    bool closed() const { return closed_; }

private:
    PacketBuffer& buffer_;
    ServerRequest& request_;
    std::string address_;
    bool reply_wanted_ = true;
    bool closed_ = false;
};

using Responder = std::function<void(PeerExchange&)>;

class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerOptions options = {});
    // Stops listening, cuts every connection and waits for the threads.
    ~ScriptedPeer();
    // The same, before destruction: no serving thread runs once it returns. Idempotent.
    void stop();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // 0 when it could not listen.
    std::uint16_t port() const { return port_; }

    // Sets the responder for a request number, replacing any.
    void on(int request, Responder responder);

    std::vector<Handshake> handshakes() const;
    std::vector<PeerCall> calls() const;
    // The request numbers received, in order.
    std::vector<int> requests() const;
    // Connections accepted so far.
    int connections() const;

private:
    void accept_loop(int listener, std::string address);
    void serve(int socket, std::string address);

    PeerOptions options_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> listeners_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::map<int, Responder> responders_;
    std::vector<Handshake> handshakes_;
    std::vector<PeerCall> calls_;
    int connections_ = 0;
};

// A packet as a peer puts it on the wire: its 2-byte big-endian length, then the payload.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload);
// The bytes of a header, as they open a message.
std::vector<std::uint8_t> header_bytes(const MessageHeader& header);

} // namespace test_peer
