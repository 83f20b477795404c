// The database requests end to end: a client's api_send over loopback to a dbsvr program of
// the test's own, which runs them in the database interface plug-in on the ISAM engine.
#include "api/core/requests/api_send.h"
#include "api/core/wire/column_types.h"
#include "api/core/wire/packet_items.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "platform/sys/spawn.h"

#include "testing/temp_dir.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string requests_end_to_end_built(const std::string& path)
{
    // The first operand must be a std::string: a literal plus a literal would not compile.
    return std::string(KELORA_BINARY_DIR) + "/" + path;
}

// An ErrorWord keeps its number in the upper 16 bits, so 230u << 16 gives 230 here. The lower half
// is dropped: checks through this function compare the number alone, while checks against 0u
// compare the whole word.
int number_of(ErrorWord word)
{
    return static_cast<int>(word >> 16);
}

// A dbsvr program serving the plug-in, its port read from the line it writes once it
// listens (through a FIFO, so that nothing waits on a clock).
class Dbsvr {
public:
    // The order matters. The FIFO gets its reader before the server is spawned, because opening a
    // FIFO for writing blocks until a reader exists. O_NONBLOCK lets the reader open with no
    // writer yet, and it is cleared afterwards so that the read loop waits for the server's line.
    // If the spawn fails, nothing is read and port() stays 0, which SetUp() checks.
    explicit Dbsvr(const TempDir& dir)
        : output_(dir.path() / "dbsvr.out")
    {
        fs::create_directories(dir.path() / "data");
        ::mkfifo(output_.c_str(), 0600);
        const int reader = ::open(output_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        sys::SpawnPlan plan;
        // Port 0 lets the system pick a free port, so tests can run side by side. The server
        // reports the chosen one in the line read below.
        plan.argv = {requests_end_to_end_built("outside/dbsvr/dbsvr"), "--root", (dir.path() / "data").string(),
            "--port", "0", "--plugin", requests_end_to_end_built("dbs/libdbsisam.so"),
            // This user's own requests 14 may stop it.
            "--stop-from", "127.0.0.1"};
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(output_.string());
        plan.error = sys::StreamSource::append_to((dir.path() / "dbsvr.err").string());
        auto started = sys::spawn(plan);
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        std::string line;
        if (started.error == 0) {
            process_ = std::move(started.process);
            char c = 0;
            // One byte at a time, up to the newline. End of file also ends the loop, so a server
            // that exits without a word leaves a line with no port in it instead of a hang.
            while (::read(reader, &c, 1) == 1 && c != '\n')
                line += c;
        }
        ::close(reader);
        // The search runs from the end of the line and skips the five characters of "port ", so
        // "port 40123" gives 40123. Without a match port_ keeps its 0.
        if (const auto at = line.rfind("port "); at != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + 5)));
    }
    ~Dbsvr()
    {
        // After a clean stop the process has already been waited for through wait(), and this does
        // nothing. Otherwise the server is ended and then reaped, so that it does not outlive the
        // folder it works in.
        if (process_.running()) {
            ::kill(process_.pid(), SIGTERM);
            process_.wait();
        }
    }
    std::uint16_t port() const { return port_; }
    // Blocks until the server exits, so call it once the server has agreed to stop.
    int wait() { return process_.wait().code; }

private:
    fs::path output_;
    sys::Process process_;
    std::uint16_t port_ = 0;
};

// A table as a client declares it, on the loopback server.
struct Table {
    std::vector<DT_COLUMN> columns;
    std::vector<std::vector<DT_MEMBER>> members;
    std::vector<DT_INDEX> indexes;
    std::vector<DT_MEMBER> key_members;
    std::vector<DT_INDEX> key_list;
    DT_TABLE table;

