/*
 * Checks how a table descriptor travels as bytes and how its inner links are set again afterwards.
 * RichTable supplies the descriptor, wire_of_table packs it, and the tests compare the bytes,
 * spoil them with with_count, or read them back through Incoming. Unpacking has two targets: a
 * DtTableBlock, which gets a newly built block, and an existing DT_TABLE, whose own arrays are
 * filled if the shape fits. Packing reports success with 1, unpacking with 0. SchemeBlock leaves
 * the wire out: it lays copied parts in one buffer, so that KelInitScheme has old links to
 * replace.
 */
#include "api/core/wire/column_types.h"
#include "api/core/wire/dt_table_wire.h"
#include "wire_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using Address = const std::byte*;

// Pointers to different part types become plain byte addresses, so one array can hold them and
// their order can be compared.
Address at(const void* pointer)
{
    return static_cast<Address>(pointer);
}

// A null pointer gives "(null)" and not an empty view, so a comparison with "" passes only for a
// text that is present and empty.
std::string_view text(const char* pointer)
{
    return pointer ? std::string_view(pointer) : std::string_view("(null)");
}

// A descriptor with every part: columns, an index with a text, a key-list entry without
// one, a table rule and a column rule with steps (one text left null), and a companion.
struct RichTable {
    DT_STEP steps[3] = {{"s1a", "s1b", 'x'}, {nullptr, "s2b", 'y'}, {"s3a", "s3b", 'z'}};
    DT_RULE table_rules[1] = {{'T', "tr1", "tr2", {}}};
    DT_RULE column_rules[1] = {{'C', "cr1", nullptr, {}}};
    DT_COLUMN columns[3] = {
        {"name", 1, 0, COLUMN_CHARS, 15, {}},
        {"shelf", 2, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"count", 3, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_MEMBER index_members[2] = {{0, 0, 0, 1}, {0, 0, 0, 2}};
    DT_MEMBER key_members[1] = {{0, 0, 0, 2}};
    DT_INDEX indexes[1];
    DT_INDEX keys[1];
    DT_COLUMN companion_columns[1] = {{"extra", 1, 0, COLUMN_DOUBLE, 8, {}}};
    DT_TABLE companion;
    DT_TABLE table;

    RichTable()
    {
        // The links run between members of this same object, so a copied RichTable would still
        // point into its source. Both rules share one steps array: the table rule takes the first
        // two, the column rule the third.
        table_rules[0].steps = {steps, 2};
        column_rules[0].steps = {steps + 2, 1};
        columns[1].rules = column_rules;
        indexes[0].members = index_members;
        indexes[0].text = "by shelf";
        keys[0].members = key_members;
        table.name = "Stock";
        table.columns = columns;
        table.indexes = indexes;
        table.key_list = keys;
        table.rules = table_rules;
        companion.name = "StockOld";
        companion.columns = companion_columns;
        table.companion = &companion;
        // The columns, indexes and rules must be linked before this call, or it would find an
        // empty descriptor.
        KelInitTable(table, "", "/srv/tables", 0, 0);
        table.datno = 12;
    }
};

Bytes wire_of_table(const DT_TABLE& table)
{
    return wire_of([&](PacketBuffer& b) { EXPECT_EQ(kel_pack_DT_TABLE(b, table), 1); });
}

// Works on its own copy of the bytes and changes one of the leading counts, so the rest of the
// stream stays valid. The index runs from 0 to 6: 5, for example, overwrites bytes 20 to 23, the
// room for rule and step texts.
Bytes with_count(Bytes wire, int which, std::int32_t value)
{
    const Bytes count = be32(value);
    std::copy(count.begin(), count.end(), wire.begin() + which * 4);
    return wire;
}

TEST(DtTableWire, TheSevenCountsOpenTheWireForm)
{
    RichTable rich;
    const Bytes wire = wire_of_table(rich.table);
    // columns 3; entries 2; members 3; rules 2; steps 3; rule and step texts 13 + 21;
    // index texts 9 + 1 (a null text counts one byte).
    const Bytes counts = be32(3) + be32(2) + be32(3) + be32(2) + be32(3) + be32(34) + be32(10);
    // A shorter buffer has to stop the test here, because the next comparison forms an iterator 28
    // bytes in, past seven counts of 4 bytes.
    ASSERT_GE(wire.size(), counts.size());
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 28), counts);
    // The length is given because the literal holds zero bytes; without it the view would end
    // after "Stock". The 19 bytes are 5 + 1 for the name, 1 for an empty text, and 11 + 1 for the
    // directory.
    const Bytes names = text_bytes(std::string_view("Stock\0\0/srv/tables\0", 19));
    EXPECT_EQ(Bytes(wire.begin() + 28, wire.begin() + 28 + 19), names);
}

