/*
 * Checks the bytes that each record type travels as, and that unpacking them gives the record
 * back. A table of layouts, written by hand, serves as the independent description: place_fields
 * turns a row into offsets, expected_wire turns the bytes at those offsets into wire bytes, and
 * check_round_trip compares both with what the real packers do over a socket pair. The typed test
 * runs this for the static records and the list objects alike. The tests after it pin single
 * records to literal bytes and cover odd values, a broken reply, the trace and the lookup of
 * tables by number.
 */
#include "api/core/wire/list_objects.h"
#include "api/core/wire/packet_items.h"
#include "api/core/wire/static_records.h"
#include "packet_test_support.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Every record's layout as the protocol describes it, in memory order: u<n> bytes that never
// travel, c ch, h short, l long or int, d double, L a short sent as 4 bytes, s<n> a text of
// n bytes; "*<k>" repeats a field. The wire order is the memory order unless given.
struct Layout {
    std::string_view fields;
    std::size_t size;
    // Holds indexes into the fields after repeats are expanded. IElement's 0, 1, 2, 4, 3 sends its
    // 1025-byte text before its 9-byte one.
    std::vector<std::size_t> wire_order = {};
};

// The keys are the names that WireRecord gives its record types. check_round_trip looks a name up
// with at(), which throws when it is not there, so a new record type needs a row here before its
// test can pass.
const std::map<std::string_view, Layout>& layouts()
{
    static const std::map<std::string_view, Layout> all = {
        {"fol_t", {"u1 s15 h l s9 l l", 44}},
        {"fdes_t", {"u1 s15 h h s41", 62}},
        {"doc_t", {"u1 s15 h h s9 l l c s15", 56}},
        {"ddes_t", {"u1 s15 h h s41", 62}},
        {"fdi_t", {"u1 s15 h s15 h", 36}},
        {"image_t", {"u1 s15 h h c c l s15 l*4", 60}},
        {"ides_t", {"u1 s15 h h h s41", 64}},
        {"ann_t", {"u1 s15 h h h s9 c h h h h h l l", 52}},
        {"atxt_t", {"u1 s15 h h h h s41", 66}},
        {"cab_t", {"u1 s15 h c s15 s257 s41 s65 s257", 654}},
        {"abva_t", {"u1 s11 s70 s70 s70", 222}},
        {"abv_t", {"u1 s11 s15 s61 s61", 149}},
        {"sscode_t", {"u4 s2 s21 s41", 68}},
        {"ssgroup_t", {"u4 s12 l s44", 64}},
        {"ssperm_t", {"u4 s2 s21 s2 s11 l l", 48}},
        {"ssuser_t", {"u4 s31 s9 s15 s41 s41 s11 l*15 s2*6 s4", 228}},
        {"ssusrg_t", {"u4 s9 s11", 24}},
        {"audesc_t", {"u2 h s16 h l l h s42", 76}},
        {"ausetup_t", {"u2 h s21 s15 h c l l", 52}},
        {"ausum_t", {"u2 h s16 h l l c s9 h", 44}},
        {"autrans_t", {"u2 h s16 h l l s9 c", 44}},
        {"websetup_t", {"u1 s9 s15 s9 s61 s61", 156}},
        {"webuser_t", {"u1 s9 s15 s9 s21 s61", 116}},
        {"IAnnotation", {"c s15 h h h s9 c l l", 40}},
        {"ICabinet", {"c s15 h c s15 s66 l s44", 148}},
        {"IDocument", {"c u17 s16 h h l c s15 s41 s15 h s42 l h s10", 176}},
        {"IElement", {"c c h s9 s1025", 1038, {0, 1, 2, 4, 3}}},
        {"IFaxStatus", {"c u3 l l l s9 c s16 s31 s31 s8 s13 s7 c h*7", 148}},
        {"IFile", {"c h c c u65 s256 s256 s273 s16 h h l", 880}},
        {"IFolder", {"c u17 s16 h l l s44", 88}},
        {"IGroup", {"c s11 l s44", 60}},
        {"ILexicon", {"c s15 s70", 86}},
        {"IMatch", {"c u17 s16 h h l l", 48}},
        {"IModemStatus", {"c s15 s32 s9 s12", 69}},
        {"IOcr", {"c u3 l l l c s9 s16 h s16 h h", 64}},
        {"IPage", {"c u17 s16 h h c c c s15 s41 s15 h s42 l", 160}},
        {"IPermission", {"c s2 s21 s2 s10 l l", 44}},
        {"IPhoneBook", {"c s16 s9 s9 s80 s31 s31 s15 s15 s15 s15 s41 s81 s21", 380}},
        {"IResource", {"c c c s70 s70 s70 s41 s256 h", 512}},
        {"ISetup", {"c s11 s70 s70 s70", 222}},
        {"ISignature", {"c h s256 c d*4 s256", 552}},
        {"ISscode", {"c s2 s21 s41", 65}},
        {"ITable", {"c L s42", 46}},
        {"ITemplate", {"c c s11 s71 h s16", 102}},
        {"ITraining", {"c s15 s70", 86}},
        {"IUser", {"c s9 s31", 41}},
    };
    return all;
}

