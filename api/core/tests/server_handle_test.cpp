/*
 * Exercises the client side of server connections against scripted peers on loopback addresses. A
 * login takes the port from the environment, connects, exchanges versions and then occupies a slot
 * in the handle of its server kind; later requests travel over the slot that is current. The tests
 * follow how slots are filled, moved, reused and emptied, and compare that with what the peer
 * recorded. The handle is shared state, so the port variable must name the right peer before each
 * login, and the order of logins decides the slot positions.
 */
#include "api/core/services/errors.h"
#include "loopback_test_support.h"
#include "platform/net/socket.h"

#include <gmock/gmock.h>

using test_peer::PeerExchange;
using ::testing::ElementsAre;

namespace {

// Gives the numeric form in which slots store their host, so expectations can be written with
// dotted text.
std::uint32_t address_of(const char* host)
{
    return KelGetHostAddress(host);
}

TEST(ServerVersions, AClientAcceptsServersOfItsOwnMinorVersion)
{
    struct Case {
        const char* application;
        const char* client;
        const char* server;
        const char* version;
        bool compatible;
    };
    // The 4.93 client accepts 4.95 and 4.9 but not 4.8: the digit after the dot has to match,
    // later ones may differ. The 4.70 rows are exceptions tied to the application name, the server
    // and its exact version, so qx gets through to kelsvr 4.91 but not to 4.93.
    const Case cases[] = {
        {"", "4.93", "kelsvr", "4.93", true},
        {"", "4.93", "kelsvr", "4.95", true},
        {"", "4.93", "dbsvr", "4.9", true},
        {"", "4.93", "kelsvr", "5.00", false},
        {"", "4.93", "kelsvr", "4.8", false},
        {"", "4.93", "kelsvr", "", false},
        {"qx", "4.70", "kelsvr", "4.91", true},
        {"qx", "4.70", "kelsvr", "4.93", false},
        {"qx", "4.70", "dbsvr", "4.90", false},
        {"zz", "4.70", "kelsvr", "4.90", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KelCheckCompatibility(c.application, c.client, c.server, c.version),
            c.compatible ? 0u : word(ERR_VERSION))
            << c.application << " " << c.version;
    }
}

TEST(ServerHandles, EachKindHasItsPortAndCatalogue)
{
    EXPECT_EQ(KelGetServerKel()->default_port, 7999);
    EXPECT_STREQ(KelGetServerKel()->port_variable, "KELSVR_PORT");
    EXPECT_EQ(KelGetServerDb()->default_port, 7998);
    EXPECT_EQ(KelGetServerOm()->default_port, 7997);
    EXPECT_EQ(KelGetServerDb()->signatures->kind, ServerKind::database);
    EXPECT_EQ(close_request_of(KelGetServerDb()), DbServerClose);
    EXPECT_EQ(close_request_of(KelGetServerKel()), SvrLogout);
    EXPECT_EQ(server_name_of(KelGetServerKel()), "kelsvr");
    EXPECT_EQ(server_name_of(KelGetServerDb()), "dbsvr");
    // The third kind has a default port but no name of its own.
    EXPECT_EQ(server_name_of(KelGetServerOm()), "unknown");
}

using Connections = ClientState;

TEST_F(Connections, ARefusedConnectionNamesTheServerHostAndPort)
{
    std::uint16_t port = 0;
    {
        // Listening briefly yields a port number that was free. The socket closes at the end of
        // this block, before the login, so that the connection is refused.
        net::Socket closed = net::listen_loopback();
        port = net::bound_port(closed.fd());
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(port));
    EXPECT_EQ(login(), word(ERR_CONNECT));
    // The message shows the port as a signed 16-bit number, and the cast reproduces that: port
    // 40000 would read -25536.
    EXPECT_EQ(
        KelErrMsg(), "\nKELSVR on 127.0.0.1 port " + std::to_string(static_cast<short>(port)));
    // An address of 0 marks a free slot, so a failed connection must leave nothing behind.
    EXPECT_EQ(main_handle().slots[0].address, 0u);
    EXPECT_EQ(main_handle().current_socket, 0);
}

TEST_F(Connections, AServerOfAnotherVersionIsRefused)
{
    for (const char* version : {"5.00", "4.95"}) {
        test_peer::ScriptedPeer peer(
            peer_options([&](auto& options) { options.version = version; }));
        zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
        const ErrorWord error = login();
        // The view compares the characters; comparing the two pointers would not.
        if (std::string_view(version) == "5.00") {
            EXPECT_EQ(error, word(ERR_VERSION));
            EXPECT_EQ(main_handle().slots[0].address, 0u);
            EXPECT_EQ(main_handle().current_socket, 0);
            // The refusal comes from the version exchange, before the login request is sent.
            EXPECT_TRUE(peer.requests().empty());
        } else {
            EXPECT_EQ(error, 0u);
            EXPECT_EQ(peer.requests(), std::vector<int> {SvrLogin});
        }
        // Runs while this round's peer still exists, as the next round logs in through the same
        // handle.
        server_handles_reset();
    }
}

// A peer that answers on three loopback addresses stands for three hosts.
class ThreeHosts : public MainPeer {
protected:
    ThreeHosts()
        : MainPeer(peer_options([](auto& options) {
            options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        }))
    {
    }

