/*
 * Checks program lookup against a PATH made of three temporary folders, set through
 * ScopedProcessEnv so that the programs installed on the machine play no part.
 */
#include "platform/sys/program_search.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

void make_executable(const std::filesystem::path& path)
{
    write_file(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
}

TEST(ProgramSearch, FindsTheFirstExecutableOnPath)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    // A folder named gs in the first PATH entry: it must be passed over although the name matches,
    // as must the non-executable file in "a".
    std::filesystem::create_directories(dir.path() / "c/gs");
    write_file(dir.path() / "a/gs", "not executable");
    make_executable(dir.path() / "b/gs");
    make_executable(dir.path() / "b/pdftotext");
    const std::string path = dir.str("c") + ":" + dir.str("a") + ":" + dir.str("b");
    ScopedProcessEnv search("PATH", path.c_str());

    EXPECT_EQ(sys::find_program("gs"), dir.str("b/gs"));
    // A name containing a slash is taken as a path, not searched for, but the file must still be
    // executable.
    EXPECT_EQ(sys::find_program(dir.str("b/pdftotext")), dir.str("b/pdftotext"));
    EXPECT_EQ(sys::find_program(dir.str("a/gs")), std::nullopt);
    EXPECT_EQ(sys::find_program("kelora-no-such-program"), std::nullopt);
    EXPECT_EQ(sys::find_program(""), std::nullopt);
}

} // namespace
