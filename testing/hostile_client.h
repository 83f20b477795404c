// Clients that misbehave on purpose, for the tests of the stand-in servers: a raw
// connection that makes the handshake or not, sends a request only in part (stalling in the
// middle of it), sends a request and never answers the call-back that comes, or sends
// bytes no client would. Requests are packed by the client library's own packers, by the
// catalogue of the server kind, with every argument sent by value or as a text, or with the
// values given (as api_send takes them), so that such a client can log in, open what it
// needs and then stop at the call-back of a real request.
//
//   HostileClient stalled("127.0.0.1", port, true);
//   stalled.send_part_of(database_server_requests(), DbTokenCount, 3000);
//   ...                                        // other clients are served meanwhile
//   EXPECT_TRUE(stalled.still_open());
#pragma once

#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/argument_roles.h"
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/packet_items.h"
#include "api/core/wire/wire_types.h"
#include "platform/net/socket.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

class HostileClient {
public:
    HostileClient(const std::string& address, std::uint16_t port, bool greet)
        : socket_(net::connect_tcp(address, port))
        , buffer_(std::make_unique<PacketBuffer>(socket_.fd()))
    {
        if (greet && socket_) {
            kel_pack_hdr(*buffer_, MessageHeader {});
            greeted_ = kel_send(*buffer_) && kel_receive(*buffer_)
                && !kel_unpack_hdr(*buffer_).text.empty();
        }
    }

    bool greeted() const { return greeted_; }
    int fd() const { return socket_.fd(); }

    // Packs the request with a text of the given length in every text argument and 7 in
    // every other one, and sends only its full packets: the server has the beginning of a
    // message whose end never comes.
    void send_part_of(const RequestCatalogue& catalogue, int code, std::size_t text_length)
    {
        pack(catalogue, code, std::string(text_length, 'w'));
    }

    // Sends the whole request (as send_part_of, with short texts).
    bool send_request(const RequestCatalogue& catalogue, int code)
    {
        pack(catalogue, code, "w");
        return kel_send(*buffer_) != 0;
    }

    // Sends the whole request with the arguments given, one slot each as api_send takes them
    // (a value, or the address of the argument's storage; an empty slot is a null pointer).
    // Only what is sent is packed; replies are read by receive, their values passed over.
    bool send_request(
        const RequestCatalogue& catalogue, int code, const std::vector<WireSlot>& arguments)
    {
        MessageHeader header;
        header.code = code;
        kel_pack_hdr(*buffer_, header);
        const RequestEntry* entry = catalogue.find(code);
        if (!entry || entry->signature.arguments().size() != arguments.size())
            return false;
        ArgumentTypes types;
        std::size_t at = 0;
        for (const ArgumentPair& pair : entry->signature.arguments()) {
            const WireSlot& slot = arguments[at++];
            const bool zero = wire_slot_is_zero(slot);
            kel_pack_ch(*buffer_, zero ? 1 : 0);
            const int wire = types.code_for(pair, Travel::request);
            if (!zero && pair.sent())
                kel_pack_type(*buffer_, false, wire, slot);
            types.note(pair, wire_slot_word(slot));
        }
        return kel_send(*buffer_) != 0;
    }

    // The final reply of a request (its error word), answering every call-back that comes
    // before it with 0; nullopt when the connection ends first.
    std::optional<ErrorWord> exchange(
        const RequestCatalogue& catalogue, int code, const std::vector<WireSlot>& arguments)
    {
        if (!send_request(catalogue, code, arguments))
            return std::nullopt;
        for (;;) {
            const std::optional<MessageHeader> header = receive();
            if (!header)
                return std::nullopt;
            if (header->code != 0)
                return header->error;
            if (!answer(0))
                return std::nullopt;
        }
    }

    // Answers a call-back.
    bool answer(ErrorWord word)
    {
        MessageHeader answer;
        answer.error = word;
        kel_pack_hdr(*buffer_, answer);
        return kel_send(*buffer_) != 0;
    }

    // Reads the next message's header: a call-back (code 0) or the final reply.
    std::optional<MessageHeader> receive()
    {
        if (!kel_receive(*buffer_))
            return std::nullopt;
        MessageHeader header = kel_unpack_hdr(*buffer_);
        if (buffer_->broken())
            return std::nullopt;
        return header;
    }

    void send_bytes(const std::vector<std::uint8_t>& bytes) { net::send_all(socket_.fd(), bytes); }

    // True when the server has closed the connection; waits for the server to do so.
    bool dropped() const
    {
        std::uint8_t byte = 0;
        for (;;) {
            const ssize_t got = ::recv(socket_.fd(), &byte, 1, 0);
            if (got == 0 || (got < 0 && errno != EINTR))
                return true;
            if (got < 0)
                continue;
            // A reply the server sent before closing is passed over.
        }
    }

    // True when the server has neither closed the connection nor sent anything.
    bool still_open() const
    {
        std::uint8_t byte = 0;
        const ssize_t got = ::recv(socket_.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    void pack(const RequestCatalogue& catalogue, int code, const std::string& text)
    {
        MessageHeader header;
        header.code = code;
        kel_pack_hdr(*buffer_, header);
        const RequestEntry* entry = catalogue.find(code);
        if (!entry)
            return;
        ArgumentTypes types;
        texts_.clear();
        texts_.reserve(entry->signature.arguments().size());
        for (const ArgumentPair& pair : entry->signature.arguments()) {
            const int wire = types.code_for(pair, Travel::request);
            kel_pack_ch(*buffer_, 0);
            WireValue storage;
            get_empty_type(wire, storage);
            WireSlot slot = std::int32_t {7};
            if (std::holds_alternative<std::string>(storage)) {
                texts_.push_back(text);
                slot = &texts_.back();
            }
            if (pair.sent())
                kel_pack_type(*buffer_, false, wire, slot);
            types.note(pair, 7);
        }
    }

    net::Socket socket_;
    std::unique_ptr<PacketBuffer> buffer_;
    std::vector<std::string> texts_;
    bool greeted_ = false;
};

// How clients left quiet at a call-back ended: each one's final reply (nullopt when none
// came), and whether the server dropped them all.
struct QuietClientsEnd {
    std::vector<std::optional<MessageHeader>> replies;
    bool all_dropped = true;
};

// Waits for every quiet client's final reply; then the last of them answers its call-back
// after that reply, too late, and each closes its sending side and waits to be dropped.
inline QuietClientsEnd end_quiet_clients(std::vector<HostileClient>& clients)
{
    QuietClientsEnd end;
    for (HostileClient& client : clients)
        end.replies.push_back(client.receive());
    if (!clients.empty() && !clients.back().answer(0))
        end.all_dropped = false;
    for (const HostileClient& client : clients) {
        ::shutdown(client.fd(), SHUT_WR);
        end.all_dropped = client.dropped() && end.all_dropped;
    }
    return end;
}

// How often what stands in text (a log).
inline std::size_t occurrences(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

