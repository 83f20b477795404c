/*
 * Checks what the replication log writes, when it writes, and how its files are read back. The
 * ReplicationLog tests call the Log functions against a temporary cabinet folder, then split bin.1
 * or bin.2 into entries and unpack their arguments in the order they were packed. The
 * ReplicationFiles tests feed literal text to the parsers of entries, the index and file names.
 * The LoggedRequests tests add a scripted database server, to tell requests that ran from requests
 * that were logged. Logging depends on the index file existing and on state shared by the whole
 * process, so the fixtures reset that state before and after each test and create an empty index
 * first.
 */
#include "api/core/wire/column_types.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/packet_items.h"
#include "api/core/services/replication_files.h"
#include "api/core/services/replication_log.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "loopback_test_support.h"
#include "platform/sys/unique_fd.h"

#include "testing/temp_dir.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A user table of the tests: a name of 15 characters and a count.
struct StockTable {
    DT_COLUMN columns[2] = {
        {"name", 0, 0, COLUMN_CHARS, 16, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_TABLE table;
    std::vector<std::byte> record;

    StockTable(const char* name, const std::string& folder)
    {
        table.name = name;
        // The table refers to the array in this same object, so a copy of a StockTable would still
        // refer to the first one's columns.
        table.columns = columns;
        KelInitTable(table, "", folder, 0, 0);
        // record_size is read after KelInitTable has run. The new bytes are zero, so the name ends
        // after "widget" and the count is 0.
        record.resize(table.record_size);
        std::memcpy(record.data(), "widget", 6);
    }
};

// The entries of a log file in order, with the bytes of each record's body.
struct Entry {
    LogEntry head;
    std::string body;
};

// Walks the file from entry to entry by next_offset. A file that does not exist counts as empty,
// so tests can ask for entries before anything was logged.
std::vector<Entry> entries_of(const std::string& path)
{
    const std::string bytes = fs::exists(path) ? read_file(path) : "";
    std::vector<Entry> entries;
    std::int64_t offset = 0;
    while (true) {
        // The parser gets the text from the offset on, but the offset and the size of the whole
        // file, and the offsets it returns count from the start of the file.
        const LogEntry entry = parse_log_entry(std::string_view(bytes).substr(offset), offset,
            static_cast<std::int64_t>(bytes.size()));
        if (entry.kind == LogEntryKind::end)
            break;
        EXPECT_NE(entry.kind, LogEntryKind::bad) << "at " << offset;
        EXPECT_NE(entry.kind, LogEntryKind::incomplete) << "at " << offset;
        // Stops after the failed check, because next_offset need not move past such an entry and
        // the loop might never end.
        if (entry.kind == LogEntryKind::bad || entry.kind == LogEntryKind::incomplete)
            break;
        entries.push_back({entry,
            bytes.substr(static_cast<std::size_t>(entry.body_offset),
                static_cast<std::size_t>(entry.next_offset - entry.body_offset))});
        offset = entry.next_offset;
    }
    return entries;
}

// Reduces entries to short texts, so that a test can compare the order and the kind of everything
// logged in one step.
std::vector<std::string> labels(const std::vector<Entry>& entries)
{
    std::vector<std::string> result;
    for (const Entry& entry : entries) {
        if (entry.head.kind == LogEntryKind::record)
            result.push_back(entry.head.set + " " + entry.head.name);
        else if (entry.head.kind == LogEntryKind::end_of_file)
            result.push_back("eof " + entry.head.next_path);
        else
            result.push_back("dropcache");
    }
    return result;
}

// Reads a record's arguments back as the slave would: a presence byte, then the value.
class BodyReader {
public:
    BodyReader(const std::string& path, const LogEntry& entry)
        : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        ::lseek(file_.get(), static_cast<off_t>(entry.body_offset), SEEK_SET);
        // In file mode the buffer reads straight from the descriptor, which the constructor has
        // moved to the start of the body. Arguments must therefore be read in the order they were
        // packed, with present() before each value.
        buffer_.set_descriptor(file_.get());
        buffer_.set_file_mode(true);
    }
    // The presence byte is 0 when a value follows.
    bool present() { return kel_unpack_isNull(buffer_) == 0; }
    std::string text()
    {
        EXPECT_TRUE(present());
        return kel_unpack_malloc(buffer_).value_or("(none)");
    }
    PacketBuffer& buffer() { return buffer_; }

private:
    sys::UniqueFd file_;
    PacketBuffer buffer_;
};

// Builds a text as it is packed: its length in four bytes, high byte first, then its characters.
// "abc" gives 0 0 0 3 a b c.
std::string bytes_text(std::string_view text)
{
    std::string out;
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((size >> shift) & 0xFF));
    return out + std::string(text);
}

class ReplicationLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests before this one may have left settings, tables or an open log behind. The reset
        // has to come before zun_putenv, since it also clears the environment overlay.
        reset();
        cabinets = dir.str("cab");
        fs::create_directories(cabinets);
        fs::create_directories(dir.path() / "tmp");
        zun_putenv("CABINET_PATH=" + cabinets);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("kel.log"));
        // An empty index is enough to turn logging on, and the first log file is then bin.1.
        write_file(index_path(), "");
    }
    void TearDown() override { reset(); }
    // Clears the state that the Log functions keep between calls: the log itself, the environment
    // overlay, the registered tables, the host addresses, the error log and the temporary names.
    static void reset()
    {
        replication_log_reset();
        env_overlay_reset();
        table_registry_reset();
        host_address_reset();
        log_reset();
        temp_name_reset();
    }

    std::string index_path() const { return cabinets + "/log-bin.index"; }
    std::string log_path(int n = 1) const { return cabinets + "/bin." + std::to_string(n); }
    std::string file(const std::string& name, const std::string& contents)
    {
        const fs::path path = dir.path() / name;
        fs::create_directories(path.parent_path());
        write_file(path, contents);
        return path.string();
    }

    TempDir dir;
    std::string cabinets;
};

TEST_F(ReplicationLog, ARecordIsItsHeaderLineAndThePackedArguments)
{
    ASSERT_EQ(LogDeleteFile("$KELDATA", "/forms/a.frm"), 0u);
    const std::string pid = std::to_string(::getpid());
    // The body is one presence byte, four bytes of length and the 20 characters of the joined
    // path, which makes the 25 in the header. The process id is that of the writer.
    EXPECT_EQ(read_file(log_path()),
        "log(        25," + pid + ",\"SLAVE\",8,\"SlaveDeleteFile\")\n" + std::string(1, '\0')
            + bytes_text("$KELDATA/forms/a.frm"));

    // A body of 300 bytes: the length field is seven blanks and 300.
    const std::string long_name(295 - 1, 'n');
    // '$' and 294 letters make a text of 295, and the 5 bytes in front of it bring the body to
    // 300.
    ASSERT_EQ(LogDeleteFile("$", long_name), 0u);
    const auto entries = entries_of(log_path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].head.body_length, 300);
    // "log(", ten columns for the number and the comma are 15 characters, so the header keeps its
    // width whether the body has 25 bytes or 300.
    EXPECT_EQ(
        read_file(log_path()).substr(static_cast<std::size_t>(entries[0].head.next_offset), 15),
        "log(       300,");
    EXPECT_EQ(read_file(index_path()), "") << "the index changes only when the log moves on";
}

