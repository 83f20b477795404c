// The loader's filing engine against the real kelsvr on loopback: records filed through the
// engine, and a whole load through loader_host as a process, read back with api_send.

#include "api/core/requests/request_catalogue.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "cold/server_filing.h"
#include "loader_test_support.h"
#include "outside/kelsvr/server/testing/single_host_server.h"
#include "platform/sys/spawn.h"

#include <gmock/gmock.h>
#include <set>
#include <tiffio.h>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The record serves as key and as answer: the caller fills in the id fields, and on 0 the rest has
// been filled from the server. Reads here pass 10003 with a cab_t, 10037 with a doc_t, 10047 with
// a fol_t and 10052 with an image_t. The number must match the type, since R is deduced and
// nothing ties the two together at compile time.
template <class R>
ErrorWord rec_read(int table, R& record, std::optional<std::string>* text = nullptr)
{
    return api_send(
        KelGetServerKel(), SvrRecRead, {table, &record, text ? WireSlot(text) : WireSlot()});
}

// Puts a record on the server past the filing engine, so the engine's checks do not run. The tests
// use it to set up what the engine should then find, such as the id "9AB", which begins with a
// digit. Adds pass 10002, 10036 and 10051 where the reads of the same types pass 10003, 10037 and
// 10052.
template <class R> ErrorWord rec_add(int table, R& record)
{
    return api_send(KelGetServerKel(), SvrRecAdd, {table, &record, WireSlot()});
}

// Reads the description text of one document. A failed request gives "(none)" and a document
// without text gives "", so a test can tell the two apart.
std::string document_text(const std::string& id, int number)
{
    doc_t key;
    key.doc_docid = id;
    key.doc_docseq = static_cast<std::int16_t>(number);
    std::optional<std::string> text;
    if (api_send(KelGetServerKel(), SvrRecTextRead, {10036, &key, &text}) != 0)
        return "(none)";
    return text.value_or("");
}

// Any error of the read gives nullopt, not just a page that is not there. A cabinet must therefore
// be open on this connection before an absent page means anything; a page known to be there, read
// in the same cabinet, shows that it is.
std::optional<image_t> read_page(const std::string& id, int number, int page)
{
    image_t key;
    key.image_docid = id;
    key.image_docseq = static_cast<std::int16_t>(number);
    key.image_page = static_cast<std::int16_t>(page);
    if (rec_read(10052, key) != 0)
        return std::nullopt;
    return key;
}

// The stored file of a page, fetched back through the server.
std::string page_bytes(const image_t& page)
{
    // The request takes a pointer to a record it may write to, so it gets a copy of the caller's
    // const page.
    image_t key = page;
    // The server's answer is the path of a file, not its bytes; read_file then loads the contents.
    std::string fetched;
    char temporary = 0;
    if (api_send(KelGetServerKel(), SvrGetPageFile, {&key, &fetched, &temporary}) != 0)
        return "(none)";
    return read_file(fetched);
}

// A TIFF of `pages` 64 x 32 bilevel pages, each with its own pattern, uncompressed or
// Group 4, in strips of 8 rows or in 32 x 16 tiles.
void write_tiff(const std::string& path, int pages, bool tiled, std::uint16_t compression)
{
    // The "l" forces little-endian byte order. The stored pages are expected to be big-endian, so
    // the byte order alone shows that they were written anew and not copied whole from this file.
    TIFF* tiff = TIFFOpen(path.c_str(), "wl");
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void. The calling test itself carries on after such a failure.
    ASSERT_NE(tiff, nullptr);
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 32u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, p, pages);
        // One bit a pixel: 64 pixels make 8 bytes a row, and 32 rows make 256 bytes a page.
        std::vector<std::uint8_t> image(8 * 32);
        // The page index shifts the pattern, so pages stored in the wrong order show up in a
        // comparison: byte 0 is 0 on the first page, 31 on the second and 62 on the third.
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(p) * 31) & 0xFF);
        if (tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 32u);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
            for (std::uint32_t y = 0; y < 32; y += 16)
                for (std::uint32_t x = 0; x < 64; x += 32) {
                    // A tile of 32 x 16 pixels takes 4 bytes a row for 16 rows, and a page has
                    // four of them. Each row is cut out of the page's 8-byte rows: the tile at x =
                    // 32, y = 16 starts at byte 16 * 8 + 32 / 8 = 132.
                    std::vector<std::uint8_t> tile(4 * 16);
                    for (std::uint32_t r = 0; r < 16; ++r)
                        std::memcpy(&tile[r * 4], &image[(y + r) * 8 + x / 8], 4);
                    TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
                }
        } else {
            // Must be set before the first scanline is written, as the strip layout is fixed from
            // then on. 32 rows in strips of 8 give four strips a page, the same number of chunks
            // as the tiled layout.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8u);
            for (std::uint32_t row = 0; row < 32; ++row)
                TIFFWriteScanline(tiff, &image[row * 8], row, 0);
        }
        // Ends the current page. The next one starts with default fields, so the tags are set
        // inside the loop and not once before it.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Every raw strip or tile of every page, in order.
