/*
 * Follows an original document file from its place inside a page container to the desktop program
 * that opens it. The first tests parse containers in memory, where entries are a line of text
 * announcing a byte count, followed by that many bytes. The later ones store such containers as
 * pages on a test server, fetch them through server lists, and look at the files that land in a
 * chosen folder. The last group also plays the user, queueing dialog steps and message box answers
 * before the call that needs them. Server, login and folders come from the fixtures, whose set-up
 * runs from base to derived.
 */
#include "client_fixture.h"

#include "api/core/wire/list_objects.h"
#include "client/lib/tasutil/native_file.h"
#include "client/lib/tasutil/page_annotations.h"
#include "client/lib/taswcf/native_open.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "base/profile.h"
#include "base/profile_folders.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using namespace win;

// The explicit count keeps the zero byte and what comes after it; built from the bare literal, the
// string would end after DOC. The zero, the high byte and the line feed would each show up a copy
// that treats the data as text.
const std::string original = std::string("DOC\0\x01\xff body\nwith a line feed", 26);

// The length is passed apart from the data, which the caller appends, so a test can announce more
// bytes than really follow.
std::string native_line(std::size_t length, const std::string& name, const std::string& description)
{
    return "native(" + std::to_string(length) + ", \"" + name + "\", \"" + description + "\")\n";
}

TEST(NativeContainer, EntriesAreWalkedOverTheirBytes)
{
    struct Case {
        const char* what;
        std::string container;
        ErrorWord status;
        const char* name;
        const char* description;
        std::string data;
    };
    // The decoy is a well-formed native entry of 24 bytes, 23 for its line and one for the Z.
    // Wrapped as the data of tiff(24), it is found only by a search that scans for the word
    // instead of stepping over announced bytes.
    const std::string decoy = native_line(1, "decoy", "") + "Z";
    const Case cases[] = {
        {"first entry", native_line(original.size(), "letter.doc", " A letter ") + original
                + "native(1, \"second.doc\")\nx",
            0, "letter.doc", "A letter", original},
        // The skipped entry's bytes hold a native line that must not be taken.
        {"other entries skipped over their bytes",
            "tiff(" + std::to_string(decoy.size()) + ")\n" + decoy + "text(0)\n"
                + native_line(3, " spaced.txt ", "") + "abc",
            0, "spaced.txt", "", "abc"},
        {"unquoted words, no description", "native(2, plain.txt)\r\nhi", 0, "plain.txt", "", "hi"},
        {"no native entry", "tiff(3)\nabc", no_native_entry, "", "", ""},
        {"empty", "", no_native_entry, "", "", ""},
    };
    for (const Case& c : cases) {
        const NativeSearch search = find_native_entry(c.container);
        EXPECT_EQ(search.status, c.status) << c.what;
        // The entry is looked at only after a successful search; rows that expect no_native_entry
        // end here.
        if (search.status != 0)
            continue;
        EXPECT_EQ(search.entry.name, c.name) << c.what;
        EXPECT_EQ(search.entry.description, c.description) << c.what;
        // data_offset counts from the start of the container, not from the entry's own line, so it
        // can be used on the whole string directly.
        EXPECT_EQ(c.container.substr(search.entry.data_offset, search.entry.data_length), c.data)
            << c.what;
    }
    // Broken containers are errors, not "no original": bytes announced past the end, a
    // line the form language cannot read.
    for (const std::string& broken : {native_line(50, "short.doc", "") + "abc",
             std::string("tiff(100)\nabc"), std::string("native(3, \"x\"\nabc")})
        EXPECT_EQ(KelErrNo(find_native_entry(broken).status), 271) << broken;
}