TEST_F(ReplicationLog, ATableIsDescribedBeforeItsFirstRecordInEachLogFile)
{
    // The table's folder is the value of KELTABLES, which is what lets the description name it by
    // the variable.
    zun_putenv("KELTABLES=" + dir.str("tables"));
    StockTable stock("STOCK", dir.str("tables"));
    KelSetTable(5, &stock.table);
    ASSERT_EQ(LogIsLoggable(5), 1);
    ASSERT_EQ(LogRecAddOrUpdate(5, stock.record), 0u);
    ASSERT_EQ(_LogRecDelete(5, stock.record), 0u);

    auto entries = entries_of(log_path());
    // Two records follow a single description, so the table is described once per file and not
    // once per record.
    EXPECT_EQ(labels(entries),
        (std::vector<std::string> {
            "DB DbTableOpen", "SLAVE SlaveRecAddOrUpdate", "SLAVE SlaveRecDelete"}));
    // The descriptor names its folder portably and its host (this machine) as empty.
    BodyReader description(log_path(), entries[0].head);
    ASSERT_TRUE(description.present());
    DtTableBlock received;
    ASSERT_EQ(kel_unpack_DT_TABLE(description.buffer(), received), 0u);
    EXPECT_EQ(received->name, "STOCK");
    EXPECT_EQ(received->directory, "$KELTABLES");
    EXPECT_EQ(received->host, "");

    // The arguments are the table number as a short and then the record, each behind its own
    // presence byte.
    BodyReader record(log_path(), entries[1].head);
    ASSERT_TRUE(record.present());
    EXPECT_EQ(kel_unpack_short(record.buffer()), 5);
    ASSERT_TRUE(record.present());
    std::vector<std::byte> read_back(stock.record.size());
    kel_unpack_record(record.buffer(), 5, read_back);
    EXPECT_EQ(read_back, stock.record);

    // A table in a cabinet's folder is described by the cabinet's name.
    StockTable filed("FILED", dir.str("cabinet"));
    KelSetTable(9, &filed.table);
    cab_t cabinet;
    cabinet.cab_cabid = "INV";
    cabinet.cab_cabno = 3;
    cabinet.cab_path = dir.str("cabinet");
    // Makes the cabinet and its path known to the log, which can then match the table's folder
    // against it.
    LogSetCab(cabinet, 'C', 0);
    ASSERT_EQ(LogRecAddOrUpdate(9, filed.record), 0u);
    entries = entries_of(log_path());
    // The three entries from before, then the description of FILED at index 3 and its record.
    ASSERT_EQ(entries.size(), 5u);
    BodyReader by_cabinet(log_path(), entries[3].head);
    ASSERT_TRUE(by_cabinet.present());
    ASSERT_EQ(kel_unpack_DT_TABLE(by_cabinet.buffer(), received), 0u);
    EXPECT_EQ(received->directory, "$CAB(INV.3)");
}

TEST_F(ReplicationLog, PassingTheSizeLimitMovesTheLogToTheNextFile)
{
    StockTable stock("STOCK", dir.str("tables"));
    KelSetTable(5, &stock.table);
    ASSERT_EQ(LogRecAddOrUpdate(5, stock.record), 0u);

    // Old files of the log's family go when the index is rewritten; others stay.
    const auto age = [](const std::string& path, int days) {
        // The extra hour keeps the age clear of a whole number of days. The files are 193 and 145
        // hours old, so the limit for removal has to lie between the two.
        fs::last_write_time(
            path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days + 1));
    };
    const std::string old_log = file("cab/bin.0", "old");
    const std::string recent_log = file("cab/bin.7", "recent");
    const std::string other = file("cab/other.0", "other");
    // A directory that matches the family's name and is old enough must stay as well.
    fs::create_directory(cabinets + "/bin.d");
    age(old_log, 8);
    age(recent_log, 6);
    age(other, 30);
    age(cabinets + "/bin.d", 30);

    // Grows the file with zeros up to the limit, so the next record is the one that passes it.
    // From here on bin.1 cannot be split into entries, which is why just its tail is read below.
    fs::resize_file(log_path(1), static_cast<std::uintmax_t>(log_file_limit));
    ASSERT_EQ(LogDeleteFile("$", "/x"), 0u);
    // The index now names the new file and the offset 0 in it.
    EXPECT_EQ(read_file(index_path()), log_path(2) + "\n0\n");
    std::ifstream first(log_path(1), std::ios::binary);
    const std::string mark = log_end_of_file_mark(log_path(2));
    // The size is made signed before it is negated, since the negative of an unsigned size would
    // wrap around. The mark must be the very last thing in the old file.
    first.seekg(-static_cast<std::streamoff>(mark.size()), std::ios::end);
    std::string tail(mark.size(), '\0');
    first.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, mark);
    EXPECT_FALSE(fs::exists(old_log));
    EXPECT_TRUE(fs::exists(recent_log));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(cabinets + "/bin.d"));

    // The new file describes the table again before its first record.
    ASSERT_EQ(LogRecAddOrUpdate(5, stock.record), 0u);
    ASSERT_EQ(LogRecAddOrUpdate(5, stock.record), 0u);
    // The SlaveDeleteFile record is not in this list: the record that passes the limit still goes
    // into the old file, ahead of the end mark.
    EXPECT_EQ(labels(entries_of(log_path(2))),
        (std::vector<std::string> {
            "DB DbTableOpen", "SLAVE SlaveRecAddOrUpdate", "SLAVE SlaveRecAddOrUpdate"}));
}

