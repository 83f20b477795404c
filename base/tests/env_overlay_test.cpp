/*
 * Checks a layer of variables that is asked before the process environment, and the path helpers
 * built on it. zun_putenv fills the layer, zun_getenv looks there first, str2env shortens paths to
 * variable names, and fill_env_vars and instance2env put values back in. The layer is shared by
 * the whole process, so the fixture resets it around each test.
 */
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class EnvOverlay : public ::testing::Test {
protected:
    void SetUp() override { env_overlay_reset(); }
    void TearDown() override { env_overlay_reset(); }
};

TEST_F(EnvOverlay, OverlayIsConsultedBeforeTheProcessEnvironment)
{
    ScopedProcessEnv process("KELORA_T_A", "process");
    EXPECT_EQ(zun_getenv("KELORA_T_A"), "process");
    ASSERT_EQ(zun_putenv("KELORA_T_A=overlay"), 0);
    EXPECT_EQ(zun_getenv("KELORA_T_A"), "overlay");
    // zun_putenv must leave the real variable alone, so that it shows again once the overlay is
    // cleared.
    EXPECT_STREQ(std::getenv("KELORA_T_A"), "process");
    zun_clearenv();
    EXPECT_EQ(zun_getenv("KELORA_T_A"), "process");
}

TEST_F(EnvOverlay, NamesMatchWholeAndCaseSensitively)
{
    zun_putenv("ABC=1");
    // "AB" is only the beginning of a stored name and must not match it.
    EXPECT_EQ(zun_getenv("AB"), std::nullopt);
    zun_putenv("AB=");
    // An empty value counts as found, unlike the nullopt of an unknown name.
    EXPECT_EQ(zun_getenv("AB"), "");
    ScopedProcessEnv process("KELORA_T_PATH", "upper");
    zun_putenv("kelora_t_path=lower");
    EXPECT_EQ(zun_getenv("KELORA_T_PATH"), "upper");
}

TEST_F(EnvOverlay, PutReplacesTheEntryOfTheSameName)
{
    // An entry without an equals sign is refused.
    EXPECT_EQ(zun_putenv("NOEQUALS"), -1);
    zun_putenv("X=1");
    zun_putenv("X=2");
    EXPECT_EQ(zun_getenv("X"), "2");
    EXPECT_EQ(std::getenv("X"), nullptr);
}

struct Str2EnvCase {
    const char* path;
    int mode;
    const char* expected;
};

