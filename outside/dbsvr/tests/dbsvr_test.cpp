#include "api/core/requests/api_send.h"
#include "api/core/wire/column_types.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "outside/dbsvr/request_bodies.h"
#include "outside/dbsvr/server_settings.h"
#include "platform/net/socket.h"
#include "platform/sys/spawn.h"

#include "testing/hostile_client.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string built(const std::string& path)
{
    return std::string(KELORA_BINARY_DIR) + "/" + path;
}

ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

std::vector<std::string> lines_of(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A dbsvr program of its own: started with the arguments, its port read from the line it
// writes once it listens (through a FIFO, so that nothing waits on a clock).
class ServerProcess {
public:
    ServerProcess(const TempDir& dir, std::vector<std::string> arguments)
        : output_(dir.path() / "dbsvr.out")
        , errors_(dir.path() / "dbsvr.err")
    {
        ::mkfifo(output_.c_str(), 0600);
        // The reading end is open before the program starts, so that its opening of the
        // writing end does not wait; reads then wait for its first line.
        const int reader = ::open(output_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        sys::SpawnPlan plan;
        plan.argv = {built("outside/dbsvr/dbsvr")};
        plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(output_.string());
        plan.error = sys::StreamSource::append_to(errors_.string());
        auto started = sys::spawn(plan);
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        std::string line;
        if (started.error == 0) {
            process_ = std::move(started.process);
            char c = 0;
            while (::read(reader, &c, 1) == 1 && c != '\n')
                line += c;
        }
        ::close(reader);
        const std::string prefix = "port ";
        if (const auto at = line.rfind(prefix);
            line.starts_with("dbsvr: listening") && at != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + prefix.size())));
    }
    ~ServerProcess()
    {
        if (process_.running()) {
            ::kill(process_.pid(), SIGTERM);
            process_.wait();
        }
    }

    std::uint16_t port() const { return port_; }
    sys::ProcessEnd wait() { return process_.wait(); }
    pid_t pid() const { return process_.pid(); }
    std::string errors() const
    {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path output_;
    fs::path errors_;
    sys::Process process_;
    std::uint16_t port_ = 0;
};

// A table of parts as a client declares it, kept on this machine's loopback server.
struct PartsTable {
    DT_COLUMN columns[2] = {
        {"name", 0, 0, COLUMN_CHARS, 10, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_MEMBER members[1] = {{0, 0, 0, 0}};
    DT_INDEX indexes[1];
    DT_TABLE table;

    explicit PartsTable(const std::string& directory)
    {
        indexes[0].members = members;
        table.name = "Parts";
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "", directory, 0, 0);
        table.host = "127.0.0.1";
    }
};

// Orders whose sequence the server numbers per customer: customer (8 characters) and a
// server-numbered long, with one index over both.
struct OrdersTable {
    DT_COLUMN columns[2] = {
        {"customer", 0, 0, COLUMN_CHARS, 8, {}},
        {"sequence", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_MEMBER members[2] = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    DT_INDEX indexes[1];
    DT_TABLE table;

    explicit OrdersTable(const std::string& directory)
    {
        indexes[0].members = members;
        table.name = "Orders";
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "", directory, 0, 0);
        table.host = "127.0.0.1";
    }

    std::vector<std::byte> record(const std::string& customer) const
    {
        std::vector<std::byte> bytes(table.record_size);
        std::memcpy(bytes.data() + columns[0].offset, customer.data(), customer.size());
        return bytes;
    }
    std::int32_t sequence_of(const std::vector<std::byte>& bytes) const
    {
        std::int32_t sequence = 0;
        std::memcpy(&sequence, bytes.data() + columns[1].offset, 4);
        return sequence;
    }
};

class DatabaseServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_client();
        fs::create_directories(root());
    }
    void TearDown() override { reset_client(); }

    static void reset_client()
    {
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        table_registry_reset();
        env_overlay_reset();
    }

    fs::path root() const { return dir.path() / "data"; }
    fs::path probe_log() const { return dir.path() / "probe.log"; }

    // stoppable: this user's requests 14 from loopback stop the server (else only a signal).
    std::unique_ptr<ServerProcess> start(
        bool probe, std::vector<std::string> more = {}, bool stoppable = true)
    {
        std::vector<std::string> arguments {"--root", root().string(), "--port", "0", "--plugin",
            built(probe ? "outside/dbsvr/libdbsvr_probe.so" : "dbs/libdbsisam.so")};
        if (stoppable)
            arguments.insert(arguments.end(), {"--stop-from", "127.0.0.1"});
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto server = std::make_unique<ServerProcess>(dir, arguments);
        zun_putenv("DBSVR_PORT=" + std::to_string(server->port()));
        return server;
    }

    // Asks the server to stop over a connection of its own; the request's answer.
    static ErrorWord ask_stop()
    {
        server_handles_reset();
        std::string host = "127.0.0.1";
        return api_send(KelGetServerDb(), DbServerStop, {&host});
    }

    static ErrorWord open(PartsTable& parts, int asked = -1)
    {
        parts.table.datno = asked;
        return api_send(KelGetServerDb(), DbTableOpen, {&parts.table});
    }

    TempDir dir;
    // The server program's environment: an engine instance of this test's own.
    ScopedProcessEnv instance {"CT_REGID", ("dbsvr-tests-" + std::to_string(::getpid())).c_str()};
    ScopedProcessEnv log {"DBSVR_PROBE_LOG", (dir.str() + "/probe.log").c_str()};
};

TEST_F(DatabaseServer, TablesAreCreatedOpenedSharedClosedAndDeletedOverTheWire)
{
    auto server = start(false);
    ASSERT_NE(server->port(), 0) << server->errors();

    PartsTable parts(root().string());
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableCreate, {&parts.table}), 0u);
    ASSERT_EQ(open(parts), 0u);
    EXPECT_EQ(parts.table.datno, 0);
    EXPECT_EQ(KelGetTable(0), &parts.table);

    // A second client (the handle's connection is put aside and a new one made) opens the
    // same table by another spelling of its folder under numbers of its own.
    const ServerHandle first = *KelGetServerDb();
    KelGetServerDb()->slots = {};
    KelGetServerDb()->current_socket = 0;
    PartsTable again(root().string() + "/");
    ASSERT_EQ(open(again, 10), 0u);
    EXPECT_EQ(again.table.datno, 10);
    const ServerHandle second = *KelGetServerDb();

    // The first client goes away without closing its table: the second one's stays open.
    net::shut_down(first.current_socket);
    net::Socket(first.current_socket).close();
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableClose, {10}), 0u);
    EXPECT_TRUE(fs::exists(root() / "parts.dat"));
    ASSERT_EQ(open(again, 10), 0u);
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableClose, {10}), 0u);
    (void)second;
    EXPECT_EQ(ask_stop(), 0u);
    const sys::ProcessEnd end = server->wait();
    EXPECT_EQ(end.code, 0) << server->errors();

    // A server of its own: the table is opened by this one client only and deleted.
    reset_client();
    server = start(false);
    PartsTable last(root().string());
    ASSERT_EQ(open(last), 0u);
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableDelete, {last.table.datno}), 0u);
    EXPECT_FALSE(fs::exists(root() / "parts.dat"));
    EXPECT_EQ(ask_stop(), 0u);
    EXPECT_EQ(server->wait().code, 0);
}

