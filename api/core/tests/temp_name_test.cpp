/*
 * Checks that KelTemp makes unused file names in the folder KELTMP names, and that it falls back
 * to a private folder when others can write to that one. The fixture clears the overlay, the
 * remembered folder state and the log first, because all of them outlast a single call.
 */
#include "api/core/services/temp_name.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

class TempName : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        temp_name_reset();
        log_reset();
    }
    TempDir dir;
};

TEST_F(TempName, NeedsKeltmp)
{
    ScopedProcessEnv unset("KELTMP", nullptr);
    std::string name;
    EXPECT_EQ(KelErrNo(KelTemp(name, "tmp")), ERR_ENVIRONMENT);
    EXPECT_EQ(KelTempFolder(), std::nullopt);
}

TEST_F(TempName, NamesAFreshFileInAPrivateKeltmp)
{
    zun_putenv("KELTMP=" + dir.str() + "/");
    std::string first;
    std::string second;
    ASSERT_EQ(KelTemp(first, "tmp"), 0u);
    ASSERT_EQ(KelTemp(second, "tmp"), 0u);
    // Neither file has been created, so the names must differ without the help of a file on disk.
    EXPECT_NE(first, second);
    const std::filesystem::path path(first);
    EXPECT_EQ(path.parent_path(), dir.path());
    // Only two characters of the prefix "tmp" are used, after the tilde.
    EXPECT_EQ(path.filename().string().substr(0, 3), "~tm");
    EXPECT_EQ(path.extension(), ".TMP");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(KelTempFolder(), dir.str());
}

TEST_F(TempName, AFolderOthersCanWriteIsReplacedByAPrivateOne)
{
    const std::string shared = dir.str("shared");
    std::filesystem::create_directory(shared);
    // The mode is set separately because the umask can take write bits away when a folder is
    // created.
    chmod(shared.c_str(), 0777);
    const std::string runtime = dir.str("runtime");
    std::filesystem::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    ScopedProcessEnv runtime_env("XDG_RUNTIME_DIR", runtime.c_str());
    zun_putenv("KELTMP=" + shared);
    zun_putenv("LOGFILE=" + dir.str("log"));

    std::string name;
    ASSERT_EQ(KelTemp(name, "x"), 0u);
    EXPECT_EQ(std::filesystem::path(name).parent_path(), runtime + "/kelora/tmp");
    EXPECT_EQ(std::filesystem::path(*KelTempFolder()), std::filesystem::path(runtime + "/kelora/tmp"));
    ASSERT_EQ(KelTemp(name, "x"), 0u);
    const std::string log = read_file(dir.path() / "log");
    EXPECT_NE(log.find("is not a private folder"), std::string::npos);
    // First and last find agree only if the message stands once in the log, although KelTemp ran
    // twice.
    EXPECT_EQ(log.find("is not a private folder"), log.rfind("is not a private folder"));
}

} // namespace
