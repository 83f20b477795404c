/*
 * Turns the packets arriving on a socket into single payload bytes, with a time limit on each wait
 * that is given one. begin() loads the first packet of a message, next_byte() hands out its bytes
 * and loads further packets on demand, and both go through read_packet() to read_exactly(), the
 * one place that touches the socket. The first failure is kept in end_, which is not set back to
 * open, so from then on begin() returns false and failure() can still tell the reason.
 */
#include "outside/kelsvr/common/packet_source.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace kelsvr {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0; -1 (no limit) when there is none.
int milliseconds_left(const std::optional<Clock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool PacketSource::begin(int wait_seconds)
{
    position_ = 0;
    length_ = 0;
    if (end_ != End::open)
        return false;
    return read_packet(wait_seconds, true);
}

int PacketSource::next_byte()
{
    // The byte is returned as 0 to 255, so a payload byte 0xff is not mistaken for the -1 that
    // means no more bytes.
    if (position_ < length_)
        return payload_[static_cast<std::size_t>(position_++)];
    // Every packet of a message but its last is full: past a shorter one the message is over.
    if (end_ != End::open || length_ < payload_capacity) {
        // Asking for a byte past a short packet ends the connection too: after a 3-byte message
        // the fourth call sets cut_short, and the next begin() fails.
        if (end_ == End::open)
            end_ = End::cut_short;
        return -1;
    }
    if (before_wait_)
        before_wait_();
    // The result is kept until after_wait_ has run, so a lock given up before the wait is taken
    // back even when the read fails.
    const bool read = read_packet(stall_seconds_, false);
    if (after_wait_)
        after_wait_();
    if (!read || length_ == 0)
        return -1;
    return payload_[static_cast<std::size_t>(position_++)];
}

bool PacketSource::read_packet(int first_wait, bool first_of_message)
{
    position_ = 0;
    length_ = 0;
    std::array<std::uint8_t, 2> head {};
    if (!read_exactly(head.data(), 1, first_wait, first_of_message))
        return false;
    if (!read_exactly(head.data() + 1, 1, stall_seconds_, false))
        return false;
    // The cast makes the length signed: bytes 04 00 give 1024 and pass, ff ff give -1 and are
    // refused.
    const int length = static_cast<std::int16_t>((head[0] << 8) | head[1]);
    // An empty packet is never sent: a sender with nothing packed writes nothing.
    if (length <= 0 || length > payload_capacity) {
        bad_length_ = length;
        end_ = End::bad_length;
        return false;
    }
    if (!read_exactly(payload_.data(), static_cast<std::size_t>(length), stall_seconds_, false))
        return false;
    length_ = length;
    return true;
}

bool PacketSource::read_exactly(
    std::uint8_t* target, std::size_t count, int seconds, bool begins_message)
{
    // The deadline is set once for all count bytes, so a client that sends them one at a time does
    // not gain time with each.
    std::optional<Clock::time_point> deadline;
    if (seconds > 0)
        deadline = Clock::now() + std::chrono::seconds(seconds);
    std::size_t got = 0;
    while (got < count) {
        pollfd wanted {socket_, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, milliseconds_left(deadline));
        if (ready < 0) {
            // A signal only interrupts the wait; the next round computes the time left from the
            // same deadline.
            if (errno == EINTR)
                continue;
            end_ = End::failed;
            return false;
        }
        if (ready == 0) {
            waited_seconds_ = seconds;
            end_ = begins_message ? End::silent : End::stalled;
            return false;
        }
        // At most the missing bytes are taken, so the next packet stays in the socket. Should poll
        // have reported data that is not there, MSG_DONTWAIT leads back to poll and its time limit
        // instead of blocking here.
        const ssize_t read = ::recv(socket_, target + got, count - got, MSG_DONTWAIT);
        if (read == 0 || (read < 0 && errno == ECONNRESET)) {
            end_ = begins_message && got == 0 ? End::closed : End::closed_within;
            return false;
        }
        if (read < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            end_ = End::failed;
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

std::string PacketSource::failure() const
{
    switch (end_) {
    case End::open:
        return "open";
    case End::closed:
        return "closed by the client";
    case End::closed_within:
        return "closed in the middle of a message";
    case End::silent:
        return "nothing sent for " + std::to_string(waited_seconds_) + " s";
    case End::stalled:
        return "stalled in the middle of a message for " + std::to_string(waited_seconds_)
            + " s";
    case End::bad_length:
        return "packet length " + std::to_string(bad_length_) + " out of range";
    case End::cut_short:
        return "message cut short";
    case End::failed:
        return "receive failed";
    }
    return "ended";
}

} // namespace kelsvr
