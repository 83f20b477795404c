/*
 * Checks the layered INI settings: reads look in the user's folder and then in the common one, or
 * in a single place when a level is named, and writes follow a rule of their own. Each test works
 * on a private copy of the fixture tree, reached through environment variables that point into it.
 * Folder paths are remembered once found, so they must be reset after the variables change. Later
 * tests cover copying settings between files and carrying files forward from earlier version
 * folders.
 */
#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/profile.h"
#include "base/profile_carry_forward.h"
#include "base/profile_folders.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// A copy of the fixture tree: user and common config folders, each with version folders
// ZUN/KELORA/<version>, and the system location omra/etc.
class Profile : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so the reset happens with the variables
    // already pointing into the copy, and the first lookup finds the test's folders. Copying the
    // fixtures lets tests write to them freely.
    Profile()
    {
        fs::copy(KELORA_FIXTURES "/profiles", dir.path(), fs::copy_options::recursive);
        reset();
    }
    ~Profile() override { reset(); }

    static void reset()
    {
        profile_folders_reset();
        ini_file_reset();
        env_overlay_reset();
    }

    // Without a name the result ends in a slash, the form in which the folder functions answer.
    std::string user(std::string_view below = {}) const
    {
        return join(dir.str("user/ZUN/KELORA/4.93.0"), below);
    }
    std::string common(std::string_view below = {}) const
    {
        return join(dir.str("common/ZUN/KELORA/4.93.0"), below);
    }
    static std::string join(const std::string& folder, std::string_view below)
    {
        return below.empty() ? folder + "/" : folder + "/" + std::string(below);
    }

    // Returns the text read and leaves the call's result in found, so found must be checked after
    // the call and before the next one.
    std::string value(const char* section, const char* key, const char* file, int level,
        int size = 100, const char* def = "default")
    {
        std::string out;
        found = KelGetPrivateProfileString(section, key, def, out, size, file, level);
        return out;
    }

    // Must stay ahead of the variables below, whose initializers use its path. Destruction runs in
    // reverse, so the variables are restored before the folder goes.
    TempDir dir;
    ScopedProcessEnv user_config {"XDG_CONFIG_HOME", dir.str("user").c_str()};
    ScopedProcessEnv common_config {"XDG_CONFIG_DIRS", (dir.str("common") + ":/etc/xdg").c_str()};
    ScopedProcessEnv system_root {"OMRA", dir.str("omra").c_str()};
    int found = -1;
};

