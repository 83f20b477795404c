/*
 * Checks how values are turned into bytes by wire code and read back, along with the lookups that
 * choose those codes. Most round trips pack through wire_of, compare the bytes or feed them to an
 * Incoming, and unpack into a slot. Such a slot either holds the argument word itself or points
 * into a WireValue that get_empty_type prepared for the code. The list types and user tables are
 * state shared between tests, so the fixture clears them around each one.
 */
#include "api/core/wire/column_types.h"
#include "api/core/wire/wire_types.h"
#include "wire_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Resets on both sides of a test: before it, so that leftovers from elsewhere cannot change a
// lookup, and after it, so that a list type or table set here does not reach a later test.
class WireTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        wire_types_reset();
        table_registry_reset();
    }
    void TearDown() override
    {
        wire_types_reset();
        table_registry_reset();
    }
};

TEST_F(WireTypes, StorageSizesFollowTheCodes)
{
    const std::pair<int, int> sizes[] = {
        {1, 0},
        {2, 256},
        {3, 0},
        {4, 4},
        {6, 4},
        {10, 2},
        {11, 48},
        {13, 1},
        {17, 2},
        {25, 8},
        {26, 256},
        {29, 256},
        {30, 149},
        {34, 654},
        {41, 60},
        {42, 0},
        {43, 0},
        {54, 116},
        {55, 40},
        {60, 880},
        {77, 41},
        {78, 0},
        {79, 0},
    };
    // The code is streamed into the failure message because the loop would otherwise not show
    // which pair differed.
    for (auto [code, size] : sizes)
        EXPECT_EQ(WireTypeSizes[static_cast<std::size_t>(code)], size) << code;
    EXPECT_EQ(wire_code_of<fol_t>(), WIRE_FOLDER);
    EXPECT_EQ(wire_code_of<webuser_t>(), 54);
    EXPECT_EQ(wire_code_of<IUser>(), 77);
    // A table number travels from the argument word itself, while a returned list id needs storage
    // to be written to, so only the first counts as passed by value.
    EXPECT_TRUE(wire_type_by_value(WIRE_TABLE_HOST));
    EXPECT_FALSE(wire_type_by_value(WIRE_LIST_ID_OUT));
}

TEST_F(WireTypes, TableNumbersGiveTheirRecordTypes)
{
    // User tables give their negated number, as 25 gives -25, except that table 0 gives -1. From
    // 10000 on the results are positive record codes, and two numbers may share one, as 10000 and
    // 10001 do. Numbers without a record type, such as 10004, 10057 and -4, give 0.
    const std::pair<int, int> cases[] = {
        {0, -1},
        {25, -25},
        {9999, -9999},
        {10000, 31},
        {10001, 31},
        {10003, 34},
        {10004, 0},
        {10046, 39},
        {10052, 41},
        {10056, 33},
        {10057, 0},
        {-4, 0},
    };
    for (auto [table, code] : cases)
        EXPECT_EQ(get_table_type(table), code) << table;
}

TEST_F(WireTypes, ListTypesNameElementObjectsAndRecords)
{
    EXPECT_EQ(list_type_role(LIST_DOCUMENTS).element, wire_code_of<IDocument>());
    EXPECT_EQ(list_type_role(LIST_DOCUMENTS).record, wire_code_of<doc_t>());
    EXPECT_EQ(list_type_role(LIST_PAGES).element, wire_code_of<IPage>());
    EXPECT_EQ(list_type_role(LIST_FILES).element, wire_code_of<IFile>());
    EXPECT_EQ(list_type_role(LIST_FILES).record, wire_code_of<image_t>());
    EXPECT_EQ(list_type_role(LIST_SETUP).record, wire_code_of<abv_t>());
    EXPECT_EQ(list_type_role(LIST_SIGNATURES).element, wire_code_of<ISignature>());
    // A list type may have element objects and yet no record type; 0 stands for none here, as it
    // does for the unknown types 24 and -1 below.
    EXPECT_EQ(list_type_role(LIST_SIGNATURES).record, 0);
    EXPECT_EQ(list_type_role(24).element, 0);
    EXPECT_EQ(list_type_role(-1).record, 0);

    // The entry for list 4 is kept, but the one for list 20 is ignored and still reads 0, the same
    // as list 5, which was never set.
    set_list_wire_type(4, wire_code_of<IPage>());
    set_list_wire_type(20, wire_code_of<IPage>());
    EXPECT_EQ(list_wire_type(4), 68);
    EXPECT_EQ(list_wire_type(20), 0);
    EXPECT_EQ(list_wire_type(5), 0);
}

