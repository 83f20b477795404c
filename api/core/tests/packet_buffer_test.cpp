/*
 * Checks how PacketBuffer moves bytes between items and a descriptor. On a socket, data travels as
 * packets of a two-byte big-endian length and at most 1024 payload bytes; in file mode the same
 * blocks are written without lengths. Packing collects bytes until a full payload has to make room
 * or kel_send is called, and unpacking fetches the next packet when the current one runs out. A
 * failure marks the buffer broken, and that state decides what later calls do. The dump and trace
 * tests check the two logs kept beside the data, including the masking of secrets.
 */
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/packet_items.h"
#include "api/core/wire/static_records.h"
#include "packet_test_support.h"
#include "platform/net/descriptor.h"

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using PacketFraming = PacketTest;
using PacketDump = PacketTest;
using PacketTrace = PacketTest;

// Values wrap after 255, so the pattern repeats every 256 bytes.
Bytes counting(std::size_t count, std::uint8_t start = 0)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

TEST_F(PacketFraming, CloseCabinetRequestIsOnePacketOfTwentyBytes)
{
    Peer peer;
    MessageHeader request;
    request.code = 29;
    ASSERT_EQ(kel_pack_hdr(peer.buffer, request), 1);
    ASSERT_EQ(kel_send(peer.buffer), 1);
    // 22 bytes on the wire: the length 0x14 (20) and a 20-byte header with code 0x1D (29).
    EXPECT_EQ(peer.read_raw(22),
        (Bytes {0x00, 0x14, 0, 0, 0, 0x1D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(peer.buffer.position(), 0);
}

TEST_F(PacketFraming, ListCloseRequestAddsPresenceByteAndShort)
{
    Peer peer;
    MessageHeader request;
    request.code = 99;
    kel_pack_hdr(peer.buffer, request);
    // The presence byte is 0 for a value that is there and 1 for null.
    kel_pack_ch(peer.buffer, 0); // list id present
    kel_pack_short(peer.buffer, 3);
    ASSERT_EQ(kel_send(peer.buffer), 1);
    EXPECT_EQ(peer.read_raw(25),
        (Bytes {0x00, 0x17, 0, 0, 0, 0x63} + Bytes(16, 0) + Bytes {0x00, 0x00, 0x03}));
}

TEST_F(PacketFraming, FullPayloadWaitsForMoreBytesOrTheSend)
{
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> packets;
    };
    // A payload that is exactly full stays in the buffer, so 1024 bytes give one packet with no
    // empty one after it, and the 1025th byte pushes the first packet out. 2500 bytes split into
    // 1024 + 1024 + 452.
    for (const Case& c : {Case {1024, {1024}}, Case {1025, {1024, 1}}, Case {2048, {1024, 1024}},
             Case {2500, {1024, 1024, 452}}}) {
        Peer peer;
        const Bytes message = counting(c.bytes, 7);
        ASSERT_EQ(kel_pack(peer.buffer, message), 1);
        ASSERT_EQ(kel_send(peer.buffer), 1);
        Bytes carried;
        for (std::size_t length : c.packets) {
            const Bytes field = peer.read_raw(2);
            ASSERT_EQ(field,
                (Bytes {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}))
                << c.bytes;
            carried = carried + peer.read_raw(length);
        }
        EXPECT_EQ(carried, message) << c.bytes;
        peer.close_far_end();
    }
}

TEST_F(PacketFraming, SendWithNothingPackedWritesNoEmptyPacket)
{
    Peer peer;
    EXPECT_EQ(kel_send(peer.buffer), 1);
    kel_pack_ch(peer.buffer, 'x');
    kel_send(peer.buffer);
    // Had the first send written an empty packet, its two zero length bytes would come first here.
    EXPECT_EQ(peer.read_raw(3), (Bytes {0, 1, 'x'}));
}

TEST_F(PacketFraming, UnpackReassemblesItemsAcrossPackets)
{
    Peer peer;
    const Bytes message = counting(3000, 1);
    peer.send_packet(Bytes(message.begin(), message.begin() + 1024));
    peer.send_packet(Bytes(message.begin() + 1024, message.begin() + 2048));
    peer.send_packet(Bytes(message.begin() + 2048, message.end()));

    Bytes first(1000), second(2000);
    ASSERT_EQ(kel_unpack(peer.buffer, first), 1);
    // Crosses two packet borders: 24 bytes left in the first packet, all 1024 of the second and
    // 952 of the third.
    ASSERT_EQ(kel_unpack(peer.buffer, second), 1);
    EXPECT_EQ(first + second, message);
    EXPECT_EQ(peer.buffer.length(), 952);
    EXPECT_EQ(peer.buffer.position(), 952);
}

TEST_F(PacketFraming, ABoundedMessageEndsWithItsFirstShortPacket)
{
    LogCapture log;
    Peer peer;
    // With this set, a packet shorter than 1024 bytes closes the message. Here 1100 bytes travel
    // as 1024 + 76, so the second packet is the last one.
    peer.buffer.set_message_bounded(true);
    const Bytes message = counting(1100, 1);
    peer.send_packet(Bytes(message.begin(), message.begin() + 1024));
    peer.send_packet(Bytes(message.begin() + 1024, message.end()));
    peer.send_packet({7, 7, 7}); // the next message: never read as part of this one

    Bytes whole(1100);
    ASSERT_EQ(kel_unpack(peer.buffer, whole), 1); // a full packet is continued
    EXPECT_EQ(whole, message);
    Bytes more(1, 0xEE);
    EXPECT_EQ(kel_unpack(peer.buffer, more), 0); // the far end stays open: no waiting
    // A failed unpack still overwrites its target with zeros; the 0xEE put there before would show
    // through otherwise.
    EXPECT_EQ(more, Bytes {0});
    EXPECT_TRUE(peer.buffer.broken());
    EXPECT_THAT(log.text(), HasSubstr("kel_unpack(): message ends 1 bytes short"));
}

TEST_F(PacketFraming, NullTargetSkipsBytes)
{
    Peer peer;
    peer.send_packet(counting(10));
    Bytes last(2);
    // Skipping moves the position just as reading does, leaving bytes 8 and 9 of the ten.
    kel_unpack(peer.buffer, nullptr, 8);
    kel_unpack(peer.buffer, last);
    EXPECT_EQ(last, (Bytes {8, 9}));
}

TEST_F(PacketFraming, ReceiveFailuresBreakTheConnectionAndZeroThePayload)
{
    struct Case {
        Bytes raw;
        const char* logged;
    };
    // The length is read as a signed short and checked against the payload size: 0x07D0 is 2000,
    // over the 1024 limit, and 0xFFFF is -1. A zero length counts as a broken connection, the same
    // as no bytes at all. The last case announces 10 bytes and delivers 4.
    const Case cases[] = {
        {{0x07, 0xD0, 1, 2, 3}, "kel_receive(): bad packet length 2000"},
        {{0xFF, 0xFF}, "kel_receive(): bad packet length -1"},
        {{0x00}, "kel_receive(): Short packet - 1 bytes"},
        {{}, "kel_receive(): Connection broken"},
        {{0x00, 0x00}, "kel_receive(): Connection broken"},
        {{0x00, 0x0A, 1, 2, 3, 4}, "kel_receive(): Short packet - 4 bytes"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Peer peer;
        peer.write_raw(c.raw);
        peer.close_far_end();
        Bytes target(6, 0xEE);
        EXPECT_EQ(kel_unpack(peer.buffer, target), 0) << c.logged;
        EXPECT_EQ(target, Bytes(6, 0)) << c.logged;
        EXPECT_TRUE(peer.buffer.broken()) << c.logged;
        // After a failure the buffer holds a full payload of zeros, so unpacking yields zeros
        // instead of stale or partial data.
        EXPECT_EQ(peer.buffer.length(), 1024) << c.logged;
        EXPECT_THAT(log.text(), HasSubstr(c.logged));
    }
}

TEST_F(PacketFraming, BrokenBufferFailsAtOnce)
{
    LogCapture first;
    Peer peer;
    peer.write_raw({0x07, 0xD0});
    ASSERT_EQ(kel_receive(peer.buffer), 0);
    peer.send_packet({1, 2, 3}); // would have been read as the next packet
    // This capture starts after the first failure. Later calls on a broken buffer must fail
    // without logging again and without touching the descriptor.
    LogCapture log;
    EXPECT_EQ(kel_receive(peer.buffer), 0);
    kel_pack_ch(peer.buffer, 'x');
    EXPECT_EQ(kel_send(peer.buffer), 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(PacketFraming, NoDescriptorIsNoConnection)
{
    LogCapture log;
    // Without a descriptor the buffer still accepts packed items; it is the send and the receive
    // that fail, each with its own log line.
    PacketBuffer buffer;
    kel_pack_ch(buffer, 'x');
    EXPECT_EQ(kel_send(buffer), 0);
    EXPECT_EQ(kel_receive(buffer), 0);
    EXPECT_EQ(log.text(),
        "kel_send(): No connection established\nkel_receive(): No connection established\n");
}

TEST_F(PacketFraming, WritingToAClosedPeerFailsWithoutASignal)
{
    LogCapture log;
    Peer peer;
    peer.close_far_end();
    kel_pack(peer.buffer, counting(100));
    EXPECT_EQ(kel_send(peer.buffer), 0);
    EXPECT_TRUE(peer.buffer.broken());
    // 32 is EPIPE on Linux. An ordinary write to a closed socket also raises SIGPIPE, which by
    // default would end the test process.
    EXPECT_THAT(log.text(), HasSubstr("kel_send(): Fail to send packet; errno=32"));
}

TEST_F(PacketFraming, PackReportsAFailedSendOfAFullPayload)
{
    LogCapture log;
    Peer peer;
    peer.close_far_end();
    // Filling the payload writes nothing yet, so this succeeds although the peer is gone. The next
    // byte needs room, and the send it forces is what fails.
    EXPECT_EQ(kel_pack(peer.buffer, counting(1024)), 1);
    EXPECT_EQ(kel_pack(peer.buffer, counting(1)), 0);
}

TEST_F(PacketFraming, ByteSourceThatEndsEarlyZeroesTheRestAndBreaks)
{
    PacketBuffer buffer;
    buffer.set_byte_source(byte_source({1, 2, 3, 4}));
    Bytes target(10, 0xEE);
    // Unlike a failed receive, a byte source that runs dry still returns 1. Callers have to look
    // at broken() to learn that the last six bytes are filling and not data.
    EXPECT_EQ(kel_unpack(buffer, target), 1);
    EXPECT_EQ(target, (Bytes {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(buffer.broken());
}

class FileMode : public PacketTest {
protected:
    net::Socket open_file(int flags)
    {
        // The mode 0600 takes effect only when the flags include O_CREAT.
        return net::Socket(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    }
    TempDir dir;
    // Declared after dir, because members are initialised in declaration order and this one uses
    // dir.
    std::string path = dir.str("bin.1");
};

TEST_F(FileMode, WritesRawBlocksAndReadsThemBack)
{
    const Bytes message = counting(2500, 3);
    {
        net::Socket file = open_file(O_WRONLY | O_CREAT | O_TRUNC);
        PacketBuffer buffer(file.fd(), true);
        ASSERT_EQ(kel_pack(buffer, message), 1);
        ASSERT_EQ(kel_send(buffer), 1);
    }
    EXPECT_EQ(text_bytes(read_file(path)), message); // no length fields

    net::Socket file = open_file(O_RDONLY);
    PacketBuffer buffer(file.fd(), true);
    Bytes back(2500);
    ASSERT_EQ(kel_unpack(buffer, back), 1);
    EXPECT_EQ(back, message);
    // The last block read is the rest of the file: 2500 - 2 * 1024 = 452.
    EXPECT_EQ(buffer.length(), 452);
    // Using up the last byte does not yet count as the end; it takes a read that finds nothing
    // more.
    EXPECT_FALSE(buffer.end_of_file());

    Bytes more(1, 0xEE);
    EXPECT_EQ(kel_unpack(buffer, more), 0);
    EXPECT_TRUE(buffer.end_of_file());
    // The end of a file is an ordinary outcome and is kept apart from a broken buffer.
    EXPECT_FALSE(buffer.broken());
    EXPECT_EQ(kel_unpack(buffer, more), 0);
}

TEST_F(FileMode, OffsetsOfStoredFileContents)
{
    // The item's head (no path, then the size) ends 300 bytes into the second block.
    const std::int32_t size = 1000;
    // A path length of -1 for no path, then the size 0x03E8, which is 1000.
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0xE8};
    write_file(path,
        std::string(1024 + 292, 'f') + std::string(head.begin(), head.end())
            + std::string(size, 'c') + "NEXT" + std::string(500, 't'));

    net::Socket file = open_file(O_RDONLY);
    PacketBuffer buffer(file.fd(), true);
    kel_unpack(buffer, nullptr, 1024 + 292);
    const auto offsets = kel_unpack_offsets(buffer);
    ASSERT_TRUE(offsets);
    // The head starts at 1024 + 292 = 1316 and takes 8 bytes, so the contents start at 1324. The
    // last offset is inclusive: 1323 + 1000 = 2323.
    EXPECT_EQ(offsets->first, 1324);
    EXPECT_EQ(offsets->last, 1323 + size);
    // Two blocks were read, which left the file at 2048, inside the contents. The buffered block
    // is dropped and reading goes on behind the contents, at 2324, where "NEXT" stands.
    EXPECT_EQ(buffer.position(), 0);
    EXPECT_EQ(buffer.length(), 0);
    Bytes next(4);
    kel_unpack(buffer, next);
    EXPECT_EQ(next, text_bytes("NEXT"));
}

TEST_F(FileMode, OffsetsNeedAFileModeBufferWithStoredContents)
{
    // The explicit length of 10 is needed because the text begins with NUL bytes.
    write_file(path, std::string("\x00\x00\x00\x02/xNEXT", 10));
    net::Socket file = open_file(O_RDONLY);
    PacketBuffer socket_mode(file.fd());
    // This refusal must not read from the descriptor: the file-mode buffer below shares its file
    // position and expects to start at byte 0.
    EXPECT_FALSE(kel_unpack_offsets(socket_mode));
    PacketBuffer none(0, true);
    EXPECT_FALSE(kel_unpack_offsets(none));

    PacketBuffer buffer(file.fd(), true);
    EXPECT_FALSE(kel_unpack_offsets(buffer)); // a path, no contents: consumed
    Bytes next(4);
    kel_unpack(buffer, next);
    EXPECT_EQ(next, text_bytes("NEXT"));
}

TEST_F(PacketDump, SentAndReceivedPacketsAreDumpedAtLevelNine)
{
    KelDebugLevelSet(9);
    LogCapture log;
    Peer peer;
    MessageHeader request;
    request.code = 29;
    kel_pack_hdr(peer.buffer, request);
    kel_send(peer.buffer);
    const std::string fd = std::to_string(peer.buffer.descriptor());
    // The dump shows the packet as it is on the wire, so len counts the two length bytes as well:
    // 22 for a 20-byte header.
    EXPECT_EQ(log.text(),
        "kel_send    fd=" + fd
            + " len=22\n"
              "    00 14 00 00 00 1D 00 00 00 00 00 00 00 00 00 00  ................\n"
              "    00 00 00 00 00 00                                ......\n\n");

    LogCapture received;
    peer.send_packet(text_bytes("Hi there!"));
    kel_receive(peer.buffer);
    // A received packet is dumped once it has been read: here when the next message starts.
    EXPECT_EQ(received.text(), "");
    kel_pack_hdr(peer.buffer, request);
    EXPECT_EQ(received.text(),
        "kel_receive fd=" + fd
            + " len=11\n"
              "    00 09 48 69 20 74 68 65 72 65 21                 ..Hi.there!\n\n");
}

TEST_F(PacketDump, NothingIsDumpedBelowLevelNine)
{
    // Level 8 is the highest at which dumps stay off.
    KelDebugLevelSet(8);
    LogCapture log;
    Peer peer;
    kel_pack_ch(peer.buffer, 'x');
    kel_send(peer.buffer);
    EXPECT_EQ(log.text(), "");
}

TEST_F(PacketDump, SecretItemsAreMaskedInTheDumpButTravelIntact)
{
    KelDebugLevelSet(9);
    LogCapture log;
    Peer peer;
    kel_pack_str(peer.buffer, "user");
    // The mark applies to the next item alone; "host" behind it is readable again.
    peer.buffer.mark_next_item_secret();
    kel_pack_str(peer.buffer, "hunter2");
    kel_pack_str(peer.buffer, "host");
    kel_send(peer.buffer);

    const Bytes wire = Bytes {0, 27} + Bytes {0, 0, 0, 4} + text_bytes("user") + Bytes {0, 0, 0, 7}
        + text_bytes("hunter2") + Bytes {0, 0, 0, 4} + text_bytes("host");
    EXPECT_EQ(peer.read_raw(wire.size()), wire);
    const std::string dump = log.text();
    // The mask covers the item's four length bytes as well as its seven characters: eleven pairs
    // of stars, six on the first row and five on the second.
    EXPECT_THAT(dump,
        HasSubstr("    00 1B 00 00 00 04 75 73 65 72 ** ** ** ** ** **  ......user******\n"
                  "    ** ** ** ** ** 00 00 00 04 68 6F 73 74           *****....host\n"));
    EXPECT_THAT(dump, Not(HasSubstr("hunter")));
}

TEST_F(PacketDump, SecretSpanningTwoPacketsIsMaskedInBoth)
{
    KelDebugLevelSet(9);
    LogCapture log;
    Peer peer;
    // 1020 bytes plus the secret's four length bytes fill the first packet exactly. All 21
    // characters therefore land in the second, where 'z' makes 22, the 0x16 shown below.
    kel_pack(peer.buffer, Bytes(1020, 'a'));
    peer.buffer.mark_next_item_secret();
    kel_pack_str(peer.buffer, "correct horse battery"); // 4 + 21 bytes over the boundary
    kel_pack_ch(peer.buffer, 'z');
    kel_send(peer.buffer);
    const std::string dump = log.text();
    EXPECT_THAT(dump, Not(HasSubstr("horse")));
    // These are the hex codes of "cor", the start of the secret.
    EXPECT_THAT(dump, Not(HasSubstr("63 6F 72")));
    EXPECT_THAT(dump,
        HasSubstr("kel_send    fd=" + std::to_string(peer.buffer.descriptor())
            + " len=24\n"
              "    00 16 ** ** ** ** ** ** ** ** ** ** ** ** ** **  ..**************\n"));
    EXPECT_THAT(dump, HasSubstr("** ** ** ** ** ** 7A ")); // the next item shows again
}

TEST_F(PacketDump, SecretMarkCoversAWholeRecordItem)
{
    KelDebugLevelSet(9);
    LogCapture log;
    Peer peer;
    MessageHeader header;
    header.text = "secret text";
    // Set before kel_pack_hdr, so the mark has to survive the fresh start of the message and cover
    // every field of the header. That is 20 + 11 = 31 masked bytes, and 'z' brings the length to
    // 0x20.
    peer.buffer.mark_next_item_secret();
    kel_pack_hdr(peer.buffer, header);
    kel_pack_ch(peer.buffer, 'z');
    kel_send(peer.buffer);
    EXPECT_THAT(log.text(),
        HasSubstr("    00 20 ** ** ** ** ** ** ** ** ** ** ** ** ** **  ..**************\n"));
    EXPECT_THAT(log.text(), HasSubstr("\n    ** 7A "));
    EXPECT_THAT(log.text(), Not(HasSubstr("secret")));
}

TEST_F(PacketDump, UserPasswordScrambleIsMaskedBothWaysAndInTheTrace)
{
    KelDebugLevelSet(9);
    LogCapture log;
    Peer peer;
    ssuser_t user;
    user.ssuser_userid = "ann";
    user.ssuser_text2 = "Zq8scramble";
    user.ssuser_text3 = "Ann Other";
    // No mark is set here: the record's own pack and unpack functions mask ssuser_text2.
    kel_pack_ssuser_t(peer.buffer, user);
    kel_send(peer.buffer);

    std::ostringstream trace;
    ssuser_t back;
    {
        // This buffer ends with the block, before the log is read, and the expectations below find
        // the dump of its received packet there.
        PacketBuffer far(peer.far_fd());
        far.set_trace(&trace);
        ASSERT_TRUE(kel_receive(far));
        back = kel_unpack_ssuser_t(far);
    }
    EXPECT_EQ(back, user);
    const std::string dump = log.text();
    EXPECT_THAT(dump, HasSubstr("kel_send "));
    EXPECT_THAT(dump, HasSubstr("kel_receive fd="));
    EXPECT_THAT(dump, HasSubstr("41 6E 6E 20 4F 74 68 65 72")); // "Ann Other"
    EXPECT_THAT(dump, Not(HasSubstr("scramble")));
    // The hex column is checked too: these are the codes of "Zq8", the start of the masked text.
    EXPECT_THAT(dump, Not(HasSubstr("5A 71 38")));
    EXPECT_THAT(trace.str(), HasSubstr("\"ann\",***,\"Ann Other\""));
    EXPECT_THAT(trace.str(), Not(HasSubstr("scramble")));
}

TEST_F(PacketDump, DumpBuffFormat)
{
    LogCapture log;
    dump_buff("label", 4, counting(17, 0x20));
    // Seventeen bytes spill one onto a second row, whose hex column is padded so that the text
    // column stays aligned.
    EXPECT_EQ(log.text(),
        "label fd=4 len=17\n"
        "    20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  .!\"#$%&'()*+,-./\n"
        "    30                                               0\n\n");
}

TEST_F(PacketTrace, ItemsOfALineAreJoinedByCommas)
{
    std::ostringstream trace;
    PacketBuffer buffer;
    buffer.set_trace(&trace);
    // An item gets a comma in front unless it starts a line, follows an opening bracket or is
    // itself a closing one.
    KelParseLog(buffer, "log(");
    KelParseLog(buffer, "%d", 1);
    KelParseLog(buffer, "%s", ""); // an empty item still counts
    KelParseLog(buffer, "%d", 2);
    // Suppresses the next two items together with their commas, so "cab{" follows the 2 directly.
    KelParseSkip(buffer, 2);
    KelParseLog(buffer, "skipped");
    KelParseLog(buffer, "skipped too");
    KelParseLog(buffer, "cab{");
    KelParseLog(buffer, "%c", 'x');
    KelParseLog(buffer, "}");
    KelParseLog(buffer, ")\n");
    KelParseLog(buffer, "%s", "");
    KelParseLog(buffer, "next");
    EXPECT_EQ(trace.str(), "log(1,,2,cab{x})\n,next"); // the empty item opened the line
}

TEST_F(PacketTrace, DecodedItemsAreTraced)
{
    std::ostringstream trace;
    PacketBuffer buffer;
    buffer.set_trace(&trace);
    // Each item is written out as it is decoded: the long 0x3039 as 12345, and the double 0x04D2,
    // 1234 thousandths, with four decimals as 1.2340. A presence byte of 1 appears as NULL.
    buffer.set_byte_source(byte_source({0xFF, 0xFE, // short -2
        0x00, 0x00, 0x30, 0x39, // long 12345
        0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', // str
        0x00, 0x00, 0x04, 0xD2, // double 1.234
        'x', 1, // ch, presence
        0x00, 0x00, 0x00, 0x02, 'h', 'i'})); // allocated
    kel_unpack_short(buffer);
    kel_unpack_long(buffer);
    FixedText<8> text;
    kel_unpack_str(buffer, text);
    kel_unpack_double(buffer);
    kel_unpack_ch(buffer);
    kel_unpack_isNull(buffer);
    kel_unpack_malloc(buffer);
    EXPECT_EQ(trace.str(), "-2,12345,\"abc\",1.2340,x,NULL,2 bytes [hi]");
}

} // namespace
