/*
 * Exercises two layers of pattern matching: turning file wildcards into regular expressions, and
 * compiling and running those expressions against texts. Most checks go through tables of text,
 * expression and expected result that are fed to zun_test_re, while a few call compile_regexp and
 * run_regexp separately to look at the compiled program. The fixture resets the matcher and points
 * the log at a temporary file around each test, because several tests count the log lines that an
 * expression produces. A result of 1 stands for a match and 0 for none, and an expression that
 * cannot be compiled counts as a match.
 */
#include "base/log.h"
#include "base/regexp.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

struct WildcardCase {
    const char* wildcard;
    const char* expression;
};

TEST(Wildcard, ConvertsToAnExpressionAnchoredAtTheStartOnly)
{
    // A '^' is put in front unless the wildcard starts with '*' or is empty. '*' becomes ".*", '?'
    // becomes "." and '.' is escaped, so "doc?.txt" gives "^doc.\.txt". A star after a backslash
    // is copied as it stands, and a lone backslash at the end is kept.
    const WildcardCase cases[] = {
        {"*.tif", ".*\\.tif"},
        {"doc?.txt", "^doc.\\.txt"},
        {"a*", "^a.*"},
        {"*", ".*"},
        {"", ""},
        {"\\*x", "^\\*x"},
        {"?*", "^..*"},
        {"**a", ".*.*a"},
        {"a\\", "^a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wildcard);
        EXPECT_EQ(zun_setup_regexp(c.wildcard), c.expression);
    }
}

TEST(Wildcard, ConvertedPatternsMatchCaseSensitivelyAndOpenEnded)
{
    const std::string tif = zun_setup_regexp("*.TIF");
    EXPECT_EQ(zun_test_re("page.tif", tif), 0);
    // Nothing anchors the end, so the extra "F" after "page.TIF" does not prevent the match.
    EXPECT_EQ(zun_test_re("page.TIFF", tif), 1);
    EXPECT_EQ(zun_test_re("document", zun_setup_regexp("doc")), 1);
    EXPECT_EQ(zun_test_re("a.tiff", zun_setup_regexp("*.tif")), 1);
    EXPECT_EQ(zun_test_re("xdoc1.txt", zun_setup_regexp("doc?.txt")), 0);
}

struct MatchCase {
    const char* text;
    const char* expression;
    int result;
};

class Regexp : public ::testing::Test {
protected:
    void SetUp() override
    {
        regexp_reset();
        log_reset();
        log_ = std::tmpfile();
        zun_logerr_redirect(log_);
    }
    void TearDown() override
    {
        // The log is reset before the stream is closed, so that it is not left redirected to a
        // closed file.
        log_reset();
        std::fclose(log_);
        regexp_reset();
    }
    std::string logged() const
    {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        // The character is held in an int because EOF must stay distinct from the byte 0xff.
        for (int c; (c = std::fgetc(log_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }
    void expect_all(std::initializer_list<MatchCase> cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("'") + c.text + "' ~ '" + c.expression + "'");
            EXPECT_EQ(zun_test_re(c.text, c.expression), c.result);
        }
    }
    std::FILE* log_ = nullptr;
};

TEST_F(Regexp, AnchorsLiteralsAndSets)
{
    // Several rows pin down where a special character is literal: '$' before the end, '^' after
    // the start, '*' right after '^', ']' first in a set, '-' last in a set, and a backslash
    // inside a set. Thus "^*a" needs a real star and matches "*a" but not "a".
    expect_all({
        {"report.txt", "^rep", 1},
        {"myreport.txt", "^rep", 0},
        {"myreport.txt", "rep", 1},
        {"abc", "c$", 1},
        {"abcd", "c$", 0},
        {"a$b", "a$b", 1},
        {"x^y", "x^y", 1},
        {"abc", "", 1},
        {"", "^$", 1},
        {"a", "^$", 0},
        {"aXc", "a.c", 1},
        {"ac", "a.c", 0},
        {"b7", "^[a-c][0-9]", 1},
        {"d7", "^[a-c][0-9]", 0},
        {"x]", "[]x][]x]", 1},
        {"-", "[a-]", 1},
        {"b", "[^abc]", 0},
        {"d", "[^abc]", 1},
        {"a.c", "a\\.c", 1},
        {"abc", "a\\.c", 0},
        {"a*", "^a\\*$", 1},
        {"*a", "^*a", 1},
        {"a", "^*a", 0},
        {"\xe9t\xe9", "^[\xe0-\xff]t", 1},
        {"Report", "report", 0},
        {"{1}", "^\\{1\\}", 1},
        {"a[b", "a\\[b", 1},
        {"a\\b", "a[\\]b", 1},
    });
}

TEST_F(Regexp, StarsAndIntervals)
{
    // The temporary strings behind c_str() live until this whole statement ends, so expect_all may
    // use the rows during the call but must not keep them. In the row "aab" with "^a*ab", the star
    // first takes both letters and has to give one back for the match to succeed.
    expect_all({
        {"aaa", "^a\\{2\\}$", 0},
        {"aa", "^a\\{2\\}$", 1},
        {"a", "^a\\{2,\\}$", 0},
        {"aaaaa", "^a\\{2,\\}$", 1},
        {"aaaa", "^a\\{1,3\\}$", 0},
        {"aaa", "^a\\{1,3\\}$", 1},
        {"b", "^a\\{0\\}b", 1},
        {"ab", "^a\\{0\\}b", 0},
        {"xyz", "^.\\{3\\}$", 1},
        {"b", "^a*b", 1},
        {"aaab", "^a*b", 1},
        {"aaac", "^a*b", 0},
        {"aab", "^a*ab", 1},
        {"aaa", "^a**$", 1},
        {"abab12", "[ab]*1", 1},
        {std::string(255, 'a').c_str(), "^a\\{255\\}$", 1},
        {std::string(256, 'a').c_str(), "^a\\{255\\}$", 0},
        {std::string(300, 'a').c_str(), "^a\\{255,\\}$", 1},
    });
}

TEST_F(Regexp, GroupsAndBackReferences)
{
    // A star after a closed group is an ordinary character: "\(ab\)*" finds "ab*", yet "^\(ab\)*$"
    // rejects "abab". A star after a back reference does repeat, and with the empty group in
    // "^\(\)\1*x" that repetition consumes nothing and must still end.
    expect_all({
        {"abab", "^\\(ab\\)\\1$", 1},
        {"abac", "^\\(ab\\)\\1$", 0},
        {"xyzxyz", "\\(.*\\)\\1", 1},
        {"abcba", "^\\(.\\)\\(.\\).\\2\\1$", 1},
        {"abcab", "^\\(.\\)\\(.\\).\\2\\1$", 0},
        {"aaaa", "^\\(a*\\)\\1$", 1},
        {"aaa", "^\\(a*\\)\\1$", 0},
        {"aaa", "^\\(a*\\)\\1a$", 1},
        {"abababx", "^\\(ab\\)\\1*x", 1},
        {"ababx", "^\\(ab\\)\\1\\{2\\}x", 0},
        {"abababx", "^\\(ab\\)\\1\\{2\\}x", 1},
        {"x", "^\\(\\)\\1*x", 1},
        {"ab*", "\\(ab\\)*", 1},
        {"abab", "^\\(ab\\)*$", 0},
        {"aXbXc", "^\\(a\\(X\\)b\\)\\2c", 1},
    });
}

TEST_F(Regexp, FaultyExpressionsMatchAndAreLoggedOncePerExpression)
{
    // A missing expression matches too, and it must add no line to the count taken below.
    EXPECT_EQ(zun_test_re("abc", std::nullopt), 1);
    const char* faulty[] = {
        "\\(",
        "a\\)",
        "[abc",
        "\\1",
        "\\(a\\)\\2",
        "a\\{2",
        "a\\{2,1\\}",
        "a\\{256\\}",
        "a\\{,2\\}",
        "a\\{x\\}",
        "a\\{2\\}*",
        "a*\\{2\\}",
        "[z-a]",
        "abc\\",
        "\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)",
    };
    for (const char* expression : faulty) {
        SCOPED_TRACE(expression);
        // Each expression is tried three times, once by compile_regexp and twice by zun_test_re,
        // yet the total below allows one log line for each.
        EXPECT_EQ(compile_regexp(expression), std::nullopt);
        EXPECT_EQ(zun_test_re("zzz", expression), 1);
        EXPECT_EQ(zun_test_re("zzz", expression), 1);
    }
    const std::string log = logged();
    std::size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, std::size(faulty)) << log;
    EXPECT_NE(log.find("regular expression \"\\(\" cannot be compiled"), std::string::npos) << log;
}

TEST_F(Regexp, ProgramsAreLimitedTo2048Bytes)
{
    // A set takes 33 bytes, a character 2, '.' 1, the end 1.
    std::string longest;
    for (int i = 0; i < 60; ++i)
        longest += "[ab]";
    // 60 sets take 1980 bytes, 33 letters 66, the '.' 1 and the end 1, which makes exactly 2048.
    // One more '.' would need 2049 and is refused.
    longest += std::string(33, 'a') + ".";
    const auto fits = compile_regexp(longest);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->program_size(), 2048u);
    EXPECT_EQ(compile_regexp(longest + "."), std::nullopt);
    EXPECT_EQ(zun_test_re("zzz", longest + "."), 1);
}

