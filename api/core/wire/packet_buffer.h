// The packet layer of the server protocol: one PacketBuffer frames the bytes of a message
// exchange into packets over a connected socket (a 2-byte big-endian length, then at most
// 1024 payload bytes), or in file mode into raw 1024-byte blocks of a file. Every item of
// every request, reply and call-back is written through kel_pack and read through
// kel_unpack; at DEBUG level 9 and above every packet is dumped to the log, and a buffer
// with a trace stream writes each decoded item there in readable form.
//
//   PacketBuffer buffer(socket_fd);
//   kel_pack_hdr(buffer, header);            // starts a message
//   kel_pack_int(buffer, 7);
//   kel_send(buffer);                        // sends what is packed
//   kel_receive(buffer);                     // the reply's first packet
//   MessageHeader reply = kel_unpack_hdr(buffer);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// A supplier of incoming bytes in place of packets: returns the next byte (0..255), or -1
// when there are no more.
using ByteSource = std::function<int()>;

// Where a file item's contents lie within a file-mode stream: offsets of the first and the
// last content byte (last is first - 1 for an empty file).
struct FileOffsets {
    std::int64_t first = 0;
    std::int64_t last = -1;
};

class PacketBuffer {
public:
    static constexpr int payload_capacity = 1024;

    // No connection: every send and receive fails until a descriptor is set.
    PacketBuffer() = default;
    // A socket (0 means none), or in file mode a file descriptor.
    explicit PacketBuffer(int descriptor, bool file_mode = false)
        : descriptor_(descriptor)
        , file_mode_(file_mode)
    {
    }
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;
    ~PacketBuffer();

    int descriptor() const { return descriptor_; }
    void set_descriptor(int descriptor) { descriptor_ = descriptor; }
    bool file_mode() const { return file_mode_; }
    void set_file_mode(bool file_mode) { file_mode_ = file_mode; }

    // Set when the connection failed (or its stream can no longer be trusted): every later
    // send and receive fails at once, and the caller closes the connection.
    bool broken() const { return broken_; }
    // Set when a file-mode read found no more bytes; cleared by the next block read.
    bool end_of_file() const { return end_of_file_; }
    // Sending: payload bytes packed so far. Receiving: bytes of the current payload consumed.
    int position() const { return position_; }
    // Payload bytes of the packet or block last received.
    int length() const { return length_; }
    // The payload packed so far and not yet sent.
    std::span<const std::uint8_t> packed() const
    {
        return {payload_data(), static_cast<std::size_t>(position_)};
    }

    // Decoded items are written here in readable form (KelParseLog); null: no trace.
    void set_trace(std::ostream* trace) { trace_ = trace; }
    std::ostream* trace() const { return trace_; }

    // With a byte source, kel_unpack takes its bytes from it instead of from packets.
    void set_byte_source(ByteSource source) { byte_source_ = std::move(source); }

    // The next item packed or read (a value, a text, a record, an object, or a field of
    // one) is a secret such as a password: packet dumps show its bytes masked and the trace
    // shows "***" for it. Only the layer that builds a request, or a record's layout, knows
    // which item is secret, so it marks it just before packing or reading it. A received
    // packet is dumped once it has been read, so that its secret bytes are known.
    void mark_next_item_secret() { secret_next_ = true; }

    // Clears the payload and restarts packing at its beginning: a header always opens a
    // packet.
    void start_message();
    // Restarts reading at the beginning of the payload last received.
    void rewind_payload() { position_ = 0; }
    // For readers that meet a length from the peer that no item can have: the stream is
    // out of step from there on.
    void mark_broken() { broken_ = true; }

    // Off: received packets are never dumped, whatever the trace level. For a server whose
    // requests may carry a secret, which cannot be told until the request is read.
    void set_receive_dump(bool on) { receive_dump_ = on; }

    // Every packet of a message but its last is full, so a message whose items run past a
    // shorter packet is cut short: with this set, reading on from such a packet breaks the
    // buffer at once instead of waiting for bytes that belong to no message. For readers of
    // whole messages (requests, replies, call-backs); socket mode only.
    void set_message_bounded(bool bounded) { message_bounded_ = bounded; }

private:
    friend class PacketItemScope;
    friend int kel_pack(PacketBuffer&, std::span<const std::uint8_t>);
    friend int kel_send(PacketBuffer&);
    friend int kel_receive(PacketBuffer&);
    friend int kel_unpack(PacketBuffer&, std::uint8_t*, std::size_t);
    friend std::optional<FileOffsets> kel_unpack_offsets(PacketBuffer&);
    friend void KelParseLog(PacketBuffer&, const char*, ...);
    friend void KelParseSkip(PacketBuffer&, int);