    // Lists occupied slots in order and passes over free ones, so a gap between two connections
    // would not show in the result.
    std::vector<std::uint32_t> slot_addresses() const
    {
        std::vector<std::uint32_t> addresses;
        for (const ConnectionSlot& slot : KelGetServerKel()->slots) {
            if (slot.address != 0)
                addresses.push_back(slot.address);
        }
        return addresses;
    }

    // Travels over the current connection, so the cabinet belongs to whichever host was logged in
    // or switched to last.
    static ErrorWord open_cabinet(const char* id, std::int16_t number)
    {
        cab_t cabinet;
        cabinet.cab_cabid = id;
        cabinet.cab_cabno = number;
        return api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
    }

    // Fields other than the id and number keep their defaults, which lets the result be compared
    // directly with a cabinet held in a slot.
    static cab_t cabinet(const char* id, std::int16_t number)
    {
        cab_t record;
        record.cab_cabid = id;
        record.cab_cabno = number;
        return record;
    }
};

TEST_F(ThreeHosts, ClosingAConnectionMovesTheLaterOnesUp)
{
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        ASSERT_EQ(login(host), 0u) << host;
    EXPECT_EQ(main_handle().current_slot, 2);
    // Kept to show that the third connection moves to slot 1 with its open socket and is not
    // connected anew.
    const int third_socket = main_handle().slots[2].socket;

    std::string second = "127.0.0.2";
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLogout, {&second}), 0u);
    EXPECT_EQ(slot_addresses(), (std::vector {address_of("127.0.0.1"), address_of("127.0.0.3")}));
    EXPECT_EQ(main_handle().slots[1].socket, third_socket);
    EXPECT_EQ(main_handle().slots[2].socket, 0);
    EXPECT_EQ(main_handle().current_slot, 0); // the first becomes current
    // The logout went over the connection being closed, although the third host was current.
    EXPECT_EQ(peer.calls().back().address, "127.0.0.2");

    EXPECT_EQ(switch_svr(KelGetServerKel(), "127.0.0.3"), 0u);
    EXPECT_EQ(main_handle().current_socket, third_socket);
    // A closed host is no longer found, and this call does not log in by itself.
    EXPECT_EQ(switch_svr(KelGetServerKel(), "127.0.0.2"), word(ERR_END));

    // Without a host every connection is closed, one request each.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLogout, {WireSlot()}), 0u);
    EXPECT_TRUE(slot_addresses().empty());
    EXPECT_EQ(peer.requests(),
        (std::vector {SvrLogin, SvrLogin, SvrLogin, SvrLogout, SvrLogout, SvrLogout}));
}

