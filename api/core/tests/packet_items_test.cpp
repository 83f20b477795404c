/*
 * Checks how single values are laid out as bytes and read back. Numbers travel big-endian, doubles
 * as 32-bit thousandths, and texts and blocks behind a 32-bit length where -1 stands for null. The
 * tests pack into a buffer that is not sent, or unpack from a byte source, so no packet lengths
 * appear in the expected bytes. A rejected length or input that ends early leaves the buffer
 * broken, and that flag tells a failure from a null value where the return value is the same.
 */
#include "api/core/wire/packet_items.h"
#include "packet_test_support.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace {

using PacketItems = PacketTest;

// The bytes one pack call puts into a fresh buffer.
template <class Pack> Bytes packed_by(Pack pack)
{
    PacketBuffer buffer;
    EXPECT_EQ(pack(buffer), 1);
    return Bytes(buffer.packed().begin(), buffer.packed().end());
}

// A buffer that reads the given bytes.
struct Incoming {
    explicit Incoming(Bytes bytes) { buffer.set_byte_source(byte_source(std::move(bytes))); }
    PacketBuffer buffer;
};

TEST_F(PacketItems, PrimitivesTravelBigEndian)
{
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_ch(b, 'A'); }), (Bytes {0x41}));
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_short(b, -2); }), (Bytes {0xFF, 0xFE}));
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_int(b, 0x01020304); }), (Bytes {1, 2, 3, 4}));
    EXPECT_EQ(
        packed_by([](auto& b) { return kel_pack_long(b, -2); }), (Bytes {0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_Ilong(b, 29); }), (Bytes {0, 0, 0, 0x1D}));
    // A null text and an empty one differ on the wire: length -1 against length 0.
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_str(b, std::nullopt); }),
        (Bytes {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_str(b, ""); }), (Bytes {0, 0, 0, 0}));
    EXPECT_EQ(
        packed_by([](auto& b) { return kel_pack_str(b, "ab"); }), (Bytes {0, 0, 0, 2, 'a', 'b'}));
    // This form has no length: it stops at the first NUL and sends that NUL as the end mark, so
    // "cd" is not sent.
    EXPECT_EQ(packed_by([](auto& b) { return kel_pack_string(b, std::string_view("ab\0cd", 5)); }),
        (Bytes {'a', 'b', 0}));
    EXPECT_EQ(packed_by([](auto& b) {
        return kel_rev_pack(b, Bytes {1, 2, 3});
    }),
        (Bytes {3, 2, 1}));
    EXPECT_EQ(packed_by([](auto& b) {
        return kel_pack_kel_data_t(b, Bytes {9, 8});
    }),
        (Bytes {0, 0, 0, 2, 9, 8}));
}

TEST_F(PacketItems, DoublesTravelAsThousandthsCutTowardsZero)
{
    // Digits beyond the third decimal are dropped, not rounded: 1.2345 gives 1234 and -0.0019
    // gives -1. Values outside the 32-bit range stop at its nearest limit, and not-a-number
    // becomes 0.
    const std::pair<double, std::int32_t> cases[] = {
        {1.2345, 1234},
        {-0.0019, -1},
        {12.3456, 12345},
        {0.0009, 0},
        {-2.5, -2500},
        {1e12, INT32_MAX},
        {-1e12, INT32_MIN},
        {std::nan(""), 0},
        {2147483.647, INT32_MAX},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
    };
    for (auto [value, thousandths] : cases) {
        // Unsigned, so the shifts below take the two's complement bytes of negative values.
        const auto bits = static_cast<std::uint32_t>(thousandths);
        EXPECT_EQ(packed_by([v = value](auto& b) { return kel_pack_double(b, v); }),
            (Bytes {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)}))
            << value;
    }
}