TEST_F(WireTypes, ValueCodesTravelFromAndIntoTheArgumentWord)
{
    struct Case {
        int code;
        std::int32_t word;
        Bytes wire;
        std::int32_t back;
    };
    // Narrow codes send only the low bytes of the word: 0x141 leaves as 0x41 and comes back as
    // 0x41, and 0x10003 comes back as 3. Signed values are widened again on reading, so FF FE
    // returns as -2, not 65534.
    const Case cases[] = {
        {WIRE_CHAR, 0x141, {0x41}, 0x41},
        {WIRE_SHORT, 0x10003, {0, 3}, 3},
        {WIRE_LIST_ID, -2, {0xFF, 0xFE}, -2},
        {WIRE_INT, 7, {0, 0, 0, 7}, 7},
        {WIRE_LONG, -1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {WIRE_ILONG, 29, {0, 0, 0, 29}, 29},
        {WIRE_TABLE_HOST, 10046, {0x27, 0x3E}, 10046},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, c.code, c.word); }), c.wire)
            << c.code;
        Incoming in(c.wire);
        // The slot starts out holding nothing; for a code passed by value, unpacking puts the word
        // into the slot itself, so no storage is needed.
        WireSlot slot;
        EXPECT_EQ(kel_unpack_type(in.buffer, false, c.code, slot), 0u);
        EXPECT_EQ(std::get<std::int32_t>(slot), c.back) << c.code;
    }
}

// Packs a caller's value by its code, and reads it into storage of the code's own.
template <class T> T through_the_wire(int code, T value)
{
    const Bytes wire = wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, code, &value); });
    WireValue storage;
    // The slot points into storage, which must therefore outlive it; the value is read from
    // storage afterwards, not from the slot.
    WireSlot slot = get_empty_type(code, storage);
    Incoming in(wire);
    EXPECT_EQ(kel_unpack_type(in.buffer, false, code, slot), 0u);
    // Nothing may be left over, since an unread byte would be taken for the start of the next
    // argument.
    EXPECT_EQ(in.unread(), 0u) << code;
    return std::get<T>(storage);
}

TEST_F(WireTypes, PointerCodesComeBackIntoStorageOfTheirType)
{
    EXPECT_EQ(through_the_wire<std::string>(WIRE_TEXT, "hello"), "hello");
    // This code cuts a text to 255 characters, so 300 come back as 255, while the code below
    // carries all 600 and also keeps a missing text apart from an empty one.
    EXPECT_EQ(
        through_the_wire<std::string>(WIRE_TEXT, std::string(300, 'a')), std::string(255, 'a'));
    EXPECT_EQ(through_the_wire<std::optional<std::string>>(WIRE_TEXT_OUT, std::string(600, 'b')),
        std::string(600, 'b'));
    EXPECT_EQ(
        through_the_wire<std::optional<std::string>>(WIRE_TEXT_OUT, std::nullopt), std::nullopt);
    EXPECT_EQ(through_the_wire<std::int32_t>(WIRE_INT_OUT, -9), -9);
    EXPECT_EQ(through_the_wire<std::int32_t>(WIRE_REQUEST_WORD_OUT, 1 << 20), 1 << 20);
    EXPECT_EQ(through_the_wire<std::int16_t>(WIRE_LIST_ID_OUT, 19), 19);
    EXPECT_EQ(through_the_wire<char>(WIRE_CH_OUT, 'Y'), 'Y');
    EXPECT_EQ(through_the_wire<KelFileStatus>(WIRE_FILE_STATUS, {1234567}).modified, 1234567);
    EXPECT_EQ(
        through_the_wire<DataBlock>(WIRE_DATA_BLOCK, DataBlock {1, 2, 3}), (DataBlock {1, 2, 3}));

    fol_t folder;
    folder.fol_folid = "F0001";
    folder.fol_doccnt = 3;
    EXPECT_EQ(through_the_wire<fol_t>(WIRE_FOLDER, folder), folder);
    IFile file;
    file.path = "/srv/cab/00/0001.tif";
    file.page = 2;
    EXPECT_EQ(through_the_wire<IFile>(wire_code_of<IFile>(), file), file);
}

TEST_F(WireTypes, ANullTextTravelsAsNoTextAndAWrongSlotPacksNothing)
{
    // A missing text is sent as length -1 with no characters after it, which differs from the
    // length 0 of an empty text.
    EXPECT_EQ(wire_of([](PacketBuffer& b) { kel_pack_type(b, false, WIRE_TEXT, WireSlot {}); }),
        be32(-1));
    LogCapture log;
    // A pointer to a 16-bit integer fits neither code: the folder code wants a folder record, and
    // the short code takes its value from the argument word, not through a pointer. Both calls
    // must write nothing and log the mismatch.
    std::int16_t wrong = 3;
    EXPECT_TRUE(
        wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, WIRE_FOLDER, &wrong); }).empty());
    EXPECT_TRUE(
        wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, WIRE_SHORT, &wrong); }).empty());
    EXPECT_THAT(log.text(), ::testing::HasSubstr("not of its type"));
    // None of these has a type: 0 is no code, 80 lies past the codes in use, and -2534 stands for
    // a user table that was not registered.
    for (int code : {0, 80, -2534}) {
        EXPECT_TRUE(wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, code, 5); }).empty());
        WireValue storage;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(get_empty_type(code, storage)));
    }
}