TEST_F(Regexp, CompileAndRunAreSeparateSteps)
{
    const auto anchored = compile_regexp("^PAGE *[0-9]");
    ASSERT_TRUE(anchored);
    EXPECT_TRUE(anchored->anchored());
    EXPECT_EQ(run_regexp("PAGE   12", *anchored), 1);
    // An anchored program is tried at the first character only, so the leading blank defeats it,
    // whereas the floating one below finds "PAGE" after two blanks.
    EXPECT_EQ(run_regexp(" PAGE 12", *anchored), 0);
    const auto floating = compile_regexp("PAGE");
    ASSERT_TRUE(floating);
    EXPECT_FALSE(floating->anchored());
    EXPECT_EQ(run_regexp("  PAGE", *floating), 1);
    // Texts and expressions end at their first NUL.
    EXPECT_EQ(run_regexp(std::string_view("ab\0PAGE", 7), *floating), 0);
    EXPECT_EQ(zun_test_re("ab", std::string_view("^ab\0x", 5)), 1);
}

TEST_F(Regexp, BacktrackingPatternsStayPolynomial)
{
    std::string stars;
    for (int i = 0; i < 200; ++i)
        stars += "a*";
    const std::string as(2000, 'a');
    // With no 'b' in the text, plain backtracking would try every way to share 2000 letters among
    // 200 stars. Tracking pairs of program position and text position bounds the work at roughly
    // 200 times 2000 steps.
    expect_all({
        {as.c_str(), (stars + "b").c_str(), 0},
        {as.c_str(), "\\(a*\\)*b", 0},
        {as.c_str(), ".*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*b", 0},
        {(as + "b").c_str(), (stars + "b").c_str(), 1},
        {std::string(60, 'a').c_str(), "\\(a*\\)\\(a*\\)\\(a*\\)b\\1\\2\\3", 0},
        {std::string(60, 'a').c_str(), "\\(.*\\)\\(.*\\)\\(.*\\)\\(.*\\)\\(.*\\)x\\5\\4\\3\\2\\1",
            0},
    });
    // An empty log shows that these zeros are real answers and not searches given up for their
    // cost, which would have returned 1.
    EXPECT_EQ(logged(), "");
}

TEST_F(Regexp, BackReferenceSearchesTooCostlyToDecideCountAsMatches)
{
    const std::string expression = "\\(a*\\)\\(a*\\)\\(a*\\)\\1\\2\\3x";
    // No 'x' follows, so every split of the letters among three groups would have to be ruled out.
    // The search is given up and reported as a match, whereas six letters are few enough for a
    // definite 0. The repeated call must not log again.
    EXPECT_EQ(zun_test_re(std::string(200, 'a'), expression), 1);
    EXPECT_EQ(zun_test_re(std::string(200, 'a'), expression), 1);
    EXPECT_EQ(zun_test_re("aaaaaa", expression), 0);
    EXPECT_EQ(zun_test_re("aaaaaax", expression), 1);
    const std::string log = logged();
    EXPECT_NE(
        log.find("is too costly to match against a text of 200 characters"), std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

} // namespace
