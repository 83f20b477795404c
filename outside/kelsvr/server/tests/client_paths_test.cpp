/*
 * Checks, on a real directory tree, that paths given by a client resolve below the host's root or
 * to nothing, and that ids become single path parts that stay distinct.
 */
#include "outside/kelsvr/server/client_paths.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(ClientPaths, PathsStayInsideTheRoot)
{
    TempDir dir;
    const fs::path root = dir.path() / "host";
    fs::create_directories(root / "forms");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_symlink(dir.path() / "elsewhere", root / "link");
    // The comparison is of exact paths, so the wanted ones start from the canonical root, in case
    // the temporary directory is itself reached through a link.
    const fs::path real_root = fs::canonical(root);
    struct Case {
        std::string given;
        std::optional<fs::path> wanted;
    } cases[] = {
        {"forms\\a.frm", real_root / "forms" / "a.frm"},
        {"forms/new/b", real_root / "forms" / "new" / "b"},
        {(root / "forms" / "c").string(), real_root / "forms" / "c"},
        {"..\\elsewhere\\x", std::nullopt},
        {"forms/../../elsewhere", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"D:\\kel\\cab", std::nullopt},
        {"link/x", std::nullopt}, // a link that leads out
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelsvr::confine_to_root(root, c.given), c.wanted) << c.given;
}

TEST(ClientPaths, SafePartsKeepIdsApart)
{
    EXPECT_EQ(kelsvr::safe_path_part("INV-0001_a"), "INV-0001_a");
    EXPECT_EQ(kelsvr::safe_path_part("a/b"), "a%2Fb");
    // Replacing the first dot is enough to keep the part from naming the parent directory.
    EXPECT_EQ(kelsvr::safe_path_part(".."), "%2E.");
    EXPECT_EQ(kelsvr::safe_path_part(""), "%00");
}

} // namespace
