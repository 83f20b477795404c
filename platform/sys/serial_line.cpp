/*
 * Turns a mode text into termios settings and reads a serial device under per-descriptor
 * time-outs. Parsing fills a SerialMode; condition_serial_line fetches the current settings,
 * parses the text, applies the mode on top, writes the result back and then flushes. The time-outs
 * live in one process-wide table keyed by descriptor number and guarded by a mutex, which
 * read_serial consults once per call. Lines with time-outs should be closed through
 * close_serial_device, because a plain close leaves the entry behind for whatever gets that number
 * next.
 */
#include "platform/sys/serial_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

struct SpeedName {
    unsigned baud;
    speed_t speed;
};

constexpr SpeedName speeds[] = {
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};

std::optional<speed_t> speed_for(unsigned baud)
{
    for (const auto& entry : speeds) {
        if (entry.baud == baud)
            return entry.speed;
    }
    return std::nullopt;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Accepts only a text that is a decimal number from end to end: from_chars takes no sign or
// leading space here, the end check refuses "96x", and a value too large for unsigned is refused
// as well.
std::optional<unsigned> number(std::string_view text)
{
    unsigned value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty parts are kept, so "9600,,8" gives "9600", "" and "8", and an empty text gives one empty
// part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find_first_of(separators, at);
        if (end == std::string_view::npos)
            end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool set_parity(SerialMode& mode, std::string_view value)
{
    // The size test comes first so that value[0] exists. Only lower-case letters match, which
    // relies on parse_serial_mode having folded the text.
    if (value.size() != 1 || std::string_view("neoms").find(value[0]) == std::string_view::npos)
        return false;
    mode.parity = value[0];
    return true;
}

bool set_data_bits(SerialMode& mode, std::string_view value)
{
    const auto bits = number(value);
    if (!bits || *bits < 5 || *bits > 8)
        return false;
    mode.data_bits = static_cast<int>(*bits);
    return true;
}

bool set_stop_bits(SerialMode& mode, std::string_view value)
{
    if (value == "1") {
        mode.stop_bits = 1;
    } else if (value == "1.5" || value == "2") {
        mode.stop_bits = 2;
    } else {
        return false;
    }
    return true;
}

bool is_switch(std::string_view value)
{
    return value == "on" || value == "off";
}

// Takes the words in order, so a repeated baud, parity, data, stop or xon key replaces the earlier
// value. A refusal can leave mode partly filled; parse_serial_mode then discards it.
bool parse_keyed(SerialMode& mode, std::string_view text)
{
    for (const auto word : split(text, " \t")) {
        if (word.empty())
            continue;
        const auto equals = word.find('=');
        if (equals == std::string_view::npos)
            return false;
        const auto key = word.substr(0, equals);
        const auto value = word.substr(equals + 1);
        bool good;
        if (key == "baud") {
            const auto baud = number(value);
            good = baud.has_value();
            if (good)
                mode.baud = *baud;
        } else if (key == "parity") {
            good = set_parity(mode, value);
        } else if (key == "data") {
            good = set_data_bits(mode, value);
        } else if (key == "stop") {
            good = set_stop_bits(mode, value);
        } else if (key == "xon") {
            good = is_switch(value);
            mode.xon_xoff = value == "on";
        } else if (key == "octs") {
            good = is_switch(value);
            // Or-ed instead of assigned because octs and rts share this flag: "rts=hs octs=off"
            // leaves it on, in either order.
            mode.hardware_flow = mode.hardware_flow || value == "on";
        } else if (key == "rts") {
            // "tg" (toggle while sending) has no equivalent here: the line is set as "on".
            good = is_switch(value) || value == "hs" || value == "tg";
            mode.hardware_flow = mode.hardware_flow || value == "hs";
        } else if (key == "dtr") {
            good = is_switch(value) || value == "hs";
        } else if (key == "to" || key == "odsr" || key == "idsr") {
            // Time-outs and DSR sensitivity are not part of a terminal's line settings.
            good = is_switch(value);
        } else {
            good = false;
        }
        if (!good)
            return false;
    }
    return true;
}

// "baud[,parity[,data[,stop[,x|p]]]]"; a two-digit speed is the short form of its
// standard rate (96 is 9600).
bool parse_positional(SerialMode& mode, std::string_view text)
{
    const auto fields = split(text, ",");
    if (fields.size() > 5)
        return false;
    // A field that is missing or blank reads as empty, and every field after the speed may be
    // empty: "9600,,8" sets the data bits and leaves the parity unset.
    auto field = [&](std::size_t i) -> std::string_view {
        if (i >= fields.size())
            return {};
        auto value = fields[i];
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.remove_suffix(1);
        return value;
    };
    const auto baud = number(field(0));
    if (!baud)
        return false;
    constexpr std::pair<unsigned, unsigned> short_forms[] = {
        {11, 110},
        {15, 150},
        {30, 300},
        {60, 600},
        {12, 1200},
        {24, 2400},
        {48, 4800},
        {96, 9600},
        {19, 19200},
    };
    mode.baud = *baud;
    // The comparison uses the number as typed, not the expanded rate, so at most one entry
    // matches: 96 becomes 9600, while 9600 matches none and stays.
    for (const auto& [short_form, rate] : short_forms) {
        if (*baud == short_form)
            mode.baud = rate;
    }
    if (!field(1).empty() && !set_parity(mode, field(1)))
        return false;
    if (!field(2).empty() && !set_data_bits(mode, field(2)))
        return false;
    if (!field(3).empty() && !set_stop_bits(mode, field(3)))
        return false;
    const auto flow = field(4);
    if (flow == "x") {
        mode.xon_xoff = true;
    } else if (flow == "p") {
        mode.hardware_flow = true;
    } else if (!flow.empty()) {
        return false;
    }
    return true;
}

} // namespace

std::optional<SerialMode> parse_serial_mode(std::string_view text)
{
    const std::string folded = lower(text);
    std::string_view rest = folded;
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
    // An optional device prefix such as "com1:" or "com1".
    if (rest.substr(0, 3) == "com") {
        std::size_t end = 3;
        while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end])))
            ++end;
        // A prefix is removed only if it has a digit: "com1:9600,n" leaves "9600,n", whereas
        // "com:9600" stays whole and is then refused as a speed.
        if (end > 3) {
            if (end < rest.size() && rest[end] == ':')
                ++end;
            rest.remove_prefix(end);
        }
    }
    SerialMode mode;
    const bool good = rest.find('=') != std::string_view::npos ? parse_keyed(mode, rest)
                                                               : parse_positional(mode, rest);
    if (!good)
        return std::nullopt;
    // A number can parse and still have no termios constant, such as 9601. Refusing it here
    // matters because apply_serial_mode would otherwise leave the old speed in place without a
    // word.
    if (mode.baud && !speed_for(*mode.baud))
        return std::nullopt;
    // The slowest standard speed runs with two stop bits unless told otherwise.
    if (mode.baud == 110u && !mode.stop_bits)
        mode.stop_bits = 2;
    return mode;
}

