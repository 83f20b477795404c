/*
 * Drives the connection layer against a running engine: error words, connection slots, table
 * numbers, path checks, the replica guard and the copying of records between layouts. A typical
 * test builds a PartsTable descriptor, creates its files, opens a connection and opens the table,
 * which gives it a number private to that connection; _DbsUserGetDatno turns this into the number
 * shared between connections. The fixture resets the library's global state around each of its
 * tests, so slots and numbers can be checked exactly, while the plain TEST cases reset what they
 * need themselves. Error words carry the error number in the upper 16 bits, which number_of
 * extracts.
 */
#include "dbs/stored_records.h"
#include "dbs/tests/frame_test_support.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(SpiErr, DetailDependsOnTheNumberAndSomeNumbersKeepThePlace)
{
    spi_error_reset();
    // The error number fills the upper half and the two details fold into the lower half as 7 *
    // 256 + 101 = 1893. Error 230 drops the same details, and a single detail wider than 16 bits
    // is cut, here 0x12345 to 0x2345.
    EXPECT_EQ(SpiErr("dir/engine.cpp", 7, "ctx", 105, 7, 101), (105u << 16) | (7u * 256 + 101));
    EXPECT_EQ(SpiErr("x.cpp", 9, "other", 230, 7, 101), 230u << 16);
    EXPECT_EQ(SpiErr("x.cpp", 9, nullptr, 130, 0x12345), (130u << 16) | 0x2345);
    char file[dbs_error_file_room];
    char text[dbs_error_text_room];
    int line = 0;
    EXPECT_EQ(SpiErrLoc(file, &line, text), 0u);
    // 130 recorded its place with an empty text; 230 left it alone.
    EXPECT_STREQ(file, "x.cpp");
    EXPECT_EQ(line, 9);
    EXPECT_STREQ(text, "");
    // The file name is cut to 14 characters when it is stored. SpiErrLoc accepts null for the
    // parts the caller does not want.
    SpiErrSet("a_very_long_source_name.cpp", 3, nullptr, 5);
    SpiErrLoc(file, nullptr, nullptr);
    EXPECT_STREQ(file, "a_very_long_so");
}

TEST_F(DatabaseInterface, SlotsGrowByFiftyAndAClosedSlotIsReused)
{
    // Slots count from 0, so the 51st connection gets slot 50 and is the first to go past a block
    // of fifty.
    for (int i = 0; i < 51; ++i)
        connect();
    EXPECT_EQ(users[50]->slot, 50);
    EXPECT_EQ(open_connection_count(), 51);
    const int freed = users[7]->slot;
    ASSERT_EQ(_DbsUserClose(users[7]), 0u);
    DbsUser* next = nullptr;
    // The freed slot comes back before a new one is handed out, and nothing of its former user may
    // come with it: the instance is -1 again and the request count stands at 1 right after the
    // open.
    ASSERT_EQ(_DbsUserOpen(&next), 0u);
    EXPECT_EQ(next->slot, freed);
    EXPECT_EQ(next->instance, -1);
    EXPECT_EQ(next->request_count, 1u);
    EXPECT_EQ(number_of(_DbsUserClose(nullptr)), 1u);
}

