// Serial lines: opening a terminal device and setting its line from a mode text such as
// "baud=9600 parity=N data=8 stop=1" (keys baud, parity, data, stop, xon, octs, odsr, idsr,
// dtr, rts, to) or the older "9600,n,8,1[,x|p]", each optionally after "COMn:".
// The line is set to pass bytes unchanged (no echo, no line editing, no translation);
// parity is checked on input exactly when the line has parity.
//
//   int fd = sys::open_serial_device("/dev/ttyS0");
//   if (fd >= 0 && sys::condition_serial_line(fd, "baud=9600 parity=O data=8 stop=1") == 0) ...
#pragma once

#include <optional>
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

// 0, or -1 with errno saying why.
int close_serial_device(int fd);

} // namespace sys
