/*
 * Tests KelFileSort by running it on record files in a temporary folder and comparing the result
 * with std::stable_sort or with an order worked out by hand. The records carry their original
 * position, so a result shows both that the keys are in order and that equal keys kept the order
 * of the file. The fixture points KELTMP and LOGFILE into that folder, and the tests then look at
 * the return code, the bytes in input and output, the log and stray temporary files. Larger inputs
 * force the sort to split its work into runs and merge them.
 */
#include "api/core/services/file_sort.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/log.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A record of the tests: a 16-bit number, a 32-bit number, a double, an 8-byte name and the
// record's place in the unsorted file, so that the order of equal keys can be seen.
struct Row {
    std::int16_t small = 0;
    std::int32_t number = 0;
    double value = 0;
    char name[8] = {};
    std::int32_t place = 0;
};
// The packed record has 26 bytes, with fields starting at 0, 2, 6, 14 and 22. It is not
// sizeof(Row), where alignment adds padding, and the key offsets in the tests count in this packed
// layout.
constexpr int row_size = 2 + 4 + 8 + 8 + 4;

std::string pack(const std::vector<Row>& rows)
{
    std::string bytes;
    for (const Row& row : rows) {
        // Copying field by field keeps the padding of Row out of the file, so number starts at
        // byte 2 of the record.
        char record[row_size];
        std::memcpy(record, &row.small, 2);
        std::memcpy(record + 2, &row.number, 4);
        std::memcpy(record + 6, &row.value, 8);
        std::memcpy(record + 14, row.name, 8);
        std::memcpy(record + 22, &row.place, 4);
        bytes.append(record, row_size);
    }
    return bytes;
}

std::vector<Row> unpack(const std::string& bytes)
{
    // The division rounds down, so an incomplete record at the end is ignored; a test that cares
    // about the exact length must compare the file size itself.
    std::vector<Row> rows(bytes.size() / row_size);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* record = bytes.data() + i * row_size;
        std::memcpy(&rows[i].small, record, 2);
        std::memcpy(&rows[i].number, record + 2, 4);
        std::memcpy(&rows[i].value, record + 6, 8);
        std::memcpy(rows[i].name, record + 14, 8);
        std::memcpy(&rows[i].place, record + 22, 4);
    }
    return rows;
}

std::vector<int> places(const std::vector<Row>& rows)
{
    std::vector<int> result;
    for (const Row& row : rows)
        result.push_back(row.place);
    return result;
}

class FileSortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Overlay, temporary names and log are state outside the fixture, so they are reset before
        // this test's own values are set.
        env_overlay_reset();
        temp_name_reset();
        log_reset();
        fs::create_directory(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        log_file = dir.str("sort.log");
        zun_putenv("LOGFILE=" + log_file);
    }
    void TearDown() override { env_overlay_reset(); }

    std::string logged() const { return fs::exists(log_file) ? read_file(log_file) : ""; }
    // Files the sort left in the temporary folder and beside the record file.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string());
        // In tmp every entry counts, but here only names starting with ~sfm do, because the tests
        // keep their own inputs, outputs and log in this folder.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("~sfm"))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempDir dir;
    std::string log_file;
};