    // Each column is a name with its type and length. Each index is a list of column numbers
    // counted from 0, with true where duplicate keys are allowed: {{2}, true} is an index on the
    // third column that takes duplicates. token_field is the column number the token descriptor
    // names, or -1 for a table without one.
    Table(const std::string& directory, const char* name,
        std::vector<std::pair<const char*, std::pair<int, int>>> cols,
        std::vector<std::pair<std::vector<int>, bool>> index_columns, int token_field = -1)
    {
        for (const auto& [column_name, type_length] : cols) {
            DT_COLUMN column;
            column.name = column_name;
            column.type = static_cast<std::int16_t>(type_length.first);
            column.length = static_cast<std::int16_t>(type_length.second);
            columns.push_back(column);
        }
        // Both lists get their final size first, and each member list is filled before it is
        // assigned to its index. The indexes are in turn complete before they go into the table;
        // an element added after such an assignment would not reach it.
        members.resize(index_columns.size());
        indexes.resize(index_columns.size());
        for (std::size_t i = 0; i < index_columns.size(); ++i) {
            for (int c : index_columns[i].first)
                members[i].push_back({0, 0, 0, static_cast<std::int16_t>(c)});
            indexes[i].members = members[i];
            indexes[i].duplicates = index_columns[i].second ? 1 : 0;
        }
        // Column 0 is a valid token field, so the test is for a negative number and not for zero.
        if (token_field >= 0) {
            key_members.push_back({0, 0, 0, static_cast<std::int16_t>(token_field)});
            key_list.resize(1);
            key_list[0].members = key_members;
            table.key_list = key_list;
        }
        table.name = name;
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "", directory, 0, 0);
        table.host = "127.0.0.1";
    }
    // The number the open request left in the table. The tests reach the indexes by counting on
    // from it: number() + 1 is the first index, number() + 2 the second.
    int number() const { return table.datno; }
};

class Record {
public:
    // The buffer has the size of the table's record and starts as zeros, so fields a test does not
    // set are empty text or 0. Copying a Record copies the bytes, which the update checks use to
    // keep a before image.
    explicit Record(const Table& t)
        : bytes_(static_cast<std::size_t>(KelDTTABLE_SIZE(&t.table)))
    {
    }
    // Requests read the key from these bytes and write the record they find back into them.
    std::span<std::byte> span() { return bytes_; }
    // Clears the whole field first, so that a shorter text leaves nothing of a longer one behind.
    // The text must be no longer than width, and the field must lie inside the record. A text that
    // fills the field has no ending zero.
    void set_text(int offset, std::string_view text, int width)
    {
        std::memset(bytes_.data() + offset, 0, static_cast<std::size_t>(width));
        std::memcpy(bytes_.data() + offset, text.data(), text.size());
    }
    // Stops at the first zero or at width, whichever comes first, so a completely filled field is
    // read correctly too.
    std::string text(int offset, int width) const
    {
        const char* start = reinterpret_cast<const char*>(bytes_.data()) + offset;
        return std::string(start, ::strnlen(start, static_cast<std::size_t>(width)));
    }
    // Copies bytes instead of writing through a cast pointer, so the offset need not be aligned.
    void set_long(int offset, std::int32_t value)
    {
        std::memcpy(bytes_.data() + offset, &value, 4);
    }
    std::int32_t long_at(int offset) const
    {
        std::int32_t value = 0;
        std::memcpy(&value, bytes_.data() + offset, 4);
        return value;
    }

private:
    std::vector<std::byte> bytes_;
};

