/*
 * Checks that delete_temporary_copy removes regular files below the folders named by KELTMP and
 * KELSVR_TMP and refuses other paths. The fixture builds both folders and puts a file beside them
 * that must survive.
 */
#include "api/core/services/temporary_copy.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "packet_test_support.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class TemporaryCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        fs::create_directories(keltmp / "nested");
        fs::create_directories(server_tmp);
        zun_putenv("KELTMP=" + keltmp.string());
        zun_putenv("KELSVR_TMP=" + server_tmp.string());
        write_file(outside, "keep");
    }
    void TearDown() override { env_overlay_reset(); }

    TempDir dir;
    // These paths are built from dir, which must therefore be declared first.
    fs::path keltmp = dir.path() / "keltmp";
    fs::path server_tmp = dir.path() / "server" / "tmp";
    fs::path outside = dir.path() / "precious.txt";
};

TEST_F(TemporaryCopy, OnlyRegularFilesInTemporaryFoldersAreDeleted)
{
    const fs::path deleted[] = {keltmp / "~tmA.TMP", keltmp / "nested" / "b", server_tmp / "c"};
    for (const fs::path& path : deleted) {
        write_file(path, "x");
        EXPECT_TRUE(delete_temporary_copy(path.string())) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }

    LogCapture log;
    fs::create_symlink(outside, keltmp / "link");
    // One refusal each: a file outside, a link leading outside, a path that climbs out through
    // "..", a folder, and a name that does not exist.
    const fs::path kept[] = {
        outside,
        keltmp / "link",
        keltmp / ".." / "precious.txt",
        keltmp / "nested",
        keltmp / "missing",
    };
    for (const fs::path& path : kept)
        EXPECT_FALSE(delete_temporary_copy(path.string())) << path;
    // The link's target must be intact too, not just the link.
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(keltmp / "link"));
    EXPECT_TRUE(fs::is_directory(keltmp / "nested"));
    EXPECT_FALSE(delete_temporary_copy(""));
}

TEST_F(TemporaryCopy, WithoutTheSettingsNothingOutsideTheFallbackIsDeleted)
{
    // SetUp put both settings into the overlay; they must go from there as well as from the
    // process environment.
    env_overlay_reset();
    ScopedProcessEnv no_keltmp("KELTMP", nullptr);
    ScopedProcessEnv no_server("KELSVR_TMP", nullptr);
    LogCapture log;
    write_file(keltmp / "d", "x");
    EXPECT_FALSE(delete_temporary_copy((keltmp / "d").string()));
    EXPECT_TRUE(fs::exists(keltmp / "d"));
}

} // namespace