struct Field {
    char kind;
    std::size_t width; // bytes in memory
    std::size_t offset;
};

// Lays the fields out as a C compiler does (natural alignment) and gives the padded size.
std::vector<Field> place_fields(std::string_view layout, std::size_t& size)
{
    std::vector<Field> fields;
    std::istringstream tokens {std::string(layout)};
    std::size_t offset = 0, widest = 1;
    for (std::string token; tokens >> token;) {
        std::size_t repeat = 1;
        if (const auto star = token.find('*'); star != std::string::npos) {
            repeat = std::stoul(token.substr(star + 1));
            token.resize(star);
        }
        const char kind = token[0];
        const std::size_t n = token.size() > 1 ? std::stoul(token.substr(1)) : 0;
        const std::size_t width = kind == 'c' ? 1
            : kind == 'h' || kind == 'L'      ? 2
            : kind == 'l'                     ? 4
            : kind == 'd'                     ? 8
                                              : n;
        // Texts and unsent bytes are char arrays and may start at any offset. The other kinds are
        // aligned to their own width.
        const std::size_t align = kind == 's' || kind == 'u' ? 1 : width;
        widest = std::max(widest, align);
        for (std::size_t i = 0; i < repeat; ++i) {
            // Rounds the offset up to the alignment. In fol_t the short ends at 18, so the long
            // after it starts at (18 + 3) / 4 * 4 = 20.
            offset = (offset + align - 1) / align * align;
            fields.push_back({kind, width, offset});
            offset += width;
        }
    }
    // The struct is padded at its end to its widest alignment. The fields of autrans_t end at 42
    // and its longs need 4, so its size is 44.
    size = (offset + widest - 1) / widest * widest;
    return fields;
}

