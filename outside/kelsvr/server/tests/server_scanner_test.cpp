// Scanner preferences with their settings files and the server's scanner (the virtual
// scanner's folder and SANE's test device), through the client library over loopback.
#include "api/core/services/errors.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/twain/testing/sane_test_env.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace fs = std::filesystem;

// Each test starts the server, seeds it, logs in and then sends preference or scan requests
// through the client library. Preferences go in with put, come back with fetch and go away with
// remove, each a row paired with a settings file on disk. Scans need a device picked with choose
// first; scan then takes one page per call, and the server remembers between calls whether a
// feeder run is open. The codes met most are 28 for a blank page, 67 for no paper and 1 for a
// request that does not fit the state or its arguments.
class ScannerRequests : public KelServerTest {
protected:
    static ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
    {
        return api_send(KelGetServerKel(), request, arguments);
    }
    static int error_of(ErrorWord word) { return KelErrNo(word); }

    // Serves the seeds with the scanner's options and modules, logged in as the user.
    void start_seeded(const std::string& user = "admin", const std::string& password = "sesame")
    {
        const fs::path ini = fs::path(root) / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        // The 12 is the length of the section heading with its line break, so the heading is
        // replaced by itself plus two options. The heading must be present: a failed find would
        // make replace throw.
        text.replace(text.find("[Options S]\n"), 12, "[Options S]\nMode=Gray\nBlankLimit=1500\n");
        write_file(ini, text + "[Scanner]\nModules=" + ISIS_MODULE_FOLDER + "\n");
        // The configuration is written before the start so that the server comes up with these
        // options.
        start();
        kelsvr::testing::seed_standard(*test_server);
        stores = kelsvr::testing::seed_stores(*test_server);
        ASSERT_EQ(login("127.0.0.1", password, user), 0u);
    }

    // Request 78 of a preference: its file's bytes, description and value.
    struct Fetched {
        int error = 0;
        std::string bytes, description, value;
    };
    // The out strings are copied only on success, so after an error the result holds nothing but
    // the code.
    static Fetched fetch(std::string id)
    {
        Fetched got;
        std::string file, description, value;
        got.error = error_of(send(78, {&id, 'S', &file, &description, &value}));
        if (got.error == 0) {
            got.bytes = read_file(file);
            got.description = description;
            got.value = value;
        }
        return got;
    }
    ErrorWord put(
        std::string id, const std::string& bytes, std::string description, std::string value)
    {
        // One file name is reused for every call, which works because the request has returned
        // before the next call overwrites it.
        const std::string file = dir.str("tmp") + "/settings.ini";
        write_file(file, bytes);
        std::string path = file;
        return send(5, {&id, 'S', &path, &description, &value});
    }
    static ErrorWord remove(std::string id) { return send(39, {&id, 'S'}); }

    fs::path preferences_folder() const { return fs::path(root) / "north" / "preferences" / "S"; }

    // The choice is made for kind 'S' and belongs to the session: the tests choose again after a
    // new login.
    static ErrorWord choose(std::string device) { return send(SvrSelectDevice, {'S', &device}); }
    struct Scanned {
        int error = 0;
        std::string bytes;
    };
    // Feeder 1 with start 1 opens a run and start 0 takes its next page; feeder 0 with start 1
    // scans a single page. The casts make the slots single characters.
    static Scanned scan(int feeder, int start)
    {
        Scanned got;
        std::string file;
        got.error = error_of(send(156, {&file, char(feeder), char(start)}));
        // A blank page answers 28 but is delivered too, so its file is read as well.
        if (got.error == 0 || got.error == 28)
            got.bytes = read_file(file);
        return got;
    }

    // Answers -1 when the bytes are no readable TIFF. The compression is then left as it was, so
    // callers set it to 0 first and check the width before trusting it.
    static int tiff_width(const std::string& bytes, std::uint16_t& compression)
    {
        TempDir scratch;
        const std::string path = scratch.str("page.tif");
        write_file(path, bytes);
        // The library opens by path, hence the scratch file. The handle is declared after the
        // folder and so is closed before the folder goes.
        std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
        std::uint32_t width = 0;
        if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width))
            return -1;
        TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
        return static_cast<int>(width);
    }

    // Lists folders as well as files, at every depth, and sorts them because iteration order is
    // unspecified. Two results can then be compared directly.
    static std::vector<std::string> files_under(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // SANE reads its configuration once a process: only its test backend.
    SaneTestEnv sane;
    kelsvr::testing::StoreSeed stores;
};

