// A stand-in server's incoming side reading any bytes a client may send: the stream is
// written to one end of a socket pair, that end is closed (so no read ever waits) and the
// other is read through PacketSource, message by message. The first byte picks how much of
// each message is read: all of it, a few bytes, or its header and items as the server does.
// Each byte handed on is checked against a plain reading of the same framing, and so is how
// the connection ends.
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_items.h"
#include "base/log.h"
#include "outside/kelsvr/common/packet_source.h"
#include "platform/net/socket.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace {

using End = kelsvr::PacketSource::End;
constexpr int full = kelsvr::PacketSource::payload_capacity;

// The framing read straight from the bytes: what PacketSource must hand on.
class Expected {
public:
    explicit Expected(std::span<const std::uint8_t> stream)
        : stream_(stream)
    {
    }

    bool begin()
    {
        position_ = length_ = 0;
        if (end_ != End::open)
            return false;
        return packet(true);
    }

    int next_byte()
    {
        if (position_ < length_)
            return stream_[start_ + static_cast<std::size_t>(position_++)];
        if (end_ != End::open || length_ < full) {
            if (end_ == End::open)
                end_ = End::cut_short;
            return -1;
        }
        if (!packet(false))
            return -1;
        return stream_[start_ + static_cast<std::size_t>(position_++)];
    }

    End end() const { return end_; }

private:
    bool packet(bool first_of_message)
    {
        position_ = length_ = 0;
        const std::size_t left = stream_.size() - at_;
        if (left < 2) {
            end_ = first_of_message && left == 0 ? End::closed : End::closed_within;
            at_ = stream_.size();
            return false;
        }
        const int length = static_cast<std::int16_t>((stream_[at_] << 8) | stream_[at_ + 1]);
        if (length <= 0 || length > full) {
            end_ = End::bad_length;
            return false;
        }
        if (left - 2 < static_cast<std::size_t>(length)) {
            end_ = End::closed_within;
            at_ = stream_.size();
            return false;
        }
        start_ = at_ + 2;
        at_ = start_ + static_cast<std::size_t>(length);
        length_ = length;
        return true;
    }

    std::span<const std::uint8_t> stream_;
    std::size_t at_ = 0;
    std::size_t start_ = 0;
    int length_ = 0;
    int position_ = 0;
    End end_ = End::open;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        return sink;
    }();
    (void)quiet;
    // The whole stream must fit into the socket's buffer, since nothing reads while it is
    // written.
    if (size == 0 || size > 65536)
        return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    net::SocketPair pair = net::socket_pair();
    if (!pair.first)
        return 0;
    if (net::send_all(pair.second.fd(), stream) < 0)
        return 0;
    pair.second.close();

    const std::uint8_t mode = data[0];
    // The limits are never reached: the stream ends at a closed socket, not in a wait.
    kelsvr::PacketSource source(pair.first.fd(), 5);
    int waits = 0;
    int resumes = 0;
    source.set_wait_hooks([&] { ++waits; }, [&] { ++resumes; });
    Expected expected(stream);

    if (mode & 0x80) {
        // As the server reads: a header, then items, through a packet buffer.
        PacketBuffer buffer;
        buffer.set_byte_source([&] { return source.next_byte(); });
        while (source.begin(5)) {
            kel_unpack_hdr(buffer);
            kel_unpack_malloc(buffer);
            DataBlock block;
            kel_unpack_kel_data_t(buffer, block);
            if (buffer.broken())
                break;
        }
        if (waits != resumes || source.failure().empty())
            __builtin_trap();
        return 0;
    }

    // Bytes read of each message: all of them (0), or at most this many.
    const int take = mode & 0x40 ? (mode & 0x3f) * 37 : 0;
    // Every message read takes bytes from the stream or ends it, so the loop ends.
    for (;;) {
        const bool began = source.begin(5);
        if (began != expected.begin() || source.end() != expected.end())
            __builtin_trap();
        if (!began)
            break;
        for (int count = 0; take == 0 || count < take; ++count) {
            const int waits_before = waits;
            const int byte = source.next_byte();
            if (byte != expected.next_byte() || source.end() != expected.end() || waits != resumes
                || waits - waits_before > 1)
                __builtin_trap();
            if (byte < 0)
                break;
        }
    }
    if (source.end() == End::open || source.begin(5) || source.next_byte() != -1
        || source.failure().empty())
        __builtin_trap();
    return 0;
}