TEST_F(ReplicationLog, StoredFilesTravelWithTheirPathsInPortableForm)
{
    zun_putenv("KELDATA=" + dir.str("data"));
    const std::string form = file("data/forms/invoice.frm", "form contents");
    ASSERT_EQ(LogStoreFile("KELDATA", form), 0u);
    // Without a variable the form of the name is left open, and the check further down asks just
    // that it expands to the same path.
    ASSERT_EQ(LogStoreFile(nullptr, form), 0u);
    ASSERT_EQ(LogStorePath("KELDATA", dir.str("data/forms")), 0u);

    auto entries = entries_of(log_path());
    ASSERT_EQ(labels(entries),
        (std::vector<std::string> {
            "SLAVE SlaveStoreFile", "SLAVE SlaveStoreFile", "SLAVE SlaveStorePath"}));
    BodyReader first(log_path(), entries[0].head);
    const std::string logical = first.text();
    // The path is stored by its variable and not by the temporary folder, so a machine where
    // KELDATA has another value can expand it to its own folder.
    EXPECT_EQ(logical, "$KELDATA/forms/invoice.frm");
    EXPECT_EQ(fill_env_vars(logical, 1024), form);
    // The contents of the file are the last thing in the body.
    EXPECT_TRUE(entries[0].body.ends_with("form contents"));
    BodyReader second(log_path(), entries[1].head);
    EXPECT_EQ(fill_env_vars(second.text(), 1024), form);
    BodyReader tree(log_path(), entries[2].head);
    EXPECT_EQ(tree.text(), "$KELDATA/forms");
    EXPECT_NE(entries[2].body.find("invoice.frm"), std::string::npos);

    // Temporary files, report files and files that cannot be read stay here.
    ASSERT_EQ(LogStoreFile("KELTMP", file("tmp/scratch", "x")), 0u);
    ASSERT_EQ(LogStoreFile(nullptr, "rpt/today.txt"), 0u);
    ASSERT_EQ(LogStoreFile(nullptr, dir.str("data/missing")), 0u);
    ASSERT_EQ(LogStoreFile(nullptr, dir.str("data")), 0u);
    EXPECT_EQ(entries_of(log_path()).size(), 3u);
}

TEST_F(ReplicationLog, CabinetFilesAndRecordsAreLoggedRelativeToTheCabinet)
{
    cab_t local;
    local.cab_cabid = "INV";
    local.cab_cabno = 3;
    local.cab_flag = 'X';
    local.cab_path = dir.str("inv");
    // The copy keeps the number 3 and the flag 'X' and differs in id, path and host.
    cab_t remote = local;
    remote.cab_cabid = "FAR";
    remote.cab_path = dir.str("far");
    remote.cab_text2 = "far-host";
    // Host names are taken as remote from here on, so "far-host" does not have to be a real
    // machine.
    host_address_treat_all_as_remote(true);

    const std::string page = file("inv/00/p1.tif", "II*");
    // The file lies in the local cabinet's folder, so it is logged under that cabinet even though
    // a remote one is passed along with it.
    ASSERT_EQ(LogStoreFileByCab(remote, local, page), 0u);
    ASSERT_EQ(LogStoreFileByCab(remote, local, file("far/p2.tif", "II*")), 0u); // remote 'X'
    ASSERT_EQ(LogDeleteCab(local), 0u);
    image_t image;
    image.image_docid = "D1";
    ASSERT_EQ(LogStoreImage(remote, image, page), 0u); // remote 'X': not logged
    ASSERT_EQ(LogStoreImage(local, image, page), 0u);

    const auto entries = entries_of(log_path());
    ASSERT_EQ(labels(entries),
        (std::vector<std::string> {
            "SLAVE SlaveStoreFile", "SLAVE SlaveDeleteCab", "SLAVE SlaveStoreImage"}));
    BodyReader stored(log_path(), entries[0].head);
    // The cabinet's mark stands directly before the path within the cabinet, with no slash
    // between.
    EXPECT_EQ(stored.text(), "$CAB(INV.3)00/p1.tif");

    BodyReader deleted(log_path(), entries[1].head);
    ASSERT_TRUE(deleted.present());
    cab_t read_back;
    // kel_unpack_type picks the reader by the type constant and puts the result where the slot
    // points, here into read_back.
    WireSlot slot = &read_back;
    kel_unpack_type(deleted.buffer(), false, WIRE_CABINET, slot);
    // The cabinet was passed with 'X' and is recorded with 'x', so the record differs from the
    // caller's own in this byte.
    EXPECT_EQ(read_back.cab_flag, 'x');
    EXPECT_EQ(read_back.cab_text2, "");

    BodyReader image_record(log_path(), entries[2].head);
    // The image record names its cabinet by id and number, as two arguments, and not by its path.
    EXPECT_EQ(image_record.text(), "INV");
    ASSERT_TRUE(image_record.present());
    EXPECT_EQ(kel_unpack_short(image_record.buffer()), 3);
}