TEST_F(DatabaseServer, TablesOutsideTheDataRootsAreRefused)
{
    auto server = start(false);
    ASSERT_NE(server->port(), 0) << server->errors();
    TempDir elsewhere;
    for (const std::string& folder : {elsewhere.str(), root().string() + "/.."}) {
        PartsTable outside(folder);
        EXPECT_EQ(KelErrNo(api_send(KelGetServerDb(), DbTableCreate, {&outside.table})), 1)
            << folder;
        EXPECT_EQ(KelErrNo(open(outside)), 1) << folder;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(DatabaseServer, FrameIsCalledInItsOrderAndTheTrapReachesTheClient)
{
    auto server = start(true);
    ASSERT_NE(server->port(), 0) << server->errors();
    zun_putenv("KELINSTANCE=4");
    std::string asked;
    KelInitTrap([&](ErrorWord question, std::string& text) {
        asked = text;
        return question == word(258) ? word(252) : 0;
    });

    PartsTable parts(root().string());
    ASSERT_EQ(open(parts), 0u);
    EXPECT_EQ(parts.table.datno, 5);
    EXPECT_EQ(KelErrNo(api_send(KelGetServerDb(), DbRecDelete, {5})), 252);
    EXPECT_EQ(asked, "probe asks");
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableClose, {5}), 0u);
    EXPECT_EQ(ask_stop(), 0u);
    EXPECT_EQ(server->wait().code, 0);

    const std::string me = "switch 0 instance 4 from 127.0.0.1";
    std::vector<std::string> log = lines_of(probe_log());
    ASSERT_EQ(log.size(), 21u);
    // While the call-back waits, the connection's table is saved; it is made current and
    // restored again before the body goes on.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 16),
        (std::vector<std::string> {"init", "trap", "user open 0", me, "table open 0 Parts as 5", me,
            "restore 5", "datno 5", "body 105", "save 5", me, "restore 5", "answer 252", "save 5",
            me, "table close 0 5"}));
    // The stop request's own connection and the end of the first one overlap; the engine
    // stops last.
    std::vector<std::string> tail(log.begin() + 16, log.end() - 1);
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail,
        (std::vector<std::string> {
            "switch 1 instance 4 from 127.0.0.1", "user close 0", "user close 1", "user open 1"}));
    EXPECT_EQ(log.back(), "stop");
}

