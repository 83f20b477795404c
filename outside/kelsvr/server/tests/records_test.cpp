/*
 * Drives a served host through client requests and checks both the answers and the files left
 * under its data root. The fixture edits the ini, starts serving, logs in, then adds and opens a
 * cabinet; the document tests build on that order. Records travel by address in both directions,
 * so keys assigned by the server come back in the caller's structure and serve as the key of the
 * next request. Where a lock matters, a second client plays the other side.
 */
#include "api/core/services/errors.h"
#include "api/core/wire/password_scramble.h"
#include "api/core/wire/static_records.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The length 8 is given because the header holds NUL bytes; built from the bare literal, the
// string would end after "II*".
const std::string tiff_bytes = std::string("II*\0\x08\0\0\0", 8) + "page image";

// The slot points at the parameter's own copy of the text, which lives until the request has
// returned; without a text an empty slot holds the place. Writes name one table number and reads
// the next one up: a document is added under 10036 and read under 10037, a folder under 10046 and
// 10047.
template <class R> ErrorWord rec_add(int table, R& record, std::optional<std::string> text = {})
{
    return api_send(
        KelGetServerKel(), SvrRecAdd, {table, &record, text ? WireSlot(&*text) : WireSlot()});
}

template <class R> ErrorWord rec_read(int table, R& record)
{
    return api_send(KelGetServerKel(), SvrRecRead, {table, &record, WireSlot()});
}

template <class R> ErrorWord rec_walk(int request, int table, R& record, int prefix)
{
    return api_send(KelGetServerKel(), request, {table, &record, prefix, WireSlot()});
}

class KelServerRecords : public KelServerTest {
protected:
    // Starts serving with the record lock's waiting time given, logs in, and creates and
    // opens a cabinet "CAB1" whose folder lies in north's data root.
    void start_with_cabinet(int lock_wait_ms = 10000)
    {
        // The waiting time must be in the ini before start(). The 9 replaced characters are
        // "[Server]" and its newline; in a file without that section find() would give npos and
        // replace() would throw.
        const fs::path ini = fs::path(root) / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        text.replace(text.find("[Server]\n"), 9,
            "[Server]\nLockWait=" + std::to_string(lock_wait_ms) + "\n");
        write_file(ini, text);
        start();
        ASSERT_EQ(login(), 0u);
        open_cabinet();
    }

    void open_cabinet()
    {
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        cabinet.cab_path = "cabinets\\kel\\CAB1";
        cabinet.cab_path2 = "cabinets\\kel\\CAB1\\KEL_BUFF";
        cabinet.cab_text = "H";
        const ErrorWord added = rec_add(10002, cabinet);
        // Error 101 from the add does not stop the helper; the open that follows must then succeed
        // by itself.
        ASSERT_TRUE(added == 0 || KelErrNo(added) == 101) << KelErrNo(added);
        cab_t name;
        name.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&name}), 0u);
    }

    // No id is given, so the server picks id and sequence and writes them into doc; the returned
    // copy is the key for pages, links and updates. ASSERT_ macros do not compile in a function
    // that returns a value, hence EXPECT_EQ.
    doc_t add_document(const std::string& description)
    {
        doc_t doc;
        doc.doc_cuserid = "admin";
        EXPECT_EQ(rec_add(10036, doc, description), 0u);
        return doc;
    }

    // Two requests in a fixed order: the add gives the page its number, and the put names the page
    // by that same record. The local file is rewritten at each call, so the server must have its
    // own copy by the time the put returns.
    image_t add_page(const doc_t& doc, const std::string& contents)
    {
        image_t page;
        page.image_docid = doc.doc_docid;
        page.image_docseq = doc.doc_docseq;
        page.image_type = 'T';
        EXPECT_EQ(rec_add(10051, page), 0u);
        const std::string file = dir.str("tmp/page.tif");
        write_file(file, contents);
        std::string path = file;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
        return page;
    }

    std::vector<std::int16_t> pages_of(const doc_t& doc)
    {
        std::vector<std::int16_t> pages;
        image_t page;
        page.image_docid = doc.doc_docid;
        page.image_docseq = doc.doc_docseq;
        // A non-zero answer ends the walk, whether the pages ran out or the request failed, so a
        // document without pages gives an empty vector.
        for (ErrorWord rc = rec_walk(SvrRecFirst, 10052, page, 17); rc == 0;
             rc = rec_walk(SvrRecNext, 10052, page, 17))
            pages.push_back(page.image_page);
        return pages;
    }

    fs::path cabinet_folder() const
    {
        return fs::path(root) / "north" / "cabinets" / "kel" / "CAB1";
    }
};