// Each test gets a folder, a server process and a cleared client of its own. SetUp() starts the
// server and tells the client its port, the tests talk to it through make() and send(), and
// TearDown() stops it by request and checks its exit code.
class DatabaseRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first: it also resets the environment overlay, and would drop the DBSVR_PORT set
        // at the end of this method.
        reset_client();
        fs::create_directories(dir.path() / "tmp");
        ::chmod((dir.path() / "tmp").c_str(), 0700);
        // The server's report files go to a folder of the test's own.
        temporary_files.emplace("KELTMP", dir.str("tmp").c_str());
        // KELTMP is set before this point because a process receives its environment when it
        // starts.
        server = std::make_unique<Dbsvr>(dir);
        // 0 means that the server did not start or reported no port. The test body is then
        // skipped, but TearDown() still runs.
        ASSERT_NE(server->port(), 0);
        zun_putenv("DBSVR_PORT=" + std::to_string(server->port()));
    }
    void TearDown() override
    {
        // 14: asked over a connection of its own; a server that does not stop is ended by
        // its holder.
        server_handles_reset();
        std::string host = "127.0.0.1";
        const ErrorWord stopped = api_send(KelGetServerDb(), DbServerStop, {&host});
        EXPECT_EQ(stopped, 0u);
        if (stopped == 0) {
            // Waits only after the server has accepted the stop; waiting for one that refused
            // could block forever. In that case the reset below ends it with a signal.
            EXPECT_EQ(server->wait(), 0);
        }
        server.reset();
        reset_client();
    }
    // This client state belongs to the process and not to the fixture, so it is cleared at both
    // ends of a test; otherwise handles or tables of one test could reach the next.
    static void reset_client()
    {
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        table_registry_reset();
        env_overlay_reset();
    }
    std::string root() const { return dir.str("data"); }

    // Creates and opens the table; its number.
    int make(Table& t, int flags = 0)
    {
        // EXPECT and not ASSERT in this method, because gtest's ASSERT macros need a function that
        // returns void. After a failure the method goes on and returns whatever number the table
        // holds.
        t.table.flags = static_cast<std::int16_t>(t.table.flags | flags);
        EXPECT_EQ(api_send(KelGetServerDb(), DbTableCreate, {&t.table}), 0u);
        // Clears the number, so that the one returned comes from the open request.
        t.table.datno = -1;
        EXPECT_EQ(api_send(KelGetServerDb(), DbTableOpen, {&t.table}), 0u);
        return t.number();
    }

    static ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
    {
        return api_send(KelGetServerDb(), request, arguments);
    }

    // Declared first and so destroyed last, after the server that keeps its files in it.
    TempDir dir;
    // The server's engine instance is this test process's own, so that servers of tests
    // running side by side do not take each other's instance.
    ScopedProcessEnv instance {"CT_REGID", ("dbsvr-requests-" + std::to_string(::getpid())).c_str()};
    // Optional because its value is a folder that SetUp() must create first.
    std::optional<ScopedProcessEnv> temporary_files;
    std::unique_ptr<Dbsvr> server;
};

// Orders: customer (8) at 0, sequence (server-numbered long) at 8, note (12) at 12, count
// (long) at 24; index 1 (customer, sequence), index 2 the note.
struct Orders : Table {
    // The key of index 1 is 12 bytes long, 8 for the customer and 4 for the sequence. A prefix of
    // 8 therefore selects one customer whatever the sequence.
    explicit Orders(const std::string& root)
        : Table(root, "ORDERS",
            {{"customer", {COLUMN_CHARS, 8}}, {"sequence", {COLUMN_SERVER_LONG, 4}},
                {"note", {COLUMN_CHARS, 12}}, {"count", {COLUMN_LONG, 4}}},
            {{{0, 1}, false}, {{2}, true}})
    {
    }
    // A sequence of 0 asks the server to number the record on an add; another value is kept as
    // given. The count is left at 0.
    Record order(std::string_view customer, std::int32_t sequence, std::string_view note = "")
    {
        Record r(*this);
        r.set_text(0, customer, 8);
        r.set_long(8, sequence);
        r.set_text(12, note, 12);
        return r;
    }
};

