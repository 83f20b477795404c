/*
 * Drives the logger through its public calls and reads the result back from a temporary file, a
 * captured stderr, a message box callback or a redirected stream. The target is chosen at the time
 * of the call: a redirected stream comes first, then the file named by LOGFILE, then the box or
 * stderr. Both the environment overlay and the log settings outlive a single call, so the fixture
 * resets them around each test.
 */
#include "base/log.h"

#include "base/env_overlay.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::MatchesRegex;

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        log_reset();
    }
    void TearDown() override
    {
        env_overlay_reset();
        log_reset();
    }
    TempDir dir;
};

TEST_F(Log, AppendsDatedLinesWithTheIdToLogfile)
{
    // MatchesRegex must match the whole text, so the pattern also shows that zun_logerr ends its
    // message with a newline while zun_logerr_write adds the stamp and id but no newline.
    const std::string file = dir.str("sys.log");
    zun_putenv("LOGFILE=" + file);
    zun_logerr_id(7);
    EXPECT_EQ(zun_logerr("bad %d", 5), 1);
    EXPECT_EQ(zun_logerr_write("raw text"), 1);
    EXPECT_THAT(read_file(file),
                MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} 7 bad 5\n"
                             "[0-9/]{10} [0-9:]{8} 7 raw text"));
}

TEST_F(Log, LogfileInAMissingFolderLosesTheMessageQuietly)
{
    // The call still answers 1 when the file can't be opened, and stderr stays empty: an unusable
    // LOGFILE does not fall back as an empty one does.
    zun_putenv("LOGFILE=" + dir.str("missing/sys.log"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(zun_logerr("lost"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Log, EmptyLogfileFallsBackToTheBoxOrStandardError)
{
    zun_putenv("LOGFILE=");
    testing::internal::CaptureStderr();
    zun_logerr("to stderr %s", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr x\n");

    // The callback captures nothing, so it can only reach these strings because they are static.
    static std::string shown;
    static std::string caption;
    set_log_message_box([](const std::string& text, const char* title) {
        shown = text;
        caption = title;
        return true;
    });
    zun_logerr("in a box");
    EXPECT_EQ(shown, "in a box");
    EXPECT_EQ(caption, "Log Error");
}

TEST_F(Log, RedirectTakesMessagesWithoutStampAndCanBeUndone)
{
    const std::string file = dir.str("sys.log");
    zun_putenv("LOGFILE=" + file);
    std::FILE* stream = std::tmpfile();
    EXPECT_EQ(zun_logerr_redirect(stream), nullptr);
    zun_logerr("redirected");
    // Each redirect returns the stream it replaces, so passing nullptr both restores LOGFILE and
    // hands back the stream to close.
    EXPECT_EQ(zun_logerr_redirect(nullptr), stream);
    zun_logerr("to file");
    std::rewind(stream);
    char buffer[64] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, stream), nullptr);
    EXPECT_STREQ(buffer, "redirected\n");
    std::fclose(stream);
    // The id is 0 here because no id was set after the reset.
    EXPECT_THAT(read_file(file), MatchesRegex(".* 0 to file\n"));
}

TEST_F(Log, LogerrnoAddsTheErrnoText)
{
    std::FILE* stream = std::tmpfile();
    zun_logerr_redirect(stream);
    // A null format writes nothing, which is why the first line read back below belongs to the
    // second call.
    EXPECT_EQ(zun_logerrno(nullptr), 0);
    // errno is set directly before the call, since library calls in between could change it.
    errno = ENOENT;
    EXPECT_EQ(zun_logerrno("open %s", "x"), 1);
    zun_logerr_redirect(nullptr);
    std::rewind(stream);
    char buffer[128] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, stream), nullptr);
    EXPECT_STREQ(buffer, "open x; errno=2 \"No such file or directory\"\n");
    std::fclose(stream);
}

struct PromptCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

TEST_F(Log, PromptErrFormatsItsReducedLanguage)
{
    // Letters between the percent sign and a known conversion are skipped, so "%xd" with 5 prints
    // 5. Absent arguments print as 0 or (null), and a lone percent sign at the end is dropped.
    const PromptCase cases[] = {
        {"%5.1f%%", {2.5}, "  2.5%\n"},
        {"%d-%u-%c-%s", {-3, 7u, 'z', "txt"}, "-3-7-z-txt\n"},
        {"%ld and %xd", {12, 5}, "12 and 5\n"},
        {"%nd", {9}, "9\n"},
        {"missing %d|%s", {}, "missing 0|(null)\n"},
        {"cut %", {}, "cut \n"},
    };
    for (const auto& c : cases) {
        std::FILE* stream = std::tmpfile();
        zun_logerr_redirect(stream);
        EXPECT_EQ(s_prompterr_args(c.format, c.args), 1);
        zun_logerr_redirect(nullptr);
        std::rewind(stream);
        char buffer[128] = {};
        std::fgets(buffer, sizeof buffer, stream);
        EXPECT_STREQ(buffer, c.expected) << c.format;
        std::fclose(stream);
    }
    EXPECT_EQ(s_prompterr(nullptr), 0);
    EXPECT_EQ(s_confirm(), 0);
}

} // namespace
