/*
 * Carries message bytes between callers and a socket or file through one frame buffer that packing
 * and unpacking share. kel_pack fills the payload and calls kel_send when it is full and more
 * bytes follow; the caller sends the rest with a kel_send of its own. kel_unpack takes bytes from
 * the payload and calls kel_receive when it runs out. The dump of a received packet is held back
 * until the buffer is about to be reused, since only unpacking shows which bytes are secret.
 * KelParseLog and KelParseSkip control a readable trace of the items.
 */
#include "api/core/wire/packet_buffer.h"

#include "api/core/wire/byte_order.h"
#include "api/core/requests/debug_level.h"
#include "base/log.h"
#include "platform/net/descriptor.h"
#include "platform/net/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace {

constexpr int dump_level = 9;
constexpr int capacity = PacketBuffer::payload_capacity;

bool dumping()
{
    return KelDebugLevel() >= dump_level;
}

// Ranges are half open: {2, 6} masks the bytes at 2, 3, 4 and 5.
bool is_masked(std::span<const std::pair<int, int>> masked, std::size_t at)
{
    return std::any_of(masked.begin(), masked.end(), [at](const auto& range) {
        return static_cast<int>(at) >= range.first && static_cast<int>(at) < range.second;
    });
}

// The dump text: a line per 16 bytes, four blanks, the bytes in hex, a blank and the bytes
// as characters. Masked bytes show as "**" and '*'.
std::string dump_text(
    std::span<const std::uint8_t> bytes, std::span<const std::pair<int, int>> masked)
{
    std::string text;
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        const std::size_t end = std::min(bytes.size(), line + 16);
        text += "    ";
        for (std::size_t at = line; at < line + 16; ++at) {
            if (at >= end) {
                // Three blanks stand for each missing byte so the character column stays aligned:
                // with 20 bytes, the second line has 4 hex pairs and 36 blanks.
                text += "   ";
                continue;
            }
            // Exactly two digits, a blank and the terminating NUL.
            char hex[4];
            if (is_masked(masked, at))
                std::snprintf(hex, sizeof hex, "** ");
            else
                std::snprintf(hex, sizeof hex, "%02X ", bytes[at]);
            text += hex;
        }
        text += ' ';
        for (std::size_t at = line; at < end; ++at) {
            // Unsigned, so bytes from 0x80 up do not turn negative. The blank (0x20) also shows as
            // a dot.
            const unsigned char c = bytes[at];
            text += is_masked(masked, at) ? '*'
                : (c > 0x20 && c < 0x7F)  ? static_cast<char>(c)
                                          : '.';
        }
        text += '\n';
    }
    return text;
}

void dump_masked(std::string_view label, int descriptor, std::span<const std::uint8_t> bytes,
    std::span<const std::pair<int, int>> masked)
{
    // A string_view need not end in a NUL, which %s requires, hence the copy.
    const std::string label_text(label);
    zun_logerr("%s fd=%d len=%d\n%s", label_text.c_str(), descriptor,
        static_cast<int>(bytes.size()), dump_text(bytes, masked).c_str());
}

} // namespace

// The outermost scope opened after a secret mark takes it over and records its own depth. Scopes
// nested inside, such as the one kel_pack opens, find secret_active_ already set and leave it
// alone, so a whole compound item stays secret.
PacketItemScope::PacketItemScope(PacketBuffer& buffer)
    : buffer_(buffer)
{
    ++buffer_.item_depth_;
    if (buffer_.secret_next_ && !buffer_.secret_active_) {
        buffer_.secret_next_ = false;
        buffer_.secret_active_ = true;
        buffer_.secret_depth_ = buffer_.item_depth_;
    }
}

PacketItemScope::~PacketItemScope()
{
    // Compared before the depth is lowered, because secret_depth_ was recorded after the
    // constructor had raised it.
    if (buffer_.secret_active_ && buffer_.item_depth_ == buffer_.secret_depth_)
        buffer_.secret_active_ = false;
    --buffer_.item_depth_;
}

PacketBuffer::~PacketBuffer()
{
    // Without this the dump of the last packet received would never reach the log.
    flush_receive_dump();
}

void PacketBuffer::start_message()
{
    // Has to come before the fill, as an owed dump still reads the frame.
    flush_receive_dump();
    frame_.fill(0);
    position_ = 0;
    secret_ranges_.clear();
}

// Leaves a full payload of zeros, so later unpacks read zeros and not remains of an earlier
// packet. They can return 1 while doing so; broken_ is what tells of a failed connection. The dump
// goes first because it needs the old length_ and frame.
void PacketBuffer::clear_after_failed_receive()
{
    flush_receive_dump();
    length_ = capacity;
    frame_.fill(0);
}

