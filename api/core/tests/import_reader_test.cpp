/*
 * Checks how delimited text is turned into table records. ImportReadHeaders runs first and gives
 * each column its place in the line; ImportReadOne then fills one record per call and returns the
 * table it belongs to, or null at the end. Both work on the same open file, so the stream position
 * carries over from one to the other. The table registry they look names up in is filled by the
 * fixture.
 */
#include "api/core/wire/column_types.h"
#include "api/core/services/import_reader.h"

#include "testing/temp_dir.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_text(const std::string& text)
{
    File file(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), file.get());
    // The write left the position at the end of the file; a stream also needs repositioning
    // between writing and reading.
    std::rewind(file.get());
    return file;
}

class ImportReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_registry_reset();
        stock.name = "Stock";
        stock.columns = stock_columns;
        KelInitTable(stock, "", "/t", 0, 0);
        stock.datno = 1;
        KelSetTable(1, &stock);
        parts.name = "PARTS";
        parts.columns = parts_columns;
        KelInitTable(parts, "", "/t", 0, 0);
        parts.datno = 4;
        KelSetTable(4, &parts);
        // The same table sits under two numbers, while its datno stays 4.
        KelSetTable(5, &parts);
    }
    // The registry holds pointers to this fixture's members, so it is emptied while they still
    // exist.
    void TearDown() override { table_registry_reset(); }

    std::string text_at(const std::vector<std::byte>& record, const DT_COLUMN& column)
    {
        // Reads up to the first NUL, so the column must hold a terminated text.
        return std::string(reinterpret_cast<const char*>(record.data()) + column.offset);
    }
    std::int32_t long_at(const std::vector<std::byte>& record, const DT_COLUMN& column)
    {
        std::int32_t value = 0;
        // Copied rather than cast, since a byte buffer promises no alignment for a 32-bit read.
        std::memcpy(&value, record.data() + column.offset, sizeof value);
        return value;
    }

    DT_COLUMN stock_columns[3] = {
        {"name", 9, 0, COLUMN_CHARS, 15, {}},
        {"shelf", 9, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"count", 9, 0, COLUMN_LONG, 4, {}},
    };
    DT_COLUMN parts_columns[1] = {{"name", 0, 0, COLUMN_CHARS, 10, {}}};
    DT_TABLE stock;
    DT_TABLE parts;
};

TEST_F(ImportReader, HeaderLinesGiveColumnsTheirPlacesUntilATableRepeats)
{
    File file(std::fopen(KELORA_FIXTURES "/import/stock.txt", "rb"));
    ASSERT_TRUE(file);
    EXPECT_EQ(ImportReadHeaders(file.get()), 1);
    EXPECT_EQ(stock_columns[0].import_position, 2);
    // Position 0 means the header line did not name the column; places count from 1.
    EXPECT_EQ(stock_columns[1].import_position, 0);
    EXPECT_EQ(stock_columns[2].import_position, 1);
    EXPECT_EQ(parts_columns[0].import_position, 1);

    // The repeated table's line is read again as the first data line.
    std::vector<std::byte> record(64, std::byte {0x55});
    EXPECT_EQ(ImportReadOne(record, file.get()), &stock);
    EXPECT_EQ(text_at(record, stock_columns[0]), "name");
    EXPECT_EQ(long_at(record, stock_columns[2]), 0); // "shelf" is no number

    EXPECT_EQ(ImportReadOne(record, file.get()), &stock);
    EXPECT_EQ(text_at(record, stock_columns[0]), "bolt!");
    EXPECT_EQ(long_at(record, stock_columns[2]), 7);
    // Nothing of the record is left over from before, padding included.
    EXPECT_EQ(record[15], std::byte {0});
    EXPECT_EQ(record[23], std::byte {0});
    // The record ends at byte 24, so the 0x55 filling beyond it must survive.
    EXPECT_EQ(record[24], std::byte {0x55});

    EXPECT_EQ(ImportReadOne(record, file.get()), &parts);
    EXPECT_EQ(text_at(record, parts_columns[0]), "washer/1");
    EXPECT_EQ(ImportReadOne(record, file.get()), &stock);
    EXPECT_EQ(long_at(record, stock_columns[2]), 12);
    EXPECT_EQ(text_at(record, stock_columns[0]), "nut");
    EXPECT_EQ(ImportReadOne(record, file.get()), nullptr);
}

TEST_F(ImportReader, ALongLineNeverPosesAsARecord)
{
    // The value alone uses up the line limit, so the "Stock|forged" after it lies beyond what is
    // kept. If reading resumed at the cut instead of at the next newline, that tail would come
    // back as a second record.
    const std::string value(import_line_limit, 'v');
    File file = open_text("Stock|name\nStock|" + value + "Stock|forged\n");
    ImportReadHeaders(file.get());
    std::vector<std::byte> record(24);
    EXPECT_EQ(ImportReadOne(record, file.get()), &stock);
    // The 15-byte column keeps 14 characters and its terminator.
    EXPECT_EQ(text_at(record, stock_columns[0]), std::string(14, 'v'));
    EXPECT_EQ(ImportReadOne(record, file.get()), nullptr);
}

TEST_F(ImportReader, AFileOfHeadersAloneEndsAtItsEnd)
{
    // No table repeats here, so header reading runs to the end of the file, and a line naming an
    // unregistered table does not make it fail.
    File file = open_text("Stock|count\nunknown|a\n");
    EXPECT_EQ(ImportReadHeaders(file.get()), 1);
    std::vector<std::byte> record(24);
    EXPECT_EQ(ImportReadOne(record, file.get()), nullptr);
}

} // namespace