// Both kinds of slash and a drive prefix end a folder part, whatever the platform, because the
// names come from stored pages. A last part of . or .. counts as no name, so a/. gives empty text
// just as folder/ does.
TEST(NativeContainer, OnlyTheBaseNameNamesTheFile)
{
    const std::pair<const char*, const char*> cases[] = {
        {"letter.doc", "letter.doc"},
        {"..\\..\\etc\\passwd", "passwd"},
        {"../../x.doc", "x.doc"},
        {"C:\\Users\\ann\\report.xls", "report.xls"},
        {"C:evil.doc", "evil.doc"},
        {"/abs/path/a.txt", "a.txt"},
        {"folder/", ""},
        {"..", ""},
        {"a/.", ""},
        {"C:", ""},
        {"", ""},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(native_base_name(name), base) << name;
}

// Gives each test a seeded server, a login with CAB1 open, and an empty folder named chosen to
// extract into. The helpers build on each other: a document first, then pages in it, then a list
// that has one of them selected.
class NativeFiles : public ClientLibTest {
protected:
    // The order matters: the server must run before it is seeded, and the login and the open
    // cabinet come before any records are added. CAB1 returns later as the first part of the
    // extracted file names.
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        seed = kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        IuSetCurrentCab(&cabinet);
        chosen = dir.path() / "chosen";
        fs::create_directories(chosen);
    }

    // The record goes in by address and is returned after the call, because callers need its
    // doc_docid and doc_docseq, which are not set here.
    doc_t add_document(char flag)
    {
        doc_t document;
        document.doc_cuserid = "admin";
        document.doc_flag = flag;
        std::string description = "with an original";
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10036, &document, &description}), 0u);
        return document;
    }

    // A page of type N holding the container.
    image_t add_native_page(const doc_t& document, const std::string& container)
    {
        image_t page;
        page.image_docid = document.doc_docid;
        page.image_docseq = document.doc_docseq;
        page.image_type = 'N';
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
        // Each call overwrites the same page.bin, so it never stands for an earlier page of the
        // test.
        const std::string file = dir.str("page.bin");
        write_file(file, container);
        std::string path = file;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
        return page;
    }

    // A server list of the kind holding the one element, selected.
    template <class Element> std::int16_t selected_list(int kind, const Element& element)
    {
        std::int16_t list = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {kind, &list, 0, -1, 0}), 0u);
        // The call takes the address of a changeable element, so the constant argument is copied
        // first.
        Element copy = element;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &copy}), 0u);
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListSelectOne, {list, 0}), 0u);
        return list;
    }

    // Carries the key of a stored page over into a list element. image_page is not set by
    // add_native_page before the record is added, so the page must be the one that function
    // returned.
    std::int16_t page_list(const image_t& page)
    {
        IPage element;
        element.docid = page.image_docid.view();
        element.docseq = page.image_docseq;
        element.page = page.image_page;
        element.page_type = page.image_type;
        return selected_list(LIST_PAGES, element);
    }

    // Returns bare names, so that snapshots can be compared and a name looked up. The tmp folder
    // must exist, or the iterator throws.
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    kelsvr::testing::StandardSeed seed;
    fs::path chosen;
};

TEST_F(NativeFiles, TheOriginalLandsInTheChosenFolderWithItsBytes)
{
    const doc_t document = add_document(0);
    // Two native entries follow each other here; the checks below expect the name and bytes of the
    // first.
    const image_t page = add_native_page(document,
        native_line(original.size(), "letter.doc", "Letter to the bank") + original
            + native_line(5, "second.doc", "") + "other");
    const std::int16_t list = page_list(page);
    // Taken before the fetch, so that the comparison afterwards shows whether the fetch left
    // anything behind.
    const std::vector<std::string> before = temporary_files();

    std::string written;
    const std::string given = (chosen / "anything.txt").string();
    // Only the folder of the given path is used: anything.txt gives way to the cabinet, the
    // document id and the stored name, as in (CAB1,<id>)letter.doc. The result is 1 when a file
    // was written.
    ASSERT_EQ(IuGetNativeFile(list, given.c_str(), written), 1) << KelErrMsg();
    const fs::path expected = chosen / ("(CAB1," + document.doc_docid.str() + ")letter.doc");
    EXPECT_EQ(written, expected.string());
    EXPECT_EQ(read_file(expected), original);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The fetched copy of the page is gone.
    EXPECT_EQ(temporary_files(), before);

    // A second fetch replaces the file of the first.
    write_file(expected, "older");
    ASSERT_EQ(IuGetNativeFile(list, given.c_str(), written), 1);
    EXPECT_EQ(read_file(expected), original);

    // The description comes with IuFindNativeData.
    std::string target = (chosen / "prefix-").string();
    std::string description;
    // Here the target goes in as a prefix and comes back as the full path, with the stored name
    // added directly: prefix- becomes prefix-letter.doc. No cabinet or document id is put in,
    // unlike with IuGetNativeFile.
    ASSERT_EQ(IuFindNativeData(page, target, &description), 0u);
    EXPECT_EQ(target, (chosen / "prefix-letter.doc").string());
    EXPECT_EQ(description, "Letter to the bank");
}