TEST_F(ReplicationLog, TheDisableCounterStopsLoggingExceptForArchiveRecords)
{
    LogDisable();
    EXPECT_EQ(LogIsLoggable(5), 0);
    // A call that is not logged still returns 0, so callers cannot tell from the result whether
    // logging is on.
    ASSERT_EQ(LogDeleteFile("$", "/a"), 0u);
    cab_t cabinet;
    cabinet.cab_cabid = "INV";
    cabinet.cab_cabno = 1;
    // Still inside LogDisable, yet this one is recorded and comes first in the list below.
    ASSERT_EQ(LogArchiveSetArchived(cabinet, "D1", 2), 0u);
    LogEnable();
    ASSERT_EQ(LogDeleteFile("$", "/b"), 0u);
    EXPECT_EQ(labels(entries_of(log_path())),
        (std::vector<std::string> {"SLAVE SlaveArchiveSetArchived", "SLAVE SlaveDeleteFile"}));
}

TEST_F(ReplicationLog, WithoutAnIndexNothingIsLogged)
{
    // Removed before the first Log call of the test, so the log never sees an index.
    fs::remove(index_path());
    StockTable stock("STOCK", dir.str("tables"));
    KelSetTable(5, &stock.table);
    EXPECT_EQ(LogIsLoggable(5), 0);
    cab_t cabinet;
    EXPECT_EQ(LogDeleteFile("$", "/a"), 0u);
    // Archive records pass the disable counter but not a missing index.
    EXPECT_EQ(LogArchiveDeleteDoc(cabinet, "D1", 1), 0u);
    // Neither file may be created by the attempt, since an index that appeared would turn logging
    // on.
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_FALSE(fs::exists(index_path()));
}

