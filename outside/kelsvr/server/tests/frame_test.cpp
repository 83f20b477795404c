/*
 * Tests the exchange of messages between client and server: call-backs in the middle of a request,
 * error words, malformed packets and connections that end early. Most tests give the server a
 * script for one request code, then log in and send that request. A script holds the call-backs to
 * send, an error word to end with and raw bytes to send as the reply. A script stays in force
 * until it is replaced, so a test that wants normal service again stores an empty one.
 */
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/net/socket.h"

using KelServerFrame = KelServerTest;

namespace {

// Serves as a probe that the connection still carries an ordinary request; an error gives nullopt.
std::optional<std::string> base_host_of_connection()
{
    std::string name = "KELBASE_HOST";
    std::optional<std::string> value;
    if (api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value}) != 0)
        return std::nullopt;
    return value;
}

} // namespace

TEST_F(KelServerFrame, SecondRequestDuringACallBackGets245)
{
    start();
    server->script(SvrGetEnv, {{{word(250), "working"}}, std::nullopt, std::nullopt});
    ASSERT_EQ(login(), 0u);
    ErrorWord nested = 0;
    std::string seen;
    // The trap runs while the outer request is still waiting for its answer, so a request sent
    // from here is the second on the same connection. It is refused with 245, and the outer one
    // still completes.
    KelInitTrap([&](ErrorWord callback, std::string& text) -> ErrorWord {
        seen = text;
        std::string object_class = "P", object = "x";
        nested = api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &object, 1});
        // Answering 0 lets the request go on; another call-back would get its own word back as the
        // answer.
        return callback == word(250) ? 0 : callback;
    });
    EXPECT_EQ(base_host_of_connection(), "north");
    EXPECT_EQ(seen, "working");
    EXPECT_EQ(KelErrNo(nested), 245);
}

TEST_F(KelServerFrame, CallBackAnswered252EndsTheRequestWith252)
{
    start();
    server->script(
        SvrGetEnv, {{{word(250), "one"}, {word(250), "two"}}, std::nullopt, std::nullopt});
    ASSERT_EQ(login(), 0u);
    // Two call-backs are scripted, but the first answer of 252 ends the request, so the count
    // stays at 1 and the value is never filled in.
    int asked = 0;
    KelInitTrap([&](ErrorWord, std::string&) -> ErrorWord {
        ++asked;
        return word(252);
    });
    std::string name = "KELBASE_HOST";
    std::optional<std::string> value;
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value})), 252);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(value, std::nullopt);
    // The connection goes on.
    KelInitTrap(nullptr);
    server->script(SvrGetEnv, {});
    EXPECT_EQ(base_host_of_connection(), "north");
}

TEST_F(KelServerFrame, ScriptedErrorWordsAndBrokenPackets)
{
    start();
    server->script(SvrCheckPerm, {{}, word(28), std::nullopt});
    // A packet announced 2000 bytes long.
    server->script(SvrGetEnv, {{}, std::nullopt, std::vector<std::uint8_t> {0x07, 0xD0, 0, 0}});
    ASSERT_EQ(login(), 0u);
    std::string object_class = "P", object = "x";
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &object, 1})), 28);
    std::string name = "KELBASE_HOST";
    std::optional<std::string> value;
    // The first two bytes are the packet length, high byte first: 0x07D0 is 2000. The client
    // reports 75 and gives up the connection, which the cleared address in its slot shows.
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value})), 75);
    EXPECT_EQ(KelGetServerKel()->slots[0].address, 0u);
}

TEST_F(KelServerFrame, ScriptTakesOverAfterTheRequestsCarriedOutFirst)
{
    start();
    kelsvr::RequestScript refusal {{}, word(28), std::nullopt};
    // The first two requests are carried out normally and the script answers from the third on, so
    // four calls give 0, 0, 28, 28.
    refusal.carried_out_first = 2;
    server->script(SvrCheckPerm, refusal);
    ASSERT_EQ(login(), 0u);
    std::string object_class = "P", object = "x";
    std::vector<int> outcomes;
    for (int i = 0; i < 4; ++i)
        outcomes.push_back(KelErrNo(api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &object, 1})));
    EXPECT_EQ(outcomes, (std::vector<int> {0, 0, 28, 28}));
}

TEST_F(KelServerFrame, ClientThatDisconnectsMidRequestLeavesOthersServed)
{
    start();
    // A raw client: handshake, then a request that makes the server wait on a call-back
    // answer, and it goes away instead of answering.
    server->script(SvrGetEnv, {{{word(250), "wait"}}, std::nullopt, std::nullopt});
    net::Socket raw = net::connect_tcp("127.0.0.1", server->port());
    ASSERT_TRUE(raw);
    // The raw client builds its packets by hand, because the client API would answer the call-back
    // itself. One buffer serves both directions, and each receive replaces what was sent.
    PacketBuffer buffer(raw.fd());
    kel_pack_hdr(buffer, MessageHeader {});
    ASSERT_TRUE(kel_send(buffer));
    ASSERT_TRUE(kel_receive(buffer));
    EXPECT_EQ(kel_unpack_hdr(buffer).text.view(), "4.93");
    MessageHeader request;
    request.code = SvrGetEnv;
    kel_pack_hdr(buffer, request);
    // One byte of 1 for each of the request's three slots marks it as absent.
    const std::uint8_t absent[] = {1, 1, 1};
    kel_pack(buffer, absent);
    ASSERT_TRUE(kel_send(buffer));
    ASSERT_TRUE(kel_receive(buffer));
    EXPECT_EQ(kel_unpack_hdr(buffer).error, word(250));
    // The server is now waiting for an answer to call-back 250 that will not come.
    raw.close();

    // And one that sends half a request and goes.
    net::Socket half = net::connect_tcp("127.0.0.2", server->port());
    ASSERT_TRUE(half);
    PacketBuffer half_buffer(half.fd());
    kel_pack_hdr(half_buffer, MessageHeader {});
    ASSERT_TRUE(kel_send(half_buffer));
    ASSERT_TRUE(kel_receive(half_buffer));
    // The length 0x0400 announces 1024 bytes, but four are sent before the connection closes.
    const std::uint8_t cut[] = {0x04, 0x00, 0x00, 0x00};
    net::send_all(half.fd(), cut);
    half.close();

    // Without this the script would call back the next client too.
    server->script(SvrGetEnv, {});
    ASSERT_EQ(login(), 0u);
    EXPECT_EQ(base_host_of_connection(), "north");
}

TEST_F(KelServerFrame, StartFailsClearlyWhenThePortIsTaken)
{
    start();
    const std::string other_root = dir.str("other");
    make_host(other_root, "north", "127.0.0.1");
    // The other root has a host at the same loopback address, and the running server's port is
    // passed in, so the second server has to ask for an endpoint already in use.
    kelsvr::SettingsResult settings = kelsvr::load_server_settings(other_root, {}, server->port());
    ASSERT_TRUE(settings.settings);
    kelsvr::KelServer second(std::move(*settings.settings));
    const std::string failure = second.start();
    // The message must carry both the host's name and the system's reason.
    EXPECT_NE(failure.find("north"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Address already in use"), std::string::npos) << failure;
}