TEST_F(KelServerRecords, CabinetDocumentsAndPagesEndToEnd)
{
    start_with_cabinet();
    EXPECT_TRUE(fs::is_directory(cabinet_folder() / "KEL_BUFF"));

    fol_t folder;
    folder.fol_folid = "INBOX";
    ASSERT_EQ(rec_add(10046, folder, std::string("incoming mail")), 0u);
    EXPECT_EQ(folder.fol_folseq, 1);

    const doc_t doc = add_document("first document");
    EXPECT_FALSE(doc.doc_docid.empty());
    EXPECT_EQ(doc.doc_docseq, 1);
    fdi_t link;
    link.fdi_folid = "INBOX";
    link.fdi_folseq = 1;
    link.fdi_docid = doc.doc_docid;
    link.fdi_docseq = doc.doc_docseq;
    ASSERT_EQ(rec_add(10043, link), 0u);

    // Page numbers count from 1 and the digit in the contents from 0, so page 2 holds tiff_bytes
    // followed by "1", which the fetch below compares.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(add_page(doc, tiff_bytes + std::to_string(i)).image_page, i + 1);
    EXPECT_EQ(pages_of(doc), (std::vector<std::int16_t> {1, 2, 3}));

    // The page file and a text file come back as contents.
    const std::string text_file = dir.str("tmp/page.txt");
    write_file(text_file, "recognised text");
    image_t second;
    second.image_docid = doc.doc_docid;
    second.image_docseq = doc.doc_docseq;
    second.image_page = 2;
    std::string path = text_file;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrPutPageText, {&second, &path}), 0u);
    std::string fetched;
    char temporary = 0;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetPageFile, {&second, &fetched, &temporary}), 0u);
    EXPECT_EQ(read_file(fetched), tiff_bytes + "1");
    EXPECT_EQ(temporary, 1);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetPageText, {&second, &fetched, &temporary}), 0u);
    EXPECT_EQ(read_file(fetched), "recognised text");
    // Page 1 has an image but was never given a text, and that answers 230 rather than an empty
    // file.
    image_t first = second;
    first.image_page = 1;
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrGetPageText, {&first, &fetched, &temporary})), 230);

    // The document's page count, and its description read back.
    doc_t read = doc;
    std::optional<std::string> description;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10037, &read, &description}), 0u);
    EXPECT_EQ(read.doc_pgcnt, 3);
    EXPECT_EQ(description, "first document");

    // An update made from an older image that changes what another writer changed: 110.
    doc_t theirs = read;
    theirs.doc_flag = 2;
    // No older image goes along here, and flag 2 is stored. The next update passes read as its
    // older image, whose flag is no longer the stored one, and wants 5; it is refused instead of
    // overwriting the 2.
    ASSERT_EQ(
        api_send(KelGetServerKel(), SvrRecUpdate, {10036, &theirs, WireSlot(), WireSlot()}), 0u);
    doc_t mine = read;
    mine.doc_flag = 5;
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrRecUpdate, {10036, &mine, &read, WireSlot()})),
        110);

    // Deleting the document takes its pages, their files and its folder link along.
    const std::size_t files
        = std::distance(fs::recursive_directory_iterator(cabinet_folder() / "pages"),
            fs::recursive_directory_iterator());
    EXPECT_EQ(files, 5u); // one folder, three images, one text
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10036, &read}), 0u);
    EXPECT_TRUE(pages_of(doc).empty());
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrGetPageFile, {&second, &fetched, &temporary})),
        105);
    // Folders may stay behind after the delete; only regular files must be gone.
    for (const auto& entry : fs::recursive_directory_iterator(cabinet_folder() / "pages"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    fol_t counted;
    counted.fol_folid = "INBOX";
    counted.fol_folseq = 1;
    ASSERT_EQ(rec_read(10047, counted), 0u);
    EXPECT_EQ(counted.fol_doccnt, 0);
}

// The catalogue line ties form 7 to the group invoices and the file inv.frm. The client's copies
// are read as soon as the request returns, so they must be complete by then. logo.bmp is not in
// the catalogue and arrives because it lies in the group's folder. Form 8 has no line and gives
// 105.
TEST_F(KelServerRecords, FormRefreshNoticesFetchTheFormsFilesBeforeTheReply)
{
    const fs::path forms = fs::path(root) / "north" / "forms";
    fs::create_directories(forms / "invoices");
    write_file(forms / "catalogue", "7;invoices;inv.frm;\n");
    write_file(forms / "invoices" / "inv.frm", "form definition");
    write_file(forms / "invoices" / "logo.bmp", "BMlogo");
    const fs::path local = dir.path() / "client";
    zun_putenv("ROZIRERU=" + local.string());
    start_with_cabinet();

    std::string name, group;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLocalizeForm, {7, 1, WireSlot(), &name, &group}), 0u);
    EXPECT_EQ(name, "inv.frm");
    EXPECT_EQ(group, "invoices");
    EXPECT_EQ(read_file(local / "coldform" / "invoices" / "inv.frm"), "form definition");
    EXPECT_EQ(read_file(local / "coldform" / "invoices" / "logo.bmp"), "BMlogo");
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrLocalizeForm, {8, 1, WireSlot(), &name, &group})),
        105);
}