TEST_F(DatabaseInterface, SpellingsOfOnePathShareOneTableUntilTheLastClose)
{
    const std::string root = dir.str();
    // The constructor only records the path, so the folder need not exist until create writes the
    // files.
    PartsTable first(root + "/tables");
    fs::create_directories(dir.path() / "tables");
    create(first);
    DbsUser* ann = connect();
    DbsUser* bob = connect();
    ASSERT_EQ(open(ann, first), 0u);
    const int ann_number = first.table.datno;

    // Other case, other separators, a trailing separator.
    PartsTable second(root + "\\TABLES\\");
    ASSERT_EQ(open(bob, second), 0u);

    // _DbsUserGetDatno works in place: the connection's own number goes in and the shared number
    // comes out. Copies are passed so that the descriptors keep their own numbers for the closes
    // below.
    std::int16_t shared_a = static_cast<std::int16_t>(ann_number);
    std::int16_t shared_b = static_cast<std::int16_t>(second.table.datno);
    ASSERT_EQ(_DbsUserGetDatno(ann, &shared_a), 0u);
    ASSERT_EQ(_DbsUserGetDatno(bob, &shared_b), 0u);
    EXPECT_EQ(shared_a, shared_b);
    const DT_TABLE* shared = KelGetTable(shared_a);
    ASSERT_NE(shared, nullptr);
    // Two views on one shared table show that the second open joined the first instead of opening
    // the files a second time.
    EXPECT_EQ(find_descriptor_state(*shared)->view_count, 2);

    // Ann's close takes away one view and bob's remains, so the shared table has to stay. Bob
    // never closes the table himself; closing his connection gives up the last view and with it
    // the shared number.
    ASSERT_EQ(_DbsUserTableClose(ann, static_cast<std::int16_t>(ann_number)), 0u);
    EXPECT_NE(KelGetTable(shared_a), nullptr);
    ASSERT_EQ(_DbsUserClose(bob), 0u);
    EXPECT_EQ(KelGetTable(shared_a), nullptr);
}

TEST_F(DatabaseInterface, TableOpenedUnshareableCannotBeOpenedAgain)
{
    PartsTable lonely(dir.str(), 1, false);
    create(lonely);
    // The first open keeps the table to itself. The second connection is refused with error 108
    // and 12 in the lower half, although its own descriptor is shareable.
    ASSERT_EQ(open(connect(), lonely), 0u);
    PartsTable again(dir.str());
    EXPECT_EQ(open(connect(), again), (108u << 16) | 12u);
}

TEST_F(DatabaseInterface, ConnectionNumbersTakeTheLowestFreeRun)
{
    PartsTable one(dir.str(), 1, true, "One");
    PartsTable three(dir.str(), 3, true, "Three");
    create(one);
    create(three);
    DbsUser* user = connect();
    // A table takes one number for itself and one for each index, in a row. Asking for 1 leaves
    // only 0 free below, and the next table needs four numbers together.
    ASSERT_EQ(open(user, one, 1), 0u); // numbers 1 and 2
    ASSERT_EQ(open(user, three), 0u); // 0 is too short a run: 3 .. 6
    EXPECT_EQ(three.table.datno, 3);
    // Table and index numbers of the run all lead to the same shared table, and the distance from
    // the table's number is kept: 5 is two past 3, so its shared number is two past the shared
    // table's datno.
    for (std::int16_t n = 3; n <= 6; ++n) {
        std::int16_t shared = n;
        ASSERT_EQ(_DbsUserGetDatno(user, &shared), 0u);
        EXPECT_EQ(shared, KelGetTable(shared)->datno + (n - 3));
    }

    PartsTable clash(dir.str(), 1, true, "Three");
    // Number 5 is already taken by an index of the open table. 2533 is itself in range, but the
    // table's one index would need 2534. A request of -1 asks for a free number, while -7 is
    // refused.
    EXPECT_EQ(number_of(open(user, clash, 5)), 1u);
    EXPECT_EQ(number_of(open(user, clash, 2533)), 1u); // its index would lie beyond 2533
    EXPECT_EQ(number_of(open(user, clash, -7)), 1u);
    std::int16_t beyond = 2534;
    EXPECT_EQ(number_of(_DbsUserGetDatno(user, &beyond)), 1u);
    EXPECT_EQ(spi_error_place().text, "_DbsUserGetDatno: datno=2534");
    // Closing the connection closes each table once.
    ASSERT_EQ(_DbsUserClose(user), 0u);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(KelGetTable(n), nullptr);
}

