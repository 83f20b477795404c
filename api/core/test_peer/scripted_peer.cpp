/*
 * Runs one acceptor thread per listener and one serving thread per accepted connection. A serving
 * thread first settles the handshake, then loops: receive a request, decode it by the catalogue,
 * run its responder on a PeerExchange, and send the reply unless the exchange closed or suppressed
 * it. One mutex guards the descriptor, thread, responder and record lists that these threads share
 * with the test's own thread. It is not held while waiting on the network, running a responder or
 * joining.
 */
#include "api/core/test_peer/scripted_peer.h"

#include "api/core/wire/packet_items.h"
#include "platform/net/socket.h"

#include <algorithm>
#include <utility>

namespace test_peer {

MessageHeader PeerExchange::call_back(ErrorWord word, std::string_view text)
{
    if (closed_)
        return {};
    pack_callback(buffer_, word, text);
    if (!kel_send(buffer_) || !kel_receive(buffer_)) {
        closed_ = true;
        return {};
    }
    MessageHeader answer = kel_unpack_hdr(buffer_);
    if (buffer_.broken()) {
        closed_ = true;
        return {};
    }
    return answer;
}

void PeerExchange::send_raw(std::span<const std::uint8_t> bytes)
{
    // Only the automatic reply is dropped; the connection stays open, so serve goes on to read the
    // next request.
    reply_wanted_ = false;
    if (!closed_)
        net::send_all(buffer_.descriptor(), bytes);
}

void PeerExchange::close_connection()
{
    closed_ = true;
    net::shut_down(buffer_.descriptor());
}

ScriptedPeer::ScriptedPeer(PeerOptions options)
    : options_(std::move(options))
{
    // An acceptor may get a connection before this loop ends and would then add to threads_ as
    // well, so the lock is held until the lists are complete.
    std::lock_guard lock(mutex_);
    for (const std::string& address : options_.addresses) {
        // port_ is 0 until a listener succeeds, which lets the system pick a port; the later
        // addresses then ask for that same number. An address that cannot be bound is skipped.
        net::Socket listener = net::listen_loopback_at(address, port_);
        if (!listener)
            continue;
        if (port_ == 0)
            port_ = net::bound_port(listener.fd());
        const int fd = listener.release();
        listeners_.push_back(fd);
        threads_.emplace_back(&ScriptedPeer::accept_loop, this, fd, address);
    }
}

ScriptedPeer::~ScriptedPeer()
{
    stop();
}

void ScriptedPeer::stop()
{
    std::vector<std::thread> threads;
    std::vector<int> listeners;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting down wakes threads blocked on these descriptors but leaves the numbers
        // allocated. The listeners are closed only after the joins, when no acceptor can still be
        // using them.
        for (int fd : listeners_)
            net::shut_down(fd);
        for (int fd : sockets_)
            net::shut_down(fd);
    }
    // Serving threads are added while the acceptors run, so join until none is left.
    for (;;) {
        {
            // The threads are taken out under the lock but joined without it, because an ending
            // thread needs mutex_ itself and would otherwise deadlock.
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty())
            break;
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }
    {
        std::lock_guard lock(mutex_);
        listeners.swap(listeners_);
    }
    for (int fd : listeners)
        net::Socket(fd).close();
}

void ScriptedPeer::on(int request, Responder responder)
{
    std::lock_guard lock(mutex_);
    responders_[request] = std::move(responder);
}

std::vector<Handshake> ScriptedPeer::handshakes() const
{
    std::lock_guard lock(mutex_);
    return handshakes_;
}

std::vector<PeerCall> ScriptedPeer::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<int> ScriptedPeer::requests() const
{
    std::lock_guard lock(mutex_);
    std::vector<int> numbers;
    for (const PeerCall& call : calls_)
        numbers.push_back(call.header.code);
    return numbers;
}