void PacketBuffer::flush_receive_dump()
{
    if (!receive_dump_owed_)
        return;
    receive_dump_owed_ = false;
    // Secret ranges count from the start of the payload, but a packet is dumped with its two
    // length bytes. Payload range 4 to 8 thus becomes 6 to 10; a file block has no length bytes
    // and needs no shift.
    const int head = file_mode_ ? 0 : 2;
    std::vector<std::pair<int, int>> masked;
    for (auto [begin, end] : received_secret_ranges_)
        masked.emplace_back(begin + head, end + head);
    received_secret_ranges_.clear();
    const std::uint8_t* start = file_mode_ ? payload_data() : frame_.data();
    dump_masked("kel_receive", descriptor_,
        std::span<const std::uint8_t>(start, static_cast<std::size_t>(length_ + head)), masked);
}

// Copies the bytes in pieces, sending each time the payload is full and more bytes remain. With 3
// bytes of room and 10 to pack, 3 are copied, the packet goes out, and 7 open the next one. A
// payload that is just filled stays unsent until the next byte or a kel_send. On a return of 0,
// earlier pieces may already be sent.
int kel_pack(PacketBuffer& buffer, std::span<const std::uint8_t> bytes)
{
    buffer.flush_receive_dump();
    PacketItemScope item(buffer);
    while (!bytes.empty()) {
        if (buffer.position_ >= capacity && !kel_send(buffer))
            return 0;
        const std::size_t room = static_cast<std::size_t>(capacity - buffer.position_);
        const std::size_t take = std::min(room, bytes.size());
        std::memcpy(buffer.payload_data() + buffer.position_, bytes.data(), take);
        // Recorded per piece, since a secret split over two packets needs a masked range in each.
        if (buffer.secret_active_)
            buffer.secret_ranges_.emplace_back(
                buffer.position_, buffer.position_ + static_cast<int>(take));
        buffer.position_ += static_cast<int>(take);
        bytes = bytes.subspan(take);
    }
    return 1;
}

int kel_send(PacketBuffer& buffer)
{
    buffer.flush_receive_dump();
    if (buffer.descriptor_ == 0) {
        zun_logerr("kel_send(): No connection established");
        return 0;
    }
    if (buffer.broken_)
        return 0;
    // An empty packet would read as a closed connection at the far end.
    if (buffer.position_ == 0)
        return 1;

    if (buffer.file_mode_) {
        const std::span<const std::uint8_t> block(
            buffer.payload_data(), static_cast<std::size_t>(buffer.position_));
        // Dumped before the write, so the bytes of a failed send are in the log too.
        if (dumping())
            dump_masked("kel_send   ", buffer.descriptor_, block, buffer.secret_ranges_);
        if (net::write_all(buffer.descriptor_, block)
            != static_cast<std::ptrdiff_t>(block.size())) {
            zun_logerrno("kel_send(): Fail to write file");
            buffer.broken_ = true;
            return 0;
        }
    } else {
        // The length counts the payload only: 300 bytes give 01 2C in front, and 302 bytes are
        // written.
        const auto length = big_endian_16(static_cast<std::int16_t>(buffer.position_));
        buffer.frame_[0] = length[0];
        buffer.frame_[1] = length[1];
        const std::span<const std::uint8_t> packet(
            buffer.frame_.data(), static_cast<std::size_t>(buffer.position_) + 2);
        if (dumping()) {
            std::vector<std::pair<int, int>> masked;
            for (auto [begin, end] : buffer.secret_ranges_)
                masked.emplace_back(begin + 2, end + 2);
            dump_masked("kel_send   ", buffer.descriptor_, packet, masked);
        }
        // A partly written packet leaves the receiver in the middle of a frame, so anything short
        // of the full size makes the buffer broken for good use of this connection.
        if (kel_writen(buffer.descriptor_, packet) != static_cast<std::ptrdiff_t>(packet.size())) {
            zun_logerrno("kel_send(): Fail to send packet");
            buffer.broken_ = true;
            return 0;
        }
    }
    // Reached only after a successful write. After a failure position_ stays, so a full payload
    // makes the next kel_pack fail again.
    buffer.position_ = 0;
    buffer.secret_ranges_.clear();
    return 1;
}

