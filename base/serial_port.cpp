/*
 * Resolves a port name to a device path, opens that device and applies the mode text to it,
 * leaving the system calls to the sys functions. The steps of tty_open run in that order, and it
 * hands out a handle only when both the opening and the setting succeeded; the caller then owns it
 * until tty_close. Nothing is kept here between calls, so the name is resolved anew at each open.
 */
#include "base/serial_port.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/serial_line.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// "COMn" (any case) with n >= 1 gives n, else 0.
int com_port_number(std::string_view name)
{
    if (name.size() < 4)
        return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    }
    int number = 0;
    for (const char c : name.substr(3)) {
        // The limit is tested before the next digit is added, so number stays at or below 99999
        // and cannot overflow: "COM99999" passes, a sixth significant digit gives 0.
        if (!std::isdigit(static_cast<unsigned char>(c)) || number > 9999)
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

std::string serial_device_for_port(std::string_view port)
{
    std::string_view name = port;
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    const int number = com_port_number(name);
    if (number == 0)
        return std::string(name);
    // Built from the parsed number, not the caller's spelling, so "com01:" also looks up COM1.
    const std::string setting = "COM" + std::to_string(number);
    if (auto device = zun_getenv(setting); device && !device->empty())
        return *device;
    return "/dev/ttyS" + std::to_string(number - 1);
}

int tty_open(std::string_view port, std::string_view mode)
{
    const std::string device = serial_device_for_port(port);
    const int handle = sys::open_serial_device(device);
    if (handle < 0) {
        zun_logerr("tty_open: cannot open %s: %s", device.c_str(), std::strerror(errno));
        return -1;
    }
    const int error = sys::condition_serial_line(handle, mode);
    if (error != 0) {
        const std::string text(mode);
        zun_logerr("tty_open: cannot set %s to [%s]: %s", device.c_str(), text.c_str(),
            std::strerror(error));
        // The caller gets only -1, so the handle must be closed here or it would leak.
        sys::close_serial_device(handle);
        return -1;
    }
    return handle;
}

int condition_tty(int handle, std::string_view mode)
{
    return sys::condition_serial_line(handle, mode) == 0 ? 0 : -1;
}

int tty_close(int handle)
{
    return sys::close_serial_device(handle);
}
