/*
 * Checks the table descriptions that records are stored and sent by. KelInitTable fills in
 * offsets, lengths, file names and flags from the columns; KelSetTable then enters the table under
 * a number, and the pack and unpack calls find the columns through that number. A table must
 * therefore be initialised and registered before records of it can travel. The registry and the
 * host address settings are global, so the fixture resets them around each test.
 */
#include "api/core/wire/column_types.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "wire_test_support.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

class UserTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_registry_reset();
        host_address_reset();
    }
    void TearDown() override
    {
        // The registry keeps pointers to tables that are local to a test, so its entries must not
        // outlast that test.
        table_registry_reset();
        host_address_reset();
    }
};

// The table of the examples: (type 1, length 15), (type 10, length 2), (type 11, length 4),
// an index over the second and third column and a key list entry over the same.
struct StockTable {
    DT_COLUMN columns[3] = {
        {"name", 0, 0, COLUMN_CHARS, 15, {}},
        {"shelf", 0, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    // The last value of each member is a column number counted from 0: 1 is shelf, 2 is count.
    DT_MEMBER index_members[2] = {{0, 0, 0, 1}, {0, 0, 0, 2}};
    DT_MEMBER key_members[2] = {{0, 0, 0, 1}, {0, 0, 0, 2}};
    DT_INDEX indexes[1];
    DT_INDEX keys[1];
    DT_TABLE table;

    // The table points into this object's own arrays. A copy would still point at the arrays of
    // the original, so use each StockTable where it was built.
    StockTable()
    {
        indexes[0].members = index_members;
        keys[0].members = key_members;
        table.name = "Stock";
        table.columns = columns;
        table.indexes = indexes;
        table.key_list = keys;
    }
};

TEST_F(UserTables, ColumnsAreAlignedAndIndexMembersLieAtSumsOfLengths)
{
    StockTable stock;
    EXPECT_EQ(KelInitTable(stock.table, "", "/srv/tables", 0, 0), 0);
    const DT_TABLE& t = stock.table;
    EXPECT_EQ(t.columns[0].offset, 0);
    // The name ends at 15, so the two-byte column moves up to 16; that one ends at 18, so the
    // four-byte column moves up to 20 and the record ends at 24. The total length leaves the gaps
    // out: 15 + 2 + 4 = 21.
    EXPECT_EQ(t.columns[1].offset, 16);
    EXPECT_EQ(t.columns[2].offset, 20);
    EXPECT_EQ(t.record_size, 24);
    EXPECT_EQ(t.total_length, 21);
    // Index keys pack the columns end to end; the key list points at record places.
    EXPECT_EQ(stock.index_members[0].offset, 15);
    // The 15 before it is the length of name alone, not the aligned 16; adding the two bytes of
    // shelf gives 17.
    EXPECT_EQ(stock.index_members[1].offset, 17);
    EXPECT_EQ(stock.index_members[1].length, 4);
    EXPECT_EQ(stock.index_members[1].key_mode, 8);
    // The two key columns together: 2 + 4.
    EXPECT_EQ(t.indexes[0].key_length, 6);
    EXPECT_EQ(stock.key_members[0].offset, 16);
    EXPECT_EQ(stock.key_members[1].offset, 20);

    EXPECT_EQ(t.data_file, "stock.dat");
    EXPECT_EQ(t.indexes[0].name, "stock.idx");
    EXPECT_EQ(t.indexes[0].page_size, 4096);
    EXPECT_EQ(t.indexes[0].one, 1);
    EXPECT_EQ(t.indexes[0].minus_one, -1);
    EXPECT_EQ(t.indexes[0].further_indexes, 0);
    EXPECT_EQ(t.page_size, 4096);
    EXPECT_EQ(t.datno, -1);
    EXPECT_EQ(t.host, "");
    EXPECT_EQ(t.directory, "/srv/tables");

    StockTable with_duplicates;
    with_duplicates.indexes[0].duplicates = 1;
    KelInitTable(with_duplicates.table, "", "/srv/tables", 0, 0);
    // Allowing duplicates makes the key four bytes longer, 6 + 4.
    EXPECT_EQ(with_duplicates.table.indexes[0].key_length, 10);
}

TEST_F(UserTables, FlagsFollowTheArguments)
{
    struct Case {
        int a, b, c, d;
        std::int16_t flags;
    };
    // A zero a gives 1 and a nonzero b gives 8. A nonzero d gives 128, with or without c; c gives
    // 64 only while d is 0.
    const Case cases[] = {
        {0, 0, 0, 0, 1},
        {1, 0, 0, 0, 0},
        {1, 1, 0, 0, 8},
        {1, 0, 1, 0, 64},
        {1, 0, 1, 1, 128},
        {0, 2, 0, 5, 1 | 8 | 128},
    };
    for (const Case& c : cases) {
        StockTable stock;
        // The old value must not show in the result: the flags are set afresh, not added to.
        stock.table.flags = 32;
        KelInitTableEx2(stock.table, "", "/t", c.a, c.b, 99, c.c, c.d);
        EXPECT_EQ(stock.table.flags, c.flags) << c.a << c.b << c.c << c.d;
        // Index flags never carry bit value 4.
        stock.table.flags = 0x7F;
        KelInitTableEx2(stock.table, "", "/t", c.a, c.b, 0, c.c, c.d);
        EXPECT_EQ(stock.table.indexes[0].flags & 4, 0);
    }
}

TEST_F(UserTables, TokenTableGetsItsFixedKeyColumnsAndThisMachineIsNoHost)
{
    DT_COLUMN columns[3] = {
        {"word", 0, 0, COLUMN_CHARS, 30, {}},
        {"field", 0, 0, COLUMN_CHARS, 9, {}},
        {"position", 0, 0, COLUMN_SHORT, 2, {}},
    };
    DT_TABLE token;
    token.name = "TOKEN";
    token.columns = columns;
    KelInitTable(token, "", "", 0, 0);
    // The caller's 9 is overwritten, as are the type and length of the third column. The offsets
    // follow the new lengths: 30 + 3 = 33, moved up to 36 for the four-byte column.
    EXPECT_EQ(columns[1].length, 3);
    EXPECT_EQ(columns[2].type, COLUMN_LONG);
    EXPECT_EQ(columns[2].length, 4);
    EXPECT_EQ(columns[2].offset, 36);
    EXPECT_FALSE(token.directory.empty()); // the current directory

    // A host of this machine is stored as empty; another machine's without its domain.
    KelInitTable(token, "localhost", "/t", 0, 0);
    EXPECT_EQ(token.host, "");
    // Makes even localhost count as another machine, so the test needs no second host.
    host_address_treat_all_as_remote(true);
    KelInitTable(token, "localhost", std::string(300, 'd'), 0, 0);
    EXPECT_EQ(token.host, "localhost");
    // A directory of 300 characters is cut to 254.
    EXPECT_EQ(token.directory.view().size(), 254u);
}

TEST_F(UserTables, CompanionsShareTheFirstTablesLayout)
{
    StockTable first;
    DT_COLUMN second_columns[1] = {{"note", 0, 0, COLUMN_CHARS, 5, {}}};
    DT_COLUMN third_columns[1] = {{"other", 0, 0, COLUMN_DOUBLE, 8, {}}};
    DT_TABLE second;
    second.name = "Second";
    second.columns = second_columns;
    DT_TABLE third;
    third.name = "Third";
    third.columns = third_columns;
    // The companions form a chain, first to second to third, and one call on the first prepares
    // them all.
    first.table.companion = &second;
    second.companion = &third;

    KelInitTableEx2(first.table, "", "/t", 0, 1, 0, 1, 0);
    EXPECT_EQ(first.table.layout_base, nullptr);
    EXPECT_EQ(second.layout_base, &first.table);
    // The base is the head of the chain, not the table just before.
    EXPECT_EQ(third.layout_base, &first.table);
    EXPECT_EQ(third.data_file, "third.dat");
    EXPECT_EQ(second.flags, 1 | 8); // prepared without the replica flags
    EXPECT_EQ(third.record_size, 8);
    // The third table's own record is 8 bytes, but this size comes from its layout base, the 24
    // bytes of Stock.
    EXPECT_EQ(KelDTTABLE_SIZE(&third), 24);
    EXPECT_EQ(KelDTTABLE_SIZE(nullptr), 0);
}

TEST_F(UserTables, RegistryPlacesAndSizes)
{
    StockTable stock;
    KelInitTable(stock.table, "", "/t", 0, 0);
    stock.table.datno = 7;
    EXPECT_EQ(KelSetTable(7, &stock.table), 0);
    KelSetTable(8, &stock.table);
    // The result is 0 here too, so it does not tell whether the table was entered; the lookup
    // below shows that it was not.
    EXPECT_EQ(KelSetTable(2534, &stock.table), 0); // ignored

    EXPECT_EQ(KelGetTable(7), &stock.table);
    EXPECT_EQ(KelGetTable(2534), nullptr);
    EXPECT_EQ(KelGetTable(-1), nullptr);
    EXPECT_EQ(KelGetDatno("Stock"), 7);
    // KelGetDatno compares names exactly, while find_open_table ignores case.
    EXPECT_EQ(KelGetDatno("stock"), -1);
    EXPECT_EQ(find_open_table("STOCK"), &stock.table);

    EXPECT_EQ(KelTABLE_SIZE(8), 24);
    EXPECT_EQ(KelTABLE_SIZE(9), 0);
    // This number has a size without any KelSetTable call.
    EXPECT_EQ(KelTABLE_SIZE(10046), 44); // fol_t
    EXPECT_EQ(KelTABLE_SIZE(10004), 0);
    EXPECT_EQ(KelTABLE_SIZE(-3), 0);
}

// One column of every type, with room after the last.
struct AllTypesTable {
    DT_COLUMN columns[13] = {
        {"raw", 0, 0, COLUMN_NONE, 3, {}},
        {"text", 0, 0, COLUMN_CHARS, 15, {}},
        {"i", 0, 0, COLUMN_INT, 4, {}},
        {"s", 0, 0, COLUMN_SHORT, 2, {}},
        {"l", 0, 0, COLUMN_LONG, 4, {}},
        {"u", 0, 0, COLUMN_UNSIGNED_KEY_INT, 4, {}},
        {"f", 0, 0, COLUMN_FLOAT, 4, {}},
        {"d", 0, 0, COLUMN_DOUBLE, 8, {}},
        {"date", 0, 0, COLUMN_DATE, 4, {}},
        {"time", 0, 0, COLUMN_TIME, 4, {}},
        {"seq", 0, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"lseq", 0, 0, COLUMN_SERVER_LONG, 4, {}},
        {"big", 0, 0, COLUMN_INT64, 8, {}},
    };
    DT_TABLE table;
    AllTypesTable()
    {
        table.name = "ALL";
        table.columns = columns;
        KelInitTable(table, "", "/t", 0, 0);
        table.datno = 3;
        // The registry now points at this object, so it must stay in place as long as records are
        // packed or unpacked under number 3.
        KelSetTable(3, &table);
    }
    template <class T> void set(std::vector<std::byte>& record, int column, T value)
    {
        // Copies as many bytes as T has, without looking at the column's length, so callers must
        // pass a value of exactly the column's width. Copying bytes also avoids any demand on the
        // alignment of the record's storage.
        std::memcpy(record.data() + columns[column].offset, &value, sizeof value);
    }
};

TEST_F(UserTables, ARecordOfEveryColumnTypeComesBackWhole)
{
    AllTypesTable all;
    std::vector<std::byte> record(static_cast<std::size_t>(KelTABLE_SIZE(3)));
    // The middle byte stays zero, which shows that a raw column is not cut at a NUL.
    record[0] = std::byte {'x'};
    record[2] = std::byte {0x7F};
    std::memcpy(record.data() + all.columns[1].offset, "fifteen chars!!", 15); // no NUL
    all.set(record, 2, std::int32_t {-5});
    all.set(record, 3, std::int16_t {-300});
    all.set(record, 4, std::int32_t {1});
    all.set(record, 5, std::int32_t {-1});
    all.set(record, 6, 1.5f);
    all.set(record, 7, -2.25);
    all.set(record, 8, std::int32_t {20240229});
    all.set(record, 9, std::int32_t {235959});
    all.set(record, 10, std::int16_t {12});
    all.set(record, 11, std::int32_t {123456});
    all.set(record, 12, std::int64_t {-9000000000});

    const Bytes wire
        = wire_of([&](PacketBuffer& b) { EXPECT_EQ(kel_pack_record(b, 3, record), 1); });
    // The string's last byte became NUL in the caller's record, and 14 characters travel;
    // the long column holding 1 travels in the client's byte order.
    EXPECT_EQ(record[static_cast<std::size_t>(all.columns[1].offset + 14)], std::byte {0});
    const Bytes expected_start = Bytes {'x', 0, 0x7F} + str_item("fifteen chars!");
    ASSERT_GE(wire.size(), expected_start.size());
    EXPECT_EQ(
        Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(expected_start.size())),
        expected_start);
    const Bytes long_one {1, 0, 0, 0};
    // Shows only that these four bytes occur somewhere in the packet, not at which place.
    EXPECT_NE(std::search(wire.begin(), wire.end(), long_one.begin(), long_one.end()), wire.end());

    // The filler differs from the zeros a new record holds, so a column that unpacking left out
    // would not pass by chance.
    std::vector<std::byte> back(record.size(), std::byte {0x55});
    Incoming in(wire);
    kel_unpack_record(in.buffer, 3, back);
    EXPECT_FALSE(in.buffer.broken());
    // Unpacking must use up exactly what packing wrote.
    EXPECT_EQ(in.unread(), 0u);
    // Comparing column by column leaves out the alignment gaps, such as the one between the short
    // and the long. The text column matches because packing put the NUL into the caller's record
    // as well.
    for (const DT_COLUMN& column : all.columns) {
        const auto at = static_cast<std::ptrdiff_t>(column.offset);
        EXPECT_TRUE(
            std::equal(record.begin() + at, record.begin() + at + column.length, back.begin() + at))
            << column.name.view();
    }
}

TEST_F(UserTables, ATableThatIsNotOpenMovesNothing)
{
    // No table has number 5, so packing writes no bytes and unpacking leaves all three bytes
    // unread.
    std::vector<std::byte> record(8);
    EXPECT_TRUE(wire_of([&](PacketBuffer& b) { kel_pack_record(b, 5, record); }).empty());
    Incoming in(Bytes {1, 2, 3});
    kel_unpack_record(in.buffer, 5, record);
    EXPECT_EQ(in.unread(), 3u);
}

TEST_F(UserTables, AReceivedStringColumnIsClearedBeforeItsText)
{
    // Filled with 'z' so that any byte after the text that was not cleared would show.
    std::vector<std::byte> field(6, std::byte {'z'});
    Incoming in(str_item("ab"));
    kel_unpack_field(in.buffer, field, COLUMN_CHARS);
    EXPECT_EQ(field,
        (std::vector<std::byte> {std::byte {'a'}, std::byte {'b'}, std::byte {0}, std::byte {0},
            std::byte {0}, std::byte {0}}));
}

} // namespace