// Changes only the structure in memory; the device sees nothing until tcsetattr. The order counts:
// the input parity check at the end depends on the control flags settled before it.
void apply_serial_mode(const SerialMode& mode, termios& line)
{
    if (const auto speed = mode.baud ? speed_for(*mode.baud) : std::nullopt) {
        ::cfsetispeed(&line, *speed);
        ::cfsetospeed(&line, *speed);
    }
    if (mode.parity) {
        // All three flags are cleared first, so that going from mark to even parity does not leave
        // PARODD or CMSPAR behind. For 'n' nothing is set again, which turns parity off.
        line.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        switch (*mode.parity) {
        case 'e':
            line.c_cflag |= PARENB;
            break;
        case 'o':
            line.c_cflag |= PARENB | PARODD;
            break;
        case 'm':
            line.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 's':
            line.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }
    }
    if (mode.data_bits) {
        constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        // data_bits must be 5 to 8, as set_data_bits ensures, since it indexes the table
        // unchecked: 8 gives sizes[3], which is CS8. The old size is masked out first because
        // CSIZE is a field of several bits.
        line.c_cflag = (line.c_cflag & ~CSIZE) | sizes[*mode.data_bits - 5];
    }
    if (mode.stop_bits) {
        if (*mode.stop_bits == 2) {
            line.c_cflag |= CSTOPB;
        } else {
            line.c_cflag &= ~CSTOPB;
        }
    }
    // CREAD switches the receiver on; CLOCAL makes the line ignore the modem control lines, so a
    // missing carrier does not hang it up.
    line.c_cflag |= CREAD | CLOCAL;
    line.c_cflag &= ~CRTSCTS;
    if (mode.hardware_flow)
        line.c_cflag |= CRTSCTS;

    // Bytes pass unchanged in both directions.
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF
        | IXANY | INPCK | IUCLC | IMAXBEL);
    if (mode.xon_xoff)
        line.c_iflag |= IXON | IXOFF;
    // Tests the resulting flag and not mode.parity, so that parity kept from the line's earlier
    // settings is checked too.
    if (line.c_cflag & PARENB)
        line.c_iflag |= INPCK;
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
}

