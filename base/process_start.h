// Starting the outside programs of the system from a command line: at once, waiting until
// the program is ready, or waiting for its end and returning its exit code; with standard
// input, output and error taken from files (output and error appended). Command lines are
// split into an argument vector (platform/sys/command_line.h) and never run by a shell; a
// program word ending in ".exe" is started by its base name on PATH. There are no windows
// here: the show value is accepted and has no effect.
//
//   int code = zun_winexec("pdffeed /tmp/x.idx -i trelm.ini", 0, 2, nullptr, out, err);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Wait modes of zun_winexec and zun_winexec_console.
enum WinexecMode {
    winexec_start = 0, // start only
    winexec_until_ready = 1, // return once the program is ready
    winexec_wait = 2, // wait for the end and return the exit code
    winexec_start_detached = 3, // as 0; without files the standard streams are null
    winexec_until_ready_detached = 4, // as 1; without files the standard streams are null
};

// Starts command. input, output and error name files for the standard streams (null: none).
// When any file is given, a missing input is the null device and a missing output or error
// is this process's own; the same name for output and error shares one descriptor. When no
// file is given, the program gets this process's streams, in modes 3 and 4 the null
// device. A file that cannot be opened is logged and its stream gets the null device.
// Result: 0 when started (modes 0, 3) or ready (modes 1, 4), the exit code in mode 2 (-1 when
// a signal ended it), else the start's error number (2 for a missing program).
//
// Ready means that the program's message loop first waits for input, or that the program
// said so itself (sys::signal_ready). A program that ends before it is ready gives its exit
// code; one that is neither ready nor ended within KELREADY_WAIT milliseconds (a setting,
// default 30000) gives ETIMEDOUT and runs on.
int zun_winexec(std::string_view command, int show, int mode, const char* input, const char* output,
    const char* error);

// As zun_winexec with the program and its arguments as a vector: every word reaches the
// program as it stands, however it is spelled (no splitting, quoting or ".exe" rule).
int zun_winexec_argv(const std::vector<std::string>& argv, int show, int mode, const char* input,
    const char* output, const char* error);

// Starting a program under another account with its password is not offered on this
// platform: prints "LogonUserError: <n>\n" to standard output (n the error number for an
// unsupported operation), logs why and returns -1. The password is never logged.
int zun_winexec_as_user(std::string_view command, int show, int mode, const char* input,
    const char* output, const char* error, std::string_view user, std::string_view password);

// Starts a console program. A show value outside 0 to 11 counts as 1. With show 0 the
// program runs unseen: its standard streams are the null device and the files are ignored.
// Otherwise, in a mode other than 0 and with at least one file given, the files become its
// streams (a stream without a file gets the null device); else it shares this process's
// streams. Result as zun_winexec.
int zun_winexec_console(std::string_view command, int show, int mode, const char* input,
    const char* output, const char* error);

// The system's version in the shape programs that adapt to the platform expect. The name
// is one of the texts that name Windows versions ("XP", "Windows 7 ", ...) only on those
// systems; here it is empty. The numbers are the kernel's release numbers; this platform
// has no service packs, so both are -1.
struct WindowsVersion {
    std::string name;
    int major = 0;
    int minor = 0;
    int build = 0;
    int service_pack_major = -1;
    int service_pack_minor = -1;
};

// nullopt when the version cannot be read at all.
std::optional<WindowsVersion> zun_getwinver();