TEST_F(PacketItems, ReceivedThousandthsSurviveTheWayBack)
{
    // k / 1000.0 is seldom exact in binary, so multiplying by 1000 again can land a hair below k.
    // Plain cutting would then send k - 1, and a value passed on unchanged would drift.
    for (std::int32_t k : {-1048572, -1048571, 9, 12345, 1000001, 2000000007}) {
        Incoming in(packed_by([k](auto& b) { return kel_pack_int(b, k); }));
        const double value = kel_unpack_double(in.buffer);
        EXPECT_EQ(value, k / 1000.0);
        EXPECT_EQ(packed_by([v = value](auto& b) { return kel_pack_double(b, v); }),
            packed_by([k](auto& b) { return kel_pack_int(b, k); }))
            << k;
    }
}

TEST_F(PacketItems, PrimitivesReadBack)
{
    // In reading order: a char, a short of -2, the ints 0x80000000, 7 and 1, 0x04D2 thousandths,
    // three bytes to be reversed and a presence byte.
    Incoming in(
        {'q', 0xFF, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 4, 0xD2, 1, 2, 3, 0});
    EXPECT_EQ(kel_unpack_ch(in.buffer), 'q');
    EXPECT_EQ(kel_unpack_short(in.buffer), -2);
    EXPECT_EQ(kel_unpack_int(in.buffer), INT32_MIN);
    EXPECT_EQ(kel_unpack_long(in.buffer), 7);
    EXPECT_EQ(kel_unpack_Ilong(in.buffer), 1);
    EXPECT_DOUBLE_EQ(kel_unpack_double(in.buffer), 1.234);
    Bytes reversed(3);
    kel_rev_unpack(in.buffer, reversed);
    EXPECT_EQ(reversed, (Bytes {3, 2, 1}));
    EXPECT_EQ(kel_unpack_isNull(in.buffer), 0);
    EXPECT_FALSE(in.buffer.broken());
}

TEST_F(PacketItems, TextLongerThanItsFieldIsCutAndTheRestConsumed)
{
    Incoming in(
        Bytes {0, 0, 0, 10} + text_bytes("0123456789") + Bytes {0, 0, 0, 2} + text_bytes("ok"));
    FixedText<5> field;
    EXPECT_EQ(kel_unpack_str(in.buffer, field), 1);
    // Five bytes hold four characters and the terminator. The other six characters are still
    // consumed, or the next length would be read from the middle of the text.
    EXPECT_EQ(field, "0123");
    FixedText<5> next = "zzzz";
    EXPECT_EQ(kel_unpack_str(in.buffer, next), 1);
    EXPECT_EQ(next, "ok");
    EXPECT_EQ(next, FixedText<5>("ok")); // nothing of the old text is left behind
    EXPECT_FALSE(in.buffer.broken());
}

TEST_F(PacketItems, NullTextLeavesTheFieldAndBadLengthsBreakTheBuffer)
{
    Incoming in({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 'x'});
    FixedText<8> field = "kept";
    // A null text and a bad length both return 0. Null keeps the field's old content and the
    // buffer intact, while the length -2 empties the field and breaks the buffer.
    EXPECT_EQ(kel_unpack_str(in.buffer, field), 0);
    EXPECT_EQ(field, "kept");
    LogCapture log;
    EXPECT_EQ(kel_unpack_str(in.buffer, field), 0);
    EXPECT_EQ(field, "");
    EXPECT_TRUE(in.buffer.broken());
    EXPECT_EQ(log.text(), "kel_unpack_str(): bad length -2\n");
}