int kel_receive(PacketBuffer& buffer)
{
    buffer.flush_receive_dump();
    if (buffer.descriptor_ == 0 || buffer.broken_) {
        if (buffer.descriptor_ == 0)
            zun_logerr("kel_receive(): No connection established");
        buffer.clear_after_failed_receive();
        return 0;
    }

    if (buffer.file_mode_) {
        const std::span<std::uint8_t> block(buffer.payload_data(), capacity);
        // A file block has no length in front: it is whatever one read returns, and fewer bytes
        // than capacity is no error.
        const std::ptrdiff_t got = net::read_some(buffer.descriptor_, block);
        if (got <= 0) {
            if (got == 0) {
                buffer.end_of_file_ = true;
            } else {
                zun_logerrno("kel_receive(): Fail to read from file");
                buffer.broken_ = true; // a failed read is no end of file
            }
            buffer.clear_after_failed_receive();
            return 0;
        }
        buffer.end_of_file_ = false;
        buffer.position_ = 0;
        buffer.length_ = static_cast<int>(got);
        buffer.receive_dump_owed_ = dumping();
        return 1;
    }

    // Set before any failure can occur, so that after fail() the zeroed payload is readable from
    // its beginning.
    buffer.position_ = 0;
    auto fail = [&buffer] {
        buffer.broken_ = true;
        buffer.clear_after_failed_receive();
        return 0;
    };

    std::array<std::uint8_t, 2> length_field {};
    const std::ptrdiff_t head = kel_readn(buffer.descriptor_, length_field);
    if (head < 0) {
        zun_logerr("kel_receive(): Fail to receive packet %d", errno);
        return fail();
    }
    if (head == 0) {
        zun_logerr("kel_receive(): Connection broken");
        return fail();
    }
    if (head < 2) {
        zun_logerr("kel_receive(): Short packet - %d bytes", static_cast<int>(head));
        return fail();
    }

    const int length = from_big_endian_16(length_field);
    // Must be tested before the cast to size_t below, which would turn a negative length into a
    // huge count.
    if (length < 0 || length > capacity) {
        // Nothing marks where this packet's bytes end, so every later read would take
        // payload bytes for lengths: the connection cannot be used any more.
        zun_logerr("kel_receive(): bad packet length %d", length);
        return fail();
    }

    const std::ptrdiff_t got = kel_readn(
        buffer.descriptor_, std::span(buffer.payload_data(), static_cast<std::size_t>(length)));
    if (got < 0) {
        zun_logerrno("kel_receive(): Fail to receive packet");
        return fail();
    }
    if (got == 0) {
        zun_logerr("kel_receive(): Connection broken");
        return fail();
    }
    if (got < length) {
        zun_logerr("kel_receive(): Short packet - %d bytes", static_cast<int>(got));
        return fail();
    }

    // The dump starts at the frame's first byte, so the length bytes are put back in front of the
    // payload.
    buffer.frame_[0] = length_field[0];
    buffer.frame_[1] = length_field[1];
    buffer.length_ = length;
    buffer.receive_dump_owed_ = dumping() && buffer.receive_dump_;
    return 1;
}

// Reads count bytes, crossing packet borders as needed; a null target skips them. With 1 byte left
// and 4 wanted, 1 is copied, the next packet is received and 3 follow. Bytes that could not be
// read are set to zero in the target.
int kel_unpack(PacketBuffer& buffer, std::uint8_t* target, std::size_t count)
{
    // A byte source replaces the descriptor altogether. Its end sets broken_, while the result
    // stays 1, so callers on this path have to look at broken_.
    if (buffer.byte_source_) {
        std::size_t at = 0;
        for (; at < count && !buffer.broken_; ++at) {
            const int value = buffer.byte_source_();
            if (value == -1) {
                buffer.broken_ = true;
                break;
            }
            if (target)
                target[at] = static_cast<std::uint8_t>(value);
        }
        if (target && at < count)
            std::memset(target + at, 0, count - at);
        return 1;
    }

    if (buffer.file_mode_ && buffer.end_of_file_)
        return 0;

    for (;;) {
        const std::size_t left
            = static_cast<std::size_t>(std::max(0, buffer.length_ - buffer.position_));
        // An item that ends exactly with the payload stops here, so the next packet is not awaited
        // until a byte of it is needed.
        if (count <= left)
            break;
        if (target && left > 0) {
            std::memcpy(target, buffer.payload_data() + buffer.position_, left);
            target += left;
        }
        // Has to be recorded before kel_receive, which writes the owed dump of this packet and
        // masks it by these ranges.
        if (buffer.secret_active_ && left > 0)
            buffer.received_secret_ranges_.emplace_back(buffer.position_, buffer.length_);
        count -= left;
        buffer.position_ = buffer.length_;
        // kel_pack sends only full packets in mid-message, so a shorter one is the last of its
        // message and reading on would wait for bytes that belong to another. A length_ of 0 means
        // nothing has arrived yet and lets the first packet be fetched.
        if (buffer.message_bounded_ && !buffer.file_mode_ && buffer.length_ > 0
            && buffer.length_ < capacity) {
            zun_logerr("kel_unpack(): message ends %d bytes short", static_cast<int>(count));
            buffer.broken_ = true;
            buffer.clear_after_failed_receive();
            if (target)
                std::memset(target, 0, count);
            return 0;
        }
        if (!kel_receive(buffer)) {
            if (target)
                std::memset(target, 0, count);
            return 0;
        }
    }
    if (target && count > 0)
        std::memcpy(target, buffer.payload_data() + buffer.position_, count);
    if (buffer.secret_active_ && count > 0)
        buffer.received_secret_ranges_.emplace_back(
            buffer.position_, buffer.position_ + static_cast<int>(count));
    buffer.position_ += static_cast<int>(count);
    return 1;
}

