/*
 * The server-status request is run against real connections and an open table, and the text it
 * leaves in a file is compared with expected lines. Each test points KELTMP at its own temporary
 * directory before asking for the report.
 */
#include "dbs/request_bodies.h"
#include "frame_test_support.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class ServerStat : public DatabaseInterface {
protected:
    // The request writes the name of its report file into path; the file is read and then removed,
    // so repeated calls leave nothing behind.
    std::string report()
    {
        char path[dbs_path_room] = {};
        EXPECT_EQ(DbsServerStat("here", path), 0u);
        const std::string text = read_file(path);
        std::remove(path);
        return text;
    }
};

TEST_F(ServerStat, ReportsConnectionsAndEachTableOnce)
{
    zun_putenv("DBSVR_OPTS=Quiet,NoReverseName");
    zun_putenv("KELTMP=" + dir.str());
    PartsTable parts(dir.str(), 2);
    create(parts);
    DbsUser* first = connect();
    DbsUser* second = connect();
    const std::uint8_t address[4] = {127, 0, 0, 1};
    // Gives both connections a known address, which the host column of their USER lines must show.
    std::memcpy(first->client_address.ipv4, address, 4);
    std::memcpy(second->client_address.ipv4, address, 4);
    ASSERT_EQ(open(second, parts, 5), 0u);
    const std::string text = report();

    // After the version come 2 users, 2 requests, the limit of 2534, 3 datnos in use and 1 table.
    // The 2 requests agree with the 1 on each USER line, although the second connection has also
    // opened a table.
    EXPECT_NE(text.find("SERVER     4.93        2        2     2534        3        1     6.7\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("USER          0        0        0        1 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(
        text.find("USER          1        0        0        1 127.0.0.1\n"), std::string::npos);
    const std::string table_line
        = "TABLE         1        5      EVW    parts.dat " + dir.str() + "\n";
    // The line carries slot 1, the connection that opened the table, and 5, the number given to
    // open.
    EXPECT_NE(text.find(table_line), std::string::npos) << text;
    // The search starts one character past the line just found, so it succeeds only if no second
    // TABLE line follows, even though 3 datnos are in use.
    EXPECT_EQ(text.find("TABLE  ", text.find(table_line) + 1), std::string::npos);
}

TEST_F(ServerStat, WithoutConnectionsOnlyTheHeads)
{
    zun_putenv("KELTMP=" + dir.str());
    const std::string text = report();
    // 3 heading lines, the SERVER line, 4 lines of user heading and 3 of table heading make 11,
    // blank lines included.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    // The headings write "user" in small letters, so capitals could only come from a connection's
    // line.
    EXPECT_EQ(text.find("USER "), std::string::npos);
}

} // namespace