TEST_F(NativeFiles, NamesFromPageDataStayInTheChosenFolder)
{
    const doc_t document = add_document(0);
    const std::string prefix = (chosen / "p-").string();
    std::string target = prefix;

    // Folders in the stored name are dropped.
    const image_t climbing = add_native_page(document, native_line(3, "..\\..\\..\\evil.sh", "") + "abc");
    ASSERT_EQ(IuFindNativeData(climbing, target, nullptr), 0u);
    EXPECT_EQ(target, prefix + "evil.sh");
    EXPECT_EQ(read_file(target), "abc");

    // A name with nothing left is error 53.
    const image_t dots = add_native_page(document, native_line(3, "a/..", "") + "abc");
    // The successful call above replaced target with a full path, so it must be set back to the
    // prefix before each further call. A failed call leaves it as it was.
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(dots, target, nullptr)), 53);
    EXPECT_EQ(target, prefix);

    // An old entry of that name that is a link is neither followed nor replaced.
    const fs::path outside = dir.path() / "outside.txt";
    // The file lies beside the chosen folder, not in it. Had the link been followed, its text
    // would change from keep me to new.
    write_file(outside, "keep me");
    const image_t linked = add_native_page(document, native_line(3, "linked.txt", "") + "new");
    fs::create_symlink(outside, prefix + "linked.txt");
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(linked, target, nullptr)), 53);
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(prefix + "linked.txt"));

    // A folder of that name is not deleted either.
    fs::create_directories(prefix + "folder.txt/inside");
    // The folder holds a subfolder, so the last check also notices if its contents alone were
    // removed.
    const image_t folder = add_native_page(document, native_line(3, "folder.txt", "") + "new");
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(folder, target, nullptr)), 53);
    EXPECT_TRUE(fs::is_directory(prefix + "folder.txt/inside"));
}

// Keeps four outcomes apart: a readable container without an original, a damaged container, an
// error from the server, and a list with no selection. IuGetNativeFile answers 0 for the first and
// the last, while IuFindNativeData tells the causes apart by its status.
TEST_F(NativeFiles, PagesWithoutAnOriginalAndBrokenContainers)
{
    const doc_t document = add_document(0);
    std::string target = (chosen / "p-").string();
    const image_t plain = add_native_page(document, "tiff(3)\nabc");
    // Compared directly and not through KelErrNo, since having no original is a status of its own
    // and not one of the numbered errors.
    EXPECT_EQ(IuFindNativeData(plain, target, nullptr), no_native_entry);
    std::string written = "unchanged";
    EXPECT_EQ(IuGetNativeFile(page_list(plain), (chosen / "x").string().c_str(), written), 0);
    // The caller's string must keep its old value when nothing was extracted, so the result, not
    // the string, tells whether there is a file.
    EXPECT_EQ(written, "unchanged");

    const image_t broken = add_native_page(document, native_line(100, "cut.doc", "") + "abc");
    EXPECT_EQ(KelErrNo(IuFindNativeData(broken, target, nullptr)), 271);
    // 100 bytes are announced and three are there; the three must not be left behind as a
    // shortened file.
    EXPECT_FALSE(fs::exists(chosen / "p-cut.doc"));

    // A page the server does not have: its error.
    image_t missing = plain;
    missing.image_page = 99;
    EXPECT_EQ(KelErrNo(IuFindNativeData(missing, target, nullptr)), 105);
    // A list with nothing selected.
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {int(LIST_PAGES), &list, 0, -1, 0}), 0u);
    EXPECT_EQ(IuGetNativeFile(list, target.c_str(), written), 0);
}

TEST_F(NativeFiles, DocumentFlagAndAnnotations)
{
    // Only the top bit of the flag decides: 0x80 has just that bit and gives 1, 0x7f has all the
    // others and gives 0. Where char is signed, 0x80 is negative, so a test for greater than zero
    // would miss it.
    for (const auto& [flag, expected] : {std::pair {char(0x80), 1}, std::pair {char(0x7f), 0}}) {
        const doc_t document = add_document(flag);
        IDocument element;
        element.docid = document.doc_docid.view();
        element.docseq = document.doc_docseq;
        EXPECT_EQ(IuFindNativeFlag(selected_list(LIST_DOCUMENTS, element)), expected) << int(flag);
    }
    std::int16_t empty = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {int(LIST_DOCUMENTS), &empty, 0, -1, 0}), 0u);
    EXPECT_EQ(IuFindNativeFlag(empty), 0);

    // The seed annotates the second page of the first document only.
    EXPECT_EQ(IuAnnExist(&seed.pages[1]), 1);
    EXPECT_EQ(IuAnnExist(&seed.pages[0]), 0);
    EXPECT_EQ(IuAnnExist(&seed.pages[2]), 0);
    EXPECT_EQ(IuAnnExist(nullptr), 0);
}