std::ptrdiff_t kel_readn(int socket, std::span<std::uint8_t> target)
{
    return net::recv_all(socket, target);
}

std::ptrdiff_t kel_writen(int socket, std::span<const std::uint8_t> bytes)
{
    return net::send_all(socket, bytes);
}

// Finds where a stored file's contents lie and moves past them without reading them. The item is a
// 4-byte -1, a 4-byte size, then the contents. If the file stands at 600 with length_ 600 and
// position_ 100, first is 100; a size of 1000 gives last 1099 and a seek to 1100. A size of 0
// gives a last one below first.
std::optional<FileOffsets> kel_unpack_offsets(PacketBuffer& buffer)
{
    if (!buffer.file_mode_ || buffer.descriptor_ == 0 || buffer.end_of_file_)
        return std::nullopt;
    std::array<std::uint8_t, 4> field {};
    if (!kel_unpack(buffer, field))
        return std::nullopt;
    const std::int32_t text_length = from_big_endian_32(field);
    if (text_length != -1) {
        // A path in place of contents: nothing of the file is stored here.
        if (text_length < 0)
            buffer.broken_ = true;
        else
            kel_unpack(buffer, nullptr, static_cast<std::size_t>(text_length));
        return std::nullopt;
    }
    if (!kel_unpack(buffer, field))
        return std::nullopt;
    const std::int32_t size = from_big_endian_32(field);
    if (size < 0) {
        buffer.broken_ = true;
        return std::nullopt;
    }
    // This is the position after the whole block read ahead, so the bytes still unread in the
    // buffer are subtracted below.
    const std::int64_t file_position = net::seek(buffer.descriptor_, 0, net::SeekFrom::current);
    if (file_position < 0)
        return std::nullopt;
    FileOffsets offsets;
    offsets.first = file_position - (buffer.length_ - buffer.position_);
    offsets.last = offsets.first + size - 1;
    if (net::seek(buffer.descriptor_, offsets.last + 1, net::SeekFrom::start) < 0)
        return std::nullopt;
    // The buffered bytes belong to the old file position; emptying the payload makes the next
    // kel_unpack read from the new one.
    buffer.position_ = 0;
    buffer.length_ = 0;
    return offsets;
}

// Masks nothing and does not ask for the debug level: the bytes appear in the log as they are.
void dump_buff(std::string_view label, int descriptor, std::span<const std::uint8_t> bytes)
{
    dump_masked(label, descriptor, bytes, {});
}

// Writes items with commas between them, where trace_continues_ tells whether the next one needs a
// comma. The items "f(", "1", "2", ")" on a fresh line give f(1,2). Skipping is tested first, so a
// skipped secret item leaves no mark.
void KelParseLog(PacketBuffer& buffer, const char* format, ...)
{
    if (!buffer.trace_)
        return;
    if (buffer.skip_count_ > 0) {
        --buffer.skip_count_;
        return;
    }
    if (buffer.secret_active_) {
        // A secret item is shown by a mark of its own, never by its value.
        const bool continues = buffer.trace_continues_;
        *buffer.trace_ << (continues ? ",***" : "***");
        buffer.trace_continues_ = true;
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf, which only measures, uses up args, so the second needs a copy taken
    // beforehand.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string item(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::vsnprintf(item.data(), item.size(), format, again);
    va_end(again);
    // An item is a C text: a NUL inside it (a "%c" of byte 0) ends it.
    item.resize(std::strlen(item.c_str()));

    std::ostream& out = *buffer.trace_;
    // An empty item still keeps its place: "1", "" and "2" give 1,,2.
    if (item.empty()) {
        if (buffer.trace_continues_)
            out << ',';
        buffer.trace_continues_ = true;
        return;
    }
    if (!buffer.trace_continues_ || item.front() == ')' || item.front() == '}')
        out << item;
    else
        out << ',' << item;
    const char last = item.back();
    buffer.trace_continues_ = !(last == '\n' || last == '(' || last == '{');
}

void KelParseSkip(PacketBuffer& buffer, int n)
{
    // Skips add up, and they are used up only while a trace is set, as KelParseLog returns earlier
    // without one.
    buffer.skip_count_ += n;
}