TEST_F(DatabaseInterface, TableMapGrowsByThirtyOnlyWhenTheRunDoesNotFit)
{
    struct Step {
        int indexes;
        int asked;
        int number; // given
        int capacity; // of the map afterwards
    };
    // Each row builds on the ones before, since the connection keeps its tables open. After the
    // fourth row 0 to 3, 10 to 11 and 27 to 30 are in use. The fifth then fits at 4. The last
    // needs 41 entries in a row, but 31 to 58 offers only 28; with 89 entries it runs from 31 to
    // 71.
    const std::vector<Step> steps {
        {3, -1, 0, 30}, // 0 .. 3
        {1, 10, 10, 30}, // fits: no growth
        {1, 27, 27, 30}, // 27 .. 28 still fits
        {1, 29, 29, 59}, // 29 .. 30 reaches the capacity: 29 + 30
        {1, -1, 4, 59},
        {40, -1, 31, 89}, // no free run of 41 within 59 entries: grown by 30
    };
    DbsUser* user = connect();
    // A PartsTable holds spans into its own vectors and cannot be copied, so each one is kept by
    // pointer and stays in place while this vector grows.
    std::vector<std::unique_ptr<PartsTable>> tables;
    for (const Step& step : steps) {
        const std::string name = "T" + std::to_string(tables.size());
        tables.push_back(std::make_unique<PartsTable>(dir.str(), step.indexes, true, name));
        create(*tables.back());
        ASSERT_EQ(open(user, *tables.back(), step.asked), 0u) << name;
        EXPECT_EQ(tables.back()->table.datno, step.number) << name;
        EXPECT_EQ(user->map_capacity, step.capacity) << name;
    }
}