// Opening an original: extracted, copied where the user says, opened with the desktop's
// program, or shown in its folder when nothing opens it or it would run code.
class OpenOriginal : public NativeFiles {
protected:
    // Moves the user's home into the test folder, so that neither the default location nor the
    // copies depend on the real account.
    void SetUp() override
    {
        NativeFiles::SetUp();
        home = dir.path() / "home";
        fs::create_directories(home / ".config");
        // Docs lies directly under home, so the folder above the documents folder is home itself,
        // which the first dialog is expected to offer.
        write_file(home / ".config" / "user-dirs.dirs", "# made by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
        zun_putenv("HOME=" + home.string());
        zun_putenv("XDG_CONFIG_HOME=");
        // The resets come after the environment has changed, so that folders are looked up under
        // the new home and no location from an earlier test remains.
        profile_folders_reset();
        native_open_reset();
        document = add_document(char(0x80));
    }
    // Drops this class's state first, and only then lets the base fixture take down what lies
    // beneath it.
    void TearDown() override
    {
        native_open_reset();
        profile_folders_reset();
        NativeFiles::TearDown();
    }
    HWND location() const { return ui.dialog("DIALOG_NATIVELOC"); }
    // The temporary file and the final copy share this name. With an empty name only the bracketed
    // part is left, which the failure message at the end relies on.
    std::string copied_name(const std::string& name) const
    {
        return "(CAB1," + document.doc_docid.str() + ")" + name;
    }
    std::string saved_location() const
    {
        std::string value;
        KelGetPrivateProfileString("Environment", "NATIVE_LOC", "", value, 260, "trelm.ini", 5);
        return value;
    }
    bool temporary_copy_exists(const std::string& name) const
    {
        const std::vector<std::string> names = temporary_files();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    fs::path home;
    doc_t document;
};

TEST_F(OpenOriginal, TheCopyGoesToTheChosenFolderAndOpens)
{
    const std::int16_t list = page_list(add_native_page(
        document, native_line(original.size(), "letter.doc", "Word processor") + original));
    const std::string name = copied_name("letter.doc");

    // The first time the copy goes to the folder above the documents folder.
    ui.then([&] {
        EXPECT_EQ(ui.text(location(), IDC_NATIVELOC_TEXT), name + " will be copied to " + home.string());
        EXPECT_FALSE(ui.enabled(location(), IDC_NATIVELOC_FOLDER));
        EXPECT_FALSE(ui.enabled(location(), IDC_NATIVELOC_BROWSE));
        ui.click(location(), IDOK);
    });
    // The dialog opens and closes inside this call, so the steps that act on it have to be queued
    // beforehand.
    TasOpenNativeFile(list);
    EXPECT_EQ(read_file(home / name), original);
    EXPECT_EQ(fs::status(home / name).permissions() & fs::perms::owner_exec, fs::perms::none);
    // Once the copy is in place the extracted temporary file is gone; compare the cancelled dialog
    // below, where it stays.
    EXPECT_FALSE(temporary_copy_exists(name));
    ASSERT_EQ(ui.shell_requests().size(), 1u);
    EXPECT_EQ(ui.shell_requests()[0].verb, "open");
    EXPECT_EQ(ui.shell_requests()[0].file, (home / name).string());
    EXPECT_TRUE(ui.message_boxes().empty());

    // A folder typed (with a trailing separator) is saved without it and kept for the run;
    // a file no program opens is shown in its folder after the message naming its launcher.
    ui.answer_shell(SE_ERR_NOASSOC);
    ui.answer_message_box(IDOK);
    ui.then([&] {
        ui.click(location(), IDC_NATIVELOC_SAVE);
    });
    // A second step, because the folder field becomes usable only through the click made in the
    // first; before it the field is disabled, as checked above.
    ui.then([&] {
        EXPECT_TRUE(ui.enabled(location(), IDC_NATIVELOC_FOLDER));
        ui.type(location(), IDC_NATIVELOC_FOLDER, chosen.string() + "/");
        ui.click(location(), IDOK);
    });
    TasOpenNativeFile(list);
    EXPECT_EQ(saved_location(), chosen.string());
    EXPECT_EQ(read_file(chosen / name), original);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "No application is associated with the file " + (chosen / name).string()
            + ".\n It was launched by Word processor");
    // Three in all: the successful open of the first round, the open refused with SE_ERR_NOASSOC,
    // and the request to show the folder that follows the message.
    ASSERT_EQ(ui.shell_requests().size(), 3u);
    EXPECT_EQ(ui.shell_requests()[2].verb, win::show_in_folder_verb);
    EXPECT_EQ(ui.shell_requests()[2].file, (chosen / name).string());

    // The folder browser fills the field; Cancel leaves the extracted file waiting.
    const fs::path browsed = dir.path() / "browsed";
    ui.answer_folder(browsed.string());
    ui.then([&] {
        EXPECT_EQ(ui.text(location(), IDC_NATIVELOC_TEXT), name + " will be copied to " + chosen.string());
        ui.click(location(), IDC_NATIVELOC_SAVE);
    });
    ui.then([&] { ui.click(location(), IDC_NATIVELOC_BROWSE); });
    ui.then([&] {
        EXPECT_EQ(ui.text(location(), IDC_NATIVELOC_FOLDER), browsed.string());
        ui.click(location(), IDCANCEL);
    });
    TasOpenNativeFile(list);
    EXPECT_TRUE(temporary_copy_exists(name));
    // Cancel discards the browsed folder, so the setting still names the one saved in the second
    // round, and no request is added to the three.
    EXPECT_EQ(saved_location(), chosen.string());
    EXPECT_EQ(ui.shell_requests().size(), 3u);
}

TEST_F(OpenOriginal, ProgramsAreShownNotRunAndFailuresOpenNothing)
{
    // A script is copied but never opened: it is shown in its folder.
    const std::string script_text = "#!/bin/sh\necho hello\n";
    const std::int16_t script = page_list(add_native_page(
        document, native_line(script_text.size(), "tool.sh", "") + script_text));
    ui.answer_message_box(IDOK);
    ui.then([&] { ui.click(location(), IDOK); });
    TasOpenNativeFile(script);
    const fs::path copy = home / copied_name("tool.sh");
    ASSERT_TRUE(fs::exists(copy));
    // One request in all means that opening was not even tried; a refused open would have made
    // two, as with the letter.
    ASSERT_EQ(ui.shell_requests().size(), 1u);
    EXPECT_EQ(ui.shell_requests()[0].verb, win::show_in_folder_verb);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    // The page has an empty description, so the message ends after the file name, without the line
    // about what launched it.
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "No application is associated with the file " + copy.string() + ".");