TEST_F(EnvOverlay, Str2EnvChoosesTheLongestValuePrefix)
{
    // PWD holds a longer prefix of the first path, yet $FORMS is expected, so PWD must be passed
    // over. ONE is a prefix of each path below and must not be chosen either.
    ScopedProcessEnv pwd("PWD", "C:\\data\\forms\\a");
    zun_putenv("FORMS=C:\\data\\forms");
    zun_putenv("ONE=C");
    // In mode 0 the value must be followed by a path separator or the end, so "formsX" stays
    // whole; a lone trailing separator is dropped. In mode 1 a dot may follow instead, and a
    // separator no longer matches.
    const Str2EnvCase cases[] = {
        {"C:\\data\\forms\\a\\b.frm", 0, "$FORMS\\a\\b.frm"},
        {"C:\\data\\forms\\", 0, "$FORMS"},
        {"C:\\data\\forms/x", 0, "$FORMS/x"},
        {"C:\\data\\forms.frm", 1, "$FORMS.frm"},
        {"C:\\data\\forms", 0, "$FORMS"},
        {"C:\\data\\formsX", 0, "C:\\data\\formsX"},
        {"C:\\data\\forms\\b", 1, "C:\\data\\forms\\b"},
        {"C:x", 0, "C:x"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        str2env(path, c.mode);
        EXPECT_EQ(path, c.expected) << c.path << " mode " << c.mode;
    }
}

TEST_F(EnvOverlay, Str2EnvPrefersTheLastKelNameAmongEqualValues)
{
    // Four names share one value. KELB wins although BBB was put in later, because names beginning
    // with KEL are preferred and it is the last of them.
    zun_putenv("AAA=/srv/kel");
    zun_putenv("KELA=/srv/kel");
    zun_putenv("KELB=/srv/kel");
    zun_putenv("BBB=/srv/kel");
    std::string path = "/srv/kel/x";
    str2env(path, 0);
    EXPECT_EQ(path, "$KELB/x");
}

TEST(Instance2Path, PicksTheWordOrTheLast)
{
    EXPECT_EQ(instance2path(0, "a b c"), "a");
    // An index past the end takes the last word.
    EXPECT_EQ(instance2path(5, "a b c"), "c");
    // Two blanks in a row enclose an empty word, which has an index of its own.
    EXPECT_EQ(instance2path(1, "a  b"), "");
    EXPECT_EQ(instance2path(-1, "a b"), std::nullopt);
    EXPECT_EQ(instance2path(0, ""), std::nullopt);
}

TEST_F(EnvOverlay, Instance2EnvRewritesOverlayAndProcessValues)
{
    ScopedProcessEnv process("KELORA_T_BASE", "$KELINSTANCE_BASE/p");
    zun_putenv("FORMS=$KELINSTANCE_BASE/forms");
    // Index 1 picks "/i1", which replaces the placeholder in both places. The second value is read
    // with std::getenv to show that the process environment itself was rewritten.
    instance2env(1, "/i0 /i1", "$KELINSTANCE_BASE");
    EXPECT_EQ(zun_getenv("FORMS"), "/i1/forms");
    EXPECT_STREQ(std::getenv("KELORA_T_BASE"), "/i1/p");
}

struct FillCase {
    const char* text;
    int size;
    const char* expected;
};

TEST_F(EnvOverlay, FillEnvVarsExpandsWithoutNesting)
{
    zun_putenv("A=aa");
    zun_putenv("B=bb");
    zun_putenv("EMPTY=");
    // An unknown name expands to nothing, and "5" counts as a name. A variable directly after
    // another is left as it stands, but one after a slash is expanded. The size includes room for
    // a terminator, so 5 leaves four characters, "aa/l".
    const FillCase cases[] = {
        {"plain text", 100, "plain text"},
        {"$UNSET_KELORA_T/x", 100, "/x"},
        {"cost $5", 100, "cost "},
        {"$A$B", 100, "aa$B"},
        {"$A/$B", 100, "aa/bb"},
        {"x$EMPTY.y", 100, "x.y"},
        {"$A", 100, "aa"},
        {"$A/long", 5, "aa/l"},
        {"abcdef", 4, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_env_vars(c.text, c.size), c.expected) << c.text;
}

TEST_F(EnvOverlay, FillEnvVarsPutsTheInstanceBaseIn)
{
    zun_putenv("INSTANCE2BASE=D:\\i0 D:\\i1");
    zun_putenv("FORMS=$KELINSTANCE_BASE\\forms");
    // Until an instance is set, the placeholder that came in with the value of FORMS stays in the
    // result.
    EXPECT_EQ(fill_env_vars("$FORMS\\x", 260), "$KELINSTANCE_BASE\\forms\\x");
    EXPECT_EQ(fill_env_vars_set_instance(1), 1);
    // Instance 1 selects the second base in INSTANCE2BASE, which now takes the placeholder's
    // place.
    EXPECT_EQ(fill_env_vars("$FORMS\\x", 260), "D:\\i1\\forms\\x");
}

TEST(ZunFgets, RemovesLineEndsAndStopsAtEnd)
{
    TempDir dir;
    write_file(dir.path() / "lines", "one\r\n\r\nthree\nfour");
    std::FILE* file = std::fopen(dir.str("lines").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zun_fgets(100, file), "one");
    EXPECT_EQ(zun_fgets(100, file), "");
    // A size of 3 leaves room for two characters, and the next call goes on with the rest of the
    // same line.
    EXPECT_EQ(zun_fgets(3, file), "th");
    EXPECT_EQ(zun_fgets(100, file), "ree");
    EXPECT_EQ(zun_fgets(100, file), "four");
    // The end of the file gives nullopt, which keeps it apart from the empty line read as ""
    // above.
    EXPECT_EQ(zun_fgets(100, file), std::nullopt);
    std::fclose(file);
}

} // namespace