TEST_F(PacketItems, AllocatedTextsAndBlocksGrowOnlyWithArrivingBytes)
{
    // A peer announcing 2 GiB and sending ten bytes gets no 2 GiB buffer.
    Incoming text(Bytes {0x7F, 0xFF, 0xFF, 0xFF} + text_bytes("0123456789"));
    const auto got = kel_unpack_malloc(text.buffer);
    ASSERT_TRUE(got);
    // Space is added as data arrives and not by the announced length, so ten bytes cost at most
    // 4096.
    EXPECT_LE(got->size(), 4096u);
    EXPECT_EQ(got->substr(0, 10), "0123456789");
    // A text is still returned when the input ends early, so having a value does not prove it
    // complete.
    EXPECT_TRUE(text.buffer.broken());

    Incoming block(Bytes {0x7F, 0xFF, 0xFF, 0xFF, 1, 2});
    DataBlock data {7};
    EXPECT_EQ(kel_unpack_kel_data_t(block.buffer, data), 0);
    EXPECT_LE(data.size(), 4096u);
}

TEST_F(PacketItems, AllocatedTextsAndBlocksByLength)
{
    // The block length 0x1400 is 5120, more than the 4096 allowed for in the test above, so
    // storage has to grow while the block is read.
    Incoming in(Bytes {0, 0, 0, 3} + text_bytes("abc") + Bytes {0xFF, 0xFF, 0xFF, 0xFF} // texts
        + Bytes {0, 0, 0x14, 0} + Bytes(5120, 'd') + Bytes {0xFF, 0xFF, 0xFF, 0xFF}); // blocks
    EXPECT_EQ(kel_unpack_malloc(in.buffer), "abc");
    EXPECT_EQ(kel_unpack_malloc(in.buffer), std::nullopt);
    DataBlock data;
    EXPECT_EQ(kel_unpack_kel_data_t(in.buffer, data), 1);
    EXPECT_EQ(data, Bytes(5120, 'd'));
    // A null block succeeds and empties the target, unlike kel_unpack_str, which returns 0 for
    // null and leaves its field alone.
    EXPECT_EQ(kel_unpack_kel_data_t(in.buffer, data), 1);
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(in.buffer.broken());

    LogCapture log;
    Incoming bad({0xFF, 0xFF, 0xFF, 0xF0, 0x80, 0, 0, 0});
    EXPECT_EQ(kel_unpack_kel_data_t(bad.buffer, data), 0);
    EXPECT_TRUE(bad.buffer.broken());
    Incoming bad_text({0x80, 0, 0, 0});
    // A bad length gives the same nullopt as a null text; broken() is what tells them apart.
    EXPECT_EQ(kel_unpack_malloc(bad_text.buffer), std::nullopt);
    EXPECT_TRUE(bad_text.buffer.broken());
    EXPECT_THAT(log.text(), ::testing::HasSubstr("kel_unpack_kel_data_t(): bad length -16\n"));
}

TEST_F(PacketItems, NulEndedStringsAreKeptWithinTheirField)
{
    Incoming in(text_bytes("abcdefgh") + Bytes {0} + text_bytes("xy") + Bytes {0});
    FixedText<4> field;
    // Keeps three characters but reads on to the NUL, so that the next string starts at 'x'.
    kel_unpack_string(in.buffer, field);
    EXPECT_EQ(field, "abc");
    kel_unpack_string(in.buffer, field);
    EXPECT_EQ(field, "xy");

    Incoming endless(text_bytes("no end"));
    kel_unpack_string(endless.buffer, field);
    EXPECT_EQ(field, "no ");
    // Input that ends before a NUL breaks the buffer, though the field still gets the characters
    // that fitted.
    EXPECT_TRUE(endless.buffer.broken());
}

TEST_F(PacketItems, FixedTextKeepsItsWidth)
{
    FixedText<4> text = "abcdef";
    EXPECT_EQ(text.view(), "abc");
    // The object is nothing but its characters, with no separate length, so the end has to be
    // found in the bytes themselves.
    EXPECT_EQ(sizeof text, 4u);
    // area() gives access to every byte, the terminator's place included, so view() must limit
    // itself to the width and not rely on finding a NUL.
    text.area()[3] = 'x'; // no terminator written: still at most three characters
    EXPECT_EQ(text.view(), "abc");
    text = "";
    EXPECT_TRUE(text.empty());
}

} // namespace
