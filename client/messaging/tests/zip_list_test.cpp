/*
 * Checks KelZipList from outside: archives are written into a temporary folder, read back with
 * libzip through read_archive and, for listings and password checks, also handed to the unzip
 * program. PageFiles supplies the input files and the pointer array the call takes. The failure
 * cases switch encryption off through a test hook of the zip library and switch it on again after
 * the call, because the setting outlives a call. The last test drives the zip library directly
 * with its own call-backs, so that it can watch what reaches the print call-back.
 */
#include "client/messaging/zip/kelzip.h"
#include "platform/sys/spawn.h"
#include "platform/zip/zip_library.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string contents;
    bool encrypted = false;
};

// The archive's entries read back with libzip (with the password when one is given).
std::map<std::string, Entry> read_archive(const std::string& path, const char* password = nullptr)
{
    // Keyed and therefore sorted by entry name, so expected names are written in sorted order, not
    // in the order the files were passed. Two entries of one name would fold into one here.
    std::map<std::string, Entry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "libzip cannot open " << path << ": " << error;
        return entries;
    }
    // Has to be set before the entries are opened. An encrypted entry that cannot be opened still
    // gets into the map, with empty contents and its encrypted flag.
    if (password)
        zip_set_default_password(archive, password);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        Entry entry;
        entry.encrypted = stat.encryption_method == ZIP_EM_TRAD_PKWARE;
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            entry.contents.resize(stat.size);
            zip_fread(file, entry.contents.data(), stat.size);
            zip_fclose(file);
        }
        entries[stat.name] = entry;
    }
    zip_close(archive);
    return entries;
}

// The code stays -1 when unzip could not be started, so a check for 0 fails as well.
struct ProgramRun {
    int code = -1;
    std::string output;
};

// Runs Debian's unzip with the arguments, its output and errors gathered in a file.
ProgramRun run_unzip(const TempDir& dir, std::vector<std::string> arguments)
{
    const std::string log = dir.str("unzip.log");
    // The log is opened for appending, so the text of an earlier run in the same folder would
    // otherwise count as output of this one.
    fs::remove(log);
    sys::SpawnPlan plan;
    plan.argv = {"unzip"};
    plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(log);
    plan.error = sys::StreamSource::same_as_output();
    auto started = sys::spawn(plan);
    ProgramRun run;
    if (started.error != 0) {
        ADD_FAILURE() << "unzip cannot be started";
        return run;
    }
    // The log is read after the wait, when unzip has written all of its output.
    run.code = started.process.wait().code;
    run.output = read_file(log);
    return run;
}

// Sample files below "pages" with their absolute names: index 0 is p1.tif, 1 is report.txt and 2
// is sub/p2.tif. The tests pick files by these indexes, so a new file belongs at the end.
struct PageFiles {
    TempDir dir;
    std::vector<std::string> names; // absolute
    std::vector<const char*> pointers;

    PageFiles()
    {
        fs::create_directories(dir.path() / "pages" / "sub");
        // The contents differ in kind: a long repeated run, text with CR LF line ends that a text
        // conversion would change, and bytes that are not printable.
        add("pages/p1.tif", std::string(3000, 'A') + "page one");
        add("pages/report.txt", "line 1\r\nline 2\r\n");
        add("pages/sub/p2.tif", std::string(100, '\x01') + "page two");
    }
    void add(const std::string& relative, const std::string& contents)
    {
        write_file(dir.path() / relative, contents);
        names.push_back(dir.str(relative));
        // The pointers are rebuilt from the start after each addition, because a growing names
        // vector may move its strings and leave older c_str() pointers dangling.
        pointers.clear();
        for (const std::string& name : names)
            pointers.push_back(name.c_str());
    }
    std::string pages() const { return dir.str("pages"); }
};

} // namespace

TEST(ZipList, CountZeroTouchesNothing)
{
    PageFiles files;
    // The count is compared with its value before the call, so library calls made by earlier tests
    // in the process do not matter.
    const long calls = zp_testing::entry_calls();
    EXPECT_EQ(KelZipList(files.pointers.data(), 0, files.pages().c_str(),
                  files.dir.str("a.zip").c_str(), "pw", 0),
        0);
    EXPECT_EQ(zp_testing::entry_calls(), calls);
    EXPECT_FALSE(fs::exists(files.dir.path() / "a.zip"));
}

