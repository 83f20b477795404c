#include "client_fixture.h"

#include "api/core/wire/list_objects.h"
#include "client/lib/tasutil/native_file.h"
#include "client/lib/tasutil/page_annotations.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string original = std::string("DOC\0\x01\xff body\nwith a line feed", 26);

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
        if (search.status != 0)
            continue;
        EXPECT_EQ(search.entry.name, c.name) << c.what;
        EXPECT_EQ(search.entry.description, c.description) << c.what;
        EXPECT_EQ(c.container.substr(search.entry.data_offset, search.entry.data_length), c.data)
            << c.what;
    }
    // Broken containers are errors, not "no original": bytes announced past the end, a
    // line the form language cannot read.
    for (const std::string& broken : {native_line(50, "short.doc", "") + "abc",
             std::string("tiff(100)\nabc"), std::string("native(3, \"x\"\nabc")})
        EXPECT_EQ(KelErrNo(find_native_entry(broken).status), 271) << broken;
}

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

class NativeFiles : public ClientLibTest {
protected:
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
        Element copy = element;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &copy}), 0u);
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListSelectOne, {list, 0}), 0u);
        return list;
    }

    std::int16_t page_list(const image_t& page)
    {
        IPage element;
        element.docid = page.image_docid.view();
        element.docseq = page.image_docseq;
        element.page = page.image_page;
        element.page_type = page.image_type;
        return selected_list(LIST_PAGES, element);
    }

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
    const image_t page = add_native_page(document,
        native_line(original.size(), "letter.doc", "Letter to the bank") + original
            + native_line(5, "second.doc", "") + "other");
    const std::int16_t list = page_list(page);
    const std::vector<std::string> before = temporary_files();

    std::string written;
    const std::string given = (chosen / "anything.txt").string();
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
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(dots, target, nullptr)), 53);
    EXPECT_EQ(target, prefix);

    // An old entry of that name that is a link is neither followed nor replaced.
    const fs::path outside = dir.path() / "outside.txt";
    write_file(outside, "keep me");
    const image_t linked = add_native_page(document, native_line(3, "linked.txt", "") + "new");
    fs::create_symlink(outside, prefix + "linked.txt");
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(linked, target, nullptr)), 53);
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(prefix + "linked.txt"));

    // A folder of that name is not deleted either.
    fs::create_directories(prefix + "folder.txt/inside");
    const image_t folder = add_native_page(document, native_line(3, "folder.txt", "") + "new");
    target = prefix;
    EXPECT_EQ(KelErrNo(IuFindNativeData(folder, target, nullptr)), 53);
    EXPECT_TRUE(fs::is_directory(prefix + "folder.txt/inside"));
}

TEST_F(NativeFiles, PagesWithoutAnOriginalAndBrokenContainers)
{
    const doc_t document = add_document(0);
    std::string target = (chosen / "p-").string();
    const image_t plain = add_native_page(document, "tiff(3)\nabc");
    EXPECT_EQ(IuFindNativeData(plain, target, nullptr), no_native_entry);
    std::string written = "unchanged";
    EXPECT_EQ(IuGetNativeFile(page_list(plain), (chosen / "x").string().c_str(), written), 0);
    EXPECT_EQ(written, "unchanged");

    const image_t broken = add_native_page(document, native_line(100, "cut.doc", "") + "abc");
    EXPECT_EQ(KelErrNo(IuFindNativeData(broken, target, nullptr)), 271);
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

} // namespace