TEST_F(DatabaseServer, BodiesGetMappedNumbersAndTheirValuesGoBack)
{
    auto server = start(true);
    ASSERT_NE(server->port(), 0) << server->errors();
    PartsTable parts(root().string());
    ASSERT_EQ(open(parts), 0u);
    std::vector<std::byte> record(parts.table.record_size);
    std::memcpy(record.data(), "bolts", 6);
    const std::span<std::byte> bytes(record);

    // The auto-sequence value comes back as call-back 295 into the client's record.
    ASSERT_EQ(api_send(KelGetServerDb(), DbRecAdd, {5, bytes}), 0u);
    std::int32_t sequence = 0;
    std::memcpy(&sequence, record.data() + parts.columns[1].offset, 4);
    EXPECT_EQ(sequence, 42);
    ASSERT_EQ(api_send(KelGetServerDb(), DbRecNext, {5, bytes}), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data()), "next");
    std::int32_t count = 0;
    ASSERT_EQ(api_send(KelGetServerDb(), DbRecCount, {5, bytes, 2, &count}), 0u);
    EXPECT_EQ(count, 7);
    std::optional<std::string> delimiters;
    ASSERT_EQ(api_send(KelGetServerDb(), DbTokenGetDelimiters, {5, &delimiters}), 0u);
    EXPECT_EQ(delimiters, " ,.");
    std::string text = "word";
    ASSERT_EQ(api_send(KelGetServerDb(), DbTokenAdd, {5, 5, &text}), 0u);
    EXPECT_EQ(ask_stop(), 0u);
    EXPECT_EQ(server->wait().code, 0);

    const auto log = lines_of(probe_log());
    for (const char* line : {"add 105 bolts", "next 105", "count 105 2", "delimiters 105"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    // Each table argument is restored and mapped before the body and saved after it.
    const auto token = std::find(log.begin(), log.end(), "token add 105 105 word");
    ASSERT_NE(token, log.end());
    EXPECT_EQ(std::vector<std::string>(token - 4, token + 3),
        (std::vector<std::string> {"restore 5", "datno 5", "restore 5", "datno 5",
            "token add 105 105 word", "save 5", "save 5"}));
}

TEST(DbsvrRequests, TokenTablesMayBeNoneAndPermissionsTakeNoTables)
{
    using dbsvr::table_arguments;
    EXPECT_TRUE(table_arguments(DbCheckPerm).empty());
    EXPECT_TRUE(table_arguments(DbServerStat).empty());
    ASSERT_EQ(table_arguments(DbTokenFirst).size(), 2u);
    EXPECT_TRUE(table_arguments(DbTokenFirst)[0].may_be_none);
    EXPECT_FALSE(table_arguments(DbTokenFirst)[1].may_be_none);
    ASSERT_EQ(table_arguments(DbTokenZap).size(), 1u);
    EXPECT_TRUE(table_arguments(DbTokenZap)[0].may_be_none);
    ASSERT_EQ(table_arguments(DbRecUpdate).size(), 1u);
    EXPECT_FALSE(table_arguments(DbRecUpdate)[0].may_be_none);
}

TEST_F(DatabaseServer, ClientsThatVanishOrSendGarbageLeaveTheServerRunning)
{
    auto server = start(true);
    ASSERT_NE(server->port(), 0) << server->errors();
    PartsTable parts(root().string());
    ASSERT_EQ(open(parts), 0u);
    // Gone while the server waits for its answer to a call-back.
    KelInitTrap([](ErrorWord, std::string&) {
        net::shut_down(KelGetServerDb()->current_socket);
        return ErrorWord {0};
    });
    EXPECT_EQ(KelErrNo(api_send(KelGetServerDb(), DbRecDelete, {5})), 75);
    KelInitTrap({});

    net::Socket garbage = net::connect_tcp("127.0.0.1", server->port());
    const std::uint8_t noise[] = {0, 4, 0xde, 0xad, 0xbe, 0xef};
    net::send_all(garbage.fd(), noise);
    std::uint8_t byte = 0;
    EXPECT_EQ(net::recv_all(garbage.fd(), std::span(&byte, 1)), 0); // dropped

    server_handles_reset();
    table_registry_reset();
    PartsTable again(root().string());
    EXPECT_EQ(open(again), 0u);
    EXPECT_EQ(again.table.datno, 15);
    EXPECT_EQ(ask_stop(), 0u);
    EXPECT_EQ(server->wait().code, 0);
    const auto log = lines_of(probe_log());
    EXPECT_NE(std::find(log.begin(), log.end(), "user close 0"), log.end());
}

TEST_F(DatabaseServer, StopIsRefusedUnlessTheClientIsListedAndProvesItMay)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool stops;
    } cases[] = {
        // Under the default settings no request stops the server: a signal does.
        {"default settings", {}, false},
        {"address not listed", {"--stop-from", "10.1.2.3"}, false},
        // A listed loopback client of the server's own user proves it by its socket.
        {"this user on loopback", {"--stop-from", "127.0.0.1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_client();
        auto server = start(true, c.arguments, false);
        ASSERT_NE(server->port(), 0) << server->errors();
        if (c.stops) {
            EXPECT_EQ(ask_stop(), 0u);
            EXPECT_EQ(server->wait().code, 0);
            continue;
        }
        EXPECT_EQ(KelErrNo(ask_stop()), 1);
        // Still serving, and the refusal names the peer.
        server_handles_reset();
        table_registry_reset();
        PartsTable parts(root().string());
        EXPECT_EQ(open(parts), 0u);
        ::kill(server->pid(), SIGTERM);
        EXPECT_EQ(server->wait().code, 0);
        EXPECT_NE(server->errors().find("dbsvr: stop request from 127.0.0.1:"), std::string::npos)
            << server->errors();
        fs::remove(dir.path() / "dbsvr.out");
        fs::remove(dir.path() / "dbsvr.err");
    }
}

TEST_F(DatabaseServer, TakenPortAndUnusableRootEndTheProgramWithAClearError)
{
    net::Socket taken = net::listen_loopback();
    const std::string port = std::to_string(net::bound_port(taken.fd()));
    {
        ServerProcess server(dir,
            {"--root", root().string(), "--port", port, "--plugin",
                built("outside/dbsvr/libdbsvr_probe.so")});
        EXPECT_EQ(server.port(), 0);
        EXPECT_EQ(server.wait().code, 2);
        EXPECT_NE(server.errors().find("port " + port), std::string::npos) << server.errors();
    }
    fs::remove(dir.path() / "dbsvr.out");
    fs::remove(dir.path() / "dbsvr.err");
    ServerProcess server(dir, {"--root", (dir.path() / "missing").string(), "--port", "0"});
    EXPECT_EQ(server.wait().code, 1);
    EXPECT_NE(server.errors().find("data root"), std::string::npos) << server.errors();
}

TEST(DbsvrSettings, CommandLineOverridesTheEnvironment)
{
    env_overlay_reset();
    TempDir dir;
    zun_putenv("DBSVR_DATA_ROOTS=" + dir.str() + ";" + dir.str());
    zun_putenv("DBSVR_PORT=7000");
    std::string error;
    auto settings = dbsvr::read_settings({}, error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->data_roots.size(), 2u);
    EXPECT_EQ(settings->port, 7000);
    EXPECT_EQ(settings->address, "127.0.0.1");
    settings = dbsvr::read_settings({"--port", "7100", "--address", "0.0.0.0"}, error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->port, 7100);
    EXPECT_EQ(settings->address, "0.0.0.0");
    EXPECT_TRUE(settings->stop_from.empty());
    EXPECT_TRUE(settings->stop_key.empty());
    // The stop key comes from a file only this user may read.
    write_file(dir.path() / "key", "open sesame\n");
    ::chmod(dir.str("key").c_str(), 0600);
    settings = dbsvr::read_settings({"--stop-key-file", dir.str("key")}, error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->stop_key, "open sesame");
    write_file(dir.path() / "shared", "open sesame\n");
    ::chmod(dir.str("shared").c_str(), 0644);
    write_file(dir.path() / "empty", "\n");
    ::chmod(dir.str("empty").c_str(), 0600);
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>> {
             {"--port", "70000"}, {"--port"}, {"--color", "red"}, {"--root", "/no/such/folder"},
             {"--stop-key-file", dir.str("shared")}, {"--stop-key-file", dir.str("empty")},
             {"--stop-key-file", dir.str("missing")}})
        EXPECT_FALSE(dbsvr::read_settings(wrong, error)) << wrong[0] << " " << wrong.back();
    env_overlay_reset();
}

} // namespace