TEST_F(DatabaseInterface, TableFilesOutsideTheDataRootsAreRefusedByEveryRequest)
{
    TempDir elsewhere;
    // The second and third paths begin with the root's own text and leave it through "..", so
    // comparing the start of the string would not be enough to refuse them.
    const std::vector<std::string> paths {
        elsewhere.str(),
        dir.str() + "/../" + elsewhere.path().filename().string(),
        dir.str() + "/sub/../..",
        "relative",
    };
    // The folder has to exist for "sub/../.." to resolve on disk to the parent of the root.
    fs::create_directories(dir.path() / "sub");
    for (const std::string& path : paths) {
        PartsTable outside(path);
        EXPECT_EQ(number_of(DbsTableCreate(&outside.table)), 1u) << path;
        EXPECT_EQ(number_of(DbsTableRebuild(&outside.table, 1)), 1u) << path;
        EXPECT_EQ(number_of(open(connect(), outside)), 1u) << path;
        EXPECT_EQ(number_of(DbsTableOpen(&outside.table)), 1u) << path;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // A dollar reference expands before the check.
    zun_putenv("PARTS_HOME=" + dir.str());
    PartsTable inside("$PARTS_HOME");
    EXPECT_EQ(DbsTableCreate(&inside.table), 0u);
    EXPECT_EQ(open(connect(), inside), 0u);
}

TEST_F(DatabaseInterface, LinksNeverLeadTableFilesOutOfTheRoot)
{
    TempDir elsewhere;
    // A link in the root named as the engine's file of a table.
    fs::create_symlink(elsewhere.path() / "made.dat", dir.path() / "parts.dat");
    // The link's target does not exist yet, so a create that followed the link would make made.dat
    // in the other folder. The check that this folder is still empty catches that even if the
    // request reports an error afterwards.
    PartsTable linked(dir.str());
    EXPECT_NE(DbsTableCreate(&linked.table), 0u);
    EXPECT_NE(open(connect(), linked), 0u);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // A folder of the root switched between a folder inside and one outside while tables
    // are created: whatever the order of the two, no file ever lands outside.
    fs::create_directories(dir.path() / "inside");
    const fs::path folder = dir.path() / "folder";
    fs::create_symlink("inside", folder);
    std::atomic<bool> done {false};
    std::thread switcher([&] {
        const fs::path to_inside = dir.path() / "to_inside";
        const fs::path to_outside = dir.path() / "to_outside";
        // Even turns point the link outside, odd turns back inside. Renaming a prepared link over
        // the folder replaces it in one step, so the path always leads somewhere and the creating
        // loop can meet either target at any moment. Errors are ignored because a failed turn only
        // delays the next switch.
        for (int flip = 0; !done; ++flip) {
            std::error_code ignored;
            const fs::path& next = flip % 2 ? to_inside : to_outside;
            fs::create_symlink(flip % 2 ? fs::path("inside") : elsewhere.path(), next, ignored);
            fs::rename(next, folder, ignored);
        }
    });
    int created = 0;
    for (int n = 0; n < 300; ++n) {
        // A new name for each turn keeps a create from meeting the files of an earlier one.
        PartsTable table(folder.string(), 1, true, "T" + std::to_string(n));
        // Whether a create succeeds depends on where the link pointed at that moment, so the count
        // is only printed with a failure and not checked.
        created += DbsTableCreate(&table.table) == 0 ? 1 : 0;
    }
    done = true;
    // The thread has to end before the other folder is inspected and before the link is replaced
    // below, or it would go on switching. Destroying a std::thread that is still joinable would
    // also terminate the program.
    switcher.join();
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << created << " created";
    // Through a link that stays inside, the folder serves.
    fs::remove(folder);
    fs::create_symlink("inside", folder);
    PartsTable table(folder.string(), 1, true, "Last");
    EXPECT_EQ(DbsTableCreate(&table.table), 0u);
    EXPECT_TRUE(fs::exists(dir.path() / "inside" / "last.dat"));
}

TEST_F(DatabaseInterface, DescriptorsReachingOutsideTheirRecordsAreRefused)
{
    PartsTable bad_column(dir.str(), 1, true, "BadColumn");
    // The values are changed after the constructor has run KelInitTable, so they reach the
    // requests as they are. The columns add up to 34 bytes, which both 30000 and 40 exceed, and a
    // key length of 2 is too short for the 10 character column that is its member.
    bad_column.columns[2].offset = 30000;
    PartsTable bad_key(dir.str(), 1, true, "BadKey");
    bad_key.members[0].offset = 40;
    PartsTable long_key(dir.str(), 1, true, "LongKey");
    long_key.indexes[0].key_length = 2;
    for (PartsTable* bad : {&bad_column, &bad_key, &long_key}) {
        EXPECT_EQ(number_of(DbsTableCreate(&bad->table)), 1u) << bad->table.name.str();
        EXPECT_EQ(number_of(open(connect(), *bad)), 1u) << bad->table.name.str();
    }
}

TEST_F(DatabaseInterface, BaseDescriptorOpensWhenTheStoredLengthDiffers)
{
    PartsTable old_layout(dir.str());
    create(old_layout);
    PartsTable new_layout(dir.str());
    new_layout.columns[2].length = 30;
    // The note column has grown from 20 to 30 after the constructor ran, so the layout has to be
    // initialised again. The companion then supplies the old layout, and the shared table ends up
    // with the old total length, the one that matches the files.
    KelInitTable(new_layout.table, "", dir.str(), 0, 0);
    new_layout.table.companion = &old_layout.table;
    ASSERT_EQ(open(connect(), new_layout), 0u);
    std::int16_t shared = static_cast<std::int16_t>(new_layout.table.datno);
    ASSERT_EQ(_DbsUserGetDatno(users[0], &shared), 0u);
    EXPECT_EQ(KelGetTable(shared)->total_length, old_layout.table.total_length);

    PartsTable no_base(dir.str());
    no_base.columns[2].length = 30;
    KelInitTable(no_base.table, "", dir.str(), 0, 0);
    // This gives up the only view of the shared table, so the next open has to go back to the
    // files. With no companion to fall back on, the differing length is error 278.
    ASSERT_EQ(_DbsUserClose(users[0]), 0u);
    EXPECT_EQ(number_of(open(connect(), no_base)), 278u);
}

TEST_F(DatabaseInterface, RebuildOfAHealthyTableNeedsTheFlag)
{
    PartsTable parts(dir.str());
    create(parts);
    // Without the flag a table that needs no rebuild is answered with 269; with the flag the same
    // table is rebuilt anyway.
    EXPECT_EQ(number_of(DbsTableRebuild(&parts.table, 0)), 269u);
    EXPECT_EQ(DbsTableRebuild(&parts.table, 1), 0u);
}

TEST_F(DatabaseInterface, FailedOpensAreDumpedOnlyWithDebugOn)
{
    PartsTable missing(dir.str());
    const std::vector<std::pair<std::string, bool>> cases {
        {"1", true}, {"yes", true}, {"No", false}, {"0", false}, {"", false}};
    for (const auto& [value, dumped] : cases) {
        zun_putenv("DEBUG=" + value);
        ::testing::internal::CaptureStderr();
        // Setting the number back to -1 makes each turn ask for a free one, whatever the last turn
        // left in the descriptor. The files were never created, so each open fails with 108 and
        // only the dump on stderr differs.
        missing.table.datno = -1;
        EXPECT_EQ(number_of(DbsTableOpen(&missing.table)), 108u);
        const std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(written.find("+++++++++++++ DT_TABLE") != std::string::npos, dumped) << value;
        if (dumped) {
            EXPECT_NE(written.find("sysnam: Parts\n"), std::string::npos);
        }
    }
    // A failed open must not leave a table registered behind it.
    EXPECT_EQ(KelGetTable(0), nullptr);
}

TEST_F(DatabaseInterface, DeleteRemovesTheFilesButNotUnderAnotherConnection)
{
    PartsTable parts(dir.str());
    create(parts);
    DbsUser* ann = connect();
    DbsUser* bob = connect();
    ASSERT_EQ(open(ann, parts), 0u);
    const std::int16_t number = static_cast<std::int16_t>(parts.table.datno);
    PartsTable again(dir.str());
    ASSERT_EQ(open(bob, again), 0u);
    // Bob still has the table open, so the delete is refused. An index number is refused too,
    // since it does not stand for the whole table. Neither refusal closes ann's table, which the
    // delete after bob's close relies on.
    EXPECT_EQ(number_of(_DbsUserTableDelete(ann, number)), 1u);
    EXPECT_EQ(number_of(_DbsUserTableDelete(ann, number + 1)), 1u); // an index
    ASSERT_EQ(_DbsUserTableClose(bob, static_cast<std::int16_t>(again.table.datno)), 0u);
    ASSERT_EQ(_DbsUserTableDelete(ann, number), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "parts.dat"));
    PartsTable gone(dir.str());
    EXPECT_NE(open(ann, gone), 0u);
}

