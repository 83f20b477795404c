// The status report request: a snapshot of the server's connections and open tables,
// written as text into a new temporary file whose name goes back to the host.
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "dbs/connections.h"
#include "dbs/request_bodies.h"
#include "dbs/spi_error.h"
#include "dbs/status_report.h"
#include "dbs/table_numbers.h"
#include "platform/net/reverse_name.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr std::size_t host_limit = 255;

// An address that yields no name is shown in dotted form. NoReverseName is matched as a substring
// anywhere in DBSVR_OPTS, and the variable is read again for each connection.
std::string client_host(const DbsUser& user)
{
    std::array<std::uint8_t, 4> address {};
    std::memcpy(address.data(), user.client_address.ipv4, address.size());
    const std::string options = zun_getenv("DBSVR_OPTS").value_or("");
    std::optional<std::string> name;
    if (options.find("NoReverseName") == std::string::npos)
        name = net::reverse_name(address);
    return name.value_or(net::dotted_address(address)).substr(0, host_limit);
}

StatusSnapshot take_snapshot()
{
    StatusSnapshot s;
    s.open_connections = open_connection_count();
    s.requests = request_count();
    // datnos counts the numbers that have a descriptor, tables only those where the number is the
    // data file's own. A table at 20 with indexes at 21 and 22 adds 3 to datnos and 1 to tables.
    for (int number = 0; number < table_number_count; ++number) {
        const DT_TABLE* table = KelGetTable(number);
        if (!table)
            continue;
        ++s.datnos;
        if (table->datno == number)
            ++s.tables;
    }
    s.now = static_cast<std::int64_t>(std::time(nullptr));
    for (const DbsUser* user : open_connections()) {
        StatusConnection c;
        c.slot = user->slot;
        c.connect_time = user->connect_time;
        c.last_request_time = user->last_request_time;
        c.requests = user->request_count;
        c.host = client_host(*user);
        // The map is indexed by the connection's own numbers. Entries with a nonzero index offset
        // are passed over, so a table's indexes add no lines of their own.
        for (int number = 0; number < user->map_capacity; ++number) {
            const DbsTableView* view = user->table_map[number];
            const DT_TABLE* table = view_table(view);
            if (!table || user->index_offsets[number] != 0)
                continue;
            c.tables.push_back({number, view_flags(view), std::string(table->data_file.view()),
                std::string(table->directory.view())});
        }
        s.connections.push_back(std::move(c));
    }
    return s;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not lead to
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

extern "C" ErrorWord DbsServerStat(const char* /*host*/, char* path)
{
    if (!path)
        return spi_fail(ERR_MISSING_ARGUMENT);
    std::string name;
    if (ErrorWord error = KelTemp(name, "dbs"))
        return error;
    _DbsMakeFdAvail();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "wb"));
    if (!file)
        return spi_fail_text(ERR_FILE_OPEN, name);
    const std::string report = status_report_text(take_snapshot());
    std::fwrite(report.data(), 1, report.size(), file.get());
    // Closing here, rather than at the end of the scope, flushes the buffered text before the host
    // is given the file's name.
    file.reset();
    // The caller's buffer must hold dbs_path_room bytes; a longer name is cut to fit, terminator
    // included.
    std::snprintf(path, dbs_path_room, "%s", name.c_str());
    return 0;
}
