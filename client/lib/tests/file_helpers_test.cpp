#include "client_fixture.h"

#include "client/lib/tasutil/file_helpers.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

class FileHelpers : public ClientLibTest { };

TEST_F(FileHelpers, DescriptionsWholeFilesAndHelpFiles)
{
    const std::string path = dir.str("desc.txt");
    ASSERT_EQ(IuDescToFile("first line\nsecond", path.c_str()), 0u);
    std::optional<std::string> text;
    ASSERT_EQ(IuFileToDesc(text, path.c_str()), 0u);
    EXPECT_EQ(text, "first line\nsecond");
    ASSERT_EQ(IuDescToFile("", path.c_str()), 0u);
    ASSERT_EQ(IuFileToDesc(text, path.c_str()), 0u);
    EXPECT_EQ(text, std::nullopt);

    // A missing file gives error 3 with its path.
    const std::string missing = dir.str("missing/desc.txt");
    EXPECT_EQ(KelErrNo(IuFileToDesc(text, missing.c_str())), 3);
    EXPECT_EQ(KelErrLoc().text, missing);
    EXPECT_EQ(KelErrNo(IuDescToFile("x", missing.c_str())), 3);
    // A folder opens but cannot be read: error 82, no text.
    text = "old";
    EXPECT_EQ(KelErrNo(IuFileToDesc(text, dir.str("tmp").c_str())), 82);
    EXPECT_EQ(text, std::nullopt);

    EXPECT_EQ(IuSaveFile(path.c_str(), "saved"), 1);
    EXPECT_EQ(IuLoadFile(path.c_str()), "saved");
    EXPECT_EQ(IuSaveFile(path.c_str(), nullptr), 0);
    EXPECT_EQ(IuSaveFile(missing.c_str(), "x"), 0);
    EXPECT_EQ(IuLoadFile(dir.str("tmp").c_str()), std::nullopt); // a folder

    // HELPDIR with two folders: a file only in the second is found there.
    fs::create_directories(dir.path() / "help1/viewer.hlp"); // a folder of that name does not count
    fs::create_directories(dir.path() / "help2");
    std::ofstream(dir.path() / "help2/viewer.hlp") << "help";
    zun_putenv("HELPDIR=" + dir.str("help1") + "::" + dir.str("help2"));
    EXPECT_EQ(IuGetHelpFile("viewer.hlp"), dir.str("help2") + "/viewer.hlp");
    EXPECT_EQ(IuGetHelpFile("other.hlp"), std::nullopt);
    EXPECT_EQ(IuGetHelpFile(""), std::nullopt);
    const std::string absolute = dir.str("help2") + "/viewer.hlp";
    EXPECT_EQ(IuGetHelpFile(absolute.c_str()), absolute);
}

} // namespace