TEST_F(DatabaseInterface, EachConnectionKeepsItsOwnCurrentRecord)
{
    PartsTable parts(dir.str());
    create(parts);
    DbsUser* ann = connect();
    DbsUser* bob = connect();
    ASSERT_EQ(open(ann, parts), 0u);
    PartsTable again(dir.str());
    ASSERT_EQ(open(bob, again), 0u);
    std::int16_t shared = 0;
    ASSERT_EQ(_DbsUserGetDatno(ann, &shared), 0u);

    // Two records, then each connection reads a different one.
    const int length = stored_length(shared);
    for (const char* name : {"alpha", "beta"}) {
        // The record is filled with zeros to the stored length before the name is copied in, so
        // the 10 character name column ends in zeros and can be read back as a C string.
        std::string record(static_cast<std::size_t>(length), '\0');
        std::memcpy(record.data(), name, std::strlen(name));
        ASSERT_EQ(engine_binding::add_record(shared, record), 0);
    }
    // Runs one read as the user would have it run: switch, restore, read, save.
    auto read_as = [&](DbsUser* user, std::int16_t number, auto read) {
        // Both connections read through the same shared number, so the user's own position has to
        // be restored before the read and saved after it. Without that, ann's read_next would go
        // on from beta, which bob read last, and find no further record.
        _DbsUserSwitch(user);
        _DbsUserRestore(user, number);
        std::span<char> buffer = record_buffer(shared);
        EXPECT_EQ(read(shared, buffer), 0);
        const std::string name(buffer.data());
        _DbsUserSave(user, number);
        return name;
    };
    const auto bob_number = static_cast<std::int16_t>(again.table.datno);
    // Ann's table has number 0 because a connection's first table takes the lowest free number.
    EXPECT_EQ(read_as(ann, 0, engine_binding::read_first), "alpha");
    EXPECT_EQ(read_as(bob, bob_number, engine_binding::read_last), "beta");
    // Each goes on from its own record.
    EXPECT_EQ(read_as(ann, 0, engine_binding::read_next), "beta");
    EXPECT_EQ(read_as(bob, bob_number, engine_binding::read_previous), "alpha");
}