namespace {

// A well-behaved client repeats a small request while clients that stall, stay silent or
// send garbage come and go. Each phase checks that the good client is served while the bad
// ones are still there, and that the bad ones are dropped with a log line naming the peer.
class HostilePeers : public DatabaseServer {
protected:
    // The probe's request 6 asks a call-back, which the good client answers at once.
    void connect_good_client()
    {
        KelInitTrap([](ErrorWord, std::string&) { return ErrorWord {0}; });
        ASSERT_EQ(open(parts), 0u);
        // A server that held it up for good would fail its requests instead of hanging the test.
        net::set_receive_timeout(KelGetServerDb()->current_socket, 120);
    }
    void serve_good_client(const char* phase)
    {
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(api_send(KelGetServerDb(), DbRecDelete, {5}), 0u) << phase;
    }
    HostileClient stalled(std::uint16_t port)
    {
        HostileClient client("127.0.0.1", port, true);
        EXPECT_TRUE(client.greeted());
        client.send_part_of(database_server_requests(), DbTokenCount, 3000);
        return client;
    }

    PartsTable parts {root().string()};

    // For clients that go quiet at a call-back of their adds (the auto-sequence notice) while
    // a good client adds to the same table and reads it: starts the real database interface with the call-back limit given; the good client
    // creates and opens the orders table.
    void start_orders(const std::string& call_back_seconds)
    {
        orders_server = start(
            false, {"--call-back-seconds", call_back_seconds, "--max-connections", "512"});
        ASSERT_NE(orders_server->port(), 0) << orders_server->errors();
        if (!fs::exists(root() / "orders.dat")) {
            ASSERT_EQ(api_send(KelGetServerDb(), DbTableCreate, {&orders.table}), 0u);
        }
        orders.table.datno = -1;
        ASSERT_EQ(api_send(KelGetServerDb(), DbTableOpen, {&orders.table}), 0u);
        net::set_receive_timeout(KelGetServerDb()->current_socket, 120);
    }

