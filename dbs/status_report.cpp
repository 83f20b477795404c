/*
 * Lays out a snapshot as fixed-width text: the server line, a block of connections, then a block
 * of the tables they hold. Rows go through append, and their printf widths have to agree with the
 * headings written out above them, so a column changes in both places. The result depends only on
 * the snapshot and constants.
 */
#include "dbs/status_report.h"

#include "dbs/table_numbers.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char* server_version = "4.93";
constexpr const char* engine_version = "6.7";

// Formats twice, first to measure and then to write. The measuring pass uses up args, so the
// writing pass needs its own copy of the list.
__attribute__((format(printf, 2, 3))) void append(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const std::size_t at = out.size();
        // The extra byte takes the terminator that vsnprintf writes, and the second resize drops
        // it. A 5-character row added to 10 characters grows the string to 16, then back to 15.
        out.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
}

} // namespace

// The result has three letters whatever the flags are, which the table rows rely on when they
// index it. Flags 0x9 give SVR.
std::string status_mode_letters(std::uint32_t flags)
{
    std::string letters;
    letters += (flags & 0x1) ? 'S' : 'E';
    letters += (flags & 0x2) ? 'P' : 'V';
    letters += (flags & 0x8) ? 'R' : 'W';
    return letters;
}

std::string status_report_text(const StatusSnapshot& s)
{
    std::string out;
    out += "                                       max                   Faircom\n";
    out += "        version    users requests   datnos   datnos   tables version\n";
    out += "       -------- -------- -------- -------- -------- -------- -------\n";
    append(out, "SERVER %8s %8d %8lu %8d %8d %8d %7s\n", server_version, s.open_connections,
        static_cast<unsigned long>(s.requests), table_number_count, s.datnos, s.tables,
        engine_version);
    out += "\n";
    out += "                 connect     idle\n";
    out += "           user  minutes  minutes requests host\n";
    out += "       -------- -------- -------- -------- -----------------------------\n";
    for (const StatusConnection& c : s.connections) {
        // Integer division drops the started minute: 119 seconds show as 1.
        append(out, "USER   %8d %8ld %8ld %8lu %s\n", c.slot,
            static_cast<long>((s.now - c.connect_time) / 60),
            static_cast<long>((s.now - c.last_request_time) / 60),
            static_cast<unsigned long>(c.requests), c.host.substr(0, 255).c_str());
    }
    out += "\n";
    out += "           user    datno     mode        table path\n";
    out += "       -------- -------- -------- ------------ -------------------------------\n";
    // A second pass over the connections keeps the table rows together under their own heading;
    // the slot links each row to its user line.
    for (const StatusConnection& c : s.connections) {
        for (const StatusTable& t : c.tables) {
            const std::string mode = status_mode_letters(t.flags);
            append(out, "TABLE  %8d %8d      %c%c%c %12s %s\n", c.slot, t.number, mode[0], mode[1],
                mode[2], t.file_name.c_str(), t.directory.c_str());
        }
    }
    return out;
}