TEST_F(DatabaseInterface, AutoSequenceNoticeReachesTheTrapAndIsAnsweredWithZero)
{
    // The trap is a lambda without captures, and it can reach this vector only because the vector
    // is static. It therefore outlives the test and is cleared first, in case the test is
    // repeated.
    static std::vector<std::pair<ErrorWord, std::string>> seen;
    seen.clear();
    DbsInitTrap([](ErrorWord word, const char* text) -> ErrorWord {
        seen.emplace_back(word, text);
        return 252u << 16;
    });
    // The notice arrives as error 295 and the trap's answer of 252 is dropped, whereas
    // DbsHandleError below hands the same answer back to its caller.
    EXPECT_EQ(DbsAutoSeqNotify("2|17"), 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 295u << 16);
    EXPECT_EQ(seen[0].second, "2|17");
    EXPECT_EQ(DbsHandleError(5u << 16, "x"), 252u << 16);
}

TEST(StoredRecords, ColumnsMatchByNameBetweenTheLayouts)
{
    // No fixture runs for this test, so state left by earlier tests is cleared here.
    table_registry_reset();
    descriptor_state_reset();
    // Stored: code (20), rest (4), extra (6). Caller: rest (4), code (10).
    DT_COLUMN stored_columns[] = {{"code", 0, 0, COLUMN_CHARS, 20, {}},
        {"rest", 0, 0, COLUMN_CHARS, 4, {}}, {"extra", 0, 0, COLUMN_CHARS, 6, {}}};
    DT_COLUMN caller_columns[]
        = {{"rest", 0, 0, COLUMN_CHARS, 4, {}}, {"code", 0, 4, COLUMN_CHARS, 10, {}}};
    DT_TABLE caller;
    caller.columns = caller_columns;
    caller.record_size = 14;
    DT_TABLE stored;
    stored.columns = stored_columns;
    stored.total_length = 30;
    stored.record_size = 30;
    stored.layout_base = &caller;

    const char caller_record[15] = "RRRRabcdefghij";
    std::vector<char> record(30, 'x');
    // The stored columns follow each other by length: code at 0 to 19, rest at 20 to 23, extra at
    // 24 to 29. The record starts out as all 'x', so the zeros expected after the 10 copied
    // characters of code, and in extra, which the caller lacks, must have been written by
    // to_stored.
    to_stored(stored, std::span(caller_record, 14), record);
    EXPECT_EQ(std::string(record.data(), 30),
        std::string("abcdefghij") + std::string(10, '\0') + "RRRR" + std::string(6, '\0'));

    std::vector<char> back(14, '-');
    // On the way back code is cut to the caller's 10 characters and extra is left out, which
    // restores the original 14 bytes.
    to_caller(stored, back, record);
    EXPECT_EQ(std::string(back.data(), 14), "RRRRabcdefghij");
}

} // namespace