// Runs a scope in another current folder.
class ScopedCurrentFolder {
public:
    // The old folder is saved in the initializer list, before the body changes it; the destructor
    // goes back even when an assertion ends the test early.
    explicit ScopedCurrentFolder(const std::string& folder)
        : old_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~ScopedCurrentFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST_F(Profile, FoldersFollowTheConfigVariables)
{
    // The levels used throughout: 0 is the system location, 1 the common folder, 2 the user's
    // folder, 3 the bare name in the current folder, and 5 the search of user and then common.
    // Level 5 names no single folder and so has no path.
    EXPECT_EQ(KelGetUsersAppDataPath(), user());
    EXPECT_EQ(KelGetCommonAppDataPath(), common());
    EXPECT_EQ(KelGetSystemStroagePath(), dir.str("omra/etc/"));
    EXPECT_EQ(KelGetINIPath(5), std::nullopt);
    EXPECT_EQ(KelGetINIPathAppend(2, "A.INI"), user("A.INI"));
    EXPECT_EQ(KelGetINIPathAppend(3, "A.INI"), "A.INI");
    EXPECT_EQ(KelGetINIPathAppend(0, nullptr), dir.str("omra/etc/"));
    EXPECT_EQ(KelGetINIPathAppend(4, nullptr), std::nullopt);
    EXPECT_EQ(KelGetDisplayVersion(), "4.93");
    EXPECT_EQ(KelFormatProfileID("X"), "X/4.93.0");
    EXPECT_EQ(KelFormatProfileID(""), std::nullopt);
    EXPECT_EQ(KelGetAppProfileID(100, 0), "KELORA/4.93.0");
    // The size counts the terminator, so 5 leaves room for four characters.
    EXPECT_EQ(KelGetAppProfileID(5, 0), "KELO");
    EXPECT_EQ(KelGetAppProfileID(100, 1), "varnel_tests/4.93.0"); // this program's name
    EXPECT_EQ(KelGetAppProfileID(0, 0), std::nullopt);
}

TEST_F(Profile, FoldersFallBackWhenTheVariablesAreUnsetOrRelative)
{
    // A relative XDG_CONFIG_HOME is ignored, and the folder is then built from HOME and .config.
    ScopedProcessEnv relative_home("XDG_CONFIG_HOME", "relative/config");
    ScopedProcessEnv home("HOME", dir.str("home").c_str());
    ScopedProcessEnv dirs("XDG_CONFIG_DIRS", nullptr);
    ScopedProcessEnv root("OMRA", nullptr);
    EXPECT_EQ(KelGetUsersAppDataPath(), dir.str("home/.config/ZUN/KELORA/4.93.0/"));
    EXPECT_EQ(KelGetCommonAppDataPath(), "/etc/xdg/ZUN/KELORA/4.93.0/");
    EXPECT_EQ(KelGetSystemStroagePath(), "/etc/kelora/");

    // The path found above is remembered; without this reset the lookup below would return it
    // again.
    profile_folders_reset();
    ScopedProcessEnv no_home("HOME", nullptr);
    EXPECT_EQ(KelGetUsersAppDataPath(), ""); // nothing to name it by: asked again next time
    ScopedProcessEnv back("XDG_CONFIG_HOME", dir.str("later").c_str());
    EXPECT_EQ(KelGetUsersAppDataPath(), dir.str("later/ZUN/KELORA/4.93.0/"));
}

TEST_F(Profile, VersionFileOfTheCurrentFolderNamesTheFolders)
{
    // The carriage return is dropped, so the major number is 5. The ten digits of the second line
    // are taken as 1234567 and 890, which fills minor and build, and the third line is not used.
    write_file(dir.path() / "install/version", "5\r\n1234567890\n\f7\n");
    // The version file is looked for in the current folder, so the change must come before the
    // first version lookup.
    ScopedCurrentFolder install(dir.str("install"));
    EXPECT_EQ(KelGetVerMajor(), "5");
    EXPECT_EQ(KelGetVerMinor(), "1234567"); // 7 characters a line; the rest is read next
    EXPECT_EQ(KelGetVerBuild(), "890");
    EXPECT_EQ(KelGetDisplayVersion(), "5.1234567");
    EXPECT_EQ(KelGetUsersAppDataPath(), dir.str("user/ZUN/KELORA/5.1234567.890/"));
}

TEST_F(Profile, ReadsSearchUserThenCommonUnlessALevelIsNamed)
{
    struct Case {
        const char* key;
        int level;
        std::string expected;
        int found;
    };
    // EMPTY counts as found with an empty text, unlike NONE, which gives the default and 0.
    // COMMON_ONLY at level 2 shows that a named level does not go on to the common file.
    const Case cases[] = {
        {"KELBASE_HOST", 5, "userhost", 1}, {"COMMON_ONLY", 5, "shared", 1},
        {"KELBASE_HOST", 1, "commonhost", 1}, {"KELBASE_HOST", 2, "userhost", 1},
        {"COMMON_ONLY", 2, "default", 0}, {"KELBASE_HOST", 0, "systemhost", 1},
        {"NONE", 5, "default", 0}, {"EMPTY", 5, "", 1},
        {"KELBASE_HOST", 3, "default", 0}, // the bare name in the current folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value("Environment", c.key, "TRELM.INI", c.level), c.expected)
            << c.key << c.level;
        EXPECT_EQ(found, c.found) << c.key << c.level;
    }
    // Section, key and file name are matched without regard to case.
    EXPECT_EQ(value("environment", "kelbase_host", "trelm.ini", 5), "userhost");

    // A name with a separator is the file itself, whatever the level.
    EXPECT_EQ(value("Environment", "KELBASE_HOST", dir.str("omra/etc/TRELM.INI").c_str(), 2),
        "systemhost");
    EXPECT_EQ(value("Environment", "KELBASE_HOST", "nowhere/TRELM.INI", 5), "default");
    EXPECT_EQ(found, 0);
}

TEST_F(Profile, MissingValueSentinelTellsAbsentFromEmpty)
{
    // The user's value of marked is the very text used inside to tell that a value is missing. It
    // therefore reads as absent: the search goes on to the common file, and level 2 alone gives
    // the default.
    write_file(user("A.INI"),
        "[s]\nlong=abcdefghijklmnopqrst\nmarked=98234_GOT_NO_VALUE_8974892\n"
        "empty=\n");
    write_file(common("A.INI"), "[s]\nmarked=common\nint=2147483647\n");
    // A size of 10 holds nine characters and the terminator; the value still counts as found when
    // it is cut.
    EXPECT_EQ(value("s", "long", "A.INI", 5, 10), "abcdefghi");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value("s", "long", "A.INI", 5, 2), "a"); // far below the sentinel's length
    EXPECT_EQ(value("s", "marked", "A.INI", 5), "common");
    EXPECT_EQ(value("s", "marked", "A.INI", 2), "default");
    EXPECT_EQ(found, 0);
    EXPECT_EQ(value("s", "none", "A.INI", 5, 4), "def");
    EXPECT_EQ(value("s", "none", "A.INI", 5, 100, nullptr), "");

