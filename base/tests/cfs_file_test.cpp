/*
 * Checks lookups in settings files made of bracketed sections and key=value lines. Each test
 * writes its files into a temporary directory and asks for values by path, section and key. The
 * lookups share one remembered file per process, so the fixture drops it before and after each
 * test, and the caching test overwrites files between lookups to see which contents answer.
 */
#include "base/cfs_file.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class CfsFile : public ::testing::Test {
protected:
    void SetUp() override { cfs_free(); }
    void TearDown() override { cfs_free(); }

    // Writes the contents and returns the path for the lookups. Using a name again replaces the
    // file, which the reload tests depend on.
    std::string file(std::string_view name, std::string_view contents)
    {
        write_file(dir.path() / name, contents);
        return dir.str(name);
    }

    TempDir dir;
};

TEST_F(CfsFile, SiteIsTheDefaultSectionAndValuesKeepTheirBlanks)
{
    // The blank before the line end belongs to the value, while the carriage return and line feed
    // do not.
    const auto path = file("x.cfg", "[Site]\nName=A B \r\nCount=42x\n");
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), nullptr, "Name", "d"), "A B ");
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), "", "Name", "d"), "A B ");
    // Section and key names are matched with their case, so "site" and "name" find nothing.
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), "site", "Name", "d"), "d");
    EXPECT_EQ(get_cfsvalue(path.c_str(), "Site", "name"), std::nullopt);
    // The number is read up to the first character that is not a digit, so "42x" gives 42.
    EXPECT_EQ(get_cfsvalue_int(path.c_str(), nullptr, "Count", 5), 42);
    EXPECT_EQ(get_cfsvalue_int(path.c_str(), nullptr, "Missing", 5), 5);
}

TEST_F(CfsFile, LineRules)
{
    // Before the first section even a line without an equals sign is harmless. "[]" leaves the
    // current section in force, and so does "[Open", which lacks its closing bracket but does not
    // fail the load. An equals sign inside a value stays part of it.
    const auto path = file("rules.cfg",
        "Before=skipped\n"
        "no equals before any section\n"
        "[Site]\n"
        "; comment=x\n"
        "   \r\n"
        "\n"
        "A=1\n"
        "[Site]\n"
        "A=2\n"
        "B=x=y\n"
        "[]\n"
        "C=still Site\n"
        "[  Lead]\n"
        "K=lead\n"
        "[  Trail ] tail\n"
        "K=trail\n"
        "[Open\n"
        "K=open is no section\n"
        " Key = v \n"
        "=empty key\n");
    struct Case {
        const char* section;
        const char* key;
        // Null means that the lookup must find nothing.
        const char* expected;
    };
    const Case cases[] = {
        {"Site", "Before", nullptr},
        {"Site", "comment", nullptr},
        {"Site", "A", "1"}, // the first definition wins across blocks
        {"Site", "B", "x=y"},
        {"Site", "C", "still Site"},
        {"Lead", "K", "lead"},
        {"  Trail ", "K", "trail"},
        {"  Trail ", " Key ", " v "},
        {"Open", "K", nullptr},
        {"  Trail ", "K", "trail"},
    };
    // "[  Lead]" is found without its leading blanks, whereas "[  Trail ]" is asked for exactly as
    // written. The K below "[Open" counts as a second K of the Trail section, where the first one
    // wins.
    for (const auto& c : cases) {
        const auto value = get_cfsvalue(path.c_str(), c.section, c.key);
        if (c.expected)
            EXPECT_EQ(value, c.expected) << c.section << "/" << c.key;
        else
            EXPECT_EQ(value, std::nullopt) << c.section << "/" << c.key;
    }
}

TEST_F(CfsFile, LineWithoutEqualsInASectionFailsTheWholeLoad)
{
    const auto path = file("bad.cfg", "[Site]\nA=1\nbroken\n");
    // The valid A=1 ahead of the broken line is not served either.
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), nullptr, "A", "d"), "d");
    // A failed file is not remembered: the next lookup reads it again.
    file("bad.cfg", "[Site]\nA=1\n");
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), nullptr, "A", "d"), "1");
}

TEST_F(CfsFile, OneFileIsCachedUntilAnotherIsNamed)
{
    const auto first = file("first.cfg", "[Site]\nA=1\n");
    const auto second = file("second.cfg", "[Site]\nA=2\n");
    EXPECT_EQ(get_cfsvalue(first.c_str(), nullptr, "A"), "1");
    file("first.cfg", "[Site]\nA=changed\n");
    // The file on disk has changed, but the remembered contents still answer.
    EXPECT_EQ(get_cfsvalue(first.c_str(), nullptr, "A"), "1");
    // Naming another file replaces the remembered one, so the next lookup in the first file reads
    // it afresh.
    EXPECT_EQ(get_cfsvalue(second.c_str(), nullptr, "A"), "2");
    EXPECT_EQ(get_cfsvalue(first.c_str(), nullptr, "A"), "changed");
    file("first.cfg", "[Site]\nA=again\n");
    // Without this call the same name would still answer "changed".
    cfs_free();
    EXPECT_EQ(get_cfsvalue(first.c_str(), nullptr, "A"), "again");
}

TEST_F(CfsFile, MissingOrEmptyNamesGiveTheDefault)
{
    const auto path = file("x.cfg", "[Site]\nA=1\n");
    // Path, key and file are missing or empty in turn, and each time the caller's default comes
    // back; a null default gives nullopt.
    EXPECT_EQ(get_cfsvalue_def(nullptr, nullptr, "A", "d"), "d");
    EXPECT_EQ(get_cfsvalue_def("", nullptr, "A", "d"), "d");
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), nullptr, nullptr, "d"), "d");
    EXPECT_EQ(get_cfsvalue_def(path.c_str(), nullptr, "", "d"), "d");
    EXPECT_EQ(get_cfsvalue_def(dir.str("none.cfg").c_str(), nullptr, "A", "d"), "d");
    EXPECT_EQ(get_cfsvalue_def(dir.str("none.cfg").c_str(), nullptr, "A", nullptr), std::nullopt);
}

} // namespace
