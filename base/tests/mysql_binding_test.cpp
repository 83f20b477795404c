/*
 * Loads the MySQL client library at run time and checks the function pointers it fills in. Loads
 * are counted: the pointers stay set until as many frees have followed, and a failed load adds no
 * use. The fixture sends the log to a temporary stream so that the reason for a failure can be
 * read back. No server is needed, since only calls that work on a local handle are made.
 */
#include "base/log.h"
#include "base/mysql_binding.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using ::testing::HasSubstr;

class MysqlBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        mysql_binding_reset();
        log_reset();
        log_stream = std::tmpfile();
        zun_logerr_redirect(log_stream);
    }
    void TearDown() override
    {
        mysql_binding_reset();
        // The log is reset while the stream is still open, so that it doesn't keep a closed stream
        // as its target.
        log_reset();
        std::fclose(log_stream);
    }
    // Returns what was logged since the start of the test, not just the latest message. Reading up
    // to the end of the file also lets the log write to the same stream again without a seek in
    // between.
    std::string logged()
    {
        std::fflush(log_stream);
        std::rewind(log_stream);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, log_stream))
            text += buffer;
        return text;
    }
    static int bound_count()
    {
        // Casting to one pointer type lets functions of different signatures share an array; each
        // non-null entry then adds 1 to the count.
        const void* pointers[] = {
            reinterpret_cast<const void*>(mysql_api_init),
            reinterpret_cast<const void*>(mysql_api_options),
            reinterpret_cast<const void*>(mysql_api_escape_string),
            reinterpret_cast<const void*>(mysql_api_fetch_fields),
            reinterpret_cast<const void*>(mysql_api_fetch_lengths),
            reinterpret_cast<const void*>(mysql_api_num_fields),
            reinterpret_cast<const void*>(mysql_api_fetch_row),
            reinterpret_cast<const void*>(mysql_api_affected_rows),
            reinterpret_cast<const void*>(mysql_api_insert_id),
            reinterpret_cast<const void*>(mysql_api_error),
            reinterpret_cast<const void*>(mysql_api_errno),
            reinterpret_cast<const void*>(mysql_api_query),
            reinterpret_cast<const void*>(mysql_api_real_connect),
            reinterpret_cast<const void*>(mysql_api_close),
            reinterpret_cast<const void*>(mysql_api_real_escape_string),
            reinterpret_cast<const void*>(mysql_api_free_result),
            reinterpret_cast<const void*>(mysql_api_autocommit),
            reinterpret_cast<const void*>(mysql_api_commit),
            reinterpret_cast<const void*>(mysql_api_rollback),
            reinterpret_cast<const void*>(mysql_api_store_result),
        };
        int count = 0;
        for (const void* pointer : pointers)
            count += pointer != nullptr;
        return count;
    }

    std::FILE* log_stream = nullptr;
};

TEST_F(MysqlBinding, BindsTheTwentyClientFunctions)
{
    ASSERT_EQ(zun_mysql_load(), 1) << logged();
    EXPECT_EQ(bound_count(), 20);

    // The bound functions are the client's: they work without a server.
    MysqlConnection* connection = mysql_api_init(nullptr);
    // Stops here on null, because the calls below need a real handle.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(mysql_api_errno(connection), 0u);
    EXPECT_STREQ(mysql_api_error(connection), "");
    char escaped[32] = {};
    const std::string raw = "it's \"x\"";
    // The eight characters of raw contain three quotes, each of which gains a backslash, so the
    // length is 11. The client may need twice the input plus one byte, here 17, which fits into
    // 32.
    const unsigned long length = mysql_api_escape_string(escaped, raw.c_str(), raw.size());
    EXPECT_EQ(std::string(escaped, length), R"(it\'s \"x\")");
    // The handle must be closed before the library is freed, as freeing sets mysql_api_close to
    // null.
    mysql_api_close(connection);
    zun_mysql_free();
    EXPECT_EQ(bound_count(), 0);
}

TEST_F(MysqlBinding, UsesAreCountedUntilTheLastFree)
{
    ASSERT_EQ(zun_mysql_load(), 1);
    ASSERT_EQ(zun_mysql_load(), 1);
    // Two loads make two uses: this free leaves one, so the pointers stay, and the next one clears
    // them.
    zun_mysql_free();
    EXPECT_EQ(bound_count(), 20);
    zun_mysql_free();
    EXPECT_EQ(bound_count(), 0);
    // A free without a use changes nothing; the next load binds again.
    zun_mysql_free();
    ASSERT_EQ(zun_mysql_load(), 1);
    zun_mysql_free();
    EXPECT_EQ(bound_count(), 0);
}

TEST_F(MysqlBinding, MissingLibraryOrFunctionLeavesNothingLoaded)
{
    EXPECT_EQ(zun_mysql_load_library("libkelora-no-such-client.so"), 0);
    EXPECT_THAT(logged(), HasSubstr("zun_mysql_load: cannot load libkelora-no-such-client.so"));
    EXPECT_EQ(bound_count(), 0);

    // This library can be opened but lacks the first function looked up, which exercises the
    // failure after opening rather than the failure to open.
    EXPECT_EQ(zun_mysql_load_library("libm.so.6"), 0);
    EXPECT_THAT(logged(), HasSubstr("zun_mysql_load: libm.so.6 has no mysql_init"));
    EXPECT_EQ(bound_count(), 0);

    // Failed loads left no use behind: one load and one free unload the real client.
    ASSERT_EQ(zun_mysql_load(), 1);
    zun_mysql_free();
    EXPECT_EQ(bound_count(), 0);
}

} // namespace