TEST(DtTableWire, RoundTripBuildsOneBlockInItsOrder)
{
    RichTable rich;
    const Bytes wire = wire_of_table(rich.table);
    Incoming in(wire);
    DtTableBlock got;
    ASSERT_EQ(kel_unpack_DT_TABLE(in.buffer, got), 0u);
    EXPECT_EQ(in.unread(), 0u);
    ASSERT_TRUE(got);
    const DT_TABLE& t = *got;

    // Every part lies in the block, in the order descriptor, columns, indexes, their
    // members, key list, its members, table rules, column rules, steps, texts.
    const Address begin = got.bytes().data();
    const Address end = begin + got.bytes().size();
    // The descriptor keeps the block's size in 16 signed bits, so a block larger than 32767 bytes
    // could not be described.
    EXPECT_EQ(t.block_size, static_cast<std::int16_t>(got.bytes().size()));
    // One address stands for each kind of part. Column rules are reached through columns[1], the
    // only column that has them.
    const Address parts[] = {
        at(&t),
        at(t.columns.data()),
        at(t.indexes.data()),
        at(t.indexes[0].members.data()),
        at(t.key_list.data()),
        at(t.key_list[0].members.data()),
        at(t.rules.data()),
        at(t.columns[1].rules.data()),
        at(t.rules[0].steps.data()),
        at(t.columns[1].rules[0].steps.data()),
        at(t.rules[0].first),
        at(t.indexes[0].text),
    };
    EXPECT_EQ(parts[0], begin);
    for (std::size_t i = 1; i < std::size(parts); ++i) {
        // Strictly rising addresses also rule out two parts that start at the same place. Only the
        // starts are compared, not where a part ends.
        EXPECT_GT(parts[i], parts[i - 1]) << "part " << i;
        EXPECT_LT(parts[i], end) << "part " << i;
    }

    EXPECT_EQ(t.name, "Stock");
    EXPECT_EQ(t.directory, "/srv/tables");
    EXPECT_EQ(t.data_file, "stock.dat");
    EXPECT_EQ(t.datno, 12);
    // The sum of the column widths without alignment gaps: 15 + 2 + 4.
    EXPECT_EQ(t.total_length, 21);
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[0].offset, 0);
    // Record offsets include alignment: the name ends at 15, so the short moves to 16, and its end
    // at 18 moves the long to 20. The record then ends at 24.
    EXPECT_EQ(t.columns[1].offset, 16);
    EXPECT_EQ(t.columns[2].offset, 20);
    EXPECT_EQ(t.record_size, 24);
    EXPECT_EQ(t.columns[2].import_position, 3);
    // Index members use packed positions, 15 and then 15 + 2, while the key-list member below uses
    // the record offset 20 of the same column. The key length 6 is the 2 + 4 bytes of both index
    // members.
    EXPECT_EQ(t.indexes[0].members[0].offset, 15);
    EXPECT_EQ(t.indexes[0].members[1].offset, 17);
    EXPECT_EQ(t.indexes[0].key_length, 6);
    EXPECT_EQ(t.key_list[0].members[0].offset, 20);
    EXPECT_EQ(t.rules[0].kind, 'T');
    EXPECT_EQ(text(t.rules[0].second), "tr2");
    EXPECT_EQ(t.rules[0].steps[1].kind, 'y');
    EXPECT_EQ(text(t.rules[0].steps[1].first), ""); // a null text travels empty
    EXPECT_EQ(text(t.columns[1].rules[0].steps[0].second), "s3b");
    EXPECT_EQ(text(t.indexes[0].text), "by shelf");
    EXPECT_EQ(text(t.key_list[0].text), "");

    ASSERT_NE(t.companion, nullptr);
    EXPECT_EQ(t.companion->name, "StockOld");
    // The companion refers back to the table it came with. Its size is therefore 24, the main
    // table's record size, although its own single column is only 8 wide.
    EXPECT_EQ(t.companion->layout_base, &t);
    EXPECT_EQ(KelDTTABLE_SIZE(t.companion), 24);
    EXPECT_EQ(t.layout_base, nullptr);

    // Packing the result again gives the same bytes even though null texts have become empty ones,
    // because both take one zero byte on the wire.
    EXPECT_EQ(wire_of_table(t), wire);
}

