/*
 * Report layout is checked on snapshots filled in by hand, so neither an engine nor a connection
 * is needed. The expected text is put together from three fixed headings with the data lines
 * between them, and is compared whole, so a change in column width or spacing fails the test.
 */
#include "dbs/status_report.h"

#include <gtest/gtest.h>

namespace {

const std::string head = "                                       max                   Faircom\n"
                         "        version    users requests   datnos   datnos   tables version\n"
                         "       -------- -------- -------- -------- -------- -------- -------\n";
// This heading and the table heading begin with a line break, which gives the blank line between
// sections.
const std::string user_head
    = "\n"
      "                 connect     idle\n"
      "           user  minutes  minutes requests host\n"
      "       -------- -------- -------- -------- -----------------------------\n";
const std::string table_head
    = "\n"
      "           user    datno     mode        table path\n"
      "       -------- -------- -------- ------------ -------------------------------\n";

// Both lower headings are expected even with no lines under them, and the counts not set here
// print as 0.
TEST(StatusReport, WithoutConnectionsHasTheHeadsOnly)
{
    StatusSnapshot s;
    s.requests = 3;
    EXPECT_EQ(status_report_text(s),
        head + "SERVER     4.93        0        3     2534        0        0     6.7\n" + user_head
            + table_head);
}

TEST(StatusReport, ConnectionsAndTheirTablesGetALineEach)
{
    StatusSnapshot s;
    s.open_connections = 1;
    // The SERVER line prints these totals as given rather than adding up the connections: 12
    // requests here against 9 on the only connection, and 3 datnos against one listed table.
    s.requests = 12;
    s.datnos = 3;
    s.tables = 1;
    // A fixed clock makes the minute columns predictable: 3600 seconds since connecting print as
    // 60, and 125 seconds since the last request as 2, without the remainder.
    s.now = 100000;
    StatusConnection c;
    c.slot = 0;
    c.connect_time = s.now - 3600;
    c.last_request_time = s.now - 125;
    c.requests = 9;
    c.host = "127.0.0.1";
    c.tables.push_back({4, 0x1 | 0x8, "orders.dat", "/srv/data"});
    s.connections.push_back(c);
    EXPECT_EQ(status_report_text(s),
        head + "SERVER     4.93        1       12     2534        3        1     6.7\n" + user_head
            + "USER          0       60        2        9 127.0.0.1\n" + table_head
            + "TABLE         0        4      SVR   orders.dat /srv/data\n");
}

// With no flags the letters are EVW. Comparing SVR for 0x1 | 0x8 in the test above with SPR here
// shows that 0x2 turns the middle V into P, while 0x1 and 0x8 together change the outer letters.
// 0x80 has no effect on them.
TEST(StatusReport, ModeLettersFollowTheViewFlags)
{
    EXPECT_EQ(status_mode_letters(0), "EVW");
    EXPECT_EQ(status_mode_letters(0x1 | 0x2 | 0x8), "SPR");
    EXPECT_EQ(status_mode_letters(0x80), "EVW");
}

} // namespace
