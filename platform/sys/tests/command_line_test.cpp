/*
 * Checks splitting a command line into words, quoting a word so that it splits back unchanged, and
 * turning the first word into a program to start.
 */
#include "platform/sys/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::string>;

TEST(CommandLine, SplitsByTheQuotingRules)
{
    struct Case {
        const char* line;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"(prog -i "/srv/kel/etc/trelm ini" x)", {"prog", "-i", "/srv/kel/etc/trelm ini", "x"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "" "")", {"prog", "", ""}},
        {R"(prog "say ""hi""")", {"prog", R"(say "hi")"}},
        {R"(prog \"quoted\")", {"prog", R"("quoted")"}},
        {R"(prog C:\kel\bin a\\b)", {"prog", R"(C:\kel\bin)", R"(a\\b)"}},
        {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog "unclosed tail)", {"prog", "unclosed tail"}},
        // The program word keeps its backslashes and only groups with quotes.
        {R"("C:\Program Files\gs\gswin32c.exe" -q)", {R"(C:\Program Files\gs\gswin32c.exe)", "-q"}},
        {R"(C:\kel\bin\x\" y)", {R"(C:\kel\bin\x\ y)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys::split_command_line(c.line), c.words) << c.line;
}

TEST(CommandLine, QuotedArgumentsComeBackWhole)
{
    const Words words = {"plain", "", "two words", R"(say "hi")", R"(trailing\)",
        R"(dir\ with space\)", R"(\\"x)", "tab\there"};
    // A program word comes first because it follows other rules than the arguments under test.
    std::string line = "prog";
    for (const auto& word : words)
        line += " " + sys::quote_argument(word);
    Words expected = {"prog"};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(sys::split_command_line(line), expected);
    EXPECT_EQ(sys::quote_argument("plain"), "plain");
}

TEST(CommandLine, ExeProgramsAreStartedByBaseNameOnPath)
{
    // An .exe ending, in either case, drops the folder and the suffix; without it the path stays
    // and only its backslashes turn into slashes.
    EXPECT_EQ(sys::program_for_command_word(R"(/opt/kel\bin\tiffsplit.exe)"), "tiffsplit");
    EXPECT_EQ(sys::program_for_command_word(R"(C:\Program Files\gs\gswin32c.EXE)"), "gswin32c");
    EXPECT_EQ(sys::program_for_command_word("pdffeed.exe"), "pdffeed");
    EXPECT_EQ(sys::program_for_command_word(R"(/opt/kel\bin\KelSlave)"), "/opt/kel/bin/KelSlave");
    EXPECT_EQ(sys::program_for_command_word("lp"), "lp");
    EXPECT_THAT(sys::command_argv(R"(/srv/omra\bin\tiffsplit.exe /tmp/a.tif page.)"),
        ElementsAre("tiffsplit", "/tmp/a.tif", "page."));
    EXPECT_TRUE(sys::command_argv("   ").empty());
}

} // namespace
