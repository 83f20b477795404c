/*
 * Pins the texts the viewer shows for a page and the reading of fixed 880-byte page records. The
 * title tests compare local_file_title, document_page_title and is_temporary_path with literal
 * results. The record tests build bytes by hand with copy_data_record, pass them to read_copy_data
 * and look at the malformed mark, the record count and the decoded fields.
 */
#include "client/viewer/show/show.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ShowTitles, LocalPathsAreShortenedFromASeparator)
{
    struct Case {
        std::string path;
        std::string title;
    };
    // 60 characters: the first 3, "..." and the longest tail from a separator of at most 34.
    const std::string sixty = "/home/someone/archive/2026/december/reports/weekly/page1.tif";
    // The first title below depends on this length: 3 + 3 + 34 = 40, while the next longer tail,
    // from /2026, would have 39 characters.
    ASSERT_EQ(sixty.size(), 60u);
    const Case cases[] = {
        {sixty, "/ho.../december/reports/weekly/page1.tif"},
        {"C:\\Users\\someone\\archive\\2026\\december\\reports\\weekly\\p.tif", "C:\\...\\december\\reports\\weekly\\p.tif"},
        // Shorter than 41 characters: the path itself.
        {"/data/scans/page1.tif", "/data/scans/page1.tif"},
        // A temporary copy, by either separator.
        {"/tmp/keltmp/~dl_1_abc", "File"},
        {"C:\\TEMP\\~dl_1_abc", "File"},
        // No separator leaves a tail short enough: the bare name.
        {"/x/" + std::string(45, 'n') + ".tif", std::string(45, 'n') + ".tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_file_title(c.path), c.title);
    }
    // The limit of 40 holds for a shortened path; a bare name may exceed it, as the 49 characters
    // of the last row do.
    EXPECT_LE(local_file_title(sixty).size(), 40u);
}

TEST(ShowTitles, DocumentPagesNameTheirSide)
{
    // A second argument of 0 drops the dot and the number, and a last argument of 0 drops the
    // side.
    EXPECT_EQ(document_page_title("INV0042", 3, 2, 0), "INV0042.3 p2");
    EXPECT_EQ(document_page_title("INV0042", 0, 1, 0x10), "INV0042 p1 (Front)");
    EXPECT_EQ(document_page_title("INV0042", 1, 2, 0x20), "INV0042.1 p2 (Back)");
}

TEST(ShowTitles, TemporaryPathsHaveASeparatorBeforeATilde)
{
    EXPECT_TRUE(is_temporary_path("/tmp/~x"));
    EXPECT_TRUE(is_temporary_path("C:\\T\\~x"));
    EXPECT_FALSE(is_temporary_path("~x"));
    EXPECT_FALSE(is_temporary_path("/tmp/a~x"));
    EXPECT_FALSE(is_temporary_path(""));
}

std::vector<std::byte> copy_data_record(char selected, char type, const std::string& path, const std::string& docid = {},
    std::int16_t page = 0)
{
    // The vector starts zero-filled, so a text shorter than its field ends in a zero byte.
    std::vector<std::byte> bytes(880);
    bytes[0] = std::byte(selected);
    bytes[4] = std::byte(type);
    std::memcpy(bytes.data() + 71, path.data(), std::min<std::size_t>(path.size(), 256));
    std::memcpy(bytes.data() + 856, docid.data(), std::min<std::size_t>(docid.size(), 16));
    std::memcpy(bytes.data() + 874, &page, 2);
    return bytes;
}

TEST(CopyData, BlocksHoldExactlyNumberRecords)
{
    std::vector<std::byte> block = copy_data_record(1, 'T', "/scans/a.tif", "DOC1", 2);
    const std::vector<std::byte> second = copy_data_record(0, 'O', "/scans/b.txt");
    block.insert(block.end(), second.begin(), second.end());

    const CopyDataBlock two = read_copy_data(2, block);
    ASSERT_FALSE(two.malformed);
    ASSERT_EQ(two.records.size(), 2u);
    EXPECT_EQ(two.records[0].selected, 1);
    EXPECT_EQ(two.records[0].page_type, 'T');
    EXPECT_EQ(two.records[0].path, "/scans/a.tif");
    EXPECT_EQ(two.records[0].docid, "DOC1");
    EXPECT_EQ(two.records[0].page, 2);
    EXPECT_EQ(two.records[1].page_type, 'O');

    struct Case {
        std::uint64_t number;
        std::size_t bytes;
        bool malformed;
    };
    // Number times 880 must equal the byte count exactly. The last number times 880 is 2^67 + 752,
    // which a 64-bit product would hold as 752.
    const Case cases[] = {
        {0, 0, false}, {1, 880, false}, {1, 879, true}, {1, 881, true}, {2, 880, true}, {3, 1760, true},
        {0, 880, true},
        // A number whose product with 880 wraps around must not pass for a small block.
        {(std::uint64_t {1} << 63) / 55 + 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " records in " + std::to_string(c.bytes) + " bytes");
        std::vector<std::byte> bytes(c.bytes);
        const CopyDataBlock read = read_copy_data(c.number, bytes);
        EXPECT_EQ(read.malformed, c.malformed);
        // A malformed block gives no records at all: two announced in 880 bytes yield none,
        // although one would fit.
        EXPECT_EQ(read.records.size(), c.malformed ? 0u : c.number);
    }
}

TEST(CopyData, TextsStopAtTheirFieldsEnd)
{
    // There is no zero byte here, so the field's size alone stops the text: 255 of 256 path
    // characters and 15 of 16 for the docid.
    std::vector<std::byte> bytes(880, std::byte('x'));
    const CopyDataBlock read = read_copy_data(1, bytes);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].path.view(), std::string(255, 'x'));
    EXPECT_EQ(read.records[0].docid.view(), std::string(15, 'x'));
}

} // namespace
