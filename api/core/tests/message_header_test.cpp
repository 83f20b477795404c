/*
 * Checks the header that opens each message: three 32-bit numbers (code, error, line) followed by
 * two length-prefixed texts (file, text), 20 bytes when both texts are empty. kel_pack_hdr starts
 * a message and kel_unpack_hdr reads from the start of a packet, so both reset the buffer's
 * position instead of continuing from it. Items packed or unpacked afterwards follow the header in
 * the same packet.
 */
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_items.h"
#include "packet_test_support.h"

#include <gtest/gtest.h>

namespace {

using MessageHeaders = PacketTest;

TEST_F(MessageHeaders, HeaderGoldenBytes)
{
    Peer peer;
    MessageHeader header;
    header.code = 0;
    header.error = 0x00F50003;
    header.line = 1049;
    header.file = "api_send.c";
    header.text = "x|y";
    kel_pack_hdr(peer.buffer, header);
    kel_send(peer.buffer);
    // The length leaves out its own two bytes: 12 for the numbers, 4 + 10 for the file and 4 + 3
    // for the text make 33.
    const Bytes expected = Bytes {0, 33} // packet length
        + Bytes {0, 0, 0, 0} + Bytes {0x00, 0xF5, 0x00, 0x03} + Bytes {0, 0, 0x04, 0x19}
        + Bytes {0, 0, 0, 10} + text_bytes("api_send.c") + Bytes {0, 0, 0, 3} + text_bytes("x|y");
    EXPECT_EQ(peer.read_raw(expected.size()), expected);
}

TEST_F(MessageHeaders, HeaderKeepsItsLimitsBothWays)
{
    MessageHeader header;
    header.file = std::string(20, 'f');
    header.text = std::string(300, 't');
    // One place of each field is kept for the terminator.
    EXPECT_EQ(header.file.view().size(), 15u);
    EXPECT_EQ(header.text.view().size(), 255u);

    // A peer that sends longer texts: each is cut, and what follows still reads right.
    PacketBuffer buffer;
    buffer.set_byte_source(
        byte_source(Bytes {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3} + Bytes {0, 0, 0, 40}
            + Bytes(40, 'F') + Bytes {0, 0, 0x01, 0x2C} + Bytes(300, 'T') + Bytes {0, 0, 0, 9}));
    const MessageHeader got = kel_unpack_hdr(buffer);
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.error, 2u);
    EXPECT_EQ(got.line, 3);
    EXPECT_EQ(got.file.view(), std::string(15, 'F'));
    EXPECT_EQ(got.text.view(), std::string(255, 'T'));
    // Reads 9 only if the 25 cut bytes of the file and the 45 of the text (0x012C is 300) were
    // consumed too.
    EXPECT_EQ(kel_unpack_int(buffer), 9);
    EXPECT_FALSE(buffer.broken());
}

TEST_F(MessageHeaders, NullTextsArriveEmpty)
{
    PacketBuffer buffer;
    // Twelve zero bytes are the three numbers; the eight 0xFF bytes are two lengths of -1, the
    // mark of a null text.
    buffer.set_byte_source(byte_source(Bytes(12, 0) + Bytes(8, 0xFF)));
    const MessageHeader got = kel_unpack_hdr(buffer);
    EXPECT_EQ(got, MessageHeader {});
    EXPECT_FALSE(buffer.broken());
}

TEST_F(MessageHeaders, ReplyIsReadFromTheStartOfItsPacket)
{
    Peer peer;
    MessageHeader reply;
    reply.code = 142;
    reply.text = "4.9";
    PacketBuffer far(peer.far_fd());
    kel_pack_hdr(far, reply);
    kel_pack_int(far, 77);
    kel_send(far);

    ASSERT_EQ(kel_receive(peer.buffer), 1);
    EXPECT_EQ(kel_unpack_hdr(peer.buffer), reply);
    EXPECT_EQ(kel_unpack_int(peer.buffer), 77);
    EXPECT_EQ(kel_unpack_hdr(peer.buffer), reply); // read again from the packet's start
}

TEST_F(MessageHeaders, PackingAHeaderDropsWhatWasPackedBefore)
{
    PacketBuffer buffer;
    kel_pack_str(buffer, "left over");
    MessageHeader header;
    header.code = 5;
    kel_pack_hdr(buffer, header);
    // Just the 20 bytes of the new header remain: the code and sixteen zeros.
    const Bytes expected = Bytes {0, 0, 0, 5} + Bytes(16, 0);
    EXPECT_EQ(Bytes(buffer.packed().begin(), buffer.packed().end()), expected);
}

TEST_F(MessageHeaders, FailedReceiveGivesAZeroHeaderAndABrokenBuffer)
{
    LogCapture log;
    Peer peer;
    // Announces 30 bytes and delivers four, which would read as code 7. The zero header shows that
    // a partly received payload is not used.
    peer.write_raw({0, 30, 0, 0, 0, 7});
    peer.close_far_end();
    const MessageHeader got = kel_unpack_hdr(peer.buffer);
    EXPECT_EQ(got, MessageHeader {});
    EXPECT_TRUE(peer.buffer.broken());
}

} // namespace