void put_be32(Bytes& out, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    out.insert(out.end(),
        {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
}

// The wire bytes a field of the given memory must travel as (a text filling its field).
Bytes expected_wire(const Field& field, const std::uint8_t* memory)
{
    Bytes out;
    const std::uint8_t* at = memory + field.offset;
    // Kind 'u' has no case here, so such a field adds nothing to the wire.
    switch (field.kind) {
    case 'c':
        out.push_back(at[0]);
        break;
    case 'h': {
        std::int16_t value;
        std::memcpy(&value, at, 2);
        // Numbers travel with the high byte first, whatever the byte order of the machine running
        // the test.
        out = {static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8),
            static_cast<std::uint8_t>(value)};
        break;
    }
    case 'L': {
        std::int16_t value;
        std::memcpy(&value, at, 2);
        // The short widens to 32 bits with its sign, so -2 goes out as FF FF FF FE.
        put_be32(out, value);
        break;
    }
    case 'l': {
        std::int32_t value;
        std::memcpy(&value, at, 4);
        put_be32(out, value);
        break;
    }
    case 'd': {
        double value;
        std::memcpy(&value, at, 8);
        // A double travels as a whole number of thousandths, cut toward zero: -12.5 becomes
        // -12500.
        put_be32(out, static_cast<std::int32_t>(value * 1000));
        break;
    }
    case 's':
        // The memory holds no zero byte, so the text runs to the end of its field and is cut to
        // leave room for one. A field of 9 travels as the length 8 and 8 characters.
        put_be32(out, static_cast<std::int32_t>(field.width - 1));
        out.insert(out.end(), at, at + field.width - 1);
        break;
    }
    return out;
}

// Turns a std::tuple of record types into the ::testing::Types list that TYPED_TEST_SUITE takes.
// The two lists are joined by tuple_cat inside decltype, so no record is ever built for it.
template <class Tuple> struct TypesOf;
template <class... T> struct TypesOf<std::tuple<T...>> {
    using type = ::testing::Types<T...>;
};
using AllRecordTypes = TypesOf<decltype(std::tuple_cat(
    std::declval<StaticRecordTypes>(), std::declval<ListObjectTypes>()))>::type;

template <class Record> class WireRecords : public PacketTest {
};
TYPED_TEST_SUITE(WireRecords, AllRecordTypes);

// What the round trip needs of one record type, with the type erased, so that the checks
// below are compiled once rather than once per record type.
struct RecordCodec {
    std::string_view name;
    std::size_t memory_size;
    std::size_t wire_record_size;
    bool (*pack)(PacketBuffer& buffer, const std::uint8_t* memory);
    void (*unpack)(PacketBuffer& buffer, std::uint8_t* memory);
};

// Records cross this boundary as plain bytes, which the memcpy calls may do only for trivially
// copyable types; the static_assert guards that. The lambdas capture nothing and so convert to the
// function pointers of RecordCodec.
template <class Record> RecordCodec codec_of()
{
    static_assert(std::is_trivially_copyable_v<Record>);
    return {WireRecord<Record>::name, sizeof(Record), WireRecord<Record>::size,
        [](PacketBuffer& buffer, const std::uint8_t* memory) {
            Record record;
            std::memcpy(static_cast<void*>(&record), memory, sizeof(Record));
            return WireRecord<Record>::pack(buffer, record) == 1;
        },
        [](PacketBuffer& buffer, std::uint8_t* memory) {
            const Record back = WireRecord<Record>::unpack(buffer);
            std::memcpy(memory, static_cast<const void*>(&back), sizeof(Record));
        }};
}

// Fills every byte of the record with non-zero text bytes (doubles with exact thousandths),
// packs it over a socket, checks each field's wire bytes against the layout above, reads it
// back and checks each field: unsent bytes zero, texts cut to their width, values equal.
void check_round_trip(const RecordCodec& codec)
{
    const Layout& layout = layouts().at(codec.name);
    std::size_t size = 0;
    const std::vector<Field> fields = place_fields(layout.fields, size);
    // Three sizes have to agree: the one computed from the field list, the compiler's sizeof and
    // the one WireRecord states. A mistake in a row of the table shows up here before its offsets
    // are relied on.
    EXPECT_EQ(size, layout.size);
    EXPECT_EQ(codec.memory_size, layout.size);
    EXPECT_EQ(codec.wire_record_size, layout.size);

    std::vector<std::uint8_t> memory(codec.memory_size);
    // The step of 7 runs through all 26 letters before it repeats (A, H, O, V, C and so on), so a
    // field read from the wrong place is unlikely to match by chance.
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>('A' + i * 7 % 26);
    // Arbitrary letters would make doubles that do not survive the trip through thousandths. These
    // values, -12.5, 988.625, 1989.75 and 2990.875, are exact in binary and have at most three
    // decimals.
    double next_double = -12.5;
    for (const Field& field : fields) {
        if (field.kind == 'd') {
            std::memcpy(memory.data() + field.offset, &next_double, 8);
            next_double += 1001.125;
        }
    }

    Bytes expected;
    std::vector<std::size_t> order = layout.wire_order;
    if (order.empty())
        for (std::size_t i = 0; i < fields.size(); ++i)
            order.push_back(i);
    for (std::size_t index : order)
        expected = expected + expected_wire(fields[index], memory.data());

    Peer peer;
    ASSERT_TRUE(codec.pack(peer.buffer, memory.data()));
    ASSERT_EQ(kel_send(peer.buffer), 1);
    Bytes wire;
    // What was sent arrives as packets, each a two-byte length and its payload. The payloads are
    // joined until the expected size is reached, so a long record may span several packets.
    while (wire.size() < expected.size()) {
        const Bytes length = peer.read_raw(2);
        ASSERT_EQ(length.size(), 2u);
        wire = wire + peer.read_raw(static_cast<std::size_t>(length[0] << 8 | length[1]));
    }
    EXPECT_EQ(wire, expected);

    PacketBuffer incoming;
    // The wire bytes are already free of packet lengths, and the byte source hands them over just
    // so.
    incoming.set_byte_source(byte_source(wire));
    std::vector<std::uint8_t> got(codec.memory_size);
    codec.unpack(incoming, got.data());
    EXPECT_FALSE(incoming.broken());
    // Asking for one byte more must run into the end of the source. If it does not, the unpacker
    // read less than the packer wrote.
    kel_unpack(incoming, nullptr, 1);
    EXPECT_TRUE(incoming.broken()) << "the record left bytes unread";

    for (const Field& field : fields) {
        const auto from = got.begin() + static_cast<std::ptrdiff_t>(field.offset);
        const auto sent = memory.begin() + static_cast<std::ptrdiff_t>(field.offset);
        // Unsent bytes held letters before packing, so zeros here prove that they were neither
        // sent nor left unset.
        if (field.kind == 'u') {
            EXPECT_EQ(
                Bytes(from, from + static_cast<std::ptrdiff_t>(field.width)), Bytes(field.width, 0))
                << "at " << field.offset;
        } else if (field.kind == 's') {
            // The last byte of a text field is always the terminating zero, so the letter that
            // stood there is lost and is left out of the comparison.
            const auto kept = static_cast<std::ptrdiff_t>(field.width - 1);
            EXPECT_EQ(Bytes(from, from + kept), Bytes(sent, sent + kept)) << "at " << field.offset;
            EXPECT_EQ(got[field.offset + field.width - 1], 0) << "at " << field.offset;
        } else {
            const auto width = static_cast<std::ptrdiff_t>(field.width);
            EXPECT_EQ(Bytes(from, from + width), Bytes(sent, sent + width))
                << "at " << field.offset;
        }
    }
}

TYPED_TEST(WireRecords, EveryFieldTravelsInOrderAndComesBack)
{
    check_round_trip(codec_of<TypeParam>());
}

using Records = PacketTest;

// Gives the packed bytes without sending them, so they carry no packet length. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
Bytes pack_to_bytes(auto pack)
{
    PacketBuffer buffer;
    EXPECT_EQ(pack(buffer), 1);
    return Bytes(buffer.packed().begin(), buffer.packed().end());
}

TEST_F(Records, DocumentWithoutSecurityTypeSendsAnEmptyText)
{
    doc_t document;
    document.unsent = {'X'};
    document.doc_docid = "D1";
    document.doc_docseq = 2;
    document.doc_pgcnt = 3;
    document.doc_cuserid = "bob";
    document.doc_date = 0x01020304;
    document.doc_time = 3600;
    document.doc_flag = 0x05;
    // The 'X' in the unsent byte appears nowhere. 3600 is 0x0E10, and the text never set still
    // takes four bytes, its length 0.
    const Bytes expected
        = Bytes {0, 0, 0, 2, 'D', '1', 0, 2, 0, 3, 0, 0, 0, 3, 'b', 'o', 'b', 1, 2, 3, 4}
        + Bytes {0, 0, 0x0E, 0x10, 0x05, 0, 0, 0, 0};
    EXPECT_EQ(pack_to_bytes([&](auto& b) { return kel_pack_doc_t(b, document); }), expected);
}

TEST_F(Records, FolderFirstByteNeverTravels)
{
    fol_t folder;
    folder.unsent = {'Q'};
    folder.fol_folid = "F";
    folder.fol_folseq = -1;
    const Bytes wire = pack_to_bytes([&](auto& b) { return kel_pack_fol_t(b, folder); });
    // After the -1 come a long of 0, the length of an empty text and two more longs of 0.
    const Bytes expected
        = Bytes {0, 0, 0, 1, 'F', 0xFF, 0xFF} + Bytes(4, 0) + Bytes(4, 0) + Bytes(8, 0);
    EXPECT_EQ(wire, expected);
    PacketBuffer in;
    in.set_byte_source(byte_source(wire));
    const fol_t back = kel_unpack_fol_t(in);
    EXPECT_EQ(back.unsent[0], 0);
    EXPECT_EQ(back.fol_folid, "F");
    EXPECT_EQ(back.fol_folseq, -1);
}

TEST_F(Records, FileObjectSkipsItsGap)
{
    IFile file;
    file.selected = 1;
    file.number = 0x0102;
    file.page_type = 'T';
    file.second = 'x';
    file.gap.fill('Z');
    file.path = "/p";
    file.docid = "D9";
    file.docseq = 4;
    file.page = 5;
    file.second_number = -1;
    // The gap fills offsets 6 to 70, between the second character and the path. The offsets are
    // fixed at compile time, so moving a member breaks the build.
    static_assert(offsetof(IFile, path) == 71 && offsetof(IFile, second_number) == 876);
    // The eight zeros are the lengths of the two empty texts between the path and the document id.
    const Bytes expected = Bytes {1, 1, 2, 'T', 'x', 0, 0, 0, 2, '/', 'p'} + Bytes(8, 0)
        + Bytes {0, 0, 0, 2, 'D', '9', 0, 4, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes wire = pack_to_bytes([&](auto& b) { return kel_pack_IFile(b, file); });
    EXPECT_EQ(wire, expected);

    PacketBuffer in;
    in.set_byte_source(byte_source(wire));
    IFile back = kel_unpack_IFile(in);
    EXPECT_EQ(back.gap, decltype(back.gap) {});
    // Equality takes in the gap, which came back as zeros, so it is refilled before the whole
    // objects are compared.
    back.gap.fill('Z');
    EXPECT_EQ(back, file);
}

TEST_F(Records, ElementSendsItsLongTextFirst)
{
    IElement element;
    element.selected = 1;
    element.ch1 = 'e';
    element.short1 = 7;
    element.short_text = "short";
    element.long_text = "long";
    // In memory the short text comes first, the reverse of the order on the wire.
    static_assert(offsetof(IElement, short_text) == 4 && offsetof(IElement, long_text) == 13);
    const Bytes expected
        = Bytes {1, 'e', 0, 7, 0, 0, 0, 4, 'l', 'o', 'n', 'g', 0, 0, 0, 5, 's', 'h', 'o', 'r', 't'};
    EXPECT_EQ(pack_to_bytes([&](auto& b) { return kel_pack_IElement(b, element); }), expected);
}

TEST_F(Records, TableNumberTravelsInFourBytesAndKeepsItsLowHalf)
{
    ITable table;
    table.number = -2;
    table.name = "T";
    const Bytes expected = Bytes {0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 'T'};
    EXPECT_EQ(pack_to_bytes([&](auto& b) { return kel_pack_ITable(b, table); }), expected);

    PacketBuffer in;
    // Two tables follow each other in one source, so the first unpack must take exactly its ten
    // bytes. The second number is 0x00012345, of which the short keeps 0x2345, and its text has
    // the length -1.
    in.set_byte_source(
        byte_source(expected + Bytes {0, 0x00, 0x01, 0x23, 0x45, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(kel_unpack_ITable(in).number, -2);
    EXPECT_EQ(kel_unpack_ITable(in).number, 0x2345);
}

TEST_F(Records, SignatureKeepsThreeDecimals)
{
    ISignature signature;
    // The values are cut, not rounded: 12345.6 thousandths become 12345, -1.9 becomes -1 and
    // 1234.5 becomes 1234.
    signature.values = {12.3456, -0.0019, 1.2345, 7};
    PacketBuffer in;
    in.set_byte_source(
        byte_source(pack_to_bytes([&](auto& b) { return kel_pack_ISignature(b, signature); })));
    const ISignature back = kel_unpack_ISignature(in);
    EXPECT_DOUBLE_EQ(back.values[0], 12.345);
    EXPECT_DOUBLE_EQ(back.values[1], -0.001);
    EXPECT_DOUBLE_EQ(back.values[2], 1.234);
    EXPECT_DOUBLE_EQ(back.values[3], 7);
}

TEST_F(Records, CabinetFromAFailedReplyIsAllZero)
{
    LogCapture log;
    Peer peer;
    // The packet promises 50 bytes and the text in it three characters, but the far end closes
    // after two. The 'A' and 'B' that did arrive must not show in the record.
    peer.write_raw({0, 50, 0, 0, 0, 3, 'A', 'B'});
    peer.close_far_end();
    const cab_t cabinet = kel_unpack_cab_t(peer.buffer);
    EXPECT_EQ(cabinet, cab_t {});
    EXPECT_TRUE(peer.buffer.broken());
}

TEST_F(Records, TraceShowsTheFieldsOfARecord)
{
    ssusrg_t membership;
    membership.ssusrg_userid = "ann";
    membership.ssusrg_group = "admins";
    std::ostringstream trace;
    PacketBuffer in;
    in.set_trace(&trace);
    in.set_byte_source(
        byte_source(pack_to_bytes([&](auto& b) { return kel_pack_ssusrg_t(b, membership); })));
    kel_unpack_ssusrg_t(in);
    // Texts are traced in quotes, with a comma between fields and none after the last.
    EXPECT_EQ(trace.str(), "\"ann\",\"admins\"");
}

TEST_F(Records, StaticTablesByNumber)
{
    // Several numbers may share a record type, as 10046 and 10048 do.
    const std::pair<int, const char*> cases[] = {{10000, "abva_t"}, {10003, "cab_t"},
        {10014, "ssperm_t"}, {10046, "fol_t"}, {10048, "fol_t"}, {10056, "atxt_t"}};
    for (auto [table, record] : cases) {
        const StaticTable* found = find_static_table(table);
        ASSERT_NE(found, nullptr) << table;
        EXPECT_EQ(found->record, record) << table;
    }
    // These lie outside the range or in gaps within it, and both give a null pointer.
    for (int table : {0, 9999, 10004, 10007, 10057})
        EXPECT_EQ(find_static_table(table), nullptr) << table;
    // 654 is the size of cab_t in the layout table above.
    EXPECT_EQ(find_static_table(10002)->size, 654);
}

} // namespace