TEST_F(KelServerRecords, HostFilesStayInsideTheDataRoot)
{
    start_with_cabinet();
    // A real file just above north, so that error 3 for it cannot be put down to a missing file.
    write_file(fs::path(root) / "outside.txt", "not the host's");
    write_file(fs::path(root) / "north" / "CABINFO", "cabinet info");
    std::string host = "127.0.0.1";
    // Inside the root a relative and a full path both work. Climbing out, a full path outside, a
    // drive letter, a missing name and a folder all get the same 3, so the answer does not tell
    // them apart.
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {"CABINFO", 0},
        {(fs::path(root) / "north" / "CABINFO").string(), 0},
        {"..\\outside.txt", 3},
        {(fs::path(root) / "outside.txt").string(), 3},
        {"C:\\CABINFO", 3},
        {"missing", 3},
        {"cabinets", 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string fetched;
        char temporary = 0;
        const ErrorWord rc
            = api_send(KelGetServerKel(), SvrGetFile, {&host, &c.path, 0, 0, &fetched, &temporary});
        EXPECT_EQ(KelErrNo(rc), c.error);
        if (c.error == 0) {
            EXPECT_EQ(read_file(fetched), "cabinet info");
        }
    }
    const std::string local = dir.str("tmp/sample");
    write_file(local, "sample");
    std::string sample = local, target = "samples\\one.txt", escape = "..\\..\\evil";
    // This test makes no samples folder itself; the put has to see to it, taking the backslash as
    // a separator.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrPutFile, {&host, &target, &sample}), 0u);
    EXPECT_EQ(read_file(fs::path(root) / "north" / "samples" / "one.txt"), "sample");
    EXPECT_EQ(read_file(local), "sample"); // the client's own file stays
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrPutFile, {&host, &escape, &sample})), 3);
    // A dangling link in the root is never written through.
    TempDir elsewhere;
    // The link's target does not exist, so opening the link for writing would create planted.txt
    // outside the root. The error number alone would not show that, hence the look into the other
    // folder.
    fs::create_symlink(elsewhere.path() / "planted.txt", fs::path(root) / "north" / "dangling");
    std::string dangling = "dangling";
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrPutFile, {&host, &dangling, &sample})), 3);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(KelServerRecords, ALockHeldByOneClientMakesTheOtherFailAndChangesAreShared)
{
    // A waiting time of 0 makes the refusals below come at once instead of after the helper's
    // usual 10000 ms.
    start_with_cabinet(0);
    doc_t doc = add_document("shared");
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u); // the holder never waits for itself
    doc.doc_flag = '*';
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecUpdate, {10036, &doc, WireSlot(), WireSlot()}), 0u);

    const std::string id = doc.doc_docid.str();
    // The other client sees the mark, and its writes and locks wait, then fail with 107.
    const int seen = second_client([&] {
        // Each step returns its own number, so a result other than 0 names the step that went
        // wrong; ASSERT_ macros would not compile in a lambda that returns int.
        if (login() != 0)
            return 1;
        cab_t name;
        name.cab_cabid = "CAB1";
        if (api_send(KelGetServerKel(), SvrOpenCab, {&name}) != 0)
            return 2;
        doc_t other;
        other.doc_docid = id;
        other.doc_docseq = 1;
        if (rec_read(10037, other) != 0 || other.doc_flag != '*')
            return 3;
        other.doc_flag = 0;
        if (KelErrNo(
                api_send(KelGetServerKel(), SvrRecUpdate, {10036, &other, WireSlot(), WireSlot()}))
            != 107)
            return 4;
        if (KelErrNo(api_send(KelGetServerKel(), SvrLock, {})) != 107)
            return 5;
        return 0;
    });
    EXPECT_EQ(seen, 0);

    // One unlock ends the lock although it was taken twice: with a waiting time of 0 the second
    // client's update below would otherwise fail with 107.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrUnlock, {}), 0u);
    const int wrote = second_client([&] {
        if (login() != 0)
            return 1;
        cab_t name;
        name.cab_cabid = "CAB1";
        if (api_send(KelGetServerKel(), SvrOpenCab, {&name}) != 0)
            return 2;
        doc_t other;
        other.doc_docid = id;
        other.doc_docseq = 1;
        if (rec_read(10037, other) != 0)
            return 3;
        other.doc_flag = 'B';
        return api_send(KelGetServerKel(), SvrRecUpdate, {10036, &other, WireSlot(), WireSlot()})
                == 0
            ? 0
            : 4;
    });
    EXPECT_EQ(wrote, 0);
    doc_t back = doc;
    ASSERT_EQ(rec_read(10037, back), 0u);
    EXPECT_EQ(back.doc_flag, 'B');
}