TEST_F(WireTypes, ReceivedRecordsAreTracedUnderTheirLabels)
{
    EXPECT_EQ(wire_trace_label(WIRE_FOLDER), "fol{");
    EXPECT_EQ(wire_trace_label(wire_code_of<ssuser_t>()), "ssuser{");
    EXPECT_EQ(wire_trace_label(wire_code_of<IUser>()), "IUser{");
    EXPECT_EQ(wire_trace_label(wire_code_of<IFile>()), "file{");
    EXPECT_EQ(wire_trace_label(WIRE_FILE_OUT), "file{");
    EXPECT_EQ(wire_trace_label(WIRE_DIRECTORY_OUT), "path{");
    EXPECT_EQ(wire_trace_label(WIRE_REQUEST_WORD), "Ireq{");
    EXPECT_EQ(wire_trace_label(WIRE_DATA_BLOCK), "kel_data{");
    EXPECT_EQ(wire_trace_label(WIRE_DT_TABLE), "DT_TABLE{");
    EXPECT_EQ(wire_trace_label(WIRE_INT), "");

    IUser user;
    user.userid = "ann";
    const Bytes wire = wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, 77, &user); });
    std::ostringstream trace;
    Incoming in(wire);
    // Tracing happens while items are read, so the stream has to be attached before unpacking.
    in.buffer.set_trace(&trace);
    IUser back;
    WireSlot slot = &back;
    kel_unpack_type(in.buffer, false, 77, slot);
    EXPECT_EQ(trace.str(), "IUser{,\"ann\",\"\"}"); // the selection mark 0 shows as nothing
}

TEST_F(WireTypes, UserTableRecordsTravelByTheirTable)
{
    // The 6-byte text field is followed by padding, which puts the 4-byte integer at offset 8 and
    // makes the record 12 bytes long.
    DT_COLUMN columns[2] = {{"name", 0, 0, COLUMN_CHARS, 6, {}}, {"n", 0, 0, COLUMN_LONG, 4, {}}};
    DT_TABLE table;
    table.name = "Parts";
    table.columns = columns;
    KelInitTable(table, "", "/t", 0, 0);
    const int code = get_table_type(40);
    WireValue storage;
    // The code is already known from the table number alone, but storage for it cannot be made
    // until the table is registered, as the record's size comes from its columns.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(get_empty_type(code, storage)));

    KelSetTable(40, &table);
    std::vector<std::byte> record(12);
    record[0] = std::byte {'a'};
    record[8] = std::byte {5};
    const Bytes wire = wire_of(
        [&](PacketBuffer& b) { kel_pack_type(b, false, code, std::span<std::byte>(record)); });
    // Columns travel one by one without the padding: 4 length bytes, one character and 4 integer
    // bytes make 9 bytes for a 12-byte record. The integer keeps the byte order it has in the
    // record, unlike the big-endian length before it.
    EXPECT_EQ(wire, (str_item("a") + Bytes {5, 0, 0, 0}));
    WireSlot slot = get_empty_type(code, storage);
    std::ostringstream trace;
    Incoming in(wire);
    in.buffer.set_trace(&trace);
    kel_unpack_type(in.buffer, false, code, slot);
    EXPECT_EQ(std::get<std::vector<std::byte>>(storage), record);
    EXPECT_EQ(trace.str(), "Parts{\"a\",5}");
}

TEST_F(WireTypes, DescriptorsTravelWholeAndOwnTheirBlock)
{
    DT_COLUMN columns[1] = {{"name", 0, 0, COLUMN_CHARS, 6, {}}};
    DT_TABLE table;
    table.name = "Parts";
    table.columns = columns;
    KelInitTable(table, "", "/t", 0, 0);
    const Bytes wire
        = wire_of([&](PacketBuffer& b) { kel_pack_type(b, false, WIRE_DT_TABLE, &table); });
    WireValue storage;
    WireSlot slot = get_empty_type(WIRE_DT_TABLE, storage);
    Incoming in(wire);
    EXPECT_EQ(kel_unpack_type(in.buffer, false, WIRE_DT_TABLE, slot), 0u);
    const DtTableBlock& received = std::get<DtTableBlock>(storage);
    // Stops the test here if no descriptor arrived, because the next lines read through it.
    ASSERT_TRUE(received);
    EXPECT_EQ(received->name, "Parts");
    EXPECT_EQ(received->record_size, 6);
    // Freeing leaves the storage holding nothing, so the reference taken above must not be used
    // after this call.
    free_type(WIRE_DT_TABLE, storage);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(storage));
}

} // namespace