using ScannerPrefs = ScannerRequests;

// Follows a preference from adding to deleting, then the cases where row and file part company,
// and last the refused ids.
TEST_F(ScannerPrefs, APreferenceTravelsWithItsSettingsFile)
{
    start_seeded();
    const std::string bytes = "[SANE test:0]\nResolution=300\n";
    ASSERT_EQ(put("DESK-1", bytes, "Desk scanner", "N 1 SANE 0 0 0 0 0 0 0 0 0 0 1 1500 1 0"), 0u);
    Fetched got = fetch("DESK-1");
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.bytes, bytes);
    EXPECT_EQ(got.description, "Desk scanner");
    EXPECT_EQ(got.value, "N 1 SANE 0 0 0 0 0 0 0 0 0 0 1 1500 1 0");
    // A second add under the same id answers 206 and must not touch the stored file.
    EXPECT_EQ(error_of(put("DESK-1", "other", "again", "N 0")), 206);
    EXPECT_EQ(fetch("DESK-1").bytes, bytes) << "the first one stays";
    ASSERT_EQ(remove("DESK-1"), 0u);
    EXPECT_EQ(fetch("DESK-1").error, 105);
    EXPECT_FALSE(fs::exists(preferences_folder() / "DESK-1"));
    EXPECT_EQ(error_of(remove("DESK-1")), 105);

    // A row written without a file (the server scanner's layout) has none to fetch.
    abva_t row;
    row.abva_class = "PREF_S";
    row.abva_key = "SERVER";
    row.abva_value = "N 1 0 0 unix 1 1 1 1 1 1 1 1 1 1 0 1500";
    // Adding the bare record creates a row but no settings file, so the fetch answers 3 and not
    // 105.
    ASSERT_EQ(send(SvrRecAdd, {10000, &row, WireSlot()}), 0u);
    EXPECT_EQ(fetch("SERVER").error, 3);
    // A row deleted as a record takes its file with it.
    abva_t seeded;
    seeded.abva_class = "PREF_S";
    seeded.abva_key = "FLATBED";
    // Checked first, since the later check that the file is gone would prove nothing if it had
    // never been there.
    ASSERT_TRUE(fs::exists(preferences_folder() / "FLATBED"));
    ASSERT_EQ(send(SvrRecDelete, {10000, &seeded}), 0u);
    EXPECT_FALSE(fs::exists(preferences_folder() / "FLATBED"));

    // Ids are single names: nothing is written for any other.
    const std::vector<std::string> before = files_under(fs::path(root) / "north");
    for (const std::string id :
        {"../x", "/", "\\", ".", "..", "", "a/b", "FIFTEEN_LETTERS", "x.y"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of(put(id, "bytes", "d", "N 1")), 1);
        EXPECT_EQ(fetch(id).error, 1);
        EXPECT_EQ(error_of(remove(id)), 1);
    }
    EXPECT_EQ(files_under(fs::path(root) / "north"), before);
}