TEST_F(FileSortTest, SortsByEachKeyTypeAndOrder)
{
    std::vector<Row> rows;
    const char* names[] = {"pear", "apple", "Zed", "apple", "\xe9t\xe9", "fig"};
    for (int i = 0; i < 60; ++i) {
        Row row;
        // The remainders give negative and positive values with many repeats: small lies between
        // -11 and 11, so 60 rows share at most 23 values and ties must occur. Row 1 gets 7919 % 23
        // - 11 = -4.
        row.small = static_cast<std::int16_t>((i * 7919) % 23 - 11);
        row.number = (i * 104729) % 17 - 8;
        row.value = ((i * 31) % 13) * 0.25 - 1.5;
        // strncpy fills the rest of the eight bytes with zeros, which matters because the whole
        // field is compared. The name that starts with byte 0xe9 must sort last as unsigned bytes;
        // as signed ones it would sort first.
        std::strncpy(row.name, names[i % 6], sizeof row.name);
        row.place = i;
        rows.push_back(row);
    }
    struct Case {
        const char* label;
        // A key gives offset, type, length and order: 1 ascends, -1 descends and 0 leaves the
        // field out. The number types pass length 0, as their size follows from the type.
        std::vector<FileSortKey> keys;
        // States the expected order on unpacked rows, independently of the keys handed to the
        // sort.
        bool (*less)(const Row&, const Row&);
    };
    const Case cases[] = {
        {"short ascending", {{0, SORT_KEY_INT16, 0, 1}},
            [](const Row& a, const Row& b) { return a.small < b.small; }},
        {"int descending", {{2, SORT_KEY_INT32, 0, -1}},
            [](const Row& a, const Row& b) { return a.number > b.number; }},
        {"type 4 as int", {{2, SORT_KEY_INT32_B, 0, 1}},
            [](const Row& a, const Row& b) { return a.number < b.number; }},
        {"double ascending", {{6, SORT_KEY_DOUBLE, 0, 1}},
            [](const Row& a, const Row& b) { return a.value < b.value; }},
        {"bytes unsigned", {{14, SORT_KEY_BYTES, 8, 1}},
            [](const Row& a, const Row& b) { return std::memcmp(a.name, b.name, 8) < 0; }},
        {"bytes descending, then short ascending",
            {{14, SORT_KEY_BYTES, 8, -1}, {0, SORT_KEY_INT16, 0, 1}},
            [](const Row& a, const Row& b) {
                const int by_name = std::memcmp(a.name, b.name, 8);
                return by_name != 0 ? by_name > 0 : a.small < b.small;
            }},
        {"order 0 ignores the field", {{0, SORT_KEY_INT16, 0, 0}, {2, SORT_KEY_INT32, 0, 1}},
            [](const Row& a, const Row& b) { return a.number < b.number; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = dir.str("rows.dat");
        const std::string output = dir.str("sorted.dat");
        write_file(input, pack(rows));
        std::vector<FileSortKey> keys = c.keys;
        // The call takes no count of keys, so an empty entry has to close the list.
        keys.push_back({});
        ASSERT_EQ(KelFileSort(input, output.c_str(), keys.data(), row_size), 0u);
        std::vector<Row> expected = rows;
        // Rows that compare equal must come out in file order, so the reference has to be a stable
        // sort; std::sort could swap them and give a false failure.
        std::stable_sort(expected.begin(), expected.end(), c.less);
        EXPECT_EQ(places(unpack(read_file(output))), places(expected));
        EXPECT_EQ(read_file(input), pack(rows)) << "the record file stays as it was";
    }
    EXPECT_TRUE(leftovers().empty());
}

// A null output name sorts the file in place. Five rows make 130 bytes, and the four bytes of
// "tail" are no full record, so the file must shrink from 134 to 130 bytes.
TEST_F(FileSortTest, SortsInPlaceDroppingAnIncompleteLastRecord)
{
    std::vector<Row> rows(5);
    for (int i = 0; i < 5; ++i) {
        // The numbers fall from 50 to 10, so ascending order must reverse the places.
        rows[i].number = 50 - i * 10;
        rows[i].place = i;
    }
    const std::string path = dir.str("rows.dat");
    write_file(path, pack(rows) + "tail");
    const FileSortKey keys[] = {{2, SORT_KEY_INT32, 0, 1}, {}};
    ASSERT_EQ(KelFileSort(path, nullptr, keys, row_size), 0u);
    EXPECT_EQ(places(unpack(read_file(path))), (std::vector<int> {4, 3, 2, 1, 0}));
    EXPECT_EQ(read_file(path).size(), 5u * row_size);

    // An empty file is no error: the call succeeds and the file stays empty.
    write_file(path, "");
    ASSERT_EQ(KelFileSort(path, nullptr, keys, row_size), 0u);
    EXPECT_EQ(read_file(path), "");
    EXPECT_TRUE(leftovers().empty());
}

// Records of 16-byte keys: a run holds 9999 of them, so these files take several runs, and
// records with equal keys in different runs must keep the order of the file.
std::string keyed_records(int count, int distinct, std::size_t record_size)
{
    std::string bytes;
    // A record needs at least 20 bytes: 16 for the key and 4 for the index that tells records with
    // equal keys apart.
    std::vector<char> record(record_size, '.');
    for (int i = 0; i < count; ++i) {
        // Four characters of prefix and twelve digits make 16; the seventeenth is the terminator,
        // which is not copied into the record. With 97 distinct keys, record 14 gets 98 % 97 = 1,
        // so key-000000000001.
        char key[17];
        std::snprintf(key, sizeof key, "key-%012d", (i * 7) % distinct);
        std::memcpy(record.data(), key, 16);
        std::memcpy(record.data() + 16, &i, 4);
        bytes.append(record.data(), record_size);
    }
    return bytes;
}

std::vector<std::string> split_records(const std::string& bytes, std::size_t record_size)
{
    std::vector<std::string> records;
    for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size)
        records.push_back(bytes.substr(at, record_size));
    return records;
}

TEST_F(FileSortTest, EqualKeysKeepTheirOrderAcrossRuns)
{
    // 24-byte records keep each run in memory; 600-byte records are read back by index.
    for (const std::size_t record_size : {std::size_t {24}, std::size_t {600}}) {
        SCOPED_TRACE(record_size);
        // 25000 records make runs of 9999, 9999 and 5002, and 12000 make runs of 9999 and 2001.
        // Each of the 97 keys occurs in every run, so the merge must settle ties in favour of the
        // earlier run.
        const int count = record_size == 24 ? 25000 : 12000;
        const std::string input = keyed_records(count, 97, record_size);
        const std::string path = dir.str("keyed.dat");
        write_file(path, input);
        const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 16, 1}, {}};
        ASSERT_EQ(KelFileSort(path, nullptr, keys, static_cast<int>(record_size)), 0u);

        std::vector<std::string> expected = split_records(input, record_size);
        std::stable_sort(
            expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
                // Only the 16 key bytes take part. Comparing whole records would order ties by the
                // raw bytes of the index instead of by their place in the file.
                return a.compare(0, 16, b, 0, 16) < 0;
            });
        // EXPECT_TRUE keeps a failure from printing the records, which come to 7.2 million bytes
        // in the second round.
        EXPECT_TRUE(split_records(read_file(path), record_size) == expected);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileSortTest, ManyRunsAreMergedInPasses)
{
    // A key of 150000 bytes leaves room for one entry: every record is a run of its own.
    constexpr int record_size = 150004;
    std::string input;
    std::vector<int> expected;
    for (int i = 0; i < 70; ++i) {
        std::string record(record_size, '\0');
        // The keys are all zeros up to their last byte, so a comparison that stops early, or at
        // the first zero, would take them for equal.
        record[149999] = static_cast<char>('a' + (i * 11) % 5);
        std::memcpy(record.data() + 150000, &i, 4);
        input += record;
    }
    // Builds the stable order letter by letter: 11 leaves 1 when divided by 5, so 'a' takes places
    // 0, 5, 10 up to 65, then 'b' takes 1, 6 and so on.
    for (char key = 'a'; key <= 'e'; ++key) {
        for (int i = 0; i < 70; ++i) {
            if ('a' + (i * 11) % 5 == key)
                expected.push_back(i);
        }
    }
    const std::string path = dir.str("wide.dat");
    const std::string output = dir.str("wide.out");
    write_file(path, input);
    const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 150000, 1}, {}};
    ASSERT_EQ(KelFileSort(path, output.c_str(), keys, record_size), 0u);
    const std::string sorted = read_file(output);
    // An assertion, because the loop below reads an index from every step of 150004 bytes and
    // relies on whole records.
    ASSERT_EQ(sorted.size(), input.size());
    std::vector<int> order;
    for (std::size_t at = 0; at < sorted.size(); at += record_size) {
        int place = 0;
        std::memcpy(&place, sorted.data() + at + 150000, 4);
        order.push_back(place);
    }
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileSortTest, AnExistingOutputIsReplacedNotMerged)
{
    std::vector<Row> rows(3);
    rows[0].number = 3;
    rows[1].number = 1;
    rows[2].number = 2;
    for (int i = 0; i < 3; ++i)
        rows[i].place = i;
    std::vector<Row> stale(2);
    // Its number is the smallest of all, so this row would come first, with place 99, if the old
    // output took part in the sort.
    stale[0].number = 0;
    stale[0].place = 99;
    const std::string input = dir.str("rows.dat");
    const std::string output = dir.str("out.dat");
    write_file(input, pack(rows));
    write_file(output, pack(stale));
    const FileSortKey keys[] = {{2, SORT_KEY_INT32, 0, 1}, {}};
    ASSERT_EQ(KelFileSort(input, output.c_str(), keys, row_size), 0u);
    EXPECT_EQ(places(unpack(read_file(output))), (std::vector<int> {1, 2, 0}));
}