// The sections build on each other's records, so their order matters. The adds leave ann 1, ann 2,
// ann 3 and bob 1, the bump adds cid 9, and the delete near the end removes ann 1.
TEST_F(DatabaseRequests, RecordsAndSetsTravelBothWays)
{
    Orders orders(root());
    const int t = make(orders);
    const int by_customer = t + 1;

    // 2: sequence values come back into the caller's record; a duplicate key is refused.
    for (const char* c : {"ann", "bob", "ann"}) {
        Record r = orders.order(c, 0, "n");
        ASSERT_EQ(send(DbRecAdd, {t, r.span()}), 0u);
    }
    Record third = orders.order("ann", 0, "third");
    ASSERT_EQ(send(DbRecAdd, {t, third.span()}), 0u);
    // Numbering runs per customer: bob's record in between took 1 of his own, so ann's third
    // record gets 3.
    EXPECT_EQ(third.long_at(8), 3);
    Record twice = orders.order("ann", 3);
    EXPECT_EQ(number_of(send(DbRecAdd, {t, twice.span()})), 101);

    // 7: find, and a miss.
    Record found = orders.order("ann", 3);
    ASSERT_EQ(send(DbRecFind, {by_customer, found.span(), 0}), 0u);
    // The caller filled in just the key, so this note can only have come from the stored record.
    EXPECT_EQ(found.text(12, 12), "third");
    Record missing = orders.order("zed", 1);
    EXPECT_EQ(number_of(send(DbRecFind, {by_customer, missing.span(), 0})), 105);

    // 3: bump adds, then counts; an unknown column is refused.
    Record counter = orders.order("cid", 9);
    std::string count_column = "count";
    // There is no cid 9 yet, so the record is added with the start value 100 and the step of 5 is
    // not applied. The second call finds it and gives 100 + 5 = 105.
    ASSERT_EQ(send(DbRecBump, {t, counter.span(), &count_column, 5, 100}), 0u);
    EXPECT_EQ(counter.long_at(24), 100);
    ASSERT_EQ(send(DbRecBump, {t, counter.span(), &count_column, 5, 100}), 0u);
    EXPECT_EQ(counter.long_at(24), 105);
    std::string no_column = "nothing";
    EXPECT_EQ(number_of(send(DbRecBump, {t, counter.span(), &no_column, 5, 100})), 1);

    // 4, 5: counts; a prefix longer than a key is refused.
    std::int32_t count = 0;
    Record ann = orders.order("ann", 0);
    ASSERT_EQ(send(DbRecCount, {by_customer, ann.span(), 8, &count}), 0u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(number_of(send(DbRecCount, {by_customer, ann.span(), 256, &count})), 1);
    Record low = orders.order("ann", 0);
    Record high = orders.order("bob", 0x7fffffff);
    // The largest 32-bit sequence takes in all of bob's records. Inside the range are ann 1, 2, 3
    // and bob 1, which makes 4; cid 9 lies beyond it.
    ASSERT_EQ(send(DbRecCountRange, {by_customer, low.span(), high.span(), &count}), 0u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(number_of(send(DbRecCountRange, {2000, low.span(), high.span(), &count})), 1);

    // 8: the middle of the index (ann1 ann2 ann3 bob1 cid9); a prefix longer than a key is
    // refused.
    Record middle = orders.order("", 0);
    ASSERT_EQ(send(DbRecGetPos, {by_customer, middle.span(), 0, std::int16_t {50}}), 0u);
    // Position 50 among five entries is the third one, ann 3.
    EXPECT_EQ(middle.text(0, 8) + std::to_string(middle.long_at(8)), "ann3");
    EXPECT_EQ(
        number_of(send(DbRecGetPos, {by_customer, middle.span(), 300, std::int16_t {50}})), 1);

    // 9, 10: steps from the found record, and the ends.
    Record step = orders.order("bob", 1);
    ASSERT_EQ(send(DbRecFind, {by_customer, step.span(), 0}), 0u);
    ASSERT_EQ(send(DbRecNext, {by_customer, step.span()}), 0u);
    EXPECT_EQ(step.text(0, 8), "cid");
    // cid 9 is the last entry, so a further step reports 230, the number for the end of an index
    // or set.
    EXPECT_EQ(number_of(send(DbRecNext, {by_customer, step.span()})), 230);
    Record first = orders.order("", 0);
    // Mode 4 goes to the first record whatever key is passed, as the refused step back shows. Mode
    // 5 below goes to the last, cid 9, from which one step back is bob 1.
    ASSERT_EQ(send(DbRecFind, {by_customer, first.span(), 4}), 0u);
    EXPECT_EQ(number_of(send(DbRecPrev, {by_customer, first.span()})), 230);
    ASSERT_EQ(send(DbRecFind, {by_customer, first.span(), 5}), 0u);
    ASSERT_EQ(send(DbRecPrev, {by_customer, first.span()}), 0u);
    EXPECT_EQ(first.text(0, 8), "bob");

    // 15-18: a set of one customer from either end, and its ends.
    std::vector<std::int32_t> forward;
    Record set = orders.order("ann", 0);
    for (ErrorWord rc = send(DbSetFirst, {by_customer, set.span(), 8}); rc == 0;
         rc = send(DbSetNext, {by_customer, set.span(), 8}))
        forward.push_back(set.long_at(8));
    EXPECT_EQ(forward, (std::vector<std::int32_t> {1, 2, 3}));
    EXPECT_EQ(number_of(send(DbSetNext, {by_customer, set.span(), 8})), 230);
    Record last = orders.order("ann", 0);
    ASSERT_EQ(send(DbSetLast, {by_customer, last.span(), 8}), 0u);
    EXPECT_EQ(last.long_at(8), 3);
    ASSERT_EQ(send(DbSetPrev, {by_customer, last.span(), 8}), 0u);
    EXPECT_EQ(last.long_at(8), 2);
    Record nobody = orders.order("dan", 0);
    EXPECT_EQ(number_of(send(DbSetFirst, {by_customer, nobody.span(), 8})), 230);
    EXPECT_EQ(number_of(send(DbSetLast, {by_customer, nobody.span(), 8})), 230);
    Record lone = orders.order("cid", 0);
    ASSERT_EQ(send(DbSetLast, {by_customer, lone.span(), 8}), 0u);
    // bob 1 stands before cid 9 in the index, but the prefix of 8 bytes bounds the set to cid.
    EXPECT_EQ(number_of(send(DbSetPrev, {by_customer, lone.span(), 8})), 230);

    // 11: another client's change survives ours; both changing a column is a conflict.
    Record read = orders.order("ann", 1);
    ASSERT_EQ(send(DbRecFind, {by_customer, read.span(), 0}), 0u);
    Record theirs = read;
    theirs.set_text(12, "theirs", 12);
    ASSERT_EQ(send(DbRecUpdate, {t, theirs.span(), read.span()}), 0u);
    Record mine = read;
    mine.set_long(24, 7);
    // mine still carries the old note "n", which equals the before image and so counts as
    // unchanged. Only the count is written, and the note "theirs" stays.
    ASSERT_EQ(send(DbRecUpdate, {t, mine.span(), read.span()}), 0u);
    Record check = orders.order("ann", 1);
    ASSERT_EQ(send(DbRecFind, {by_customer, check.span(), 0}), 0u);
    EXPECT_EQ(check.text(12, 12), "theirs");
    EXPECT_EQ(check.long_at(24), 7);
    Record clash = read;
    clash.set_text(12, "mine", 12);
    // The before image has "n", the stored record "theirs" and this one "mine": both sides changed
    // the same column, so the update is refused with 110.
    EXPECT_EQ(number_of(send(DbRecUpdate, {t, clash.span(), read.span()})), 110);
    // Without a before image the update is made as sent.
    Record plain = check;
    plain.set_text(12, "plain", 12);
    ASSERT_EQ(send(DbRecUpdate, {t, plain.span(), {}}), 0u);
    ASSERT_EQ(send(DbRecFind, {by_customer, check.span(), 0}), 0u);
    EXPECT_EQ(check.text(12, 12), "plain");

    // 6: delete the current record; without one the engine refuses.
    ASSERT_EQ(send(DbRecFind, {by_customer, check.span(), 0}), 0u);
    ASSERT_EQ(send(DbRecDelete, {t}), 0u);
    EXPECT_EQ(number_of(send(DbRecFind, {by_customer, check.span(), 0})), 105);
    EXPECT_EQ(number_of(send(DbRecDelete, {t})), 104);

    // 32, 33: a variable-length record comes back whole; nothing is current at first.
    Table notes(root(), "NOTES", {{"id", {COLUMN_LONG, 4}}}, {{{0}, true}});
    const int n = make(notes, 0x4);
    DataBlock none;
    EXPECT_EQ(number_of(send(DbVariableRecRead, {n, &none})), 105);
    // The first four bytes fill the id column; the other twelve are the tail beyond the fixed
    // part.
    DataBlock text {'1', '2', '3', '4', ' ', 'a', ' ', 'l', 'o', 'n', 'g', ' ', 't', 'a', 'i', 'l'};
    ASSERT_EQ(send(DbVariableRecAdd, {n, &text}), 0u);
    DataBlock back;
    ASSERT_EQ(send(DbVariableRecRead, {n, &back}), 0u);
    EXPECT_EQ(back, text);
    DataBlock short_block {'x'};
    // One byte cannot fill the 4-byte id, so the block is refused, although this index allows
    // duplicate keys.
    EXPECT_EQ(number_of(send(DbVariableRecAdd, {n, &short_block})), 101);
}

TEST_F(DatabaseRequests, TokenQueriesFindTheirDocumentsAmongHundreds)
{
    // Documents: id (long) at 0, title (40) at 4; the token descriptor names the title.
    Table docs(root(), "DOCS", {{"id", {COLUMN_LONG, 4}}, {"title", {COLUMN_CHARS, 40}}},
        {{{0}, false}}, 1);
    Table tokens(root(), "TOKEN",
        {{"field", {COLUMN_NONE, 1}}, {"hash", {COLUMN_NONE, 3}}, {"position", {COLUMN_LONG, 4}}},
        {{{0, 1}, true}});
    const int d = make(docs);
    const int k = make(tokens);
    // Remainders by 7 and 5 spread the words evenly and let the expected results be computed.
    // Document 17 is "Doc 17 shade3 tone2 the common". The longest title has 31 characters and
    // fits the 40-byte column.
    auto title_of = [](int id) {
        return "Doc " + std::to_string(id) + " shade" + std::to_string(id % 7) + " tone"
            + std::to_string(id % 5) + " the common";
    };
    for (int id = 1; id <= 300; ++id) {
        Record r(docs);
        r.set_long(0, id);
        std::string title = title_of(id);
        r.set_text(4, title, 40);
        ASSERT_EQ(send(DbRecAdd, {d, r.span()}), 0u);
        // 24: the words of the record just added.
        ASSERT_EQ(send(DbTokenAdd, {-1, d, &title}), 0u);
    }
    // Word order and case differ from the titles on purpose; neither may affect the match.
    std::string query = "tone2 SHADE3";
    std::int32_t count = 0;
    // 25: the rarer word's count.
    ASSERT_EQ(send(DbTokenCount, {-1, d, &query, &count}), 0u);
    // tone2 occurs 60 times and shade3 43 times, so 43 is reported. It is an upper bound and not
    // the number of matches: both words meet in 9 documents, 17, 52 and so on in steps of 35 up to
    // 297.
    EXPECT_EQ(count, 43); // shade3: 3, 10, ... 297
    // 27, 30: the documents holding both words.
    std::set<std::int32_t> found;
    Record r(docs);
    for (ErrorWord rc = send(DbTokenFirst, {-1, d, r.span(), &query}); rc == 0;
         rc = send(DbTokenNext, {-1, d, r.span(), &query}))
        found.insert(r.long_at(0));
    std::set<std::int32_t> expected;
    for (int id = 1; id <= 300; ++id)
        if (id % 7 == 3 && id % 5 == 2)
            expected.insert(id);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(number_of(send(DbTokenNext, {-1, d, r.span(), &query})), 230);
    std::string stop_words = "the of";
    ASSERT_EQ(send(DbTokenCount, {k + 1, d, &stop_words, &count}), 0u);
    // A query made up of stop words has nothing to look up and gives -1, unlike the 0 for words
    // that are looked up and not found.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(number_of(send(DbTokenFirst, {k + 1, d, r.span(), &stop_words})), 230);

    // 26: the current document's word leaves the index.
    Record doc(docs);
    doc.set_long(0, 17);
    // Makes document 17 current, since the token delete takes the word from the current record. 17
    // is a good choice because it holds tone2 (17 % 5 = 2).
    ASSERT_EQ(send(DbRecFind, {d + 1, doc.span(), 0}), 0u);
    std::string word = "tone2";
    ASSERT_EQ(send(DbTokenDelete, {-1, d, &word}), 0u);
    std::string doc17 = "doc 17";
    ASSERT_EQ(send(DbTokenFirst, {-1, d, r.span(), &doc17}), 0u);
    EXPECT_EQ(r.long_at(0), 17);
    std::string tone2_17 = "tone2 17";
    // Document 17 is still found by its other words, as just seen, but no longer by tone2.
    EXPECT_EQ(number_of(send(DbTokenFirst, {-1, d, r.span(), &tone2_17})), 230);

    // 28, 29: delimiters, stop words, and the current record's position.
    std::optional<std::string> text;
    ASSERT_EQ(send(DbTokenGetDelimiters, {d, &text}), 0u);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 65u);
    ASSERT_EQ(send(DbTokenGetExceptions, {k, &text}), 0u);
    EXPECT_EQ(text, "Mr Mrs Ms Miss the an a of");
    // Given the record table instead of the token table, the same request answers with the current
    // record's position. That is 17, as document 17 was the seventeenth record added.
    ASSERT_EQ(send(DbTokenGetExceptions, {d, &text}), 0u);
    EXPECT_EQ(text, "17");

    // A record table without a token descriptor is refused.
    Orders orders(root());
    const int o = make(orders);
    EXPECT_EQ(number_of(send(DbTokenAdd, {-1, o, &word})), 200);
    EXPECT_EQ(number_of(send(DbTokenCount, {-1, o, &word, &count})), 1);
    EXPECT_EQ(number_of(send(DbTokenDelete, {-1, o, &word})), 1);
    EXPECT_EQ(number_of(send(DbTokenGetExceptions, {1900, &text})), 1);

    // 31: the index is emptied.
    ASSERT_EQ(send(DbTokenZap, {k + 1}), 0u);
    ASSERT_EQ(send(DbTokenCount, {-1, d, &doc17, &count}), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(number_of(send(DbTokenZap, {1900})), 1);
}

TEST_F(DatabaseRequests, PermissionsStatusAndTables)
{
    // Field offsets used below: kind 4, object 6, holder kind 27, holder 29, allow 40, deny 44. In
    // the groups table the user is at 4 and the group at 13.
    Table perms(root(), "PERMS",
        {{"id", {COLUMN_LONG, 4}}, {"kind", {COLUMN_CHARS, 2}}, {"object", {COLUMN_CHARS, 21}},
            {"holder_kind", {COLUMN_CHARS, 2}}, {"holder", {COLUMN_CHARS, 11}},
            {"allow", {COLUMN_LONG, 4}}, {"deny", {COLUMN_LONG, 4}}},
        {{{1, 2}, true}});
    Table groups(root(), "GROUPS",
        {{"id", {COLUMN_LONG, 4}}, {"user", {COLUMN_CHARS, 9}}, {"group", {COLUMN_CHARS, 11}}},
        {{{1, 2}, false}});
    const int p = make(perms);
    const int g = make(groups);
    Record grant(perms);
    grant.set_text(4, "C", 2);
    grant.set_text(6, "ledger", 21);
    grant.set_text(27, "G", 2);
    grant.set_text(29, "clerks", 11);
    grant.set_long(40, 0xf);
    ASSERT_EQ(send(DbRecAdd, {p, grant.span()}), 0u);
    grant.set_text(27, "U", 2);
    grant.set_text(29, "amy", 11);
    // The record is reused for the second row, so the group's allow must be cleared; kind and
    // object stay as they were. The index allows duplicates, so both rows can share that key.
    grant.set_long(40, 0);
    grant.set_long(44, 0x2);
    ASSERT_EQ(send(DbRecAdd, {p, grant.span()}), 0u);
    Record member(groups);
    member.set_text(4, "amy", 9);
    member.set_text(13, "clerks", 11);
    ASSERT_EQ(send(DbRecAdd, {g, member.span()}), 0u);

    // 1: the group's allow less the user's own deny.
    std::string user = "amy", kind = "C", object = "ledger";
    std::int32_t mask = 0;
    ASSERT_EQ(send(DbCheckPerm, {p + 1, g + 1, &user, &kind, &object, &mask}), 0u);
    // The value is 0xffff7ffd. Bit 0x2 is missing although the group's allow of 0xf includes it:
    // the user's deny wins.
    EXPECT_EQ(static_cast<std::uint32_t>(mask), 0xffffffffu & ~0x8002u);
    std::string other = "other";
    ASSERT_EQ(send(DbCheckPerm, {p + 1, g + 1, &user, &kind, &other, &mask}), 0u);
    // An object without permission rows gets every bit. The cast is needed for the comparison, as
    // the signed mask would read -1.
    EXPECT_EQ(static_cast<std::uint32_t>(mask), 0xffffffffu);
    EXPECT_EQ(number_of(send(DbCheckPerm, {1900, g + 1, &user, &kind, &other, &mask})), 1);

    // 13: the report names this connection and its tables.
    std::string host = "127.0.0.1";
    std::string report;
    ASSERT_EQ(send(DbServerStat, {&host, &report}), 0u);
    // The request returns the path of a file and not the text itself; the test can open it because
    // the server runs on the same machine.
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("perms.dat " + root()), std::string::npos) << text;
    EXPECT_NE(text.find("groups.dat " + root()), std::string::npos) << text;

    // 19-23 with their errors: close an unknown number, create outside the roots or twice,
    // delete an index's number, open missing files; rebuild a healthy table at once or not.
    EXPECT_EQ(number_of(send(DbTableClose, {1900})), 1);
    EXPECT_EQ(number_of(send(DbTableCreate, {&perms.table})), 103);
    TempDir elsewhere;
    Table outside(elsewhere.str(), "OUTSIDE", {{"id", {COLUMN_LONG, 4}}}, {{{0}, false}});
    // The server was started with the data folder as its root, and this table's directory lies
    // outside it.
    EXPECT_EQ(number_of(send(DbTableCreate, {&outside.table})), 1);
    // p + 1 is the first index of the table. The refusal leaves the table in place, and the delete
    // with p further down relies on that.
    EXPECT_EQ(number_of(send(DbTableDelete, {p + 1})), 1);
    Table never(root(), "NEVER", {{"id", {COLUMN_LONG, 4}}}, {{{0}, false}});
    never.table.datno = -1;
    EXPECT_EQ(number_of(send(DbTableOpen, {&never.table})), 108);
    Table spare(root(), "SPARE", {{"id", {COLUMN_LONG, 4}}}, {{{0}, false}});
    ASSERT_EQ(send(DbTableCreate, {&spare.table}), 0u);
    // With 0 a healthy table is not rebuilt and the answer is 269; with 1 the rebuild is carried
    // out regardless.
    EXPECT_EQ(number_of(send(DbTableRebuild, {&spare.table, 0})), 269);
    ASSERT_EQ(send(DbTableRebuild, {&spare.table, 1}), 0u);
    spare.table.datno = -1;
    ASSERT_EQ(send(DbTableOpen, {&spare.table}), 0u);
    const ErrorWord closed = send(DbTableClose, {spare.number()});
    EXPECT_EQ(closed, 0u);
    ASSERT_EQ(send(DbTableDelete, {p}), 0u);
    EXPECT_FALSE(fs::exists(root() + "/perms.dat"));
    // 12: answered, and the client closes its connection.
    EXPECT_EQ(send(DbServerClose, {&host}), 0u);
}

} // namespace