// The first letter of the value decides: S marks a secured preference, N one that is not. Whoever
// lacks the right gets 40 on each way of changing a secured one.
TEST_F(ScannerPrefs, SecuredPreferencesNeedTheScansecureRight)
{
    start();
    kelsvr::testing::seed_standard(*test_server);
    stores = kelsvr::testing::seed_stores(*test_server);
    const std::string secured = "S 1 SANE 0 0 0 0 0 0 0 0 0 0 0 1500 0 -1";
    // Tries five things in a fixed order: checking the right, adding a secured preference, then
    // updating, deleting as a record and removing LOCKED. It runs once without the right and once
    // with it, so the two answer lists can be compared.
    auto attempts = [&]() {
        std::vector<int> answers;
        std::string right_class = "P", right = "scansecure";
        answers.push_back(error_of(send(SvrCheckPerm, {&right_class, &right, 1})));
        answers.push_back(error_of(put("NEWLOCK", "b", "d", secured)));
        abva_t row;
        row.abva_class = "PREF_S";
        row.abva_key = "LOCKED";
        // The new value is not a secured one, so a refusal here shows that the stored row counts
        // and not just what is being written.
        row.abva_value = "N 0 replaced";
        answers.push_back(error_of(send(SvrRecUpdate, {10000, &row, WireSlot(), WireSlot()})));
        abva_t key;
        key.abva_class = "PREF_S";
        key.abva_key = "LOCKED";
        answers.push_back(error_of(send(SvrRecDelete, {10000, &key})));
        answers.push_back(error_of(remove("LOCKED")));
        return answers;
    };
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    EXPECT_EQ(attempts(), (std::vector<int> {40, 40, 40, 40, 40}));
    const Fetched kept = fetch("LOCKED");
    EXPECT_EQ(kept.error, 0);
    // After the refused attempts LOCKED must still be there and still secured, and NEWLOCK must
    // not exist.
    EXPECT_TRUE(kept.value.starts_with("S ")) << kept.value;
    EXPECT_EQ(fetch("NEWLOCK").error, 105);
    // What is not secured ann may write.
    EXPECT_EQ(put("MINE", "b", "d", "N 1"), 0u);
    EXPECT_EQ(error_of(put("MINE2", "b", "d", "S 1")), 40);
    ASSERT_EQ(logout(), 0u);

    // The administrator holds the right, and deletes a secured one.
    ASSERT_EQ(login(), 0u);
    std::string right_class = "P", right = "scansecure";
    EXPECT_EQ(send(SvrCheckPerm, {&right_class, &right, 1}), 0u);
    ASSERT_EQ(put("ADMINLOCK", "b", "d", secured), 0u);
    ASSERT_EQ(remove("ADMINLOCK"), 0u);
    ASSERT_EQ(logout(), 0u);

    // A permission record grants ann the right.
    test_server->permit("ann", "P", "scansecure", 1);
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    // With the right the first four succeed. The record delete has then taken LOCKED away, so the
    // remove after it finds nothing and answers 105.
    EXPECT_EQ(attempts(), (std::vector<int> {0, 0, 0, 0, 105})) << "the row went with 170";
    EXPECT_EQ(fetch("NEWLOCK").error, 0);
}

using ServerScanner = ScannerRequests;

// Expects the seeded pages in order, one per call, then goes through the ways a run can end.
TEST_F(ServerScanner, TheVirtualScannerDeliversItsFolderInNameOrder)
{
    start_seeded();
    // A link in the folder is never followed, whatever it names.
    const fs::path elsewhere = dir.path() / "elsewhere.tif";
    write_file(elsewhere, kelsvr::testing::tiff_page(400, 400));
    // If the link were followed, its 400 by 400 page could turn up among the scans below, or its
    // target could be changed.
    fs::create_symlink(elsewhere, fs::path(stores.scanner_folder) / "page0.tif");
    ASSERT_EQ(choose("north!ZUN Virtual Scanner"), 0u);
    std::vector<std::string> pages;
    for (const std::string& file : stores.scanner_pages)
        pages.push_back(read_file(file));

    const Scanned first = scan(1, 1);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.bytes, pages[0]);
    const Scanned blank = scan(1, 0);
    EXPECT_EQ(blank.error, 28) << "under the blank limit, sent all the same";
    EXPECT_EQ(blank.bytes, pages[1]);
    const Scanned third = scan(1, 0);
    EXPECT_EQ(third.error, 0);
    EXPECT_EQ(third.bytes, pages[2]);
    // The first call after the last page reports no paper and closes the run; the next one finds
    // no run open and answers 1.
    EXPECT_EQ(scan(1, 0).error, 67);
    EXPECT_EQ(scan(1, 0).error, 1) << "no paper ended the run";
    EXPECT_TRUE(fs::is_symlink(fs::path(stores.scanner_folder) / "page0.tif"));
    EXPECT_EQ(read_file(elsewhere), kelsvr::testing::tiff_page(400, 400));

    // A run ends with (0, 0), and with the session.
    for (int i = 0; i < 3; ++i)
        write_file(
            fs::path(stores.scanner_folder) / ("more" + std::to_string(i) + ".tif"), pages[0]);
    // The three new pages are used up one by one: this run takes the first, the single scan the
    // second and the run before the logout the third. That leaves none for the last scan, which
    // answers 67.
    ASSERT_EQ(scan(1, 1).error, 0);
    // Ending a run delivers no page, so the file slot is left empty.
    EXPECT_EQ(send(156, {WireSlot(), char(0), char(0)}), 0u);
    EXPECT_EQ(scan(1, 0).error, 1);
    EXPECT_EQ(scan(0, 1).error, 0) << "one page";
    EXPECT_EQ(scan(1, 0).error, 1) << "one page is no run";
    ASSERT_EQ(scan(1, 1).error, 0);
    ASSERT_EQ(logout(), 0u);
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(choose("north!ZUN Virtual Scanner"), 0u);
    // The run opened before the logout does not carry over to the new session, even with the same
    // scanner chosen.
    EXPECT_EQ(scan(1, 0).error, 1);
    EXPECT_EQ(scan(0, 1).error, 67) << "every page was delivered";
}