    // In socket mode the payload follows the 2-byte length field; in file mode a block
    // starts at the beginning of the frame.
    std::uint8_t* payload_data() { return frame_.data() + (file_mode_ ? 0 : 2); }
    const std::uint8_t* payload_data() const { return frame_.data() + (file_mode_ ? 0 : 2); }
    void clear_after_failed_receive();
    // Writes the dump of the packet last received, if it is still owed.
    void flush_receive_dump();

    int descriptor_ = 0;
    std::array<std::uint8_t, 2 + payload_capacity> frame_ {};
    int position_ = 0;
    int length_ = 0;
    bool file_mode_ = false;
    bool end_of_file_ = false;
    bool broken_ = false;
    bool message_bounded_ = false;
    bool receive_dump_ = true;

    std::ostream* trace_ = nullptr;
    int skip_count_ = 0;
    bool trace_continues_ = false;
    ByteSource byte_source_;

    bool secret_next_ = false;
    bool secret_active_ = false;
    int item_depth_ = 0;
    int secret_depth_ = 0; // the item depth at which the secret item opened
    // Secret byte ranges [begin, end) of the payload being packed, for the send dump.
    std::vector<std::pair<int, int>> secret_ranges_;
    // The dump of the packet last received, owed until it has been read, and the secret
    // byte ranges of its payload read so far.
    bool receive_dump_owed_ = false;
    std::vector<std::pair<int, int>> received_secret_ranges_;
};

// Brackets the packing of one item, so that a secret mark made before a composite item
// (a record, an object, a header) covers every byte it packs. Every packer opens one.
class PacketItemScope {
public:
    explicit PacketItemScope(PacketBuffer& buffer);
    ~PacketItemScope();
    PacketItemScope(const PacketItemScope&) = delete;
    PacketItemScope& operator=(const PacketItemScope&) = delete;

private:
    PacketBuffer& buffer_;
};

// Appends bytes to the payload; a full payload is sent as one packet once more bytes
// follow. Returns 1, or 0 as soon as a send fails.
int kel_pack(PacketBuffer& buffer, std::span<const std::uint8_t> bytes);
// Sends what is packed: one packet in socket mode, a plain write in file mode. Returns 1,
// or 0 when the buffer has no descriptor, is broken, or the write failed (the buffer is
// then broken). With nothing packed nothing is written.
int kel_send(PacketBuffer& buffer);
// Reads the next packet (socket mode) or block (file mode). Returns 1 with the position at
// 0; else 0 with the payload zeroed.
int kel_receive(PacketBuffer& buffer);
// Copies count payload bytes into target, receiving packets as needed; a null target skips
// them. Returns 1 when all were taken; 0 when a receive failed (the rest of the target is
// zeroed) or a file-mode buffer is at its end. With a byte source the bytes come from it,
// and its end zeroes the rest, breaks the buffer and still returns 1.
int kel_unpack(PacketBuffer& buffer, std::uint8_t* target, std::size_t count);
inline int kel_unpack(PacketBuffer& buffer, std::span<std::uint8_t> target)
{
    return kel_unpack(buffer, target.data(), target.size());
}

// Loops on the socket until every byte moved. Return bytes.size(), -1 on an error;
// kel_readn returns the bytes read so far when the peer closes first.
std::ptrdiff_t kel_readn(int socket, std::span<std::uint8_t> target);
std::ptrdiff_t kel_writen(int socket, std::span<const std::uint8_t> bytes);

// File mode only: reads the head of a file item whose contents travel (a null text and a
// 4-byte size), gives the file offsets of its contents, moves the file position past them
// and empties the buffer, so that the next read starts after the contents. Nothing when
// the buffer is not in file mode, has no descriptor, is at its end, or the item names a
// path instead of carrying contents (the path is consumed).
std::optional<FileOffsets> kel_unpack_offsets(PacketBuffer& buffer);

// Hex dump through the log: "<label> fd=<n> len=<n>" and 16 bytes a line.
void dump_buff(std::string_view label, int descriptor, std::span<const std::uint8_t> bytes);

// The trace writer: formats one decoded item (printf rules) and writes it to the buffer's
// trace stream, items of a line separated by commas. Does nothing without a trace stream.
void KelParseLog(PacketBuffer& buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Leaves the next n trace items out.
void KelParseSkip(PacketBuffer& buffer, int n);
