#include "base/log.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/net/socket.h"

#include "testing/hostile_client.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// A logged-in client repeats a small request while clients that stall, stay silent, leave a
// call-back unanswered or send garbage come and go on the same host.
class HostilePeers : public KelServerTest {
protected:
    // Starts the server with north's serving limits; its log goes to a file of the test's.
    void start_with(const std::string& limits)
    {
        const std::filesystem::path ini = dir.path() / "root" / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        text.replace(text.find("[Server]\n"), 9, "[Server]\n" + limits);
        write_file(ini, text);
        log_file = std::fopen(dir.str("log").c_str(), "w");
        previous_log = zun_logerr_redirect(log_file);
        start();
        ASSERT_EQ(login(), 0u);
        // A server that held it up for good would fail its requests instead of hanging the test.
        net::set_receive_timeout(KelGetServerKel()->current_socket, 120);
    }
    void TearDown() override
    {
        KelServerTest::TearDown();
        zun_logerr_redirect(previous_log);
        if (log_file)
            std::fclose(log_file);
    }
    std::string log() const { return read_file(dir.path() / "log"); }

    void serve_good_client(const char* phase)
    {
        for (int i = 0; i < 5; ++i) {
            std::string name = "KELBASE_HOST";
            std::optional<std::string> value;
            ASSERT_EQ(api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value}), 0u)
                << phase;
            EXPECT_EQ(value, "north") << phase;
        }
    }
    HostileClient stalled()
    {
        HostileClient client("127.0.0.1", server->port(), true);
        EXPECT_TRUE(client.greeted());
        client.send_part_of(main_server_requests(), SvrGetEnv, 3000);
        return client;
    }

    std::FILE* log_file = nullptr;
    std::FILE* previous_log = nullptr;
};

TEST_F(HostilePeers, StalledAndGarbledClientsHoldUpOnlyThemselves)
{
    start_with("StallSeconds=600\nIdleSeconds=600\n");
    std::vector<HostileClient> stalls;
    stalls.push_back(stalled());
    serve_good_client("one stalled");
    for (int i = 0; i < 3; ++i)
        stalls.push_back(stalled());
    serve_good_client("four stalled");

    std::vector<std::uint8_t> noise(3000);
    std::uint32_t seed = 777;
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (const auto& bytes : std::vector<std::vector<std::uint8_t>> {
             noise, {0x7f, 0xff, 1, 2}, {0xff, 0xfe, 1, 2}, {0x00, 0x00}}) {
        HostileClient bad("127.0.0.1", server->port(), true);
        bad.send_bytes(bytes);
        EXPECT_TRUE(bad.dropped());
    }
    serve_good_client("after garbage");
    for (const HostileClient& client : stalls)
        EXPECT_TRUE(client.still_open());
    EXPECT_NE(log().find("kelsvr: connection from 127.0.0.1:"), std::string::npos) << log();
    EXPECT_NE(log().find("dropped: packet length 32767 out of range"), std::string::npos) << log();

    // Stopping cuts the stalled connections.
    server->stop();
    for (const HostileClient& client : stalls)
        EXPECT_TRUE(client.dropped());
}

TEST_F(HostilePeers, SilentStalledAndSurplusClientsAreDroppedWithALogLine)
{
    start_with("StallSeconds=1\nCallBackSeconds=1\nIdleSeconds=2\nMaxConnections=4\n");
    server->script(SvrListCount, {{{word(258), "1|Go on?|"}}, std::nullopt, std::nullopt});

    std::vector<HostileClient> silent;
    for (int i = 0; i < 3; ++i)
        silent.emplace_back("127.0.0.1", server->port(), false);
    HostileClient surplus("127.0.0.1", server->port(), false);
    EXPECT_TRUE(surplus.dropped());
    serve_good_client("at the cap");
    for (const HostileClient& client : silent)
        EXPECT_TRUE(client.dropped());

    HostileClient deaf("127.0.0.1", server->port(), true);
    ASSERT_TRUE(deaf.send_request(main_server_requests(), SvrListCount));
    const auto call_back = deaf.receive();
    ASSERT_TRUE(call_back);
    EXPECT_EQ(KelErrNo(call_back->error), 258);
    const auto reply = deaf.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, SvrListCount);
    EXPECT_EQ(KelErrNo(reply->error), 252);
    EXPECT_TRUE(deaf.dropped());
    serve_good_client("after the unanswered call-back");

    HostileClient stall = stalled();
    EXPECT_TRUE(stall.dropped());
    serve_good_client("after the stall");

    // An answered call-back still works.
    HostileClient polite("127.0.0.1", server->port(), true);
    ASSERT_TRUE(polite.send_request(main_server_requests(), SvrListCount));
    ASSERT_TRUE(polite.receive());
    ASSERT_TRUE(polite.answer(0));
    const auto answered = polite.receive();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->code, SvrListCount);

    for (const char* line : {"kelsvr: connection from 127.0.0.1:",
             "refused: 4 connections open (limit 4)", "dropped: nothing sent for 2 s",
             "dropped: call-back 258 not answered within 1 s; request 103 ends with error 252",
             "dropped: stalled in the middle of a message for 1 s"})
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
}

} // namespace