int open_serial_device(const std::string& path)
{
    // O_NONBLOCK is there only to keep open from waiting for a carrier; it is cleared right after,
    // so that later reads and writes block as usual.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        // close may change errno, so the cause of the failure is put aside and restored for the
        // caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int condition_serial_line(int fd, std::string_view mode_text)
{
    termios line {};
    // Comes before parsing for two reasons: it supplies the values the mode leaves out, and a
    // descriptor that is no terminal is reported as such even when the text is bad too.
    if (::tcgetattr(fd, &line) != 0)
        return errno;
    const auto mode = parse_serial_mode(mode_text);
    if (!mode)
        return EINVAL;

    apply_serial_mode(*mode, line);
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return errno;
    // Flushing after the change also drops bytes that were received under the former settings.
    if (::tcflush(fd, TCIOFLUSH) != 0)
        return errno;
    return 0;
}

namespace {

// Time-outs are kept per open line, as the line's own settings are.
struct TimeoutTable {
    std::mutex mutex;
    std::map<int, SerialTimeouts> lines;
};

TimeoutTable& timeout_table()
{
    // Built on first use, which the language makes safe when several threads arrive together.
    static TimeoutTable table;
    return table;
}

// Returns a copy, so that the lock is not held while a read waits. A descriptor without an entry
// has all time-outs zero, and asking does not add one.
SerialTimeouts timeouts_of(int fd)
{
    TimeoutTable& table = timeout_table();
    std::lock_guard lock(table.mutex);
    const auto found = table.lines.find(fd);
    return found == table.lines.end() ? SerialTimeouts {} : found->second;
}

} // namespace

int get_serial_timeouts(int fd, SerialTimeouts& timeouts)
{
    termios line {};
    // The settings fetched are not used; the call only proves that fd is a terminal before the
    // table is consulted.
    if (::tcgetattr(fd, &line) != 0)
        return errno;
    timeouts = timeouts_of(fd);
    return 0;
}

int set_serial_timeouts(int fd, const SerialTimeouts& timeouts)
{
    termios line {};
    if (::tcgetattr(fd, &line) != 0)
        return errno;
    TimeoutTable& table = timeout_table();
    std::lock_guard lock(table.mutex);
    table.lines[fd] = timeouts;
    return 0;
}

std::ptrdiff_t read_serial(int fd, std::span<std::uint8_t> target)
{
    using Clock = std::chrono::steady_clock;
    const SerialTimeouts timeouts = timeouts_of(fd);
    // Worked out in 64 bits because the product can exceed 32. With a multiplier of 2, a constant
    // of 100 and 50 bytes asked for, the total is 2 * 50 + 100 = 200 ms.
    const std::uint64_t total
        = std::uint64_t {timeouts.read_multiplier} * target.size() + timeouts.read_constant;
    const bool at_once = timeouts.read_interval == serial_read_at_once && total == 0;
    // serial_read_at_once together with a total counts as an ordinary, very long interval, so in
    // practice the total ends the read.
    const bool interval = timeouts.read_interval != 0 && !at_once;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);

    std::size_t got = 0;
    while (got < target.size()) {
        // Minus one lets poll wait without limit, which stands when neither time-out applies.
        int wait = -1;
        if (at_once) {
            wait = 0;
        } else {
            if (total > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                // A deadline already passed must give 0, since poll takes a negative number as no
                // limit. Bytes that are already waiting are still picked up.
                wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
            }
            // The interval runs between bytes, so it does not count before the first one. With 300
            // ms of the total left and an interval of 20, the first wait is 300 and the next 20.
            if (interval && got > 0) {
                const int gap
                    = static_cast<int>(std::min<unsigned>(timeouts.read_interval, INT_MAX));
                wait = wait < 0 ? gap : std::min(wait, gap);
            }
        }
        pollfd watch {fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0)
            break;
        const ssize_t count = ::read(fd, target.data() + got, target.size() - got);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // poll reported the line ready, yet read gave nothing: the other end has hung up. read
        // sets no errno in that case, so one is supplied.
        if (count == 0)
            errno = EIO;
        // Bytes already gathered are returned in preference to the error, which would otherwise
        // lose them.
        return got > 0 ? static_cast<std::ptrdiff_t>(got) : -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

int close_serial_device(int fd)
{
    {
        // The entry goes before the descriptor is closed: once closed, the number can be given to
        // another thread's line, whose new time-outs this would erase.
        TimeoutTable& table = timeout_table();
        std::lock_guard lock(table.mutex);
        table.lines.erase(fd);
    }
    return ::close(fd) == 0 ? 0 : -1;
}

} // namespace sys
