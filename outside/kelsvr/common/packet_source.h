// The incoming side of one client connection of a stand-in server: reads the packets of the
// client's messages (a 2-byte big-endian length, then at most 1024 payload bytes) from its
// socket on the connection's own thread and hands their payload on byte by byte, as a
// PacketBuffer's byte source, so that the request decoders read whole messages through it.
// Every wait has a time limit: the first byte of a message may be waited for as long as the
// caller says, each packet must then arrive whole within the stall limit. While a message's
// further packets are waited for, a hook lets the caller give up a lock it holds (the
// request lock), so that a client that stops in the middle of a message holds up no one
// but itself.
//
//   PacketSource source(socket_fd, 30);
//   buffer.set_byte_source([&] { return source.next_byte(); });
//   if (!source.begin(0)) log(source.failure());     // the client closed or went silent
//   MessageHeader header = kel_unpack_hdr(buffer);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kelsvr {

class PacketSource {
public:
    // How the connection's incoming side ended.
    enum class End {
        open, // not ended
        closed, // the client closed its end between messages
        closed_within, // the client closed its end in the middle of a message
        silent, // nothing came within the time allowed for a message to begin
        stalled, // a packet did not arrive whole within the stall limit
        bad_length, // a packet length no packet can have
        cut_short, // a message's items ran past its last packet
        failed, // the socket failed
    };

    // stall_seconds: the time a packet has to arrive whole once it has begun, and a message's
    // next packet to begin; 0 without limit.
    PacketSource(int socket, int stall_seconds)
        : socket_(socket)
        , stall_seconds_(stall_seconds)
    {
    }

    // Starts a new message: drops what is left of the last packet and reads the next packet,
    // waiting at most wait_seconds for its first byte (0: without limit). False when the
    // connection has ended (end() says how).
    bool begin(int wait_seconds);

    // The next payload byte of the message; -1 when the message has no more bytes (its last
    // packet was shorter than a full one) or the connection ended. Reads the message's next
    // packet when the current one is used up and full.
    int next_byte();

    // Called around each wait for a message's further packets (not for its first): the
    // caller gives up a lock before and takes it again after.
    void set_wait_hooks(std::function<void()> before, std::function<void()> after)
    {
        before_wait_ = std::move(before);
        after_wait_ = std::move(after);
    }

    End end() const { return end_; }
    // A short text of how the connection ended, for the log ("stalled in the middle of a
    // message for 30 s").
    std::string failure() const;

    static constexpr int payload_capacity = 1024;

private:
    // Reads one whole packet; the first byte is waited for at most first_wait seconds.
    bool read_packet(int first_wait, bool first_of_message);
    // Fills target from the socket, waiting at most seconds for the whole of it (0: without
    // limit); on failure sets end_. begins_message: the bytes would be a message's first.
    bool read_exactly(std::uint8_t* target, std::size_t count, int seconds, bool begins_message);

    int socket_;
    int stall_seconds_;
    std::array<std::uint8_t, payload_capacity> payload_ {};
    int length_ = 0;
    int position_ = 0;
    int bad_length_ = 0;
    int waited_seconds_ = 0;
    End end_ = End::open;
    std::function<void()> before_wait_;
    std::function<void()> after_wait_;
};

} // namespace kelsvr