namespace {

// The setup table's record: flag byte, name at 1, key at 12, value at 82 (222 bytes).
std::vector<char> setup_record(
    const std::string& name, const std::string& key, const std::string& value)
{
    // The fields have fixed places and the copies check no lengths: a name over 11 bytes would run
    // into the key at 12, and a key over 70 into the value at 82.
    std::vector<char> record(222, '\0');
    std::memcpy(record.data() + 1, name.data(), name.size());
    std::memcpy(record.data() + 12, key.data(), key.size());
    std::memcpy(record.data() + 82, value.data(), value.size());
    return record;
}

TEST_F(DatabaseInterface, ReplicaGuardRefusesWritesUntilTheReplicaRecordGoes)
{
    // A setup table whose current record names this machine as the replica.
    DT_TABLE setup;
    setup.name = "ABVA";
    setup.record_size = 222;
    setup.total_length = 222;
    setup.datno = 40;
    // The registry is given the address of a local descriptor, so number 40 has to be cleared
    // again before the test returns.
    KelSetTable(40, &setup);
    const std::vector<char> slave = setup_record("SLAVE", local_host_name(), "main host");
    std::copy(slave.begin(), slave.end(), record_buffer(setup).begin());
    // Replica mode depends on the record now in the table's buffer: its name is SLAVE and its key
    // is this machine's host name. Its value, "main host", becomes the error text of refused
    // writes.
    replica_check(40, true);
    ASSERT_TRUE(replica_mode());

    DT_TABLE design, plain, writable;
    design.name = "DESIGN";
    plain.name = "Orders";
    writable.name = "Log";
    writable.flags = 0x80;
    // In replica mode a table is writable by its name, as DESIGN is, or by flag 0x80. An ordinary
    // table is refused with 499.
    EXPECT_EQ(_DbsCheckWritableTable(&design, nullptr), 0u);
    EXPECT_EQ(_DbsCheckWritableTable(&writable, nullptr), 0u);
    EXPECT_EQ(number_of(_DbsCheckWritableTable(&plain, nullptr)), 499u);
    EXPECT_EQ(spi_error_place().text, "main host");
    // For the setup table itself the record decides: SLAVE_POS may be written, another name may
    // not.
    const std::vector<char> position = setup_record("SLAVE_POS", "x", "");
    EXPECT_EQ(_DbsCheckWritableTable(&setup, position.data()), 0u);
    const std::vector<char> other = setup_record("OTHER", "x", "");
    EXPECT_EQ(number_of(_DbsCheckWritableTable(&setup, other.data())), 499u);
    plain.flags = 0x40;
    EXPECT_EQ(number_of(open_guard(plain)), 499u);

    // Passing false for the same record ends replica mode, and the ordinary table can be written
    // again.
    replica_check(40, false);
    EXPECT_FALSE(replica_mode());
    EXPECT_EQ(_DbsCheckWritableTable(&plain, nullptr), 0u);
    KelSetTable(40, nullptr);
}

TEST_F(DatabaseInterface, TokenTableIsOpenedOnlyWhenItsKeysAreAWordKeyAndAPosition)
{
    struct Case {
        const char* what;
        std::vector<std::int16_t> columns;
        bool duplicates;
        bool opens;
    };
    const std::vector<Case> cases {
        {"word key, engine's position", {0, 1}, true, true},
        {"word key and position column", {0, 1, 2}, false, true},
        {"position column and engine's position", {0, 1, 2}, true, false},
        {"part of the word key", {0}, true, false},
    };
    for (const Case& c : cases) {
        std::vector<DT_COLUMN> columns {
            {"field", 0, 0, COLUMN_CHARS, 1, {}},
            {"hash", 0, 0, COLUMN_CHARS, 3, {}},
            {"position", 0, 0, COLUMN_SERVER_LONG, 4, {}},
        };
        std::vector<DT_MEMBER> members(c.columns.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            members[i].column = c.columns[i];
        std::vector<DT_INDEX> indexes(1);
        // The index holds a span into members, so members has its final size before this line and
        // must live as long as the table is used.
        indexes[0].members = members;
        indexes[0].duplicates = c.duplicates ? 1 : 0;
        DT_TABLE table;
        table.name = "TOKEN";
        table.columns = columns;
        table.indexes = indexes;
        // The loop variable is a reference, so its distance from the start of the array is the
        // case's index and gives each case a folder of its own.
        const std::string folder = dir.str(std::to_string(&c - cases.data()));
        std::filesystem::create_directories(folder);
        KelInitTable(table, "", folder, 0, 0);
        // Creating succeeds in all four cases; the rule about the keys is applied only when a
        // connection opens the table.
        ASSERT_EQ(DbsTableCreate(&table), 0u) << c.what;
        DbsUser* user = connect();
        table.datno = -1;
        DT_TABLE* pointer = &table;
        const ErrorWord answer = _DbsUserTableOpen(user, &pointer);
        if (c.opens) {
            EXPECT_EQ(answer, 0u) << c.what;
        } else {
            EXPECT_EQ(number_of(answer), 1u) << c.what;
            char file[dbs_error_file_room];
            char text[dbs_error_text_room];
            SpiErrLoc(file, nullptr, text);
            EXPECT_NE(std::string(text).find("token table TOKEN: its first index keys are"),
                std::string::npos)
                << c.what << ": " << text;
        }
        ASSERT_EQ(_DbsUserClose(user), 0u);
        // The closed connection's pointer is dropped so that no later use can pick it up.
        users.clear();
    }
}

} // namespace
