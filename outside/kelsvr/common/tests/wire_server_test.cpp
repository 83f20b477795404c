#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/common/wire_server.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// Answers SvrListCount with the list id times ten, asking the client first when the list id
// is 7; records what it saw.
class CountingHandler : public kelsvr::Handler {
public:
    bool on_connect(kelsvr::Connection& connection) override
    {
        events.push_back("connect " + connection.hello_value("KELINSTANCE"));
        peers.push_back(connection.peer().address);
        return true;
    }
    void on_request(kelsvr::Exchange& call) override
    {
        events.push_back("request " + std::to_string(call.code()));
        const std::int32_t list = call.request().word(0);
        if (list == 7)
            call.reply.error = call.call_back(word(258), "1|Go on?|");
        if (auto* count = call.request().value<std::int32_t>(1))
            *count = list * 10;
    }
    void on_disconnect(kelsvr::Connection&) override { events.push_back("disconnect"); }

    std::vector<std::string> events;
    std::vector<std::string> peers;
};

class WireServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        ASSERT_TRUE(server.start()) << server.failure();
        zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
    }
    void TearDown() override
    {
        server.stop();
        reset();
    }
    static void reset()
    {
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        env_overlay_reset();
    }

    // A client that speaks the protocol by hand; the handshake is done when asked.
    net::Socket raw_client(bool greet)
    {
        net::Socket socket = net::connect_tcp("127.0.0.1", server.port());
        if (greet) {
            PacketBuffer buffer(socket.fd());
            kel_pack_hdr(buffer, MessageHeader {});
            EXPECT_TRUE(kel_send(buffer));
            EXPECT_TRUE(kel_receive(buffer));
            EXPECT_EQ(kel_unpack_hdr(buffer).text.str(), "4.93");
        }
        return socket;
    }

    // True when the server has closed the connection (the next read finds its end).
    // Closed by the server: an orderly end, or a reset when the server closed before it had
    // read all the client sent.
    static bool dropped(const net::Socket& socket)
    {
        std::uint8_t byte = 0;
        return net::recv_all(socket.fd(), std::span(&byte, 1)) <= 0;
    }

    ErrorWord count(std::int16_t list, std::int32_t& result)
    {
        return api_send(KelGetServerKel(), SvrListCount, {list, &result});
    }

    CountingHandler handler;
    kelsvr::WireServer server {kelsvr::ServerOptions {}, handler};
};

TEST_F(WireServerTest, RequestsAreReadByTheClientsSignaturesAndAnswered)
{
    zun_putenv("KELINSTANCE=3");
    ASSERT_EQ(connect_server(KelGetServerKel(), "127.0.0.1"), 0u);
    std::int32_t result = 0;
    EXPECT_EQ(count(4, result), 0u);
    EXPECT_EQ(result, 40);
    EXPECT_EQ(count(5, result), 0u);
    EXPECT_EQ(result, 50);
    EXPECT_EQ(
        handler.events, (std::vector<std::string> {"connect 3", "request 103", "request 103"}));
    EXPECT_EQ(handler.peers, std::vector<std::string> {"127.0.0.1"});
}

TEST_F(WireServerTest, CallBackReachesTheClientAndItsAnswerComesBack)
{
    std::string seen;
    KelInitTrap([&](ErrorWord asked, std::string& text) {
        seen = text;
        return asked == word(258) ? word(252) : 0;
    });
    ASSERT_EQ(connect_server(KelGetServerKel(), "127.0.0.1"), 0u);
    std::int32_t result = 0;
    EXPECT_EQ(count(7, result) >> 16, 252u);
    EXPECT_EQ(seen, "1|Go on?|");
    // The connection is still in step.
    EXPECT_EQ(count(2, result), 0u);
    EXPECT_EQ(result, 20);
}

TEST_F(WireServerTest, BadClientsAreDroppedAndOthersGoOn)
{
    // Table of misbehaviours, each on a connection of its own.
    struct Case {
        const char* what;
        bool greet;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases {
        {"bad handshake", false, {0, 3, 'x', 'y', 'z'}},
        {"unknown request", true, {0, 8, 0, 0, 0x03, 0xe7, 0, 0, 0, 0}},
        {"length beyond the packet", true, {0xff, 0xff, 1, 2, 3}},
    };
    for (const Case& bad : cases) {
        net::Socket socket = raw_client(bad.greet);
        net::send_all(socket.fd(), bad.bytes);
        if (std::string(bad.what) == "length beyond the packet")
            net::shut_down(socket.fd()); // gone in the middle of the message
        EXPECT_TRUE(dropped(socket)) << bad.what;
    }

    ASSERT_EQ(connect_server(KelGetServerKel(), "127.0.0.1"), 0u);
    std::int32_t result = 0;
    EXPECT_EQ(count(6, result), 0u);
    EXPECT_EQ(result, 60);
}

TEST_F(WireServerTest, ClientGoneDuringACallBackIsDroppedAndTheServerGoesOn)
{
    // The client goes while the handler waits for its answer to a call-back.
    KelInitTrap([](ErrorWord, std::string&) {
        net::shut_down(KelGetServerKel()->current_socket);
        return ErrorWord {0};
    });
    ASSERT_EQ(connect_server(KelGetServerKel(), "127.0.0.1"), 0u);
    std::int32_t lost = 0;
    EXPECT_EQ(count(7, lost) >> 16, 75u);
    KelInitTrap({});

    ASSERT_EQ(connect_server(KelGetServerKel(), "127.0.0.1"), 0u);
    std::int32_t result = 0;
    EXPECT_EQ(count(3, result), 0u);
    EXPECT_EQ(result, 30);
    server.stop();
    // Every accepted connection got its disconnect, each once.
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "disconnect"), 2);
}

TEST(WireServer, PortTakenIsReported)
{
    CountingHandler handler;
    kelsvr::WireServer first({}, handler);
    ASSERT_TRUE(first.start());
    kelsvr::ServerOptions same;
    same.port = first.port();
    kelsvr::WireServer second(same, handler);
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.failure().find("port " + std::to_string(first.port())), std::string::npos);
}

TEST(WireServer, HandshakeValuesAreNamePairs)
{
    const auto values = kelsvr::handshake_values("base host text KELNICE=5;KELINSTANCE=2;");
    EXPECT_EQ(values.at("KELNICE"), "5");
    EXPECT_EQ(values.at("KELINSTANCE"), "2");
    EXPECT_EQ(values.size(), 2u);
}

} // namespace
