/*
 * Exercises the socket and descriptor helpers against the real kernel, within one process and over
 * loopback, so no outside host is needed. Most cases build a connected pair or a listener with a
 * client, pass a few bytes and compare the returned counts, where a short count, 0 and -1 mean
 * different things. Listeners take ephemeral ports and read them back with bound_port, so runs do
 * not compete for a fixed port. Socket objects own the descriptors, including that of a plain
 * file, and close them when a test ends or an ASSERT leaves it early.
 */
#include "platform/net/descriptor.h"
#include "platform/net/peer_user.h"
#include "platform/net/socket.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(NetSocket, PairCarriesBytesBothWays)
{
    auto pair = net::socket_pair();
    ASSERT_TRUE(pair.first && pair.second);
    const auto hello = bytes_of("hello");
    EXPECT_EQ(net::send_all(pair.first.fd(), hello), 5);
    std::vector<std::uint8_t> got(5);
    EXPECT_EQ(net::recv_all(pair.second.fd(), got), 5);
    EXPECT_EQ(got, hello);
}

// Bytes sent before the close stay readable: the first call asks for 10 and gets the 3 that
// arrived, the next finds only the end of the stream and gives 0, not -1.
TEST(NetSocket, ReceiveReportsWhatArrivedBeforeThePeerClosed)
{
    auto pair = net::socket_pair();
    ASSERT_EQ(net::send_all(pair.first.fd(), bytes_of("abc")), 3);
    pair.first.close();
    std::vector<std::uint8_t> got(10);
    EXPECT_EQ(net::recv_all(pair.second.fd(), got), 3);
    EXPECT_EQ(net::recv_all(pair.second.fd(), got), 0);
}

TEST(NetSocket, SendingToAClosedPeerFailsWithoutASignal)
{
    auto pair = net::socket_pair();
    pair.second.close();
    // Cleared first, so that the EPIPE checked below can only stem from this send. A raised
    // SIGPIPE would end the whole test program.
    errno = 0;
    EXPECT_EQ(net::send_all(pair.first.fd(), bytes_of("lost")), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(NetSocket, LoopbackListenerOnAnEphemeralPortAcceptsAConnection)
{
    net::Socket listener = net::listen_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = net::bound_port(listener.fd());
    ASSERT_NE(port, 0);

    // The kernel completes the connection in the listener's backlog, so one thread can connect
    // first and accept afterwards without blocking.
    net::Socket client = net::connect_tcp("127.0.0.1", port);
    ASSERT_TRUE(client);
    net::Socket server = net::accept_connection(listener.fd());
    ASSERT_TRUE(server);
    EXPECT_EQ(net::send_all(client.fd(), bytes_of("ping")), 4);
    std::vector<std::uint8_t> got(4);
    EXPECT_EQ(net::recv_all(server.fd(), got), 4);
    EXPECT_EQ(got, bytes_of("ping"));
}

TEST(NetSocket, ListenersStandForSeveralLoopbackHosts)
{
    net::Socket first = net::listen_loopback();
    const std::uint16_t port = net::bound_port(first.fd());
    // The same port can be bound twice because the addresses differ.
    net::Socket second = net::listen_loopback_at("127.0.0.2", port);
    ASSERT_TRUE(second);
    net::Socket client = net::connect_tcp("127.0.0.2", port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(net::accept_connection(second.fd()));
    for (const char* outside : {"10.0.0.1", "0.0.0.0", "localhost", ""})
        EXPECT_FALSE(net::listen_loopback_at(outside)) << outside;
}

TEST(NetSocket, ShuttingDownReleasesABlockedAccept)
{
    net::Socket listener = net::listen_loopback();
    std::thread waiting([&] { EXPECT_FALSE(net::accept_connection(listener.fd())); });
    // Nothing waits for the thread to reach accept, so the shutdown may come before or during that
    // call; either way accept must return an invalid socket, or join would hang.
    net::shut_down(listener.fd());
    waiting.join();
}

TEST(NetSocket, ConnectRefusesANameAndAClosedPort)
{
    EXPECT_FALSE(net::connect_tcp("localhost", 1)); // names go through resolve_host first
    net::Socket listener = net::listen_loopback();
    const std::uint16_t port = net::bound_port(listener.fd());
    // Closing the listener leaves a port number that was just free to bind and now has no
    // listener.
    listener.close();
    EXPECT_FALSE(net::connect_tcp("127.0.0.1", port));
}

TEST(NetSocket, ResolvesNumericAddressesAndKnowsItsOwn)
{
    EXPECT_THAT(net::resolve_host("127.0.0.1"), ::testing::ElementsAre("127.0.0.1"));
    EXPECT_THAT(net::local_addresses(), ::testing::Contains("127.0.0.1"));
    EXPECT_TRUE(net::is_local_address("127.0.0.1"));
    EXPECT_TRUE(net::is_local_address("127.8.9.10"));
    EXPECT_TRUE(net::is_local_address("::1"));
    EXPECT_FALSE(net::is_local_address("192.0.2.33")); // documentation range, never assigned
    EXPECT_FALSE(net::is_local_address("not an address"));
}

TEST(NetSocket, MovingASocketHandsTheDescriptorOver)
{
    auto pair = net::socket_pair();
    const int fd = pair.first.fd();
    net::Socket moved = std::move(pair.first);
    EXPECT_EQ(moved.fd(), fd);
    EXPECT_FALSE(pair.first.valid());
    // Both ends were open at once, so their descriptor numbers must differ.
    moved = std::move(pair.second);
    EXPECT_NE(moved.fd(), fd);
}

TEST(NetDescriptor, WritesReadsAndSeeksAFile)
{
    TempDir dir;
    const std::string path = dir.str("blocks");
    net::Socket file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    EXPECT_EQ(net::write_all(file.fd(), bytes_of("0123456789")), 10);
    // Of the ten bytes, six remain after offset 4; reading them leaves the position at 10, the
    // end, and three back from there is 7.
    EXPECT_EQ(net::seek(file.fd(), 4, net::SeekFrom::start), 4);
    std::vector<std::uint8_t> got(100);
    EXPECT_EQ(net::read_some(file.fd(), got), 6);
    EXPECT_EQ(net::seek(file.fd(), 0, net::SeekFrom::current), 10);
    EXPECT_EQ(net::read_some(file.fd(), got), 0);
    EXPECT_EQ(net::seek(file.fd(), -3, net::SeekFrom::end), 7);
    EXPECT_EQ(net::read_some(-1, got), -1);
}

} // namespace

namespace {

TEST(NetPeerUser, ALoopbackPeerIsThisUserAndOtherSocketsNobody)
{
    net::Socket listener = net::listen_loopback();
    ASSERT_TRUE(listener);
    net::Socket client = net::connect_tcp("127.0.0.1", net::bound_port(listener.fd()));
    net::Socket accepted = net::accept_connection(listener.fd());
    ASSERT_TRUE(client && accepted);
    EXPECT_EQ(net::loopback_peer_user(accepted.fd()), ::geteuid());
    EXPECT_EQ(net::loopback_peer_user(client.fd()), ::geteuid());
    // Neither a local pair nor a listener without a peer is a loopback TCP connection, so no user
    // is found.
    auto pair = net::socket_pair();
    EXPECT_EQ(net::loopback_peer_user(pair.first.fd()), std::nullopt);
    EXPECT_EQ(net::loopback_peer_user(listener.fd()), std::nullopt);
}

} // namespace