    // A raw client that opens the orders table under the good client's number, adds an order
    // of the customer and goes quiet at the call-back that reports its sequence.
    HostileClient quiet_at_an_add(const std::string& customer)
    {
        HostileClient client("127.0.0.1", orders_server->port(), true);
        EXPECT_TRUE(client.greeted());
        // A server held up by the others fails this client instead of hanging the test.
        net::set_receive_timeout(client.fd(), 120);
        const RequestCatalogue& requests = database_server_requests();
        DT_TABLE asked = orders.table;
        EXPECT_EQ(client.exchange(requests, DbTableOpen, {&asked}), 0u);
        std::vector<std::byte> record = orders.record(customer);
        EXPECT_TRUE(client.send_request(
            requests, DbRecAdd, {orders.table.datno, std::span<std::byte>(record)}));
        const auto notice = client.receive();
        if (!notice)
            throw std::runtime_error("no call-back came");
        EXPECT_EQ(notice->code, 0);
        EXPECT_EQ(KelErrNo(notice->error), 295);
        return client;
    }

    std::int32_t add(const std::string& customer)
    {
        std::vector<std::byte> record = orders.record(customer);
        EXPECT_EQ(api_send(KelGetServerDb(), DbRecAdd,
                      {orders.table.datno, std::span<std::byte>(record)}),
            0u)
            << customer;
        return orders.sequence_of(record);
    }