TEST_F(ThreeHosts, SwitchingLogsInOnlyWhereNoConnectionIsOpen)
{
    zun_putenv("KELBASE_HOST=base1");
    zun_putenv("SS_HOST=ss1");
    // The last argument selects which host variables go into the handshake: 2 sends KELBASE_HOST
    // alone, 6 adds SS_HOST, and 0 sends neither.
    EXPECT_EQ(KelSwitchSvr("127.0.0.1", "viewer", "ann", "pw", 6), 0u);
    EXPECT_EQ(KelSwitchSvr("127.0.0.2", "viewer", "ann", std::nullopt, 2), 0u);
    EXPECT_EQ(KelSwitchSvr("127.0.0.3", "viewer", "ann", "pw", 0), 0u);
    // The first host is still connected, so this only selects slot 0; hence three handshakes and
    // three requests for four calls.
    EXPECT_EQ(KelSwitchSvr("127.0.0.1", "viewer", "ann", "pw", 6), 0u);
    EXPECT_EQ(main_handle().current_slot, 0);

    const auto handshakes = peer.handshakes();
    ASSERT_EQ(handshakes.size(), 3u);
    EXPECT_EQ(handshakes[0].header.text, "KELBASE_HOST=base1;SS_HOST=ss1;");
    EXPECT_EQ(handshakes[1].header.text, "KELBASE_HOST=base1;");
    EXPECT_EQ(handshakes[2].header.text, "");
    // The missing password is marked absent in the fourth place, and the arguments after it keep
    // their positions.
    EXPECT_EQ(peer.calls()[1].present, (std::vector<bool> {true, true, true, false, true}));
    EXPECT_EQ(peer.requests().size(), 3u);
}

TEST_F(ThreeHosts, CabinetsPickTheirConnection)
{
    ASSERT_EQ(login("127.0.0.1"), 0u);
    ASSERT_EQ(login("127.0.0.2"), 0u);
    ASSERT_EQ(open_cabinet("NORTH", 2), 0u);
    ASSERT_EQ(login("127.0.0.3"), 0u);
    ASSERT_EQ(open_cabinet("SOUTH", 3), 0u);
    // Taken before the switch, so that an unchanged count proves nothing was sent.
    const std::size_t requests = peer.requests().size();

    // Open in the third place: moved to the front, no login.
    EXPECT_EQ(KelSwitchSvrByCab("127.0.0.3", "viewer", "ann", "pw", 0, cabinet("SOUTH", 3)), 0u);
    EXPECT_EQ(slot_addresses(),
        (std::vector {address_of("127.0.0.3"), address_of("127.0.0.1"), address_of("127.0.0.2")}));
    EXPECT_EQ(KelGetCurrentCab(), cabinet("SOUTH", 3));
    EXPECT_EQ(peer.requests().size(), requests);

    // Another cabinet of a host already connected: a connection of its own at a free place.
    EXPECT_EQ(KelSwitchSvrByCab("127.0.0.2", "viewer", "ann", "pw", 0, cabinet("WEST", 4)), 0u);
    EXPECT_EQ(slot_addresses(),
        (std::vector {address_of("127.0.0.2"), address_of("127.0.0.3"), address_of("127.0.0.1"),
            address_of("127.0.0.2")}));
    EXPECT_EQ(KelGetCurrentCab(), cabinet("WEST", 4));
    EXPECT_EQ(main_handle().slots[3].cabinet, cabinet("NORTH", 2));
    EXPECT_EQ(peer.connections(), 4);

    EXPECT_EQ(KelCloseCabinets(), 0);
    for (const ConnectionSlot& slot : main_handle().slots)
        EXPECT_EQ(slot.cabinet, cab_t {});
    auto all = peer.requests();
    EXPECT_EQ(std::count(all.begin(), all.end(), SvrCloseCab), 3);
    EXPECT_EQ(main_handle().current_slot, 3); // the last connection used stays current
}

