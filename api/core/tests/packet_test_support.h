// Shared by the packet-layer tests: the log captured into a string, a byte source over a
// vector, and a connected peer whose raw bytes a test writes and reads.
#pragma once

#include "api/core/requests/debug_level.h"
#include "api/core/wire/packet_buffer.h"
#include "base/log.h"
#include "platform/net/socket.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

inline Bytes text_bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Everything logged while it lives.
class LogCapture {
public:
    LogCapture()
        : file_(std::tmpfile())
    {
        previous_ = zun_logerr_redirect(file_);
    }
    ~LogCapture()
    {
        zun_logerr_redirect(previous_);
        std::fclose(file_);
    }
    std::string text() const
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
            all.append(chunk, got);
        return all;
    }

private:
    std::FILE* file_;
    std::FILE* previous_ = nullptr;
};

// A byte source that hands out the bytes, then -1.
inline ByteSource byte_source(Bytes bytes)
{
    auto shared = std::make_shared<Bytes>(std::move(bytes));
    auto next = std::make_shared<std::size_t>(0);
    return [shared, next]() -> int {
        if (*next >= shared->size())
            return -1;
        return (*shared)[(*next)++];
    };
}

// A PacketBuffer on one end of a socket pair; the test plays the other end.
class Peer {
public:
    Peer()
        : sockets_(net::socket_pair())
        , buffer(sockets_.first.fd())
    {
    }

    Bytes read_raw(std::size_t count)
    {
        Bytes got(count);
        got.resize(static_cast<std::size_t>(
            std::max<std::ptrdiff_t>(0, net::recv_all(sockets_.second.fd(), got))));
        return got;
    }
    void write_raw(const Bytes& bytes) { net::send_all(sockets_.second.fd(), bytes); }
    // Frames a payload as the far end would.
    void send_packet(const Bytes& payload)
    {
        write_raw(Bytes {static_cast<std::uint8_t>(payload.size() >> 8),
                      static_cast<std::uint8_t>(payload.size())}
            + payload);
    }
    void close_far_end() { sockets_.second.close(); }
    int far_fd() const { return sockets_.second.fd(); }

private:
    net::SocketPair sockets_;

public:
    PacketBuffer buffer;
};

// Packet tests start with packet dumps off, whatever the tests before them left.
class PacketTest : public ::testing::Test {
protected:
    void SetUp() override { KelDebugLevelSet(0); }
    void TearDown() override { debug_level_reset(); }
};