    // The default points into the output string itself. It must survive the call and is not cut to
    // the size of 3.
    std::string out = "kept as it is";
    EXPECT_EQ(KelGetPrivateProfileString("s", "none", out.c_str(), out, 3, "A.INI", 5), 0);
    EXPECT_EQ(out, "kept as it is");

    // For numbers 2147483647 marks a missing value, so a stored one gives the default. An empty
    // value does so too.
    EXPECT_EQ(KelGetPrivateProfileInt("s", "int", 5, "A.INI", 5), 5);
    EXPECT_EQ(KelGetPrivateProfileInt("s", "empty", 5, "A.INI", 5), 5);
    // The user's file holds 2147483647 for this key, so the search passes over it and finds 77
    // further on.
    EXPECT_EQ(KelGetPrivateProfileInt("Environment", "MARKED", 5, "TRELM.INI", 5), 77);
}

TEST_F(Profile, ListsComeFromTheFirstFileThatHasThem)
{
    // A null key asks for the key names, each ended by a NUL. The literal is in two pieces because
    // \0 followed by 3 would be read as one octal escape.
    EXPECT_EQ(value("Tools", nullptr, "TRELM.INI", 5),
        "1\0"s
        "3\0x\0"s);
    // Only the first key fits into a size of 4, and the cut list is closed with a further NUL.
    EXPECT_EQ(value("Tools", nullptr, "TRELM.INI", 5, 4), "1\0\0"s);
    EXPECT_EQ(value("Tools", nullptr, "TRELM.INI", 2), "default");
    EXPECT_EQ(found, 0);
    // A null section lists the sections. Lists are not merged: this one comes from the user's
    // file, so Tools, which only the common file has, is missing.
    EXPECT_EQ(value(nullptr, nullptr, "TRELM.INI", 5), "Environment\0Window\0"s);

    std::string out;
    EXPECT_EQ(KelGetPrivateProfileSection("Tools", out, 100, "TRELM.INI", 5), 1);
    EXPECT_EQ(out,
        "1=notepad %s\0"s
        "3=viewer -p %s\0x=other\0"s);
    EXPECT_EQ(KelGetPrivateProfileSection("Nothing", out, 100, "TRELM.INI", 5), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(KelGetPrivateProfileSectionNames(out, 100, "TRELM.INI", 1), 1);
    EXPECT_EQ(split_ini_list(out), (Strings {"Environment", "Tools"}));
    EXPECT_EQ(KelGetPrivateProfileSectionNames(out, 100, "NONE.INI", 5), 0);

    const std::array<std::byte, 2> data = {std::byte {7}, std::byte {9}};
    // At level 5 this new file is written to the common folder, which is why the read at level 2
    // finds nothing.
    ASSERT_EQ(KelWritePrivateProfileStruct("s", "rect", data, "OTHER.INI", 5), 1);
    std::array<std::byte, 2> back {};
    EXPECT_EQ(KelGetPrivateProfileStruct("s", "rect", back, "OTHER.INI", 5), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(KelGetPrivateProfileStruct("s", "rect", back, "OTHER.INI", 2), 0);
}

TEST_F(Profile, WritesGoWhereTheWriteRuleSends)
{
    struct Case {
        const char* file;
        int level;
        std::string destination;
    };
    // TRELM.INI and Kelview go to the user's folder even when level 1 or 5 is given. OTHER.INI
    // goes to the common folder unless level 2 is named, even for level 0. A name with a separator
    // is taken as a path of its own.
    const Case cases[] = {
        {"trelm.ini", 5, user("TRELM.INI")}, // the existing file, found ignoring case
        {"Kelview", 1, user("Kelview")},
        {"OTHER.INI", 5, common("OTHER.INI")},
        {"OTHER.INI", 2, user("OTHER.INI")},
        {"OTHER.INI", 0, common("OTHER.INI")},
        {"x/y/NEW.INI", 5, dir.str("x/y/NEW.INI")},
        {"x\\z\\NEW.INI", 5, dir.str("x/z/NEW.INI")},
    };
    // Makes the relative names x/y and x/z land inside the temporary folder.
    ScopedCurrentFolder here(dir.str());
    for (const auto& c : cases) {
        EXPECT_EQ(KelGetDestConfigFile(c.file, c.level), c.destination) << c.file << c.level;
        // Asking for the destination already creates the file, along with its folders; a file that
        // exists keeps its content, as the check after the loop shows.
        EXPECT_TRUE(fs::is_regular_file(c.destination)) << c.file;
    }
    EXPECT_EQ(read_file(user("TRELM.INI")).substr(0, 26), "; This user's own settings");
    EXPECT_EQ(KelGetDestConfigFile("", 5), std::nullopt);

    EXPECT_EQ(KelWritePrivateProfileString("s", "k", "v", "OTHER.INI", 5), 1);
    EXPECT_EQ(read_file(common("OTHER.INI")), "[s]\nk=v\n");
    EXPECT_EQ(KelWritePrivateProfileString("s", "k", "v", nullptr, 5), 0);
    EXPECT_EQ(KelWritePrivateProfileString("s", "k", "v", "", 5), 0);
}

TEST_F(Profile, DeletesAndFlushes)
{
    // A null value deletes the key and a null key deletes the section. With the section null as
    // well nothing is deleted and the result is 0.
    EXPECT_EQ(KelWritePrivateProfileString("Environment", "EMPTY", nullptr, "TRELM.INI", 5), 1);
    EXPECT_EQ(KelWritePrivateProfileString("Window", nullptr, nullptr, "TRELM.INI", 5), 1);
    EXPECT_EQ(KelWritePrivateProfileString(nullptr, nullptr, nullptr, "TRELM.INI", 5), 0);
    EXPECT_EQ(read_file(user("TRELM.INI")),
        "; This user's own settings.\n[Environment]\nKELBASE_HOST = userhost\n"
        "MARKED = 2147483647\n\n");
    // A per-user program's file: written to the user's copy whatever the level.
    EXPECT_EQ(KelWritePrivateProfileSection("Tools", "9=edit\0"s.c_str(), "TRELM.INI", 1), 1);
    // The section now exists in the user's file, but the search works key by key: key 1 is not in
    // it and is still found in the common file.
    EXPECT_EQ(value("Tools", nullptr, "TRELM.INI", 2), "9\0"s);
    EXPECT_EQ(value("Tools", "1", "TRELM.INI", 5), "notepad %s");
}

TEST_F(Profile, MigrateAndUpdateWriteByMode)
{
    const std::string from = dir.str("from.ini");
    const std::string to = dir.str("to.ini");
    write_file(from, "[s]\nk=new\n");
    struct Case {
        const char* key;
        const char* target;
        int mode;
        int result;
        std::string after;
    };
    // Mode 0 writes in any case, mode 1 only when the target lacks the key, mode 2 only when it
    // has the key, and mode 3 doesn't write.
    const Case cases[] = {
        {"k", "[s]\nk=old\n", 0, 1, "[s]\nk=new\n"}, {"k", "[s]\nk=old\n", 1, 0, "[s]\nk=old\n"},
        {"k", "[s]\n", 1, 1, "[s]\nk=new\n"}, {"k", "[s]\n", 2, 0, "[s]\n"},
        {"k", "[s]\nk=old\n", 2, 1, "[s]\nk=new\n"}, {"k", "[s]\nk=old\n", 3, 0, "[s]\nk=old\n"},
        {"j", "[s]\n", 0, 1, "[s]\nj=dflt\n"}, // the source lacks it: the default
    };
    for (const auto& c : cases) {
        // Rewritten for each case, since the case before may have changed the target.
        write_file(to, c.target);
        EXPECT_EQ(KelProfileSettingMigrate("s", c.key, "dflt", from.c_str(), to.c_str(), c.mode),
            c.result)
            << c.key << c.mode;
        EXPECT_EQ(read_file(to), c.after) << c.key << c.mode;
    }
    EXPECT_EQ(KelProfileSettingMigrate("s", "k", "d", "", to.c_str(), 0), 0);

    // The same modes, with presence judged at the given level. COMMON_ONLY exists at level 5, so
    // mode 1 refuses; it is absent at level 2, so mode 2 refuses there but writes at level 5. The
    // new value lands in the user's file, not where the key was found.
    EXPECT_EQ(KelProfileSettingUpdate("Environment", "COMMON_ONLY", "x", "TRELM.INI", 1, 5), 0);
    EXPECT_EQ(KelProfileSettingUpdate("Environment", "COMMON_ONLY", "x", "TRELM.INI", 2, 2), 0);
    EXPECT_EQ(KelProfileSettingUpdate("Environment", "COMMON_ONLY", "x", "TRELM.INI", 2, 5), 1);
    EXPECT_EQ(value("Environment", "COMMON_ONLY", "TRELM.INI", 2), "x"); // per-user file
    EXPECT_EQ(KelProfileSettingUpdate("Environment", "FRESH", "y", "TRELM.INI", 1, 5), 1);
    EXPECT_EQ(KelProfileSettingUpdate("Environment", "", "y", "TRELM.INI", 0, 5), 0);
}

TEST_F(Profile, ToolKeys)
{
    // The keys are 1, 3 and x: the highest number plus one gives 4, so the gap at 2 is not filled
    // and x is passed over. Where the section is missing, numbering starts at 1.
    EXPECT_EQ(KelGetNextToolKey("TRELM.INI", 5), 4);
    EXPECT_EQ(KelGetNextToolKey("TRELM.INI", 2), 1);
    EXPECT_EQ(KelGetNextToolKey("", 5), -1);
    // The search is for the program name in the value "viewer -p %s" and answers its key. Unlike
    // key lookups it respects case.
    EXPECT_EQ(KelFindToolKey("viewer", "TRELM.INI", 5), "3");
    EXPECT_EQ(KelFindToolKey("VIEWER", "TRELM.INI", 5), std::nullopt);
    EXPECT_EQ(KelFindToolKey("", "TRELM.INI", 5), std::nullopt);
}

TEST_F(Profile, FirstLowerVersionFolderInNameOrderDecides)
{
    // Name order: 10.0.0 (higher, passed over), 3.5.1, 4.92.0, 4.93.0.
    EXPECT_EQ(KelFindPreviousProfile("KELVIEW.INI", 4, 93, 0, 1),
        dir.str("common/ZUN/KELORA/3.5.1/KELVIEW.INI"));
    // The last argument picks the folder tree: 0 for the user's, 1 for the common one.
    EXPECT_EQ(KelFindPreviousProfile("kelview.ini", 4, 93, 0, 0),
        dir.str("user/ZUN/KELORA/3.5.1/KELVIEW.INI"));
    // 3.5.1 lacks it: no answer, though 4.92.0 has it.
    EXPECT_EQ(KelFindPreviousProfile("TRELM.INI", 4, 93, 0, 1), std::nullopt);
    EXPECT_EQ(KelFindPreviousProfile("KELVIEW.INI", 3, 5, 1, 1), std::nullopt);
    // For version 11 the folder 10.0.0 is lower and comes first in name order, so it is the one
    // that decides.
    EXPECT_EQ(KelFindPreviousProfile("TRELM.INI", 11, 0, 0, 1),
        dir.str("common/ZUN/KELORA/10.0.0/TRELM.INI"));

    // This variant compares versions as numbers, searches the common tree and also accepts the
    // given version itself. For 4.92.999 the nearest folder not above it is 4.92.0.
    EXPECT_EQ(KelFindPreviousProfile2("TRELM.INI", 4, 93, 0), common("TRELM.INI"));
    EXPECT_EQ(KelFindPreviousProfile2("TRELM.INI", 4, 92, 999),
        dir.str("common/ZUN/KELORA/4.92.0/TRELM.INI"));
    EXPECT_EQ(KelFindPreviousProfile2("TRELM.INI", 4, 91, 0), std::nullopt);
    EXPECT_EQ(KelFindPreviousProfile2("KELVIEW.INI", 4, 0, 0),
        dir.str("common/ZUN/KELORA/3.5.1/KELVIEW.INI"));
    // As a number 04.1.0 would equal 4.1.0, but a folder name with a leading zero is not accepted
    // as a version, so 3.5.1 still answers.
    fs::create_directories(dir.path() / "common/ZUN/KELORA/04.1.0");
    write_file(dir.path() / "common/ZUN/KELORA/04.1.0/KELVIEW.INI", "");
    EXPECT_EQ(KelFindPreviousProfile2("KELVIEW.INI", 4, 1, 0),
        dir.str("common/ZUN/KELORA/3.5.1/KELVIEW.INI"));

    // Looks at exactly the version and tree named: the common 4.92.0 folder has the file, the
    // user's has not.
    EXPECT_EQ(KelCheckProfileExists("TRELM.INI", 4, 92, 0, 1), 1);
    EXPECT_EQ(KelCheckProfileExists("TRELM.INI", 4, 92, 0, 0), 0);
    EXPECT_EQ(KelCheckProfileExists("", 4, 92, 0, 1), 0);
}

TEST_F(Profile, InitializeCarriesTheEarlierFilesForward)
{
    // One call fills both folders, each from its own tree, so the common and user copies differ in
    // content.
    EXPECT_EQ(KelInitializeProfile("KELVIEW.INI"), 1);
    EXPECT_EQ(read_file(common("KELVIEW.INI")), "[Environment]\nKELBASE_HOST=view351\n");
    EXPECT_EQ(read_file(user("KELVIEW.INI")), "[Environment]\nKEEP=yes\n");

    // Present files are never overwritten.
    write_file(common("KELVIEW.INI"), "[Environment]\nKELBASE_HOST=mine\n");
    // Only the file name of the path counts; its folder need not exist.
    EXPECT_EQ(KelInitializeProfile("/any/where/KELVIEW.INI"), 1);
    EXPECT_EQ(read_file(common("KELVIEW.INI")), "[Environment]\nKELBASE_HOST=mine\n");

    // No earlier version: the system location's file.
    EXPECT_EQ(KelInitializeProfile("SYSONLY.INI"), 1);
    // The system location's file goes to the common folder alone; no user copy is made.
    EXPECT_EQ(read_file(common("SYSONLY.INI")), "[Site]\nName=system\n");
    EXPECT_FALSE(fs::exists(user("SYSONLY.INI")));

    // With no source anywhere the result is 0, and no empty file may be left behind.
    EXPECT_EQ(KelInitializeProfile("NOWHERE.INI"), 0);
    EXPECT_FALSE(fs::exists(common("NOWHERE.INI")));
}

} // namespace
