#include "client_fixture.h"

#include "client/lib/tasutil/temp_names.h"

#include <gmock/gmock.h>
#include <fstream>
#include <map>

using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

std::map<std::string, int>& ages()
{
    static std::map<std::string, int> days;
    return days;
}

// The files' ages in days as the test set them.
std::optional<std::time_t> test_time(const std::string& path)
{
    const auto found = ages().find(fs::path(path).filename().string());
    if (found == ages().end())
        return std::time(nullptr);
    return std::time(nullptr) - static_cast<std::time_t>(found->second) * 86400;
}

class TempNames : public ClientLibTest {
protected:
    void TearDown() override
    {
        temp_names_set_time_source(nullptr);
        temp_names_reset();
        ages().clear();
        ClientLibTest::TearDown();
    }
};

TEST_F(TempNames, LogonClearsStaleFilesAndLogoffDeletesTheNamesHandedOut)
{
    const fs::path tmp = dir.path() / "tmp";
    ages() = {{"~six", 6}, {"~five", 5}, {"~six.txt", 6}, {"~folder", 9}};
    for (const char* name : {"~six", "~five", "~six.txt"})
        std::ofstream(tmp / name) << "x";
    fs::create_directory(tmp / "~folder");
    temp_names_set_time_source(test_time);

    ASSERT_EQ(IuInitTempName(), 1);
    EXPECT_FALSE(fs::exists(tmp / "~six"));
    EXPECT_TRUE(fs::exists(tmp / "~five"));
    EXPECT_TRUE(fs::exists(tmp / "~six.txt"));
    EXPECT_TRUE(fs::exists(tmp / "~folder"));

    const std::optional<std::string> first = IuMakeTempName("rpt");
    const std::optional<std::string> second = IuMakeTempName("rpt");
    ASSERT_TRUE(first && second);
    // The names are made from rpt0 and rpt1: the temporary folder's names keep their start.
    EXPECT_THAT(fs::path(*first).filename().string(), StartsWith("~rp"));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(fs::path(*first).parent_path(), tmp);
    for (const std::string& name : {*first, *second})
        std::ofstream(name) << "report";

    // A recorded folder and a recorded link are left alone, and so is the link's file.
    const fs::path kept = dir.path() / "kept.txt";
    std::ofstream(kept) << "keep";
    fs::create_symlink(kept, tmp / "link");
    IuRecordTempName((tmp / "~folder").c_str());
    IuRecordTempName((tmp / "link").c_str());

    EXPECT_EQ(IuClearTempName(), 1);
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_TRUE(fs::is_directory(tmp / "~folder"));
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(read_file(kept.string()), "keep");
    // Only the test's own files are left: the log is gone.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp))
        ++files;
    EXPECT_EQ(files, 4); // ~five, ~six.txt, ~folder, link
}

TEST(FileTimes, CreationTimeOfAFile)
{
    const std::string path = testing::TempDir() + "kelora-creation-time";
    std::ofstream(path) << "x";
    const std::optional<std::time_t> made = file_creation_time(path);
    ASSERT_TRUE(made);
    EXPECT_LE(std::abs(std::difftime(*made, std::time(nullptr))), 3600.0);
    fs::remove(path);
    EXPECT_FALSE(file_creation_time(path));
}

} // namespace