    // The sequences of the customer's orders in key order.
    std::vector<std::int32_t> sequences(const std::string& customer)
    {
        std::vector<std::int32_t> found;
        std::vector<std::byte> record = orders.record(customer);
        const int index = orders.table.datno + 1;
        for (ErrorWord rc = api_send(KelGetServerDb(), DbSetFirst, {index, std::span(record), 8});
             rc == 0; rc = api_send(KelGetServerDb(), DbSetNext, {index, std::span(record), 8}))
            found.push_back(orders.sequence_of(record));
        return found;
    }

    std::int32_t records()
    {
        std::vector<std::byte> record = orders.record("");
        std::int32_t count = -1;
        EXPECT_EQ(api_send(KelGetServerDb(), DbRecCount,
                      {orders.table.datno, std::span(record), 0, &count}),
            0u);
        return count;
    }

    OrdersTable orders {root().string()};
    std::unique_ptr<ServerProcess> orders_server;
};

TEST_F(HostilePeers, StalledAndGarbledClientsHoldUpOnlyThemselves)
{
    auto server = start(true, {"--stall-seconds", "600", "--idle-seconds", "600"});
    ASSERT_NE(server->port(), 0) << server->errors();
    connect_good_client();

    std::vector<HostileClient> stalls;
    stalls.push_back(stalled(server->port()));
    serve_good_client("one stalled");
    for (int i = 0; i < 3; ++i)
        stalls.push_back(stalled(server->port()));
    serve_good_client("four stalled");

    // Bytes no client sends: each connection is dropped at once, the good client goes on.
    std::vector<std::uint8_t> noise(3000);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const std::vector<std::pair<bool, std::vector<std::uint8_t>>> garbage {
        {false, noise},
        {true, noise},
        {true, {0x7f, 0xff, 1, 2, 3}}, // a length beyond any packet
        {true, {0x80, 0x00, 1, 2, 3}}, // a negative length
        {true, {0x00, 0x00}}, // an empty packet
        {true, {0x00, 0x06, 0, 0, 0}}, // a header cut short, then gone
    };
    for (const auto& [greet, bytes] : garbage) {
        HostileClient bad("127.0.0.1", server->port(), greet);
        bad.send_bytes(bytes);
        if (bytes.size() == 5 && bytes[0] == 0)
            net::shut_down(bad.fd());
        EXPECT_TRUE(bad.dropped());
    }
    serve_good_client("after garbage");
    for (const HostileClient& client : stalls)
        EXPECT_TRUE(client.still_open());

    const std::string log = server->errors();
    EXPECT_NE(log.find("dbsvr: connection from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped: packet length 32767 out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped: packet length -32768 out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("closed in the middle of a message"), std::string::npos) << log;

    // A stop signal ends the server with the stalled connections still there.
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait().code, 0);
}

TEST_F(HostilePeers, SilentStalledAndSurplusClientsAreDroppedWithALogLine)
{
    auto server = start(true,
        {"--stall-seconds", "1", "--call-back-seconds", "1", "--idle-seconds", "2",
            "--max-connections", "4"});
    ASSERT_NE(server->port(), 0) << server->errors();
    connect_good_client();

    // The good client and three silent ones fill the cap: the next one is refused at once.
    std::vector<HostileClient> silent;
    for (int i = 0; i < 3; ++i)
        silent.emplace_back("127.0.0.1", server->port(), false);
    HostileClient surplus("127.0.0.1", server->port(), false);
    EXPECT_TRUE(surplus.dropped());
    serve_good_client("at the cap");
    for (const HostileClient& client : silent)
        EXPECT_TRUE(client.dropped());

    // A call-back left unanswered ends its request with 252 for its client, which is
    // dropped; the good client is served after it.
    HostileClient deaf("127.0.0.1", server->port(), true);
    ASSERT_TRUE(deaf.send_request(database_server_requests(), DbRecDelete));
    const auto call_back = deaf.receive();
    ASSERT_TRUE(call_back);
    EXPECT_EQ(call_back->code, 0);
    EXPECT_EQ(KelErrNo(call_back->error), 258);
    const auto reply = deaf.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, DbRecDelete);
    EXPECT_EQ(KelErrNo(reply->error), 252);
    EXPECT_TRUE(deaf.dropped());
    serve_good_client("after the unanswered call-back");

    HostileClient stall = stalled(server->port());
    EXPECT_TRUE(stall.dropped());
    serve_good_client("after the stall");

    const std::string log = server->errors();
    EXPECT_NE(log.find("dbsvr: connection from 127.0.0.1:"), std::string::npos) << log;
    for (const char* line : {"refused: 4 connections open (limit 4)", "dropped: nothing sent for 2 s",
             "dropped: call-back 258 not answered within 1 s; request 6 ends with error 252",
             "dropped: stalled in the middle of a message for 1 s"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(HostilePeers, StopSignalDuringAnUnansweredCallBackEndsTheServer)
{
    auto server = start(true, {"--call-back-seconds", "600"});
    ASSERT_NE(server->port(), 0) << server->errors();
    HostileClient deaf("127.0.0.1", server->port(), true);
    ASSERT_TRUE(deaf.send_request(database_server_requests(), DbRecDelete));
    ASSERT_TRUE(deaf.receive()); // the call-back, never answered
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait().code, 0);
    EXPECT_TRUE(deaf.dropped());
}

TEST_F(HostilePeers, ClientsQuietAtACallBackHoldUpOnlyThemselvesAndTheirAddsStayWhole)
{
    constexpr int quiet_count = 200;
    // The quiet clients could keep their call-backs for ten minutes: every request of the
    // good client below comes back while all of them wait.
    start_orders("600");
    std::vector<HostileClient> quiet;
    quiet.reserve(quiet_count + 1);
    // One of them adds to the customer the good client adds to as well.
    quiet.push_back(quiet_at_an_add("SAME"));
    for (int i = 0; i < quiet_count; ++i) {
        quiet.push_back(quiet_at_an_add("Q" + std::to_string(i)));
        if (i % 50 == 0) {
            EXPECT_EQ(add("GOOD"), i / 50 + 1);
        }
    }
    // The good client's adds to the same customer wait for no one: the quiet one's order
    // took its number before its client was asked.
    for (std::int32_t expected : {2, 3, 4})
        EXPECT_EQ(add("SAME"), expected);
    EXPECT_EQ(sequences("SAME"), (std::vector<std::int32_t> {1, 2, 3, 4}));
    EXPECT_EQ(sequences("GOOD"), (std::vector<std::int32_t> {1, 2, 3, 4}));
    EXPECT_EQ(records(), quiet_count + 1 + 4 + 3);
    for (const HostileClient& client : quiet)
        EXPECT_TRUE(client.still_open());
    ::kill(orders_server->pid(), SIGTERM);
    EXPECT_EQ(orders_server->wait().code, 0);
}

TEST_F(HostilePeers, ClientsQuietAtACallBackAreDroppedAtTheLimitWithTheirLogLines)
{
    constexpr int quiet_count = 200;
    start_orders("1");
    std::vector<HostileClient> quiet;
    quiet.reserve(quiet_count);
    for (int i = 0; i < quiet_count; ++i)
        quiet.push_back(quiet_at_an_add("Q" + std::to_string(i)));
    // Each request ends with 252 at the limit; an answer that comes after it is passed over,
    // never taken for another request.
    const QuietClientsEnd end = end_quiet_clients(quiet);
    for (const auto& reply : end.replies) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, DbRecAdd);
        EXPECT_EQ(KelErrNo(reply->error), 252);
    }
    EXPECT_TRUE(end.all_dropped);
    // What each quiet request wrote is whole: its one order, numbered.
    EXPECT_EQ(records(), quiet_count);
    for (const char* customer : {"Q0", "Q77", "Q199"})
        EXPECT_EQ(sequences(customer), (std::vector<std::int32_t> {1})) << customer;
    EXPECT_EQ(add("Q0"), 2);
    ::kill(orders_server->pid(), SIGTERM);
    EXPECT_EQ(orders_server->wait().code, 0);
    const std::string log = orders_server->errors();
    EXPECT_EQ(occurrences(log,
                  "dropped: call-back 295 not answered within 1 s; request 2 ends with error 252"),
        static_cast<std::size_t>(quiet_count))
        << log;
    EXPECT_NE(log.find("sent an answer to call-back 295 after its time limit; discarded"),
        std::string::npos)
        << log;
}

TEST_F(HostilePeers, AClientStoppedInTheMiddleOfItsAddsHoldsUpOnlyItself)
{
    start_orders("600");
    int added[2];
    ASSERT_EQ(::pipe(added), 0);
    const std::string port = "DBSVR_PORT=" + std::to_string(orders_server->port());
    const pid_t child = ::fork();
    if (child == 0) {
        // The other client adds orders, each numbered through its call-back; it tells after
        // its tenth one and goes on.
        reset_client();
        zun_putenv(port);
        OrdersTable own(root().string());
        bool ok = api_send(KelGetServerDb(), DbTableOpen, {&own.table}) == 0;
        for (int i = 0; ok && i < 100; ++i) {
            std::vector<std::byte> record = own.record("CHILD");
            ok = api_send(KelGetServerDb(), DbRecAdd, {own.table.datno, std::span(record)}) == 0
                && own.sequence_of(record) == i + 1;
            if (i == 9)
                ok = ok && ::write(added[1], "x", 1) == 1;
        }
        std::_Exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(added[0], &byte, 1), 1);
    // Wherever it stopped (at a call-back, in the middle of a message, between requests), the
    // others go on.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    for (std::int32_t expected = 1; expected <= 5; ++expected)
        EXPECT_EQ(add("GOOD"), expected);
    EXPECT_EQ(sequences("GOOD").size(), 5u);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::int32_t> all(100);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(sequences("CHILD"), all);
    ::close(added[0]);
    ::close(added[1]);
    ::kill(orders_server->pid(), SIGTERM);
    EXPECT_EQ(orders_server->wait().code, 0);
}

} // namespace