int ScriptedPeer::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedPeer::accept_loop(int listener, std::string address)
{
    for (;;) {
        net::Socket connection = net::accept_connection(listener);
        std::lock_guard lock(mutex_);
        // stopping_ is read under the lock that stop holds while setting it. A connection is
        // therefore either in sockets_ before stop walks that list, or turned away here.
        if (!connection || stopping_)
            return;
        const int fd = connection.release();
        sockets_.push_back(fd);
        ++connections_;
        threads_.emplace_back(&ScriptedPeer::serve, this, fd, address);
    }
}

void ScriptedPeer::serve(int socket, std::string address)
{
    PacketBuffer buffer(socket);
    buffer.set_message_bounded(true);
    const RequestCatalogue& catalogue = requests_of(options_.kind);
    RequestReadOptions read_options;
    read_options.client_is_local = options_.client_is_local;
    read_options.directory_folder = options_.directory_folder;

    auto finish = [&] {
        // Removing and closing under one lock keeps stop from shutting down a descriptor number
        // that the system has already given to something else.
        std::lock_guard lock(mutex_);
        sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
        net::Socket(socket).close();
    };

    if (!kel_receive(buffer)) {
        finish();
        return;
    }
    Handshake handshake;
    handshake.address = address;
    handshake.header = kel_unpack_hdr(buffer);
    const MessageHeader& hello = handshake.header;
    handshake.accepted = !buffer.broken() && hello.code == 0 && hello.error == 0 && hello.line == 0
        && hello.file.empty();
    // Recorded before the verdict is acted on, so refused handshakes also show up in handshakes().
    // A refused client gets no answer, just a closed connection.
    if (options_.record) {
        std::lock_guard lock(mutex_);
        handshakes_.push_back(handshake);
    }
    if (!handshake.accepted) {
        finish();
        return;
    }
    MessageHeader version;
    version.text = options_.version;
    kel_pack_hdr(buffer, version);
    if (!kel_send(buffer)) {
        finish();
        return;
    }

    while (kel_receive(buffer)) {
        PeerCall call;
        call.address = address;
        if (options_.record) {
            call.first_packet.resize(static_cast<std::size_t>(buffer.length()));
            kel_unpack(buffer, call.first_packet);
        }
        const MessageHeader header = kel_unpack_hdr(buffer);
        if (buffer.broken())
            break;
        ServerRequest request;
        const ErrorWord unreadable = read_request(buffer, catalogue, header, read_options, request);
        call.header = header;
        for (const RequestArgument& argument : request.arguments)
            call.present.push_back(argument.present);
        Responder responder;
        {
            // The request is recorded even when read_request failed. The responder is copied so
            // that it can run without the lock: it may then call on() or calls() on the peer, and
            // replacing it meanwhile does no harm.
            std::lock_guard lock(mutex_);
            if (options_.record)
                calls_.push_back(std::move(call));
            if (auto found = responders_.find(header.code); found != responders_.end())
                responder = found->second;
        }
        // A request that cannot be read leaves the stream out of step.
        if (unreadable)
            break;
        PeerExchange exchange(buffer, request, address);
        if (responder)
            responder(exchange);
        if (exchange.closed())
            break;
        // A suppressed reply keeps the connection going, unlike a closed exchange, which ends the
        // loop.
        if (!exchange.reply_wanted())
            continue;
        pack_reply(buffer, exchange.reply, request, read_options);
        if (!kel_send(buffer))
            break;
    }
    finish();
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> bytes(payload.size() + 2);
    // A payload of 300 bytes gets the prefix 1, 44 (1 * 256 + 44). Two bytes can express at most
    // 65535, so longer payloads do not fit one frame.
    bytes[0] = static_cast<std::uint8_t>(payload.size() >> 8);
    bytes[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<std::uint8_t> header_bytes(const MessageHeader& header)
{
    PacketBuffer buffer;
    kel_pack_hdr(buffer, header);
    // The bytes are copied out because the buffer, used here without a socket, ends with this
    // function.
    return {buffer.packed().begin(), buffer.packed().end()};
}

} // namespace test_peer
