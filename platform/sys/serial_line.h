// Serial lines: opening a terminal device and setting its line from a mode text such as
// "baud=9600 parity=N data=8 stop=1" (keys baud, parity, data, stop, xon, octs, odsr, idsr,
// dtr, rts, to) or the older "9600,n,8,1[,x|p]", each optionally after "COMn:".
// The line is set to pass bytes unchanged (no echo, no line editing, no translation);
// parity is checked on input exactly when the line has parity.
//
//   int fd = sys::open_serial_device("/dev/ttyS0");
//   if (fd >= 0 && sys::condition_serial_line(fd, "baud=9600 parity=O data=8 stop=1") == 0) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <termios.h>

namespace sys {

// What a mode text asks for; what it leaves out keeps the line's current value, except
// flow control, which is off unless the text switches it on.
struct SerialMode {
    std::optional<unsigned> baud;
    std::optional<char> parity; // 'n', 'e', 'o', 'm' (mark) or 's' (space)
    std::optional<int> data_bits; // 5 to 8
    std::optional<int> stop_bits; // 1 or 2 (1.5 is taken as 2)
    bool xon_xoff = false;
    bool hardware_flow = false; // octs=on, rts=hs or the older form's 'p'
};

// nullopt for a text with an unknown key, a bad value or a speed the line cannot run at.
std::optional<SerialMode> parse_serial_mode(std::string_view text);

// Changes line settings as the mode asks and makes the line binary: bytes pass unchanged
// (no echo, no line editing, no translation), reads wait for at least one byte, and input
// parity is checked exactly when the resulting line has parity.
void apply_serial_mode(const SerialMode& mode, termios& line);

// Opens an existing terminal device for reading and writing; it does not become the
// process's controlling terminal and opening does not wait for a carrier. The descriptor,
// or -1 with errno saying why.
int open_serial_device(const std::string& path);

// Sets the line of fd from the mode text and discards whatever waits to be read or sent.
// 0, or the errno of the failing step (EINVAL for a mode text parse_serial_mode refuses,
// ENOTTY for a descriptor that is no terminal).
int condition_serial_line(int fd, std::string_view mode_text);

// Read and write time-outs of a serial line, in milliseconds, as ports elsewhere keep them.
// All zero (a newly opened line): a read waits until it has every byte asked for. A total
// time-out (multiplier times the bytes asked for, plus the constant) ends a read that has
// not got them all by then; an interval time-out ends a read when that long passes between
// two bytes. An interval of serial_read_at_once with no total returns at once with what has
// arrived. A read ended by a time-out returns what it got, which may be nothing.
struct SerialTimeouts {
    unsigned read_interval = 0;
    unsigned read_multiplier = 0;
    unsigned read_constant = 0;
    unsigned write_multiplier = 0;
    unsigned write_constant = 0;
    bool operator==(const SerialTimeouts&) const = default;
};
inline constexpr unsigned serial_read_at_once = 0xFFFFFFFFu;

// The line's time-outs. 0, or the errno of the failure (ENOTTY for a descriptor that is no
// terminal).
int get_serial_timeouts(int fd, SerialTimeouts& timeouts);
int set_serial_timeouts(int fd, const SerialTimeouts& timeouts);

// Reads at most target.size() bytes within the line's read time-outs. The count read (0 when
// a time-out passed before any byte came), or -1 with errno saying why; a line whose other
// end has hung up reads as an error (EIO).
std::ptrdiff_t read_serial(int fd, std::span<std::uint8_t> target);

// 0, or -1 with errno saying why. The line's time-outs are forgotten.
int close_serial_device(int fd);

} // namespace sys
