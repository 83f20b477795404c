// Serial ports by their system names ("COM1", "COM3:"): opened and set from a mode text
// such as "baud=9600 parity=N data=8 stop=1" (the syntax is in platform/sys/serial_line.h).
// A port "COMn" is the device named by the setting of the same name (COM1=/dev/ttyUSB0),
// else /dev/ttyS<n-1>; any other name is a device path.
//
//   int port = tty_open("COM1:", "baud=9600 parity=O data=8 stop=1");
//   if (port < 0) return error;
//   ... read and write port ...
//   tty_close(port);
#pragma once

#include <string>
#include <string_view>

// Opens the existing device for reading and writing and sets it with condition_tty. The
// handle, or -1 (logged) when the port cannot be opened or set; a port that cannot be set
// is closed again.
int tty_open(std::string_view port, std::string_view mode);

// Sets the line from the mode text: binary, parity checked exactly when the line has
// parity, pending input and output discarded. 0, or -1 when a step fails.
int condition_tty(int handle, std::string_view mode);

// 0, or -1 when the handle cannot be closed.
int tty_close(int handle);

// The device path tty_open uses for a port name.
std::string serial_device_for_port(std::string_view port);