// An unknown cabinet and a record request with no cabinet open both answer 105, so this test
// cannot use start_with_cabinet().
TEST_F(KelServerRecords, UnknownCabinetGives105)
{
    start();
    ASSERT_EQ(login(), 0u);
    cab_t name;
    name.cab_cabid = "NOSUCH";
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrOpenCab, {&name})), 105);
    doc_t doc;
    EXPECT_EQ(KelErrNo(rec_add(10036, doc)), 105); // no cabinet open
}

} // namespace

namespace {

TEST_F(KelServerRecords, UserRecordsKeepNoPasswordAndShowItOnlyToTheirUser)
{
    start_with_cabinet();
    ssuser_t bob;
    bob.ssuser_userid = "bob";
    bob.ssuser_text1 = "Bob";
    const std::string scramble = KelEncrypt("secret");
    bob.ssuser_text2 = scramble;
    ASSERT_EQ(rec_add(10015, bob), 0u);
    EXPECT_TRUE(bob.ssuser_text2.empty()); // the added record comes back to admin
    EXPECT_TRUE(host("north").passwords.check("bob", scramble));

    ssuser_t read;
    read.ssuser_userid = "bob";
    ASSERT_EQ(rec_read(10016, read), 0u);
    EXPECT_TRUE(read.ssuser_text2.empty()); // admin reads bob's record
    EXPECT_EQ(read.ssuser_text1, "Bob");
    // A read blanks the field for admin in any case, so the raw table file has to show whether the
    // scrambled form was stored with the record.
    const std::string stored = read_file(fs::path(root) / "north" / "tables" / "ssuser.dat");
    EXPECT_EQ(stored.find(scramble), std::string::npos);
}

} // namespace

namespace {

TEST_F(KelServerRecords, ALockEndsWithItsHoldersConnection)
{
    // The long wait leaves the server time to notice the closed connection. If the lock outlived
    // its holder, the update at the end would wait up to a minute and then fail.
    start_with_cabinet(60000);
    doc_t doc = add_document("locked");
    const int locked = second_client([&] {
        if (login() != 0)
            return 1;
        // Leaves without unlocking: the connection's end releases the lock.
        return api_send(KelGetServerKel(), SvrLock, {}) == 0 ? 0 : 2;
    });
    ASSERT_EQ(locked, 0);
    doc.doc_flag = 1;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrRecUpdate, {10036, &doc, WireSlot(), WireSlot()}), 0u);
}

} // namespace

// A record turned into a list element: a non-zero mark gives a selected element.
TEST_F(KelServerRecords, RecordToObjectMarksTheElementWhenAsked)
{
    start_with_cabinet();
    fol_t folder;
    folder.fol_folid = "INBOX";
    ASSERT_EQ(rec_add(10046, folder, std::string("incoming mail")), 0u);
    for (const int mark : {0, 1}) {
        // A new element for each mark, so that selected cannot carry over from the pass before.
        IFolder element;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecordToObject, {10046, LIST_FOLDERS, mark, &folder, &element}), 0u);
        EXPECT_EQ(element.folid.view(), "INBOX");
        EXPECT_EQ(element.selected, mark);
    }
}
