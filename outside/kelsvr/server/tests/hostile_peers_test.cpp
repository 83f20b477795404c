/*
 * Runs a well-behaved client beside others that stall, send garbage, leave call-backs unanswered
 * or are stopped by a signal, and checks that it is still served. Each test writes its limits into
 * the host's ini, starts the server and logs the good client in, all through start_with(). Bad
 * clients are separate connections made by HostileClient, and the good one uses the ordinary
 * client API. Depending on the limits, the tests then expect the bad clients to stay connected or
 * to be dropped with a particular log line. The log goes to a file in the test's directory, so
 * tests can search it while the server runs.
 */
#include "api/core/requests/trap_slot.h"
#include "base/log.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/net/socket.h"

#include "testing/hostile_client.h"

#include <csignal>
#include <stdexcept>
#include <cstdio>
#include <filesystem>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A logged-in client repeats a small request while clients that stall, stay silent, leave a
// call-back unanswered or send garbage come and go on the same host.
class HostilePeers : public KelServerTest {
protected:
    // Starts the server with north's serving limits; its log goes to a file of the test's.
    void start_with(const std::string& limits)
    {
        // The limits have to be in the file before start(), because the server reads its settings
        // there.
        const std::filesystem::path ini = dir.path() / "root" / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        // The header with its newline is 9 characters long, and the limits go directly after it so
        // that they belong to the [Server] section.
        text.replace(text.find("[Server]\n"), 9, "[Server]\n" + limits);
        write_file(ini, text);
        log_file = std::fopen(dir.str("log").c_str(), "w");
        // The earlier log target is kept so that TearDown() can put it back.
        previous_log = zun_logerr_redirect(log_file);
        start();
        ASSERT_EQ(login(), 0u);
        // A server that held it up for good would fail its requests instead of hanging the test.
        net::set_receive_timeout(KelGetServerKel()->current_socket, 120);
    }
    void TearDown() override
    {
        // The order matters: the server goes down while its log file is still open, then logging
        // returns to the earlier target, and the file is closed last. Closing it sooner could
        // leave log lines going to a closed file.
        KelServerTest::TearDown();
        zun_logerr_redirect(previous_log);
        if (log_file)
            std::fclose(log_file);
    }
    // Reads the file afresh on each call, so a later call also sees lines written in the meantime.
    std::string log() const { return read_file(dir.path() / "log"); }

    // Five requests with a known answer stand for normal service, and the phase names the point in
    // the test if one fails. A fatal failure leaves this helper but not the test that called it.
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
    // Completes the handshake, then sends part of a request and stops, which leaves the server in
    // the middle of a message.
    HostileClient stalled()
    {
        HostileClient client("127.0.0.1", server->port(), true);
        EXPECT_TRUE(client.greeted());
        client.send_part_of(main_server_requests(), SvrGetEnv, 3000);
        return client;
    }

    // A client that logs in, opens CAB1 and a document list, asks for the list to be filled
    // from the cabinet's documents, and goes quiet at the fill's first progress call-back.
    HostileClient quiet_at_a_fill()
    {
        HostileClient client("127.0.0.1", server->port(), true);
        EXPECT_TRUE(client.greeted());
        // A server held up by the others fails this client instead of hanging the test.
        net::set_receive_timeout(client.fd(), 120);
        const RequestCatalogue& requests = main_server_requests();
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        EXPECT_EQ(client.exchange(requests, SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        EXPECT_EQ(client.exchange(requests, SvrOpenCab, {&cabinet}), 0u);
        std::int16_t list = -1;
        EXPECT_EQ(client.exchange(requests, SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0}), 0u);
        doc_t key;
        // The request is sent without waiting for its reply, unlike the exchanges before it,
        // because a call-back comes first. It names list 0, the first list this session opened.
        EXPECT_TRUE(client.send_request(requests, SvrListFill, {std::int16_t {0}, 10036, &key, 0}));
        const auto progress = client.receive();
        // Code 0 tells a call-back from a final reply, which carries the code of its request.
        EXPECT_TRUE(progress && progress->code == 0 && KelErrNo(progress->error) == 251);
        // The fatal gtest assertions cannot be used in a function that returns a value, so a
        // missing call-back ends the test with an exception.
        if (!progress)
            throw std::runtime_error("no call-back came");
        return client;
    }

    // The good client's own fill: its progress call-backs are answered at once.
    void fill_as_good_client(const char* phase)
    {
        // The list is opened and closed within the call, so repeated fills do not pile up lists in
        // the session.
        std::int16_t list = -1;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0}), 0u)
            << phase;
        doc_t key;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListFill, {list, 10036, &key, 0}), 0u) << phase;
        std::int32_t count = 0;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListCount, {list, &count}), 0u) << phase;
        EXPECT_EQ(count, 5) << phase;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListClose, {list}), 0u) << phase;
    }

    void open_cabinet_as_good_client()
    {
        // Has to come before fill_as_good_client() and documents(), which work on the open
        // cabinet. The trap answers 0 to each call-back, so fills run through without stopping.
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        KelInitTrap([](ErrorWord, std::string&) { return ErrorWord {0}; });
    }

    std::int32_t documents()
    {
        // Starting at -1 keeps a failed request from looking like a count of none.
        std::int32_t count = -1;
        doc_t key;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecCount, {10036, &key, 0, &count}), 0u);
        return count;
    }

    std::FILE* log_file = nullptr;
    std::FILE* previous_log = nullptr;
};

