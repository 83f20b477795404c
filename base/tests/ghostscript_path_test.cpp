/*
 * Checks the order in which ZUNGetGhostScriptPath picks a folder from ZUN_GS, GS_DLL and the
 * search path. The fixture resets the variable overlay before and after each test and builds one
 * folder with an executable gs and one without. Argument 1 prefers ZUN_GS and argument 0 prefers
 * GS_DLL, so the tests ask for both.
 */
#include "base/env_overlay.h"
#include "base/ghostscript_path.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class GhostScriptPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        std::filesystem::create_directories(dir.path() / "gsbin");
        write_file(dir.path() / "gsbin/gs", "#!/bin/sh\n");
        ::chmod((dir.path() / "gsbin/gs").c_str(), 0755);
        std::filesystem::create_directories(dir.path() / "empty");
    }
    void TearDown() override { env_overlay_reset(); }

    TempDir dir;
    ScopedProcessEnv no_zun_gs {"ZUN_GS", nullptr};
    ScopedProcessEnv no_gs_dll {"GS_DLL", nullptr};
};

TEST_F(GhostScriptPath, OwnInstallationSettingComesFirst)
{
    ScopedProcessEnv search("PATH", dir.str("gsbin").c_str());
    zun_putenv(R"(ZUN_GS=D:\gs\bin)");
    zun_putenv("GS_DLL=/opt/gs/lib");
    EXPECT_EQ(ZUNGetGhostScriptPath(1), R"(D:\gs\bin)");
    EXPECT_EQ(ZUNGetGhostScriptPath(0), "/opt/gs/lib");
}

TEST_F(GhostScriptPath, InstalledInterpreterFolderWhenNothingIsSet)
{
    ScopedProcessEnv search("PATH", (dir.str("empty") + ":" + dir.str("gsbin")).c_str());
    // An empty value counts as not set, and the search passes over the first folder, which holds
    // no gs.
    zun_putenv("ZUN_GS=");
    EXPECT_EQ(ZUNGetGhostScriptPath(1), dir.str("gsbin"));
    EXPECT_EQ(ZUNGetGhostScriptPath(0), dir.str("gsbin"));
    zun_putenv("ZUN_GS=/opt/kelgs");
    // For argument 0 a gs found on PATH wins over ZUN_GS, which serves as the fallback when the
    // search finds nothing, as the last test shows.
    EXPECT_EQ(ZUNGetGhostScriptPath(0), dir.str("gsbin"));
}

TEST_F(GhostScriptPath, WithoutAnInstallation)
{
    ScopedProcessEnv search("PATH", dir.str("empty").c_str());
    EXPECT_EQ(ZUNGetGhostScriptPath(1), std::nullopt);
    EXPECT_EQ(ZUNGetGhostScriptPath(0), std::nullopt);
    zun_putenv("ZUN_GS=/opt/kelgs");
    EXPECT_EQ(ZUNGetGhostScriptPath(0), "/opt/kelgs");
}

} // namespace