    // What the check looks at: execute permission, program headers, desktop entries.
    const std::pair<std::string, std::string> files[] = {
        {"a.txt", "plain"}, {"b.desktop", "[Desktop Entry]"}, {"c.bin", "\x7f" "ELF...."}, {"d.exe", "MZ.."}};
    // The ELF text above is written as two literals because E is a hex digit and would otherwise
    // be read as part of the escape \x7f.
    for (const auto& [file, text] : files)
        write_file(dir.path() / file, text);
    EXPECT_FALSE(native_file_runs_code(dir.str("a.txt")));
    EXPECT_TRUE(native_file_runs_code(dir.str("b.desktop")));
    EXPECT_TRUE(native_file_runs_code(dir.str("c.bin")));
    EXPECT_TRUE(native_file_runs_code(dir.str("d.exe")));
    // Only the permission changes and the text stays plain, so the answer turning from false to
    // true comes from the execute bit alone.
    fs::permissions(dir.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(native_file_runs_code(dir.str("a.txt")));

    // No original in the page: the message, no dialog.
    ui.answer_message_box(IDOK);
    // No dialog step is queued for this call, only the answer to its message box.
    TasOpenNativeFile(page_list(add_native_page(document, "tiff(3)\nabc")));
    ASSERT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_EQ(ui.message_boxes()[1].request.text, "Couldn't find native CFD in the document.");

    // An original that cannot be written: the message, the dialog, and nothing opened.
    ui.answer_message_box(IDOK);
    ui.then([&] { ui.click(location(), IDOK); });
    // The stored name a/.. leaves nothing to write to. The dialog still appears after the message,
    // so its OK has to be queued too.
    TasOpenNativeFile(page_list(add_native_page(document, native_line(3, "a/..", "") + "abc")));
    ASSERT_EQ(ui.message_boxes().size(), 3u);
    EXPECT_EQ(ui.message_boxes()[2].request.text,
        "A file with same name " + copied_name("")
            + " is currently opened.\nPlease close this file first,then try to open original document again.");
    EXPECT_EQ(ui.shell_requests().size(), 1u);
    // A step left over would mean that an expected dialog never opened, which the other checks
    // might not notice.
    EXPECT_EQ(ui.steps_left(), 0u);
}

} // namespace