std::vector<std::string> raw_chunks(const std::string& path, bool* big_endian = nullptr)
{
    // The chunks are collected as they lie in the file, still compressed. Equal lists therefore
    // show that the data was carried over untouched, where a comparison of decoded pixels would
    // also accept data that had been compressed again. A file that cannot be opened gives an empty
    // list and leaves big_endian as the caller set it.
    std::vector<std::string> chunks;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return chunks;
    if (big_endian)
        *big_endian = TIFFIsBigEndian(tiff);
    // TIFFOpen has already read the first directory, so the body runs before the first call of
    // TIFFReadDirectory; a plain while loop would skip page one.
    do {
        const bool tiled = TIFFIsTiled(tiff);
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string bytes(TIFFGetStrileByteCount(tiff, i), '\0');
            if (tiled)
                TIFFReadRawTile(tiff, i, bytes.data(), static_cast<tmsize_t>(bytes.size()));
            else
                TIFFReadRawStrip(tiff, i, bytes.data(), static_cast<tmsize_t>(bytes.size()));
            chunks.push_back(bytes);
        }
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return chunks;
}

// Runs a real kelsvr for each test and files into it in one of two ways: through the engine held
// here, or through loader_host started by run_host. The engine and the read helpers share this
// process's connection, so the cabinet the engine opened is the one the helpers read. After
// run_host the test has to log in and open the cabinet itself, because the host's session was its
// own.
class LoaderEndToEnd : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        // The host's CABINET_PATH.
        cabinet_root = dir.str("root") + "/north/cabinets";
        server = std::make_unique<kelsvr::testing::SingleHostServer>(dir.str("root"),
            std::vector<kelsvr::testing::SingleHostUser> {{"loader", "open-sesame"}});
        // start() answers with an error text, empty on success, so a failure prints its reason.
        ASSERT_EQ(server->start(), "");
    }
    // Undoes SetUp in reverse: the server is destroyed before the base fixture cleans up.
    void TearDown() override
    {
        tiff_utilities_reset();
        server.reset();
        LoaderTest::TearDown();
    }

    // Logs in as the loader does and starts a load call of the engine.
    void log_in()
    {
        // The request takes pointers to these strings, so they need to be named variables and not
        // literals.
        std::string host = "127.0.0.1", product = "rptloader", user = "loader",
                    password = "open-sesame";
        ASSERT_EQ(
            api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        // The login went straight through api_send, so the module state that records it is filled
        // in by hand before the engine starts its load call.
        loader::loader_module().login_host = host;
        loader::loader_module().logged_in = true;
        filing.LoaderStateInit(false, "");
    }

    // Sends a cabinet record, with the name in field 1 and the description in field 2. The tests
    // follow it with a folder or document record before they read anything back, since the cabinet
    // is opened by a later record and not by this one.
    int cabinet(const std::string& name, const std::string& description = "")
    {
        loader::LoadRecord record;
        record.kind = loader::LoadRecordKind::cabinet;
        record.field(1) = name;
        record.field(2) = description;
        return filing.FileCabinetRecord(record);
    }
    // Sends a folder record. Number 0 leaves the choice to the engine, which is how a "round="
    // folder can move on to its next number. Folder records sent in a row form one chain, each a
    // level below the one before.
    int folder(const std::string& id, const std::string& description = "",
        const std::string& options = "", int number = 0)
    {
        loader::LoadRecord record;
        record.kind = loader::LoadRecordKind::folder;
        record.field(1) = id;
        record.field(2) = std::to_string(number);
        record.field(3) = "root";
        record.field(6) = description;
        record.field(7) = options;
        return filing.FileFolderRecord(record);
    }
    // Sends a document record with number 0, so the engine picks the number: 1 for a new id, the
    // next one for a known id with "dup=". The security code in field 7 is left unset; a test that
    // needs it builds its own record.
    int document(const std::string& id, const std::string& description = "",
        const std::string& options = "", const std::string& owner = "root")
    {
        loader::LoadRecord record;
        record.kind = loader::LoadRecordKind::document;
        record.field(1) = id;
        record.field(2) = "0";
        record.field(3) = owner;
        record.field(8) = description;
        record.field(9) = options;
        return filing.FileDocumentRecord(record);
    }
    // Sends a page record for the pending document. Number 0 takes the next page number of that
    // document. start and end are byte offsets into the file, both inclusive, and 0 for both
    // stores the whole file, as the JPEG case shows. form matters for type "M".
    int page(const std::string& file, const std::string& type = "T", int number = 0, long start = 0,
        long end = 0, int form = 0)
    {
        loader::LoadRecord record;
        record.kind = loader::LoadRecordKind::page;
        record.field(1) = std::to_string(number);
        record.field(2) = type;
        record.field(3) = std::to_string(form);
        record.field(4) = file;
        record.field(6) = std::to_string(start);
        record.field(7) = std::to_string(end);
        return filing.FilePageRecord(record);
    }

    // Loads the report through loader_host, a process of its own, with the form written
    // where warm-up looks; its exit code.
    int run_host(const std::string& report, const std::string& options = "")
    {
        write_file(dir.path() / "report.txt", report);
        // --password-stdin makes the host read the password from its standard input, which is this
        // file; the argument list then does not carry it.
        write_file(dir.path() / "input", "open-sesame\n");
        // The child finds its directories, its logs and the port of this test's server through
        // these variables.
        const std::pair<const char*, std::string> settings[]
            = {{"KELTMP", dir.str("tmp")}, {"LOGFILE", dir.str("loader.log")}, {"OMRA", dir.str()},
                {"ROZIRERU", dir.str()}, {"KELSVR_PORT", std::to_string(server->port())},
                {"LOAD_COUNTS_LOG", dir.str("counts.log")}};
        // Keeps the settings alive until the function returns. Objects local to the loop body
        // would be destroyed before the spawn, and the child would not inherit what they set.
        std::vector<std::unique_ptr<ScopedProcessEnv>> environment;
        for (const auto& [name, value] : settings)
            environment.push_back(std::make_unique<ScopedProcessEnv>(name, value.c_str()));
        sys::SpawnPlan plan;
        plan.argv = {LOADER_HOST_PATH, "--host", "127.0.0.1", "--user", "loader", "--password-stdin"};
        // The options have to come before the program and report paths, which close the argument
        // list.
        if (!options.empty())
            plan.argv.insert(plan.argv.end(), {"--options", options});
        plan.argv.insert(plan.argv.end(), {RPTLOADER_PATH, dir.str("report.txt")});
        plan.input = sys::StreamSource::read_from(dir.str("input"));
        plan.output = sys::StreamSource::append_to(dir.str("output"));
        plan.error = sys::StreamSource::append_to(dir.str("errors"));
        sys::SpawnResult started = sys::spawn(plan);
        // No process, no exit code: -1 makes the callers' comparison with 0 fail just as a failed
        // load does.
        if (started.error != 0)
            return -1;
        // Waits for the host to end, so the whole report has been filed and its logs written when
        // the caller starts to look.
        return started.process.wait().code;
    }

    // Created cabinets are expected below this directory at "/kel/" plus the cabinet id, with a
    // KEL_BUFF directory inside.
    std::string cabinet_root;
    // Besides serving both processes, it gives the tests a trace that counts requests by kind and
    // a script that replaces the answers to one kind of request.
    std::unique_ptr<kelsvr::testing::SingleHostServer> server;
    // One engine for the whole test: its state carries over from record to record, so the order of
    // the calls above is part of what is tested.
    loader::ServerFiling filing;
};