TEST_F(ThreeHosts, TheLastConnectionOfAHostTakesTheCabinetWhenNoPlaceIsFree)
{
    test_peer::ScriptedPeer more(peer_options([](auto& options) {
        options.addresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8",
            "127.0.0.9", "127.0.0.10", "127.0.0.11"};
    }));
    // The second peer listens on a port of its own: the handle follows it for its hosts.
    for (int host = 1; host <= 3; ++host)
        ASSERT_EQ(login("127.0.0." + std::to_string(host)), 0u);
    zun_putenv("KELSVR_PORT=" + std::to_string(more.port()));
    for (int host = 4; host <= 10; ++host)
        ASSERT_EQ(login("127.0.0." + std::to_string(host)), 0u);
    // Three and seven logins have filled all ten places, so the eleventh host is turned away.
    EXPECT_EQ(login("127.0.0.11"), word(ERR_NO_SLOT));
    EXPECT_EQ(main_handle().current_slot, 0); // selected again after the failure

    // Back to the port of the peer that answers for 127.0.0.3.
    zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
    EXPECT_EQ(KelSwitchSvrByCab("127.0.0.3", "viewer", "ann", "pw", 0, cabinet("EAST", 1)), 0u);
    EXPECT_EQ(main_handle().slots[0].address, address_of("127.0.0.3"));
    EXPECT_EQ(KelGetCurrentCab(), cabinet("EAST", 1));
    // A cabinet request as the last one shows that the existing connection was reused; a new one
    // would have needed a login and a free place.
    EXPECT_EQ(peer.requests().back(), SvrOpenCab);
}

TEST_F(Connections, NoHostAndAnEmptyOneAreThisMachine)
{
    test_peer::ScriptedPeer peer;
    zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
    const auto this_host = KelGetThisHost();
    // The peer is reached through loopback only, so the test makes sense just where the machine's
    // own name leads there.
    if (!this_host || address_of(this_host->c_str()) != address_of("127.0.0.1"))
        GTEST_SKIP() << "this machine's name does not resolve to loopback";
    ASSERT_EQ(login(std::nullopt), 0u);
    // Hosts are matched by address, so the empty name and the real one both meet the connection
    // opened without a host.
    EXPECT_EQ(login(""), word(ERR_ALREADY_CONNECTED));
    EXPECT_EQ(login(*this_host), word(ERR_ALREADY_CONNECTED));
    EXPECT_EQ(switch_svr(KelGetServerKel(), std::nullopt), 0u);
    // The host is sent as absent and not replaced by the resolved name.
    EXPECT_EQ(peer.calls()[0].present[0], false);
}

TEST_F(Connections, CallTimingCoversEachOutermostRequest)
{
    EXPECT_EQ(KelLastSvrCallEndInMS(), 0u);
    // Nothing is connected, so the request fails early; the end time must still be readable and
    // the busy state back at 0.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), word(ERR_NOT_CONNECTED));
    EXPECT_NE(KelLastSvrCallEndInMS(), 0xFFFFFFFFu);
    EXPECT_EQ(KelIsServerBusy(), 0);
}

TEST(ConnectionStubs, JointCabinetsAreNotUsed)
{
    // Filled beforehand so the test can see that the call clears both outputs even though it
    // returns 0.
    std::string name = "x";
    int number = 5;
    EXPECT_EQ(KelGetCurrentJointCab(name, number), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(number, 0);
    EXPECT_EQ(KelIsUsingJointCabs(), 0);
    EXPECT_EQ(KelSwitchJointCab("C", 1), 0);
    EXPECT_EQ(KelPopulateCabEnter(), 1);
    EXPECT_EQ(KelCheckWSA(), 0);
    // A size of 3 leaves room for two characters, and the name is given without its domain. The
    // lookup may yield nothing, so the checks depend on a result.
    const auto host = KelGetThisHost(3);
    if (host) {
        EXPECT_LE(host->size(), 2u);
        EXPECT_EQ(host->find('.'), std::string::npos);
    }
}

} // namespace
