// The text of the database server's status report: the server line, one line per client
// connection and one per table a connection holds open. The report is built from a
// snapshot of the library's state so that its layout can be checked on its own.
//
//   StatusSnapshot snapshot = ...;           // gathered from the connections
//   std::string text = status_report_text(snapshot);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StatusTable {
    int number = 0; // the connection's number of the table's data file
    std::uint32_t flags = 0; // the view's flags, shown as three mode letters
    std::string file_name;
    std::string directory;
};

struct StatusConnection {
    int slot = 0;
    std::int64_t connect_time = 0; // seconds since 1970
    std::int64_t last_request_time = 0;
    std::uint32_t requests = 0;
    std::string host;
    std::vector<StatusTable> tables;
};

struct StatusSnapshot {
    int open_connections = 0;
    std::uint32_t requests = 0;
    int datnos = 0; // registered table numbers
    int tables = 0; // registered data files
    std::int64_t now = 0;
    std::vector<StatusConnection> connections; // in slot order
};

// 'S' or 'E' (0x1), 'P' or 'V' (0x2), 'R' or 'W' (0x8).
std::string status_mode_letters(std::uint32_t flags);

std::string status_report_text(const StatusSnapshot& snapshot);