TEST(DtTableWire, CountsThatDisagreeAreRefusedBeforeAnythingIsBuilt)
{
    RichTable rich;
    const Bytes wire = wire_of_table(rich.table);
    struct Case {
        const char* what;
        Bytes wire;
        int error;
    };
    // The real counts are 3, 2, 3, 2, 3, 34 and 10, so a changed count contradicts the content
    // that follows it. ERR_MESSAGE_IO marks such contradictions and a stream cut at 120 bytes;
    // ERR_NO_MEMORY marks sizes that are too large to build. In the 700-column case the entry
    // count is rewritten with the 2 it already has.
    const Case cases[] = {
        {"negative count", with_count(wire, 0, -1), ERR_MESSAGE_IO},
        {"columns", with_count(wire, 0, 2), ERR_MESSAGE_IO},
        {"entries", with_count(wire, 1, 3), ERR_MESSAGE_IO},
        {"members short", with_count(wire, 2, 2), ERR_MESSAGE_IO},
        {"members long", with_count(wire, 2, 4), ERR_MESSAGE_IO},
        {"rules", with_count(wire, 3, 1), ERR_MESSAGE_IO},
        {"steps", with_count(wire, 4, 2), ERR_MESSAGE_IO},
        {"rule text room", with_count(wire, 5, 20), ERR_MESSAGE_IO},
        {"index text room", with_count(wire, 6, 5), ERR_MESSAGE_IO},
        {"huge text room", with_count(wire, 5, 1 << 30), ERR_NO_MEMORY},
        {"block beyond its limit", with_count(with_count(wire, 0, 700), 1, 2), ERR_NO_MEMORY},
        {"stream ends", Bytes(wire.begin(), wire.begin() + 120), ERR_MESSAGE_IO},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The buffer is new for each case, since a refused message leaves its buffer broken.
        Incoming in(c.wire);
        DtTableBlock got;
        const ErrorWord error = kel_unpack_DT_TABLE(in.buffer, got);
        EXPECT_EQ(KelErrNo(error), c.error) << c.what;
        EXPECT_TRUE(in.buffer.broken()) << c.what;
        EXPECT_FALSE(got) << c.what;
    }
}

TEST(DtTableWire, AHeldDescriptorIsRefreshedInPlaceWhenItsShapeFits)
{
    RichTable sent;
    sent.table.flags = 99;
    // Differs from the 3 that the held table starts with, so the check below can tell a refreshed
    // column from an old one.
    sent.columns[2].import_position = 7;
    const Bytes wire = wire_of_table(sent.table);

    RichTable held;
    held.table.datno = -1;
    held.indexes[0].text = "held text";
    Incoming in(wire);
    ASSERT_EQ(kel_unpack_DT_TABLE(in.buffer, held.table), 0u);
    EXPECT_EQ(in.unread(), 0u);
    EXPECT_EQ(held.table.flags, 99);
    EXPECT_EQ(held.table.datno, 12);
    EXPECT_EQ(held.columns[2].import_position, 7);
    EXPECT_EQ(text(held.indexes[0].text), "held text"); // received texts are dropped
    // The values were written into the arrays the descriptor already had; its links were not moved
    // to new storage.
    EXPECT_EQ(held.table.columns.data(), held.columns);

    // A descriptor of another shape is left as it was.
    DT_COLUMN one_column[1] = {{"x", 0, 0, COLUMN_CHARS, 4, {}}};
    DT_TABLE other;
    other.name = "Other";
    other.columns = one_column;
    LogCapture log;
    Incoming again(wire);
    // Here only the target is unsuitable, not the message, so the error is returned without
    // marking the buffer broken.
    EXPECT_EQ(KelErrNo(kel_unpack_DT_TABLE(again.buffer, other)), ERR_NO_MEMORY);
    EXPECT_EQ(other.name, "Other");
    EXPECT_FALSE(again.buffer.broken());
}