TEST_F(HostilePeers, StalledAndGarbledClientsHoldUpOnlyThemselves)
{
    // With limits of ten minutes, neither stalling nor idling ends a connection during the test,
    // so the drops seen here come from the bytes sent.
    start_with("StallSeconds=600\nIdleSeconds=600\n");
    std::vector<HostileClient> stalls;
    stalls.push_back(stalled());
    serve_good_client("one stalled");
    for (int i = 0; i < 3; ++i)
        stalls.push_back(stalled());
    serve_good_client("four stalled");

    std::vector<std::uint8_t> noise(3000);
    // The fixed seed gives the same noise on each run, so a failure can be repeated. The top byte
    // of each step is used, as the low bits of such a generator vary least.
    std::uint32_t seed = 777;
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    // The first two bytes are read as the packet length, so the three short inputs announce 32767,
    // 65534 and 0 bytes.
    for (const auto& bytes : std::vector<std::vector<std::uint8_t>> {
             noise, {0x7f, 0xff, 1, 2}, {0xff, 0xfe, 1, 2}, {0x00, 0x00}}) {
        HostileClient bad("127.0.0.1", server->port(), true);
        bad.send_bytes(bytes);
        EXPECT_TRUE(bad.dropped());
    }
    serve_good_client("after garbage");
    // Dropping the garbled clients must not have taken the stalled ones with them.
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
    // The call-back hangs on SvrListCount, which serve_good_client() does not send, so the good
    // client is not held up by it.
    server->script(SvrListCount, {{{word(258), "1|Go on?|"}}, std::nullopt, std::nullopt});

    std::vector<HostileClient> silent;
    for (int i = 0; i < 3; ++i)
        silent.emplace_back("127.0.0.1", server->port(), false);
    // The good client and the three silent ones fill the limit of 4, which makes this the fifth
    // connection.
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
    // Nothing answers the call-back, so after 1 s the request itself is answered with 252 under
    // its own code, and then the connection is closed.
    const auto reply = deaf.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, SvrListCount);
    EXPECT_EQ(KelErrNo(reply->error), 252);
    EXPECT_TRUE(deaf.dropped());
    serve_good_client("after the unanswered call-back");

    // The silent clients and the deaf one are gone by now, so the limit of 4 leaves room for this
    // one.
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
    // What counts is that a reply to the request itself arrives after the answer; its error word
    // is not checked.
    EXPECT_EQ(answered->code, SvrListCount);

    // The log gives numbers where the code has names: request 103 is SvrListCount. Each line
    // matches one kind of client above, in the order surplus, silent, deaf and stalled.
    for (const char* line : {"kelsvr: connection from 127.0.0.1:",
             "refused: 4 connections open (limit 4)", "dropped: nothing sent for 2 s",
             "dropped: call-back 258 not answered within 1 s; request 103 ends with error 252",
             "dropped: stalled in the middle of a message for 1 s"})
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
}

TEST_F(HostilePeers, ClientsQuietAtACallBackHoldUpOnlyThemselves)
{
    // With the good client this makes 201 connections, well below the limit of 512.
    // ProgressEvery=1 makes even a fill of five documents call back, so each client has something
    // to go quiet at.
    constexpr int quiet_count = 200;
    // The quiet clients could keep their call-backs for ten minutes: every request of the good
    // client below comes back while all of them wait.
    start_with("CallBackSeconds=600\nProgressEvery=1\nMaxConnections=512\n");
    kelsvr::testing::seed_standard(*test_server);
    open_cabinet_as_good_client();
    std::vector<HostileClient> quiet;
    quiet.reserve(quiet_count);
    for (int i = 0; i < quiet_count; ++i) {
        quiet.push_back(quiet_at_a_fill());
        // Checks the good client after the 1st, 51st, 101st and 151st quiet one has joined.
        if (i % 50 == 0)
            serve_good_client("while the quiet ones come");
    }
    for (int i = 0; i < 5; ++i)
        fill_as_good_client("with 200 quiet at a call-back");
    serve_good_client("with 200 quiet at a call-back");
    EXPECT_EQ(documents(), 5);
    // The quiet clients must still be connected here, or the fills above would not have run beside
    // them.
    for (const HostileClient& client : quiet)
        EXPECT_TRUE(client.still_open());
    // The one beyond the quiet clients is the good client's own session.
    EXPECT_EQ(server->sessions(), quiet_count + 1);
}