TEST_F(ServerScanner, ScanningIntoAListAppendsFileElements)
{
    start_seeded();
    ASSERT_EQ(choose("north!ZUN Virtual Scanner"), 0u);
    std::int16_t list = -1;
    ASSERT_EQ(send(SvrListOpen, {int(LIST_FILES), &list, 0, -1, 0}), 0u);
    const std::string first = read_file(stores.scanner_pages[0]);
    // Request 157 has no start flag: each call takes the next page and appends it to the list.
    ASSERT_EQ(send(157, {list}), 0u);
    EXPECT_EQ(error_of(send(157, {list})), 28) << "the blank page is left out";
    ASSERT_EQ(send(157, {list}), 0u);
    std::int32_t n = 0;
    ASSERT_EQ(send(SvrListCount, {list, &n}), 0u);
    // Three calls gave two elements, because the blank second page was reported with 28 but not
    // appended.
    ASSERT_EQ(n, 2);
    IFile element;
    ASSERT_EQ(send(SvrListGetPos, {list, 0, &element}), 0u);
    EXPECT_EQ(element.selected, 1);
    EXPECT_EQ(element.page_type, 'T');
    std::string file;
    char temporary = 0;
    ASSERT_EQ(send(106, {list, 0, &file, &temporary}), 0u);
    EXPECT_EQ(read_file(file), first);
    EXPECT_EQ(error_of(send(157, {list})), 67);
    std::int16_t documents = -1;
    ASSERT_EQ(send(SvrListOpen, {int(LIST_DOCUMENTS), &documents, 0, -1, 0}), 0u);
    // A list of another kind cannot take scanned files and is refused with 1.
    EXPECT_EQ(error_of(send(157, {documents})), 1);
}

// Uses SANE's test device to show that options set by the user reach the scan itself, and what
// happens when a device will not open.
TEST_F(ServerScanner, ASaneDeviceScansWithTheUsersOptions)
{
    start_seeded();
    ASSERT_EQ(choose(stores.sane_scanner), 0u);
    std::vector<int> widths;
    for (const char* dpi : {"200", "300"}) {
        SCOPED_TRACE(dpi);
        std::string name = "DPI", value = dpi;
        ASSERT_EQ(send(SvrSetOption, {'S', &name, &value}), 0u);
        const Scanned page = scan(0, 1);
        ASSERT_EQ(page.error, 0) << KelErrLoc().text;
        std::uint16_t compression = 0;
        widths.push_back(tiff_width(page.bytes, compression));
    }
    ASSERT_EQ(widths.size(), 2u);
    // Width grows with resolution, so 300 to 200 dpi should give 3 to 2. With a width of 640 at
    // 200 dpi, 962 at 300 dpi gives 1924 against 1920 and passes, while 964 gives 1928 and fails.
    EXPECT_NEAR(widths[1] * 2, widths[0] * 3, 6) << widths[0] << " and " << widths[1];

    // Line art comes as Group 4 pages.
    std::string name = "Mode", value = "Lineart";
    // Overrides the Mode=Gray that start_seeded put into the configuration.
    ASSERT_EQ(send(SvrSetOption, {'S', &name, &value}), 0u);
    const Scanned page = scan(1, 1);
    // Either code is fine, as a page judged blank is still delivered and its format can be
    // checked.
    ASSERT_TRUE(page.error == 0 || page.error == 28) << page.error << ": " << KelErrLoc().text;
    std::uint16_t compression = 0;
    EXPECT_GT(tiff_width(page.bytes, compression), 0);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    // Closes the feeder run opened by scan(1, 1), so that the last check below tests only the
    // failed device.
    EXPECT_EQ(send(156, {WireSlot(), char(0), char(0)}), 0u);

    // A device that cannot be opened says what SANE said.
    test_server->add_setup_row(
        "north", "RESOURCE_S", "north!gone", "No such device", "SANE nosuch:0");
    ASSERT_EQ(choose("north!gone"), 0u);
    EXPECT_EQ(scan(0, 1).error, 74);
    // This is SANE's own status text, passed on to the client beside the error number 74.
    EXPECT_EQ(KelErrLoc().text, "Invalid argument");
    EXPECT_EQ(scan(1, 0).error, 1) << "no run was left open";
}