// SchemeBlock copies these types as plain bytes, which yields usable objects only while they are
// trivially copyable. A member with its own copy constructor or destructor would stop the build
// here.
static_assert(std::is_trivially_copyable_v<DT_TABLE>);
static_assert(std::is_trivially_copyable_v<DT_INDEX>);

// A scheme block made the way a program stores one: the parts copied in, their links left
// pointing at the originals.
struct SchemeBlock {
    std::vector<std::max_align_t> storage;
    SchemeLayout layout;

    SchemeBlock(const DT_TABLE& table, std::size_t extra = 0)
    {
        // Members of both lists go into one shared area, so the layout needs their sum.
        std::size_t members = 0;
        for (const DT_INDEX& entry : table.indexes)
            members += entry.members.size();
        for (const DT_INDEX& entry : table.key_list)
            members += entry.members.size();
        layout = scheme_layout(
            table.columns.size(), table.indexes.size(), table.key_list.size(), members);
        // Whole elements are allocated and one is added, so the division can't leave the storage
        // short. With 16-byte elements, 100 bytes give 6 + 1 elements, or 112 bytes.
        storage.resize((layout.size + extra) / sizeof(std::max_align_t) + 1);
        copy(layout.table, std::as_bytes(std::span(&table, 1)));
        copy(layout.columns, std::as_bytes(table.columns));
        copy(layout.indexes, std::as_bytes(table.indexes));
        copy(layout.key_list, std::as_bytes(table.key_list));
        // Index members come first and key-list members follow without a gap. KelInitScheme hands
        // out the area in this same order, so the two must change together.
        std::size_t member = layout.members;
        for (const auto* entries : {&table.indexes, &table.key_list}) {
            for (const DT_INDEX& entry : *entries) {
                copy(member, std::as_bytes(entry.members));
                member += entry.members.size_bytes();
            }
        }
    }
    std::byte* bytes() { return reinterpret_cast<std::byte*>(storage.data()); }
    void copy(std::size_t offset, std::span<const std::byte> part)
    {
        std::copy(part.begin(), part.end(), bytes() + offset);
    }
    // Covers the computed size and not the rounded storage, so a test can cut off exactly one
    // byte.
    std::span<std::byte> block() { return {bytes(), layout.size}; }
    DT_TABLE& table() { return *std::launder(reinterpret_cast<DT_TABLE*>(bytes() + layout.table)); }
};

TEST(DtTableWire, KelInitSchemePointsAStoredDescriptorAtItsOwnParts)
{
    RichTable rich;
    SchemeBlock scheme(rich.table);
    EXPECT_EQ(scheme.layout.table % 4, 0u);
    EXPECT_EQ(scheme.layout.members % 4, 0u);
    EXPECT_EQ(KelInitScheme(scheme.block()), 0);
    DT_TABLE& t = scheme.table();
    EXPECT_EQ(at(t.columns.data()), scheme.bytes() + scheme.layout.columns);
    EXPECT_EQ(at(t.indexes.data()), scheme.bytes() + scheme.layout.indexes);
    EXPECT_EQ(at(t.key_list.data()), scheme.bytes() + scheme.layout.key_list);
    EXPECT_EQ(at(t.indexes[0].members.data()), scheme.bytes() + scheme.layout.members);
    // The single index has two members, so the key list's members start two places later.
    EXPECT_EQ(t.key_list[0].members.data(), t.indexes[0].members.data() + 2);
    EXPECT_EQ(t.columns[2].name, "count");
    EXPECT_EQ(t.indexes[0].members[1].offset, 17);
    EXPECT_EQ(t.key_list[0].members[0].offset, 20);

    // Without a key list the key list is empty; a block too small for its counts is left.
    rich.table.key_list = {};
    SchemeBlock no_keys(rich.table);
    KelInitScheme(no_keys.block());
    EXPECT_TRUE(no_keys.table().key_list.empty());
    // The link has to be null as well; an empty span that kept an address would fail.
    EXPECT_EQ(no_keys.table().key_list.data(), nullptr);

    SchemeBlock small(rich.table);
    LogCapture log;
    KelInitScheme(small.block().first(small.layout.size - 1));
    // The columns still point at the source arrays, which shows that a refused block keeps its old
    // links.
    EXPECT_EQ(small.table().columns.data(), rich.columns);
}

} // namespace