TEST(ZipList, StoresNamesRelativeToTheRootOrBaseNames)
{
    PageFiles files;
    files.add("elsewhere.txt", "outside the root");
    struct Case {
        std::string name;
        std::vector<std::string> list; // names as given
        std::string root; // "": none given
        int junk;
        std::vector<std::string> entries;
    };
    const std::string pages = files.pages();
    // Index 3 is the file just added beside the pages folder. Dropping the first character of its
    // absolute name, the "/", gives the entry name expected for a file outside the root.
    const std::string outside_entry = files.names[3].substr(1);
    const std::vector<Case> cases {
        {"root is the files' folder", {files.names[0], files.names[1]}, pages, 0,
            {"p1.tif", "report.txt"}},
        {"below the root keeps folders", {files.names[0], files.names[2]}, pages, 0,
            {"p1.tif", "sub/p2.tif"}},
        {"junked folder names", {files.names[2], files.names[1]}, files.dir.str(), 1,
            {"p2.tif", "report.txt"}},
        {"relative names read from the root", {"sub/p2.tif", "./p1.tif"}, pages, 0,
            {"p1.tif", "sub/p2.tif"}},
        {"outside the root loses its leading separator", {files.names[3]}, pages, 0,
            {outside_entry}},
        {"backslashes separate folders", {"sub\\p2.tif"}, pages, 0, {"sub/p2.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip_file = files.dir.str("out.zip");
        std::vector<const char*> list;
        for (const std::string& name : c.list)
            list.push_back(name.c_str());
        ASSERT_EQ(KelZipList(list.data(), static_cast<int>(list.size()), c.root.c_str(),
                      zip_file.c_str(), nullptr, c.junk),
            0);
        // Read without a password, which suffices because the cases pass a null one.
        const auto entries = read_archive(zip_file);
        std::vector<std::string> names;
        for (const auto& [name, entry] : entries) {
            names.push_back(name);
            EXPECT_FALSE(entry.encrypted);
        }
        EXPECT_EQ(names, c.entries);

        const ProgramRun listing = run_unzip(files.dir, {"-l", zip_file});
        EXPECT_EQ(listing.code, 0) << listing.output;
        // The blank before the name and the line end after it make the match exact: looking for
        // "p2.tif" does not succeed on a line ending in "sub/p2.tif".
        for (const std::string& entry : c.entries)
            EXPECT_THAT(listing.output, testing::HasSubstr(" " + entry + "\n"));
        EXPECT_EQ(run_unzip(files.dir, {"-t", zip_file}).code, 0);
        // The cases share one archive name, so each must start without the archive of the case
        // before.
        fs::remove(zip_file);
    }
    EXPECT_EQ(
        read_file(files.names[2]), std::string(100, '\x01') + "page two"); // sources untouched
}

TEST(ZipList, NoRootFolderMeansTheCurrentFolder)
{
    PageFiles files;
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which leaves the test on failure and would otherwise strand later tests in a folder that is
    // about to go.
    fs::current_path(files.pages());
    const char* list[] = {"sub/p2.tif"};
    const int result = KelZipList(list, 1, nullptr, files.dir.str("cwd.zip").c_str(), "", 0);
    fs::current_path(before);
    ASSERT_EQ(result, 0);
    const auto entries = read_archive(files.dir.str("cwd.zip"));
    ASSERT_EQ(entries.count("sub/p2.tif"), 1u);
    EXPECT_EQ(entries.at("sub/p2.tif").contents, std::string(100, '\x01') + "page two");
    EXPECT_FALSE(entries.at("sub/p2.tif").encrypted); // an empty password encrypts nothing
}

TEST(ZipList, PasswordEncryptsEveryEntry)
{
    PageFiles files;
    const std::string zip_file = files.dir.str("secret.zip");
    ASSERT_EQ(
        KelZipList(files.pointers.data(), 3, files.pages().c_str(), zip_file.c_str(), "Tiger-7", 0),
        0);
    const auto entries = read_archive(zip_file, "Tiger-7");
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& [name, entry] : entries)
        EXPECT_TRUE(entry.encrypted) << name;
    EXPECT_EQ(entries.at("report.txt").contents, "line 1\r\nline 2\r\n");

    const ProgramRun right = run_unzip(files.dir, {"-t", "-P", "Tiger-7", zip_file});
    EXPECT_EQ(right.code, 0) << right.output;
    EXPECT_THAT(right.output, testing::HasSubstr("No errors detected"));
    // Differs from the right password in the case of one letter, so this also shows that case
    // counts.
    const ProgramRun wrong = run_unzip(files.dir, {"-t", "-P", "tiger-7", zip_file});
    EXPECT_NE(wrong.code, 0) << wrong.output;
    EXPECT_THAT(wrong.output, testing::HasSubstr("incorrect password"));
}

TEST(ZipList, FailuresLeaveNoArchive)
{
    PageFiles files;
    const std::string zip_file = files.dir.str("failed.zip");
    const std::string missing = files.dir.str("pages/missing.tif");
    // The path leads to the existing pages/p1.tif, so the refusal comes from its ".." part and not
    // from a missing file.
    const std::string climbing = files.pages() + "/sub/../p1.tif";
    // With its terminator this password takes ZP_PASSWORD_BUFFER + 1 bytes, one more than a buffer
    // of that size holds.
    const std::string long_password(ZP_PASSWORD_BUFFER, 'k');
    struct Case {
        std::string name;
        std::vector<std::string> list;
        std::string password;
        bool cannot_encrypt;
        int result;
    };
    // Results as KelZipList answers them: 4 when the library fails to make the archive, 2 when a
    // password meets a library without encryption. In the case of two equal names, an absolute and
    // a relative name both lead to the entry sub/p2.tif.
    const std::vector<Case> cases {
        {"missing file", {files.names[0], missing}, "", false, 4},
        {"a folder is not a file", {files.names[0], files.dir.str("pages/sub")}, "", false, 4},
        {"name with a .. part", {climbing}, "", false, 4},
        {"relative name climbing out", {"../elsewhere.txt"}, "", false, 4},
        {"two entries of one name", {files.names[2], "sub/p2.tif"}, "", false, 4},
        {"no encryption available", {files.names[0]}, "pw", true, 2},
        {"password that does not fit", {files.names[0]}, long_password, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zp_testing::set_encryption_unavailable(c.cannot_encrypt);
        std::vector<const char*> list;
        for (const std::string& name : c.list)
            list.push_back(name.c_str());
        const int result = KelZipList(list.data(), static_cast<int>(list.size()),
            files.pages().c_str(), zip_file.c_str(), c.password.c_str(), 0);
        // Switched back before the checks, so that the setting does not leak into the next case.
        zp_testing::set_encryption_unavailable(false);
        EXPECT_EQ(result, c.result);
        // Counting the folder's entries catches a leftover temporary file under another name as
        // well as a leftover failed.zip.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(files.dir.path()), fs::directory_iterator {}), 1)
            << "only the pages folder is left";
    }
    // Without a password the switch changes nothing.
    zp_testing::set_encryption_unavailable(true);
    // Succeeds because KelZipList asks for the encryption option just when a password is given.
    EXPECT_EQ(
        KelZipList(files.pointers.data(), 1, files.pages().c_str(), zip_file.c_str(), "", 0), 0);
    zp_testing::set_encryption_unavailable(false);
    EXPECT_TRUE(fs::exists(zip_file));
}

namespace {

// The print call-back has no context argument, so the text is gathered in one static string; a
// test clears it before its run.
std::string& printed_lines()
{
    static std::string lines;
    return lines;
}

// Appends by size, without relying on a terminator, and answers the size as print_nothing in
// kelzip.cpp does.
int record_print(const char* text, unsigned long size)
{
    printed_lines().append(text, size);
    return static_cast<int>(size);
}

// Answers 0 for a password given, the same convention as give_password in kelzip.cpp.
int give_test_password(char* buffer, std::size_t size, const char*, const char*)
{
    std::snprintf(buffer, size, "%s", "Sesame-42");
    return 0;
}

} // namespace

// KelZipList installs a print call-back that drops its text, so the messages can be seen just by
// calling the library directly, as here.
TEST(ZipList, PasswordNeverReachesThePrintCallback)
{
    PageFiles files;
    ZpCallbacks callbacks {};
    callbacks.print = record_print;
    callbacks.password = give_test_password;
    ZpInit(&callbacks);
    ZpOptions options = ZpGetOptions();
    ASSERT_EQ(options.fEncryption, 1);
    options.root_folder = files.pages();
    options.encrypt = 1;
    ZpSetOptions(options);
    printed_lines().clear();
    const std::string zip_file = files.dir.str("watched.zip");
    const char* list[] = {files.names[0].c_str(), "missing.tif"};
    // The same list serves both runs: count 1 takes p1.tif alone and succeeds, count 2 also
    // reaches missing.tif and fails. Messages of both outcomes are thus searched for the password.
    EXPECT_EQ(ZpArchive(1, zip_file.c_str(), list), ZP_OK);
    EXPECT_EQ(ZpArchive(2, zip_file.c_str(), list), ZP_MISSING_FILE);
    // The library is released from the call-back table before that local goes out of scope, and
    // the options return to their defaults for later tests.
    ZpInit(nullptr);
    ZpSetOptions(ZpOptions {});
    EXPECT_THAT(printed_lines(), testing::HasSubstr("adding: p1.tif"));
    EXPECT_THAT(printed_lines(), testing::HasSubstr("missing.tif"));
    EXPECT_THAT(printed_lines(), testing::Not(testing::HasSubstr("Sesame")));
    // Read after the failed second run, so this also shows that the run left the first archive in
    // place.
    EXPECT_EQ(read_archive(zip_file, "Sesame-42").at("p1.tif").contents,
        std::string(3000, 'A') + "page one");
}