TEST_F(HostilePeers, ClientsQuietAtACallBackAreDroppedAtTheLimitWithTheirLogLines)
{
    // With a limit of 1 s, early clients may run out of time while later ones are still logging
    // in. Their replies stay in the sockets until they are collected below.
    constexpr int quiet_count = 200;
    start_with("CallBackSeconds=1\nProgressEvery=1\nMaxConnections=512\n");
    kelsvr::testing::seed_standard(*test_server);
    open_cabinet_as_good_client();
    std::vector<HostileClient> quiet;
    quiet.reserve(quiet_count);
    for (int i = 0; i < quiet_count; ++i)
        quiet.push_back(quiet_at_a_fill());
    // Each request ends with 252 at the limit; an answer that comes after it is passed over,
    // never taken for another request.
    const QuietClientsEnd end = end_quiet_clients(quiet);
    for (const auto& reply : end.replies) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, SvrListFill);
        EXPECT_EQ(KelErrNo(reply->error), 252);
    }
    EXPECT_TRUE(end.all_dropped);
    fill_as_good_client("after the quiet ones were dropped");
    // Their sessions ended with them, and the store is as it was.
    EXPECT_EQ(server->sessions(), 1);
    EXPECT_EQ(documents(), 5);
    const std::string lines = log();
    // Counts exact occurrences, so a client logged twice or not at all fails the test. Request 124
    // is SvrListFill.
    EXPECT_EQ(occurrences(lines,
                  "dropped: call-back 251 not answered within 1 s; request 124 ends with error 252"),
        static_cast<std::size_t>(quiet_count))
        << lines;
    EXPECT_NE(lines.find("sent an answer to call-back 251 after its time limit; discarded"),
        std::string::npos)
        << lines;
}

TEST_F(HostilePeers, AClientStoppedInTheMiddleOfItsAddsHoldsUpOnlyItself)
{
    start_with("");
    kelsvr::testing::seed_standard(*test_server);
    open_cabinet_as_good_client();
    // The pipe is made before the fork so that both processes share it: the child writes to
    // added[1] and the parent reads from added[0].
    int added[2];
    ASSERT_EQ(::pipe(added), 0);
    const std::string port = "KELSVR_PORT=" + std::to_string(server->port());
    const pid_t child = ::fork();
    // The fork also copies the good client's connection. The child starts by resetting its client
    // state and logging in afresh, since both processes would otherwise talk over the same socket.
    if (child == 0) {
        // The other client adds folders; it tells after its tenth one and goes on.
        reset_client();
        zun_putenv(port);
        bool ok = login() == 0;
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ok = ok && api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}) == 0;
        for (int i = 0; ok && i < 100; ++i) {
            // The sequence number must match the loop count, so CHILD runs from 1 to 100 even
            // though the parent adds its GOOD folders in between.
            fol_t folder;
            folder.fol_folid = "CHILD";
            ok = api_send(KelGetServerKel(), SvrRecAdd, {10046, &folder, WireSlot()}) == 0
                && folder.fol_folseq == i + 1;
            if (i == 9)
                ok = ok && ::write(added[1], "x", 1) == 1;
        }
        // Leaves without running destructors or the fixture's teardown, which belong to the
        // parent. The exit status carries the result, because a gtest failure recorded in the
        // child would not reach the parent.
        std::_Exit(ok ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the child has added ten folders, so the stop falls while it is at work and not
    // before its login.
    ASSERT_EQ(::read(added[0], &byte, 1), 1);
    // Wherever it stopped (in the middle of a message, between requests), the others go on.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // The numbers run from 1 to 5 for GOOD, apart from those already given out for CHILD.
    for (int i = 0; i < 5; ++i) {
        fol_t folder;
        folder.fol_folid = "GOOD";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10046, &folder, WireSlot()}), 0u);
        EXPECT_EQ(folder.fol_folseq, i + 1);
    }
    fill_as_good_client("while the other client is stopped");
    // The child has to be resumed before the wait, as a stopped process would not exit.
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 means that each of the 100 adds succeeded with the expected number, including those
    // made after the pause.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fol_t key;
    key.fol_folid = "CHILD";
    std::int32_t count = 0;
    // The good client counts the child's folders for itself: 100 shows that the pause neither lost
    // an add nor doubled one.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecCount, {10046, &key, 15, &count}), 0u);
    EXPECT_EQ(count, 100);
    ::close(added[0]);
    ::close(added[1]);
}

} // namespace
