/*
 * Checks how program start-up turns the Environment section of a settings file into variables, and
 * how the DriveMap section translates paths between server and client. Each test has its own
 * temporary user and common folders, which the profile code finds through the XDG variables.
 * Settings files must be in place before KelSetupWinEnv runs; the outcome is then read with
 * zun_getenv or, for values written back, from the user's file. The state behind these calls is
 * global, so the fixture resets it before and after each test.
 */
#include "api/core/services/setup_env.h"

#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// User and common profile folders in a temporary tree; the settings files are written
// through the profile layer itself.
class SetupEnv : public ::testing::Test {
protected:
    SetupEnv()
    {
        // Members are built before this body runs, so the XDG variables already point into the
        // temporary tree when the state is reset.
        reset();
        ini_file_set_settling_time(0);
    }
    ~SetupEnv() override { reset(); }
    static void reset()
    {
        setup_env_reset();
        profile_folders_reset();
        ini_file_reset();
        env_overlay_reset();
    }
    void write(const char* file, int level, const char* section, const char* key, const char* value)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(KelWritePrivateProfileString(section, key, value, file, level), 1);
    }
    std::string user_value(const char* file, const char* key)
    {
        std::string out;
        KelGetPrivateProfileString("Environment", key, "", out, 256, file, ini_level::user);
        return out;
    }

    TempDir dir;
    // These members take their paths from dir, so dir must stay declared before them.
    ScopedProcessEnv user_config {"XDG_CONFIG_HOME", dir.str("user").c_str()};
    ScopedProcessEnv common_config {"XDG_CONFIG_DIRS", dir.str("common").c_str()};
    ScopedProcessEnv system_root {"OMRA", dir.str("omra").c_str()};
    ScopedProcessEnv no_ct_host {"CT_HOST", nullptr};
};

TEST_F(SetupEnv, AServerProgramReadsOnlyTheCommonFileAndGetsNoDefaults)
{
    write("kelsvr.INI", ini_level::common, "Environment", "COMMON_ONLY", "c");
    write("kelsvr.INI", ini_level::user, "Environment", "USER_ONLY", "u");
    ASSERT_EQ(KelSetupWinEnv("kelsvr"), 0u);
    EXPECT_EQ(zun_getenv("COMMON_ONLY"), "c");
    EXPECT_EQ(zun_getenv("USER_ONLY"), std::nullopt);
    EXPECT_EQ(zun_getenv("KELTMP"), std::nullopt);
    EXPECT_EQ(setup_settings_file(), "");
}

TEST_F(SetupEnv, ADesktopProgramGetsUserValuesAndPerUserDefaults)
{
    // The desktop programs' settings are written to the user's folder whatever the level,
    // so the common file is put in place directly.
    write_file(KelGetCommonAppDataPath() + "TRELM.INI", "[Environment]\nSHARED=common\nROZIRERU=/srv/forms\n");
    write("TRELM.INI", ini_level::user, "Environment", "SHARED", "user");
    ScopedProcessEnv ct_host("CT_HOST", "server1");
    ASSERT_EQ(KelSetupWinEnv("trelm"), 0u);

    const std::string folder = *KelGetINIPath(ini_level::user);
    EXPECT_EQ(zun_getenv("SHARED"), "user");
    EXPECT_EQ(zun_getenv("KELTMP"), folder + "rpt");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "rpt"));
    EXPECT_EQ(zun_getenv("LOGFILE"), folder + "rpt/trelm.log");
    // The common file's /srv/forms does not win here: the user's folder replaces it, without its
    // closing slash.
    EXPECT_EQ(zun_getenv("ROZIRERU"), folder.substr(0, folder.size() - 1));
    EXPECT_EQ(user_value("TRELM.INI", "KELTMP"), folder + "rpt");
    EXPECT_EQ(user_value("TRELM.INI", "ROZIRERU"), folder.substr(0, folder.size() - 1));
    // The suffix is added and the caller's spelling kept, although the file on disk is TRELM.INI.
    EXPECT_EQ(setup_settings_file(), "trelm.INI");

    // The user's own values now stand in the file: a second start keeps them.
    write("TRELM.INI", ini_level::user, "Environment", "KELTMP", "/elsewhere");
    // Without this the KELTMP of the first start would still be in the overlay, and the check
    // could not show that the value came from the file.
    env_overlay_reset();
    ASSERT_EQ(KelSetupWinEnv("TRELM.INI"), 0u);
    EXPECT_EQ(zun_getenv("KELTMP"), "/elsewhere");
    EXPECT_EQ(setup_settings_file(), "TRELM.INI");
}

TEST_F(SetupEnv, DriveMapMapsBothWaysOnlyWithCtHost)
{
    write("TRELM.INI", ini_level::user, "DriveMap", "G:\\", "/export/images/");
    ASSERT_EQ(KelSetupWinEnv("TRELM"), 0u);
    EXPECT_EQ(KelServer2ClientPath("/export/images/cab1/f.tif"), "/export/images/cab1/f.tif");

    setup_env_reset();
    ScopedProcessEnv ct_host("CT_HOST", "server1");
    ASSERT_EQ(KelSetupWinEnv("TRELM"), 0u);
    // The prefix matches whatever its case, and only the prefix is replaced: "/EXPORT/images/"
    // becomes "G:\" while "cab1/f.tif" keeps its forward slash.
    EXPECT_EQ(KelServer2ClientPath("/EXPORT/images/cab1/f.tif"), "G:\\cab1/f.tif");
    EXPECT_EQ(KelServer2ClientPath("/EXPORT/images/cab1/f.tif"), "G:\\cab1/f.tif");
    EXPECT_EQ(KelServer2ClientPath("/other/x.tif"), "/other/x.tif");
    EXPECT_EQ(KelClient2ServerPath("G:\\cab1\\x0c.tif"), "/export/images/cab1\\x0c.tif");
    EXPECT_EQ(KelClient2ServerPath("H:\\x"), "H:\\x");
    EXPECT_EQ(KelClient2ServerPath(""), "");
}

} // namespace