TEST_F(
    LoaderEndToEnd, AMissingCabinetIsCreatedUnderCabinetPathAndAnExistingOneDescribedOnlyWhenBlank)
{
    log_in();
    ASSERT_EQ(cabinet("NEWCAB", "Monthly reports"), 0);
    ASSERT_EQ(document("INV1"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    cab_t created;
    created.cab_cabid = "NEWCAB";
    ASSERT_EQ(rec_read(10003, created), 0u);
    EXPECT_EQ(created.cab_path.str(), cabinet_root + "/kel/NEWCAB");
    EXPECT_EQ(created.cab_path2.str(), cabinet_root + "/kel/NEWCAB/KEL_BUFF");
    EXPECT_EQ(created.cab_desc.str(), "Monthly reports");
    EXPECT_TRUE(fs::is_directory(cabinet_root + "/kel/NEWCAB/KEL_BUFF"));

    // A cabinet that exists but has no description, added directly so that the engine finds it
    // instead of creating it.
    cab_t blank;
    blank.cab_cabid = "BLANK";
    ASSERT_EQ(rec_add(10002, blank), 0u);
    // NEWCAB is opened in between so that BLANK has to be opened again for the second description.
    // The first round fills the blank text; the second finds "First words" there and must leave
    // it. The documents serve to open the cabinets: on the second round both ids exist and no
    // "dup=" is given, which still returns 0.
    for (const char* description : {"First words", "Second words"}) {
        ASSERT_EQ(cabinet("BLANK", description), 0);
        ASSERT_EQ(document("INV1"), 0);
        ASSERT_EQ(cabinet("NEWCAB"), 0);
        ASSERT_EQ(document("INV2"), 0);
    }
    cab_t described;
    described.cab_cabid = "BLANK";
    ASSERT_EQ(rec_read(10003, described), 0u);
    EXPECT_EQ(described.cab_desc.str(), "First words");
}

TEST_F(LoaderEndToEnd, DocumentIdsFollowTheLengthAndFirstLetterRules)
{
    log_in();
    ASSERT_EQ(cabinet("IDS"), 0);
    ASSERT_EQ(document("SEED"), 0); // opens the cabinet
    // An id that begins with a digit but is already on the server. The first-letter rule applies
    // to new ids, so "9AB" is accepted below while the unknown "7XY" is refused.
    doc_t existing;
    existing.doc_docid = "9AB";
    ASSERT_EQ(rec_add(10036, existing), 0u);
    // Both sides of the length limit are covered: 15 characters are refused and 14 pass. A blank
    // inside an id is no error; it becomes '-', with a log line showing the result.
    struct Case {
        std::string id;
        int result;
        std::string logged;
    } cases[] = {
        {"ABCDEFGHIJKLMNO", 1, "Error: Doc ID [ABCDEFGHIJKLMNO] should not exceed 14 characters."},
        {"ABCDEFGHIJKLMN", 0, ""},
        {"7XY", 1, "Error: Doc ID [7XY] should begin with a letter."},
        {"9AB", 0, ""},
        {"A B", 0, "Doc ID contains invalid character, so fix as [A-B]."},
    };
    for (const Case& c : cases) {
        // "dup=" lets the known id "9AB" start a new document instead of being passed over as
        // already found.
        EXPECT_EQ(document(c.id, "", "dup=x"), c.result) << c.id;
        // Also returns 0 after a refused record, when there is no document to finish.
        EXPECT_EQ(filing.FinishDocument(), 0);
        if (!c.logged.empty()) {
            EXPECT_THAT(log_lines(), Contains(c.logged)) << c.id;
        }
    }
    // The document is stored under the corrected id, so a lookup has to use "A-B" and not "A B".
    doc_t fixed;
    fixed.doc_docid = "A-B";
    fixed.doc_docseq = 1;
    EXPECT_EQ(rec_read(10037, fixed), 0u);
    doc_t longest;
    longest.doc_docid = "ABCDEFGHIJKLMN";
    longest.doc_docseq = 1;
    EXPECT_EQ(rec_read(10037, longest), 0u);
}

TEST_F(LoaderEndToEnd, UnknownOwnersBecomeRootAndUnknownCodesAreKeptBothLogged)
{
    log_in();
    ASSERT_EQ(cabinet("OWNERS"), 0);
    // Built by hand because the document helper has no parameter for the security code in field 7.
    loader::LoadRecord record;
    record.kind = loader::LoadRecordKind::document;
    record.field(1) = "OWNED";
    record.field(3) = "nobody";
    record.field(7) = "SECRET";
    ASSERT_EQ(filing.FileDocumentRecord(record), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    // The same record with an owner the server knows, the user SetUp gave it. The code is cleared
    // so that it does not carry over from the first document.
    record.field(1) = "MINE";
    record.field(3) = "loader";
    record.field(7) = "";
    ASSERT_EQ(filing.FileDocumentRecord(record), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    EXPECT_THAT(log_lines(), Contains("User [nobody] was not found from KELORA."));
    EXPECT_THAT(log_lines(), Contains("Security code [SECRET] was not found from KELORA."));
    doc_t owned;
    owned.doc_docid = "OWNED";
    owned.doc_docseq = 1;
    ASSERT_EQ(rec_read(10037, owned), 0u);
    // The two unknown values are treated differently: the owner is replaced, the code is stored as
    // it came.
    EXPECT_EQ(owned.doc_cuserid.str(), "root");
    EXPECT_EQ(owned.doc_sstype.str(), "SECRET");
    doc_t mine;
    mine.doc_docid = "MINE";
    mine.doc_docseq = 1;
    ASSERT_EQ(rec_read(10037, mine), 0u);
    EXPECT_EQ(mine.doc_cuserid.str(), "loader");
}

TEST_F(LoaderEndToEnd, DocprocIdsAreReadWholeAndMeetTheLengthRule)
{
    log_in();
    ASSERT_EQ(cabinet("DOCPROC"), 0);
    // With "docproc" the id is the part before the dot: the logged id has all 300 letters but not
    // the ".7". The length rule is applied to that part, and nothing is cut off before the check.
    ASSERT_EQ(document(std::string(300, 'Q') + ".7", "", "docproc"), 1);
    EXPECT_THAT(log_lines(),
        Contains("Error: Doc ID [" + std::string(300, 'Q') + "] should not exceed 14 characters."));
    ASSERT_EQ(document("PROC.7", "", "docproc"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    // Folder ids given with "docproc" go through the same check: 40 characters are refused.
    ASSERT_EQ(folder(std::string(40, 'F') + ".2", "", "docproc"), 1);
}

TEST_F(LoaderEndToEnd, DocumentOptionsDecideBetweenNewContinuedAndIgnoredDocuments)
{
    log_in();
    write_file(dir.path() / "page.txt", "page text\n");
    const std::string file = dir.str("page.txt");
    ASSERT_EQ(cabinet("OPTS"), 0);
    // A new id without options gives document 1 with the description as its text. The steps below
    // all build on this document, so their order matters.
    ASSERT_EQ(document("INV", "Invoice April"), 0);
    ASSERT_EQ(page(file, "A"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    EXPECT_EQ(document_text("INV", 1), "Invoice April");

    // "exist" without "dup=": the document and its page are ignored, nothing logged.
    const std::string before = read_log();
    ASSERT_EQ(document("MISSING", "", "exist"), 0);
    ASSERT_EQ(page(file, "A"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    EXPECT_EQ(read_log(), before);
    doc_t missing;
    missing.doc_docid = "MISSING";
    EXPECT_NE(rec_read(10037, missing), 0u);

    // "dup=" on an existing id: a new document with the next number.
    ASSERT_EQ(document("INV", "Invoice May", "dup=v"), 0);
    ASSERT_EQ(page(file, "A"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    // Page numbers start again at 1 in each document, though document 1 already has a page.
    EXPECT_TRUE(read_page("INV", 2, 1));

    // "append" with "dup=": pages go to the last document of the id, whose description
    // takes new text only when it is not there already.
    ASSERT_EQ(document("INV", "Invoice May", "append dup=v"), 0);
    ASSERT_EQ(page(file, "A"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    // Page 2 of document 2: the appended page continues that document's numbering.
    EXPECT_TRUE(read_page("INV", 2, 2));
    const std::string after_same = document_text("INV", 2);
    EXPECT_THAT(after_same, HasSubstr("Invoice May"));
    // First and last occurrence at the same place means the text is there once. The check before
    // it is needed, because with no occurrence both searches would return npos and compare equal.
    EXPECT_EQ(after_same.find("Invoice May"), after_same.rfind("Invoice May"));
    ASSERT_EQ(document("INV", "Late fees", "append dup=v"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    EXPECT_THAT(document_text("INV", 2), HasSubstr("Late fees"));
    // Neither append may have started a new document.
    doc_t third;
    third.doc_docid = "INV";
    third.doc_docseq = 3;
    EXPECT_NE(rec_read(10037, third), 0u);

    // Found without "dup=": logged, nothing loaded.
    ASSERT_EQ(document("INV"), 0);
    ASSERT_EQ(page(file, "A"), 0);
    EXPECT_THAT(log_lines(),
        Contains(
            "DocID[INV] is found. File is not loading because the duplicate option is not set."));
    // The ignored page would have become page 3 of the last document of the id.
    EXPECT_FALSE(read_page("INV", 2, 3));
}

TEST_F(LoaderEndToEnd, FoldersRoundOverTheirDocumentCountAndKeepFourLevels)
{
    log_in();
    ASSERT_EQ(cabinet("FOLDERS"), 0);
    // Each document is preceded by its own folder record, as in a load. D0 to D4 bring BOX number
    // 1 to its limit of 5 documents.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(folder("BOX", "Box", "round=5"), 0);
        ASSERT_EQ(document("D" + std::to_string(i)), 0);
    }
    // The sixth document no longer fits in BOX 1, so the engine moves on to BOX 2, which then
    // counts D5 alone.
    ASSERT_EQ(folder("BOX", "Box", "round=5"), 0);
    ASSERT_EQ(document("D5"), 0);
    ASSERT_EQ(filing.FinishDocument(), 0);
    fol_t second;
    second.fol_folid = "BOX";
    second.fol_folseq = 2;
    ASSERT_EQ(rec_read(10047, second), 0u);
    EXPECT_EQ(second.fol_doccnt, 1);

    // A round of 0 is no usable limit: the option is dropped with a log line and the folder itself
    // is still filed.
    ASSERT_EQ(folder("ZERO", "", "round=0"), 0);
    EXPECT_THAT(log_lines(),
        Contains("Invalid value in folder specification [round=0], so round field is ignored."));

    ASSERT_EQ(document("SPLIT"), 0); // a record between: the next folder starts a chain
    // Five folders in a row for four levels: the fifth takes the place of the fourth, so L4 is
    // missing from the chain expected below.
    for (const char* id : {"L1", "L2", "L3", "L4", "L5"})
        ASSERT_EQ(folder(id), 0);
    ASSERT_EQ(document("DEEP"), 0);
    // Read while DEEP is still pending, since the chain belongs to the document not yet finished.
    const loader::PendingDocument pending = filing.pending_document();
    std::vector<std::string> chain;
    for (const auto& [id, number] : pending.folders)
        chain.push_back(id);
    EXPECT_EQ(chain, (std::vector<std::string> {"L1", "L2", "L3", "L5"}));
}

TEST_F(LoaderEndToEnd, PagesWithAnExistingKeyAreSkippedAndFailedStoresDeleteTheirRecord)
{
    log_in();
    write_file(dir.path() / "page.txt", "0123456789abcdefghij");
    const std::string file = dir.str("page.txt");
    ASSERT_EQ(cabinet("PAGES"), 0);
    ASSERT_EQ(document("DOC"), 0);
    ASSERT_EQ(page(file, "A", 1), 0);
    // Log and request count are taken after the first store, so the second record for page 1 has
    // to add nothing to either: no message and no file sent.
    const std::string before = read_log();
    const int puts = server->trace().count(SvrPutPageFile);
    ASSERT_EQ(page(file, "A", 1), 0);
    EXPECT_EQ(read_log(), before);
    EXPECT_EQ(server->trace().count(SvrPutPageFile), puts);

    // Bytes 5 to 12 of the file only.
    ASSERT_EQ(page(file, "A", 2, 5, 12), 0);
    EXPECT_EQ(page_bytes(*read_page("DOC", 1, 2)), "56789abc");

    // From here on the server answers each page store with error 230, until the script is cleared.
    server->server().script(SvrPutPageFile, {{}, kelsvr::error_word(230), std::nullopt});
    // A failed store is logged but still returns 0, so a load goes on with its next record.
    ASSERT_EQ(page(file, "A", 3), 0);
    EXPECT_THAT(
        log_lines(), Contains(testing::StartsWith("Can not store page file [" + file + "].  ")));
    // The page record goes in ahead of its file and has to be taken out again when the file cannot
    // be stored; otherwise the server would hold a page with nothing behind it.
    EXPECT_FALSE(read_page("DOC", 1, 3));
    server->server().script(SvrPutPageFile, {});
    ASSERT_EQ(page(file, "A", 4), 0);
    EXPECT_TRUE(read_page("DOC", 1, 4));
}

TEST_F(LoaderEndToEnd, MultiPageTiffsAreSplitIntoBigEndianPagesWithTheirRawData)
{
    log_in();
    ASSERT_EQ(cabinet("TIFFS"), 0);
    // Strips and tiles are copied by different libtiff calls, so both layouts are run through the
    // split.
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "stripped");
        const std::string source = dir.str(tiled ? "tiled.tif" : "strips.tif");
        write_tiff(source, 3, tiled, COMPRESSION_CCITTFAX4);
        const std::string id = tiled ? "TILED" : "STRIPS";
        ASSERT_EQ(document(id), 0);
        // One page record with number 0 has to become pages 1 to 3.
        ASSERT_EQ(page(source, "T"), 0);
        const std::vector<std::string> source_chunks = raw_chunks(source);
        std::vector<std::string> stored_chunks;
        for (int number = 1; number <= 3; ++number) {
            const std::optional<image_t> stored = read_page(id, 1, number);
            ASSERT_TRUE(stored) << number;
            // The first page of a split file has an empty volume and the later ones are marked
            // "*".
            EXPECT_EQ(stored->image_volume.str(), number == 1 ? "" : "*");
            const std::string bytes = page_bytes(*stored);
            write_file(dir.path() / "back.tif", bytes);
            EXPECT_EQ(TiffPageCount(dir.str("back.tif")), 1);
            bool big_endian = false;
            // The chunks of the three stored files are joined in page order: four a page, twelve
            // in all. Comparing them with the source's list checks data, number and order at once.
            for (const std::string& chunk : raw_chunks(dir.str("back.tif"), &big_endian))
                stored_chunks.push_back(chunk);
            EXPECT_TRUE(big_endian);
        }
        EXPECT_EQ(stored_chunks, source_chunks);
        EXPECT_FALSE(read_page(id, 1, 4));
    }

    // A two-page file whose second page number is taken: the first page only.
    const std::string two = dir.str("two.tif");
    // Filed from page 5, the two pages need numbers 5 and 6. Number 6 is taken beforehand by a
    // record of type 'A' that has no file.
    write_tiff(two, 2, false, COMPRESSION_NONE);
    ASSERT_EQ(document("TWO"), 0);
    image_t taken;
    taken.image_docid = "TWO";
    taken.image_docseq = 1;
    taken.image_page = 6;
    taken.image_type = 'A';
    ASSERT_EQ(rec_add(10051, taken), 0u);
    ASSERT_EQ(page(two, "T", 5), 0);
    EXPECT_THAT(log_lines(), Contains("Page 6 already exists."));
    // The type is still 'A' and no file can be fetched, so the record added above was neither
    // replaced nor given the second TIFF page.
    EXPECT_EQ(read_page("TWO", 1, 6)->image_type, 'A');
    EXPECT_EQ(page_bytes(*read_page("TWO", 1, 6)), "(none)");

    // A JPEG page is stored as it is.
    const std::string jpeg
        = std::string("\xFF\xD8\xFF\xE0", 4) + "not really a picture" + "\xFF\xD9";
    // The bytes have JPEG start and end markers around plain text, so a loader that tried to
    // decode or rewrite the picture could not give them back unchanged.
    write_file(dir.path() / "photo.jpg", jpeg);
    ASSERT_EQ(document("PHOTO"), 0);
    ASSERT_EQ(page(dir.str("photo.jpg"), "J"), 0);
    EXPECT_EQ(page_bytes(*read_page("PHOTO", 1, 1)), jpeg);
}

// A form-data page drawn by a form of three pages: three page records, the first holding the
// page file and the later ones sharing it, each marked front or back with "duplex".
TEST_F(LoaderEndToEnd, FormDataPagesBecomeOnePageRecordPerFormPageSharingTheFile)
{
    // The catalogue line ties form number 9 to pages.frm in the "statements" directory; the page
    // records below refer to the form by that number.
    const fs::path forms = dir.path() / "root" / "north" / "forms";
    fs::create_directories(forms / "statements");
    write_file(forms / "catalogue", "9;statements;pages.frm;\n");
    write_file(forms / "statements" / "pages.frm", R"(formtype("Statement")
datatype("A", 0, 10, 6, 0, 0, "", , Flag = "NEW")
datafield("Flag", "Line", "0", "Column", "10", "Lines", "1", "Columns", "3", "C", "")
ply("Statement", , 1, 8, 0, "", )
duplex("long", 0.5)
move(1, 1)
text("Page " + page("#") + " of " + pages("#"))
)");
    // Form feeds separate three pages, and the flag "NEW" stands on the first alone, so the three
    // belong to one statement.
    const std::string data = "STATEMENT NEW\nline\n\fSTATEMENT\nline\n\fSTATEMENT\nline\n";
    // The data lies between other bytes to test the offsets. "skipped" is 7 bytes long and the
    // data 51, so it runs from byte 7 to byte 6 + 51 = 57 inclusive.
    const std::string file = write_data("statement.dat", "skipped" + data + "after");
    log_in();
    ASSERT_EQ(cabinet("FORMS"), 0);
    // sides lists the expected bits of image_comp under the mask 0x30 for each page: 0x10 for a
    // front, 0x20 for a back, 0 without "duplex". Three pages give front, back, front.
    struct Case {
        const char* id;
        const char* options;
        std::vector<int> sides;
    } cases[] = {
        {"DUPLEX", "duplex", {0x10, 0x20, 0x10}},
        {"SIMPLEX", "", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The counter lives in the module and keeps running from one document to the next, so the
        // test compares the increase.
        const std::size_t before = loader::loader_module().pages_stored;
        ASSERT_EQ(document(c.id, "", c.options), 0);
        ASSERT_EQ(page(file, "M", 0, 7, 6 + static_cast<long>(data.size()), 9), 0) << read_log();
        ASSERT_EQ(filing.FinishDocument(), 0);
        EXPECT_EQ(loader::loader_module().pages_stored, before + 3);
        for (int number = 1; number <= 3; ++number) {
            const std::optional<image_t> stored = read_page(c.id, 1, number);
            ASSERT_TRUE(stored) << number;
            EXPECT_EQ(stored->image_type, 'M');
            EXPECT_EQ(stored->image_formid, 9);
            EXPECT_EQ(stored->image_comp & 0x30, c.sides[static_cast<std::size_t>(number - 1)])
                << number;
            // Each of the three records gives back the whole data, not just the part its own form
            // page shows.
            EXPECT_EQ(page_bytes(*stored), data) << number;
        }
        EXPECT_FALSE(read_page(c.id, 1, 4));
    }

    // A form number the server does not know stores nothing.
    ASSERT_EQ(document("UNKNOWN"), 0);
    // The catalogue lists form 9 alone. Unlike a failed store, a form that cannot be found makes
    // the page record return 1.
    EXPECT_EQ(page(file, "M", 0, 0, 0, 8), 1);
    EXPECT_THAT(log_lines(), Contains(testing::StartsWith("Failed to localize form [8].  ")));
    EXPECT_FALSE(read_page("UNKNOWN", 1, 1));
}

// The page numbers of a document, walked on the server.
std::set<int> page_numbers(const std::string& id, int number)
{
    std::set<int> numbers;
    // Position and result in one: each request reads on from the record the last one left here.
    // Records of other documents follow in the same table, so the loop also ends when the id or
    // number changes, not just on an error.
    image_t walk;
    walk.image_docid = id;
    walk.image_docseq = static_cast<std::int16_t>(number);
    for (ErrorWord e = api_send(KelGetServerKel(), SvrRecFirst, {10052, &walk, 17, WireSlot()});
         e == 0 && walk.image_docid.str() == id && walk.image_docseq == number;
         e = api_send(KelGetServerKel(), SvrRecNext, {10052, &walk, 17, WireSlot()}))
        numbers.insert(walk.image_page);
    return numbers;
}

// A document condition on the first word: a page beginning with "1" starts a document.
TEST_F(LoaderEndToEnd, LoaderHostNumbersThreeHundredPagesOfADocumentOneToThreeHundred)
{
    write_form(R"(formtype("Long")
datatype("A", 0, 10, 6, 0, 0, "", , First = "1")
datafield("First", "Line", "0", "Word", "0 0", "Lines", "1", "Words", "1", "C", "")
datafield("Name", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
ply("Long#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Long#Main")
doc_index("MANY", "", "D" + Name, "The " + Name, "", "", "", "", "A", "")
qx("", "", "", "", "", "")
)");
    // Page 1 begins with "1" and starts DBIG, pages 2 to 300 begin with "0" and continue it, and
    // the last page starts DSMALL. That makes 301 pages in two documents.
    std::string report = "1 BIG\n";
    for (int i = 2; i <= 300; ++i)
        report += "\f0 BIG " + std::to_string(i) + "\n";
    report += "\f1 SMALL\n";
    ASSERT_EQ(run_host(report), 0) << read_file(dir.path() / "errors") << read_log();
    EXPECT_THAT(read_file(dir.path() / "counts.log"), HasSubstr("Documents=2          Pages=301"));
    log_in();
    cab_t cabinet;
    cabinet.cab_cabid = "MANY";
    // The host opened the cabinet in its own session; this connection needs it open before it can
    // read documents or pages.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    const std::set<int> numbers = page_numbers("DBIG", 1);
    // 300 different numbers with 1 as the lowest and 300 as the highest leave no room for a gap.
    EXPECT_EQ(numbers.size(), 300u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 300);
    // The page's lines as the page reader cut them: the form feed leaves an empty last line.
    EXPECT_EQ(page_bytes(*read_page("DBIG", 1, 300)), "0 BIG 300\n\n");
    EXPECT_EQ(page_numbers("DSMALL", 1), (std::set<int> {1}));
}

// An image inline in form-language data, filed as a scanned page: a three-page TIFF becomes
// pages 1 to 3 of its document, each a one-page big-endian file with the source's raw data.
TEST_F(LoaderEndToEnd, LoaderHostSplitsAnInlineThreePageTiff)
{
    write_form(R"(formtype("Scan")
datatype("V", 0, 10, 6, 0, 0, "", "", "1 = 1")
ply("Scan#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Scan#Main")
doc_index("SCANS", "", "SCAN1", "Scanned", "", "", "", "", "T", "")
qx("", "", "", "", "", "")
)");
    const std::string source = dir.str("three.tif");
    write_tiff(source, 3, false, COMPRESSION_CCITTFAX4);
    const std::string tiff = read_file(source);
    // The image bytes may contain line ends, so tiff() states their count in front of them. The
    // option "type=V" selects the form's data type of that name.
    ASSERT_EQ(run_host("itext(0, 0, \"X\")\ntiff(" + std::to_string(tiff.size()) + ")\n" + tiff
                      + "\nformfeed()\n",
                  "type=V"),
        0)
        << read_file(dir.path() / "errors") << read_log();
    log_in();
    cab_t cabinet;
    cabinet.cab_cabid = "SCANS";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    std::vector<std::string> stored_chunks;
    for (int number = 1; number <= 3; ++number) {
        const std::optional<image_t> stored = read_page("SCAN1", 1, number);
        ASSERT_TRUE(stored) << number;
        EXPECT_EQ(stored->image_type, 'T');
        EXPECT_EQ(stored->image_volume.str(), number == 1 ? "" : "*");
        write_file(dir.path() / "back.tif", page_bytes(*stored));
        EXPECT_EQ(TiffPageCount(dir.str("back.tif")), 1);
        bool big_endian = false;
        for (const std::string& chunk : raw_chunks(dir.str("back.tif"), &big_endian))
            stored_chunks.push_back(chunk);
        EXPECT_TRUE(big_endian);
    }
    // The inline image has to come out with the same raw strips in the same order as the file it
    // was read from.
    EXPECT_EQ(stored_chunks, raw_chunks(source));
    EXPECT_EQ(page_numbers("SCAN1", 1).size(), 3u);
}

// Every page store refused by the server: each is logged, its page record deleted, and the
// load goes on to the end.
TEST_F(LoaderEndToEnd, LoaderHostGoesOnPastPagesTheServerCannotStore)
{
    write_form(R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", "", "1 = 1")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
doc_index("STORE", "", "D" + Number, "", "", "", "", "", "A", "")
qx("", "", "", "", "", "")
)");
    // Set before the host starts. The script belongs to the server, so it applies to the host's
    // connection as well.
    server->server().script(SvrPutPageFile, {{}, kelsvr::error_word(230), std::nullopt});
    ASSERT_EQ(run_host("INVOICE AB 1001\n\fINVOICE AB 1002\n"), 0)
        << read_file(dir.path() / "errors") << read_log();
    // One line for each refused page, and the exit code 0 above shows that the second page was
    // still tried after the first had failed.
    std::vector<std::string> refused;
    for (const std::string& line : log_lines())
        if (line.starts_with("Can not store page file ["))
            refused.push_back(line);
    EXPECT_EQ(refused.size(), 2u) << read_log();
    server->server().script(SvrPutPageFile, {});
    log_in();
    cab_t cabinet;
    cabinet.cab_cabid = "STORE";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    // The documents stay although their pages are gone.
    for (const char* id : {"D1001", "D1002"}) {
        doc_t document;
        document.doc_docid = id;
        document.doc_docseq = 1;
        EXPECT_EQ(rec_read(10037, document), 0u) << id;
        EXPECT_TRUE(page_numbers(id, 1).empty()) << id;
    }
    // One delete for each page record whose file was refused, and no other deletes.
    EXPECT_EQ(server->trace().count(SvrRecDelete), 2);
}

// A report loaded by loader_host, a process of its own: cabinets created, documents in
// their folders, pages stored, and the counts line agreeing with what the server holds.
TEST_F(LoaderEndToEnd, LoaderHostFilesAReportAndCountsWhatTheServerHolds)
{
    // The first argument of doc_index is empty here, so the cabinet comes from qx: its name is the
    // customer, giving AB with two documents and CD with one.
    write_form(R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", "", "1 = 1")
datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
fol_index("F" + Cust, "Customer " + Cust, "")
doc_index("", "", "D" + Number, "Invoice " + Number, "", "", "", "", "A", "")
qx(Cust, "Name of " + Cust, "", "", "", "")
)");
    ASSERT_EQ(run_host("INVOICE AB 1001\n\fINVOICE AB 1002\n\fINVOICE CD 1003\n"), 0)
        << read_file(dir.path() / "errors") << read_log();
    EXPECT_THAT(read_file(dir.path() / "counts.log"), HasSubstr("Documents=3          Pages=3"));

    log_in();
    // Counts cover the open cabinet, so the totals are summed over both and then compared with the
    // figures in counts.log.
    std::int32_t documents = 0;
    std::int32_t pages = 0;
    for (const char* name : {"AB", "CD"}) {
        cab_t cabinet;
        cabinet.cab_cabid = name;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u) << name;
        // Read through a copy, leaving the record used to open the cabinet as it is.
        cab_t record = cabinet;
        ASSERT_EQ(rec_read(10003, record), 0u);
        EXPECT_EQ(record.cab_path.str(), cabinet_root + "/kel/" + name);
        EXPECT_EQ(record.cab_desc.str(), std::string("Name of ") + name);
        std::int32_t count = 0;
        doc_t any_document;
        image_t any_page;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecCount, {10037, &any_document, 0, &count}), 0u);
        documents += count;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecCount, {10052, &any_page, 0, &count}), 0u);
        pages += count;
        // Closes this cabinet before the next round opens the other one.
        api_send(KelGetServerKel(), SvrCloseCab, {});
    }
    EXPECT_EQ(documents, 3);
    EXPECT_EQ(pages, 3);
    // Kinds of request a whole load is expected to use. This test's own code sends no
    // SvrPutPageFile, for one, so that count comes from the host.
    for (int request : {SvrLogin, SvrOpenCab, SvrGetEnv, SvrRecAdd, SvrRecRead, SvrRecLast,
             SvrPutPageFile, SvrRecTextRead, SvrRecTextUpdate})
        EXPECT_GT(server->trace().count(request), 0) << request;
}

} // namespace