TEST_F(ReplicationLog, ARecordThatCannotBeWrittenWholeIsCutOff)
{
    ASSERT_EQ(LogDeleteFile("$", "/first"), 0u);
    const auto before = fs::file_size(log_path());
    const std::string big = file("data/big.bin", std::string(20000, 'b'));

    // A child whose files may not grow much further: the header fits, the body does not.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process. The 200 bytes leave room for the header line but not for the 20000 of the file.
        const rlimit limit {before + 200, before + 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(KelErrNo(LogStoreFile(nullptr, big)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child passes its error number out as the exit status and leaves by _exit, which skips
    // the test program's own exit handlers and buffered output.
    EXPECT_EQ(WEXITSTATUS(status), ERR_MESSAGE_IO);
    // The size is back to what it was before the attempt, so not even the header line stays.
    EXPECT_EQ(fs::file_size(log_path()), before);

    // A later record has to start right after the first one; a leftover piece would make
    // entries_of report a bad or incomplete entry.
    ASSERT_EQ(LogDeleteFile("$", "/second"), 0u);
    EXPECT_EQ(labels(entries_of(log_path())),
        (std::vector<std::string> {"SLAVE SlaveDeleteFile", "SLAVE SlaveDeleteFile"}));
}

TEST(ReplicationFiles, TheReaderWaitsForRecordsThatAreNotComplete)
{
    // The header is 37 characters: 14 up to the end of the number, 22 for the other fields and
    // their commas, and the newline. With the body of 4, the next entry starts at 41.
    const std::string header = log_record_header(4, 77, "DB", 2, "DbRecAdd");
    EXPECT_EQ(header, "log(         4,77,\"DB\",2,\"DbRecAdd\")\n");
    struct Case {
        const char* label;
        std::string bytes;
        LogEntryKind kind;
        std::int64_t next;
    };
    const std::string empty_header = log_record_header(0, 77, "DB", 2, "DbRecAdd");
    // An incomplete entry gives back the offset it started from, so a reader can try the same
    // place again once more has been written. A bad line gives the offset behind it, unless no
    // line end was found in it, as with the 2000 letters.
    const Case cases[] = {
        {"a complete record", header + "abcd", LogEntryKind::record,
            static_cast<std::int64_t>(header.size() + 4)},
        {"a record and more", header + "abcdlog(", LogEntryKind::record,
            static_cast<std::int64_t>(header.size() + 4)},
        {"length 0: the body is being written", empty_header + "abcdef", LogEntryKind::incomplete,
            0},
        {"a body past the end", header + "abc", LogEntryKind::incomplete, 0},
        {"a header line not ended", header.substr(0, 20), LogEntryKind::incomplete, 0},
        {"a cache mark", "dropcache()\nlog(", LogEntryKind::drop_cache, 12},
        {"an end mark", "eof(\"/c/bin.2\")\n", LogEntryKind::end_of_file, 16},
        {"nothing", "", LogEntryKind::end, 0},
        {"a stray line", "hello\n", LogEntryKind::bad, 6},
        {"a bad length", "log(        -4,1,\"DB\",2,\"x\")\n", LogEntryKind::bad, 29},
        {"a long line", std::string(2000, 'x'), LogEntryKind::bad, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LogEntry entry
            = parse_log_entry(c.bytes, 0, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.next_offset, c.next);
    }
    // The last argument is the size of the whole file, which may be larger than the text at hand.
    const LogEntry record = parse_log_entry(header + "abcd", 0, 100);
    EXPECT_EQ(record.set, "DB");
    EXPECT_EQ(record.request, 2);
    EXPECT_EQ(record.name, "DbRecAdd");
    EXPECT_EQ(record.process_id, 77);
    EXPECT_EQ(parse_log_entry("eof(\"/c/bin.2\")\n", 0, 16).next_path, "/c/bin.2");
}

TEST(ReplicationFiles, IndexAndFileNames)
{
    // The index is read with either kind of line end but written with plain newlines.
    EXPECT_EQ(parse_log_index("/c/bin.4\r\n1234\n"), (LogIndex {"/c/bin.4", 1234}));
    EXPECT_EQ(parse_log_index(""), (LogIndex {}));
    EXPECT_EQ(format_log_index({"/c/bin.4", 0}), "/c/bin.4\n0\n");
    EXPECT_EQ(next_log_path("/c/bin.1"), "/c/bin.2");
    // The number is counted up as a number, so 19 becomes 20. A dot in a folder's name does not
    // count, and a name without a number gets .1.
    EXPECT_EQ(next_log_path("/c/bin.19"), "/c/bin.20");
    EXPECT_EQ(next_log_path("/c.d/bin"), "/c.d/bin.1");
}

TEST_F(ReplicationLog, TheSlaveIsStartedWithAnArgumentVector)
{
    const fs::path bin = dir.path() / "omra" / "bin";
    fs::create_directories(bin);
    fs::copy_file(KELSLAVE_PROGRAM, bin / "KelSlave");
    fs::permissions(bin / "KelSlave", fs::perms::owner_all);
    zun_putenv("OMRA=" + dir.str("omra"));
    // The blank, the quotes and the semicolon would be split up or acted on by a shell. They must
    // arrive as one argument.
    zun_putenv("INIFILE=/etc/kel ora/\"main\".ini; touch /tmp/x");

    // The stand-in writes how it was started into a pipe that the test reads to its end.
    const std::string record = dir.str("started");
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    // Opened without blocking, so the open does not wait for a writer, and before the start, so
    // the program finds a reader when it opens the pipe.
    sys::UniqueFd reader(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // Tells the started program where to write; the setting ends with this object.
    ScopedProcessEnv target("KELSLAVE_RECORD", record.c_str());
    LogStartSlave();
    // Looked at before the loop below, which has no time limit and would wait for ever if the
    // start had failed and no writer came.
    const std::string logged = fs::exists(dir.str("kel.log")) ? read_file(dir.str("kel.log")) : "";
    ASSERT_EQ(logged.find("LogStartSlave"), std::string::npos) << logged;

    std::string lines;
    for (bool open = true; open;) {
        pollfd watch {reader.get(), POLLIN, 0};
        ASSERT_GE(::poll(&watch, 1, -1), 0);
        char chunk[256];
        const ssize_t got = ::read(reader.get(), chunk, sizeof chunk);
        if (got > 0)
            lines.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 && (watch.revents & POLLHUP))
            open = false;
    }
    EXPECT_EQ(
        lines, (bin / "KelSlave").string() + "\n-d\n-i\n/etc/kel ora/\"main\".ini; touch /tmp/x\n");
}

} // namespace

namespace {

// The database requests that log: a scripted database server on loopback, a table on it, and
// the log in CABINET_PATH.
class LoggedRequests : public ClientState {
protected:
    void SetUp() override
    {
        // The base class sets up first. The settings after it would otherwise be lost to whatever
        // it resets.
        ClientState::SetUp();
        replication_log_reset();
        // The scripted server is a member and so exists before SetUp; a port of 0 would mean that
        // it could not listen.
        ASSERT_NE(db.port(), 0);
        zun_putenv("DBSVR_PORT=" + std::to_string(db.port()));
        cabinets = dir.str("cab");
        fs::create_directories(cabinets);
        zun_putenv("CABINET_PATH=" + cabinets);
        zun_putenv("LOGFILE=" + dir.str("kel.log"));
        write_file(cabinets + "/log-bin.index", "");
        table.name = "STOCK";
        table.columns = columns;
        KelInitTable(table, "localhost", dir.str("tables"), 0, 0);
        // The order matters as in StockTable: KelInitTable sets record_size, which then sizes the
        // record.
        record.resize(table.record_size);
        std::memcpy(record.data(), "bolts", 5);
        // Records of the table at place 0 do not travel (its record type is that of place
        // 1): the tests' table takes the next place.
        KelSetTable(0, &placeholder);
    }
    // The peer's threads log while connections break, so they end before the shared state
    // they use is reset.
    void TearDown() override
    {
        db.stop();
        replication_log_reset();
        ClientState::TearDown();
    }
    std::string log_path() const { return cabinets + "/bin.1"; }

    test_peer::ScriptedPeer db {
        peer_options([](auto& options) { options.kind = ServerKind::database; })};
    DT_COLUMN columns[2] = {
        {"name", 0, 0, COLUMN_CHARS, 16, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_TABLE table;
    DT_TABLE placeholder;
    std::vector<std::byte> record;
    std::string cabinets;
};

TEST_F(LoggedRequests, TheFirstAddIsPrecededByTheTablesDescription)
{
    ASSERT_EQ(LogTableOpen(table), 0u);
    EXPECT_FALSE(fs::exists(log_path())) << "opening a table logs nothing";
    ASSERT_EQ(LogRecAdd(table.datno, record), 0u);
    ASSERT_EQ(LogRecAdd(table.datno, record), 0u);
    // The server sees one open. The DbTableOpen in the log comes from the first add and is no
    // request to the server.
    EXPECT_EQ(db.requests(), (std::vector<int> {DbTableOpen, DbRecAdd, DbRecAdd}));
    const auto entries = entries_of(log_path());
    EXPECT_EQ(labels(entries),
        (std::vector<std::string> {"DB DbTableOpen", "DB DbRecAdd", "DB DbRecAdd"}));
    EXPECT_EQ(entries[1].head.request, DbRecAdd);

    ASSERT_EQ(LogTableClose(table.datno), 0u);
    // The table has been described in this file, so its close is recorded too.
    EXPECT_EQ(labels(entries_of(log_path())).back(), "DB DbTableClose");
}

TEST_F(LoggedRequests, ATableNeverDescribedClosesWithoutARecord)
{
    ASSERT_EQ(LogTableOpen(table), 0u);
    // No record was written for this table, so the log holds no open that a close would have to
    // match.
    ASSERT_EQ(LogTableClose(table.datno), 0u);
    EXPECT_EQ(db.requests(), (std::vector<int> {DbTableOpen, DbTableClose}));
    EXPECT_TRUE(entries_of(log_path()).empty());
}

TEST_F(LoggedRequests, RequestsRunButAreNotLoggedWhileLoggingIsOff)
{
    ASSERT_EQ(LogTableOpen(table), 0u);
    LogDisable();
    // The request reaches the server as usual; what LogDisable holds back is the entry in the log.
    ASSERT_EQ(LogRecAdd(table.datno, record), 0u);
    LogEnable();
    // Refused by the server: never logged.
    db.on(DbRecAdd, [](test_peer::PeerExchange& call) { call.reply.error = word(105); });
    // The server's error comes back to the caller unchanged. The refused add leaves no description
    // of the table in the log either.
    EXPECT_EQ(LogRecAdd(table.datno, record), word(105));
    EXPECT_EQ(db.requests(), (std::vector<int> {DbTableOpen, DbRecAdd, DbRecAdd}));
    EXPECT_TRUE(entries_of(log_path()).empty());

    // Without an index there is no log at all.
    replication_log_reset();
    fs::remove(cabinets + "/log-bin.index");
    // Replaces the refusing script, so the add succeeds and the missing index is the one reason
    // why nothing is logged.
    db.on(DbRecAdd, [](test_peer::PeerExchange&) {});
    EXPECT_EQ(LogRecAdd(table.datno, record), 0u);
    // One open and three adds, the refused one included.
    EXPECT_EQ(db.requests().size(), 4u);
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(LoggedRequests, ADeleteCarriesTheRecordLastRead)
{
    // The server answers the find by overwriting the first five bytes of the record, "bolts", with
    // "found".
    db.on(DbRecFind, [](test_peer::PeerExchange& call) {
        if (auto* found = call.request().value<std::vector<std::byte>>(1))
            std::memcpy(found->data(), "found", 5);
    });
    ASSERT_EQ(LogTableOpen(table), 0u);
    ASSERT_EQ(LogRecFind(table.datno, record, 1), 0u);
    EXPECT_EQ(std::memcmp(record.data(), "found", 5), 0);
    // The delete is called with the table number alone, so the record in its entry can only come
    // from the find before it.
    ASSERT_EQ(LogRecDelete(table.datno), 0u);
    const auto entries = entries_of(log_path());
    // The find itself leaves no entry, and the delete is logged from the SLAVE set with its
    // record, not as the database request that ran.
    ASSERT_EQ(
        labels(entries), (std::vector<std::string> {"DB DbTableOpen", "SLAVE SlaveRecDelete"}));
    BodyReader deleted(log_path(), entries[1].head);
    ASSERT_TRUE(deleted.present());
    EXPECT_EQ(kel_unpack_short(deleted.buffer()), table.datno);
    ASSERT_TRUE(deleted.present());
    std::vector<std::byte> read_back(record.size());
    kel_unpack_record(deleted.buffer(), table.datno, read_back);
    EXPECT_EQ(read_back, record);
}

TEST_F(LoggedRequests, TheSlaveHandleSpeaksTheSlaveSet)
{
    const ServerHandle* slave = KelGetServerSlave();
    EXPECT_STREQ(slave->port_variable, "SLAVE");
    // With a default of 0 the handle itself names no port to fall back on.
    EXPECT_EQ(slave->default_port, 0);
    const RequestEntry* store = slave->signatures->find(SLAVE_STORE_FILE);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->name, "SlaveStoreFile");
    // Signatures are compared in parsed form, so the spacing of the text does not matter.
    EXPECT_EQ(store->signature, *parse_signature("2>, 2> file"));
    EXPECT_EQ(slave->signatures->find(SLAVE_TOKEN_ADD)->signature,
        *parse_signature("79>, 79>, 2>, 2> rec"));
    // A number that is not in the set gives a null pointer and not some default entry.
    EXPECT_EQ(slave->signatures->find(23), nullptr);
}

} // namespace
