/*
 * Tests how files and folder trees are packed into a packet and unpacked again, by comparing exact
 * wire bytes and by feeding hand-built bytes to the receiving side. A file travels as its path or
 * as its contents, a folder as a sequence of records that enter and leave folders. Several inputs
 * end in one extra byte: if just that byte stays unread, the receiver took exactly its own item
 * and the rest of a packet would still be in step.
 */
#include "api/core/services/file_transfer.h"
#include "api/core/wire/packet_items.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "wire_test_support.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        temp_name_reset();
        fs::create_directory(keltmp);
        zun_putenv("KELTMP=" + keltmp.string());
    }
    void TearDown() override
    {
        env_overlay_reset();
        temp_name_reset();
    }

    // Must stay before keltmp, whose initial value is built from it, since members are initialized
    // in the order of their declaration.
    TempDir dir;
    fs::path keltmp = dir.path() / "keltmp";
};

std::string numbered_bytes(int count)
{
    std::string bytes;
    // Values repeat after 251 bytes, not 256, so data shifted by a 256-byte block does not look
    // right: byte 250 holds 250 and byte 251 holds 0.
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

Bytes str_items(std::initializer_list<std::string_view> texts)
{
    Bytes all;
    for (std::string_view text : texts)
        all = all + str_item(text);
    return all;
}

TEST_F(FileTransfer, SubFileSpecsNameByteRanges)
{
    struct Case {
        std::string_view file_name;
        std::string_view path;
        std::int32_t first, last;
    };
    // A range is a colon, two numbers each closed by a comma, and the path. A space or sign before
    // a number passes, the two ends are not checked against each other, and a number too large
    // stops at INT32_MAX. A name that misses the form, such as ":1,2x" without its second comma,
    // is a plain path with range 0, 0.
    const Case cases[] = {
        {":100,199,/data/report.txt", "/data/report.txt", 100, 199},
        {": 5,-3,x", "x", 5, -3},
        {":+7,8,", "", 7, 8},
        {"/data/report.txt", "/data/report.txt", 0, 0},
        {":100,/data/x", ":100,/data/x", 0, 0},
        {":a,1,x", ":a,1,x", 0, 0},
        {":1,2x", ":1,2x", 0, 0},
        {":99999999999,1,x", "x", INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        const SubFileRange range = KelSubFile(c.file_name);
        EXPECT_EQ(range.path, c.path) << c.file_name;
        EXPECT_EQ(range.first, c.first) << c.file_name;
        EXPECT_EQ(range.last, c.last) << c.file_name;
    }
}

TEST_F(FileTransfer, ContentsTravelToAnotherHostAndPathsToThisOne)
{
    const std::string contents = numbered_bytes(300);
    const fs::path file = dir.path() / "data.bin";
    write_file(file, contents);
    // Returns the wire bytes of one packed file; the expected result is 1 when contents were sent
    // and 0 when only the name was.
    auto sent = [](std::string file_name, bool local, int expected_result) {
        return wire_of(
            [&](PacketBuffer& b) { EXPECT_EQ(kel_pack_file(b, file_name, local), expected_result); });
    };

    const std::string range = ":100,199," + file.string();
    // Both ends of a range are included, so 100 to 199 is 100 bytes. The leading -1 marks contents
    // and is followed by their length.
    EXPECT_EQ(sent(range, false, 1), be32(-1) + be32(100) + text_bytes(contents.substr(100, 100)));
    EXPECT_EQ(sent(file.string(), false, 1), be32(-1) + be32(300) + text_bytes(contents));
    // A range past the end carries what the file holds.
    EXPECT_EQ(sent(":250,400," + file.string(), false, 1),
        be32(-1) + be32(50) + text_bytes(contents.substr(250)));
    // With the local flag the name goes out unchanged, range prefix included, even though the file
    // could be read.
    EXPECT_EQ(sent(range, true, 0), str_item(range));
    // What cannot be read goes by its path, for the server to try.
    EXPECT_EQ(sent(dir.str("missing"), false, 0), str_item(dir.str("missing")));
    EXPECT_EQ(sent(dir.str(), false, 0), str_item(dir.str()));
}

TEST_F(FileTransfer, AReceivedPathIsKeptAndContentsGoToAPrivateTemporaryFile)
{
    std::string path;
    Incoming named(str_item("/srv/kel/forms/a.frm"));
    EXPECT_EQ(kel_unpack_file(named.buffer, path), 0);
    EXPECT_EQ(path, "/srv/kel/forms/a.frm");
    // A received path must not create a temporary file.
    EXPECT_TRUE(fs::is_empty(keltmp));

    Incoming contents(be32(-1) + be32(3) + text_bytes("abc") + Bytes {9});
    EXPECT_EQ(kel_unpack_file(contents.buffer, path), 1);
    EXPECT_EQ(contents.unread(), 1u);
    EXPECT_EQ(fs::path(path).parent_path(), keltmp);
    EXPECT_EQ(read_file(path), "abc");
    // Only the owner may read and write the file, whatever other permissions the folder would
    // allow.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);

    // Without a temporary folder the bytes are still read.
    env_overlay_reset();
    ScopedProcessEnv no_keltmp("KELTMP", nullptr);
    Incoming dropped(be32(-1) + be32(2) + text_bytes("xy") + Bytes {9});
    // The result is not compared here. What counts is that the ten bytes of the item are consumed
    // though they cannot be stored, leaving the 9 as next byte.
    kel_unpack_file(dropped.buffer, path);
    EXPECT_EQ(dropped.unread(), 1u);
}

// The tree of the examples: a file, an empty folder and a folder holding a file.
class DirectoryTree : public FileTransfer {
protected:
    void SetUp() override
    {
        // The base comes first because it resets the environment. The folders source and sub are
        // not created separately here, so write_file has to make them.
        FileTransfer::SetUp();
        write_file(source / "a.txt", "hi");
        fs::create_directories(source / "empty");
        write_file(source / "sub" / "b.txt", "xyz");
    }
    fs::path source = dir.path() / "source";
};

TEST_F(DirectoryTree, TravelsAsItsRecordSequence)
{
    const Bytes remote = wire_of([&](PacketBuffer& b) { kel_pack_dir(b, source.string(), false); });
    // F carries name, length and bytes, without the -1 of a single file. D enters a folder and D
    // with ".." leaves it; the last pair closes the top folder, whose own name is not sent.
    EXPECT_EQ(remote,
        str_items({"F", "a.txt"}) + be32(2) + text_bytes("hi")
            + str_items({"D", "empty", "D", ".."}) + str_items({"D", "sub", "F", "b.txt"}) + be32(3)
            + text_bytes("xyz") + str_items({"D", "..", "D", ".."}));
    const Bytes local = wire_of([&](PacketBuffer& b) { kel_pack_dir(b, source.string(), true); });
    // L carries the name and the folder that holds the file, not the full path, and the receiver
    // copies from there.
    EXPECT_EQ(local,
        str_items({"L", "a.txt", source.string(), "D", "empty", "D", "..", "D", "sub", "L", "b.txt",
            (source / "sub").string(), "D", "..", "D", ".."}));

    for (const Bytes& wire : {remote, local}) {
        // The parent of "deep" does not exist yet, so unpacking has to create the whole path.
        const fs::path target = dir.path() / (wire == remote ? "copy" : "linked") / "deep";
        Incoming in(wire + Bytes {7});
        kel_unpack_dir(in.buffer, target.string(), false);
        EXPECT_EQ(in.unread(), 1u);
        EXPECT_EQ(read_file(target / "a.txt"), "hi");
        EXPECT_EQ(read_file(target / "sub" / "b.txt"), "xyz");
        EXPECT_TRUE(fs::is_directory(target / "empty"));
    }
}

TEST_F(DirectoryTree, EntriesThatAreNoSingleNameAreDroppedInStep)
{
    const fs::path target = dir.path() / "target";
    // Refused entries must still be read to their end. Dropping "a/b" drops "inner" and "ok" with
    // it, and the ".." that closes "ok" must not be taken for the end of "a/b"; the receiver has
    // to count depth. "good" comes last, so it lands in target only if all before it was skipped
    // in step.
    const Bytes wire = str_items({"F", "../evil"}) + be32(3) + text_bytes("bad")
        + str_items({"D", "a/b", "F", "inner"}) + be32(1) + text_bytes("y")
        + str_items({"D", "ok", "D", ".."}) + str_items({"D", ".."}) + str_items({"F", "/abs"})
        + be32(1) + text_bytes("z") + str_items({"F", "C:x"}) + be32(1) + text_bytes("q")
        + str_items({"F", "sub\\x"}) + be32(1) + text_bytes("q")
        + str_items({"L", "..", source.string()}) + str_items({"D", "."}) + str_items({"D", ".."})
        + str_items({"F", "good"}) + be32(2) + text_bytes("ok") + str_items({"D", ".."})
        + Bytes {7};
    LogCapture log;
    Incoming in(wire);
    kel_unpack_dir(in.buffer, target.string(), false);
    EXPECT_EQ(in.unread(), 1u);
    std::vector<std::string> stored;
    // This walks target alone, so a file written through "../evil" would not show up here and is
    // looked for separately.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "target"))
        stored.push_back(fs::relative(entry.path(), target).string());
    EXPECT_THAT(stored, ::testing::ElementsAre("good"));
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_THAT(log.text(), ::testing::HasSubstr("no single name"));
}

TEST_F(DirectoryTree, LinkedFilesAreCopiedOnlyWhenRegularAndLinksInTheTargetAreNotFollowed)
{
    const fs::path target = dir.path() / "target";
    fs::create_directories(target);
    const fs::path victim = dir.path() / "victim";
    write_file(victim, "keep");
    fs::create_symlink(victim, target / "t.txt");
    fs::create_directory_symlink(dir.path(), target / "up");
    // Opening a pipe for reading normally waits for a writer, so copying it like a file could hang
    // the test.
    ASSERT_EQ(mkfifo((source / "pipe").c_str(), 0600), 0);
    write_file(target / "same.txt", "mine");

    // The L entries name a pipe, a folder, a file whose source is the target itself, and a regular
    // file; only the last is copied, and "same.txt" must not be emptied by copying onto itself.
    // The F entries then try to reach victim through the file link "t.txt" and through the folder
    // link "up".
    const Bytes wire = str_items({"L", "pipe", source.string(), "L", "sub", source.string(), "L",
                           "same.txt", target.string(), "L", "a.txt", source.string()})
        + str_items({"F", "t.txt"}) + be32(3) + text_bytes("bad")
        + str_items({"D", "up", "F", "victim"}) + be32(3) + text_bytes("bad")
        + str_items({"D", "..", "D", ".."});
    LogCapture log;
    Incoming in(wire);
    kel_unpack_dir(in.buffer, target.string(), false);
    EXPECT_EQ(in.unread(), 0u);
    EXPECT_FALSE(fs::exists(target / "pipe"));
    EXPECT_FALSE(fs::exists(target / "sub"));
    EXPECT_EQ(read_file(target / "same.txt"), "mine");
    EXPECT_EQ(read_file(target / "a.txt"), "hi");
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_THAT(log.text(), ::testing::HasSubstr("Can't create file"));
}

TEST_F(FileTransfer, StatusRecordsCarryTheModificationTime)
{
    // Four different bytes make the order visible: the time is sent with its highest byte first.
    const Bytes wire = wire_of([](PacketBuffer& b) { kel_pack_stat(b, {0x01020304}); });
    EXPECT_EQ(wire, (Bytes {1, 2, 3, 4}));
    Incoming in(wire);
    EXPECT_EQ(kel_unpack_stat(in.buffer).modified, 0x01020304);
}

} // namespace