TEST_F(FileSortTest, FailuresLeaveTheFilesAsTheyWere)
{
    const std::string input = dir.str("keyed.dat");
    const std::string output = dir.str("out.dat");
    // More than the 9999 records of one run, so that the last call below cannot do without
    // temporary files.
    const std::string contents = keyed_records(12000, 5, 24);
    write_file(input, contents);
    write_file(output, "previous");
    const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 16, 1}, {}};

    // A failure returns its code in the upper 16 bits, while success is plain 0.
    EXPECT_EQ(KelFileSort(input, output.c_str(), nullptr, 24), ERR_MISSING_ARGUMENT << 16);

    EXPECT_EQ(
        KelFileSort(dir.str("missing.dat"), output.c_str(), keys, 24), ERR_MISSING_ARGUMENT << 16);
    EXPECT_NE(logged().find("KelFileSort error: filesort: Unable to open record file "
                  + dir.str("missing.dat")),
        std::string::npos);

    // Each field alone is within the limit, but 150000 + 60000 = 210000 is not, so the sum is what
    // counts. Both also reach past the 24-byte record, and the logged text shows which rule
    // refused the call.
    const FileSortKey too_long[]
        = {{0, SORT_KEY_BYTES, 150000, 1}, {0, SORT_KEY_BYTES, 60000, 1}, {}};
    EXPECT_EQ(KelFileSort(input, output.c_str(), too_long, 24), ERR_MISSING_ARGUMENT << 16);
    EXPECT_NE(logged().find("KelFileSort error: filesort: Sort key too long (MAX = 200000)"),
        std::string::npos);

    // A key field reaching past the record would read beyond it.
    const FileSortKey outside[] = {{20, SORT_KEY_DOUBLE, 0, 1}, {}};
    EXPECT_EQ(KelFileSort(input, output.c_str(), outside, 24), ERR_MISSING_ARGUMENT << 16);
    const FileSortKey unknown[] = {{0, 9, 0, 1}, {}};
    EXPECT_EQ(KelFileSort(input, output.c_str(), unknown, 24), ERR_MISSING_ARGUMENT << 16);

    // Two runs need temporary files, and without KELTMP there are none.
    env_overlay_reset();
    // The reset drops the value that SetUp put into the overlay, and this hides one the process
    // may have inherited; either could supply a folder.
    ScopedProcessEnv no_keltmp("KELTMP", nullptr);
    EXPECT_EQ(KelFileSort(input, nullptr, keys, 24), ERR_MISSING_ARGUMENT << 16);

    // Checked after all the failed calls, the last of which was to sort in place, so neither input
    // nor output may have been touched by any of them.
    EXPECT_EQ(read_file(input), contents);
    EXPECT_EQ(read_file(output), "previous");
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
