/*
 * Checks how port names turn into device paths and how a port is opened, configured and closed.
 * Settings such as COM5 are placed in the environment overlay, which is reset around each test so
 * that one test's mapping cannot reach the next. A pseudo-terminal stands in for serial hardware,
 * and failures are read back from a log redirected to a temporary file.
 */
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/serial_port.h"

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        log_reset();
        log_stream = std::tmpfile();
        zun_logerr_redirect(log_stream);
    }
    void TearDown() override
    {
        env_overlay_reset();
        log_reset();
        std::fclose(log_stream);
    }
    std::string logged()
    {
        std::fflush(log_stream);
        std::rewind(log_stream);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, log_stream))
            text += buffer;
        return text;
    }

    TempDir dir;
    std::FILE* log_stream = nullptr;
};

TEST_F(SerialPort, PortNamesMapToDevices)
{
    zun_putenv("COM3=/dev/ttyUSB1");
    zun_putenv("COM4=");
    struct Case {
        const char* port;
        const char* device;
    };
    // A setting wins over the built-in mapping, but an empty one counts as unset, so COM4 falls
    // back to /dev/ttyS3, one below its number. Case and a trailing colon are ignored. Names
    // without a valid port number, such as COM0, come back unchanged.
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM1:", "/dev/ttyS0"},
        {"com2:", "/dev/ttyS1"},
        {"COM3:", "/dev/ttyUSB1"},
        {"COM4", "/dev/ttyS3"},
        {"COM0", "COM0"},
        {"COMX", "COMX"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_device_for_port(c.port), c.device) << c.port;
}

TEST_F(SerialPort, OpensAPortNamedBySettingAndSetsItsLine)
{
    int controller = -1;
    int device = -1;
    char name[128] = {};
    // openpty fills in the path of the device end, which the setting for COM5 then points to. The
    // controller end plays the remote side of the line.
    ASSERT_EQ(::openpty(&controller, &device, name, nullptr, nullptr), 0);
    zun_putenv(std::string("COM5=") + name);

    const int port = tty_open("COM5:", "baud=4800 parity=O data=8 stop=2");
    ASSERT_GE(port, 0) << logged();
    termios line {};
    ASSERT_EQ(::tcgetattr(port, &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B4800);
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    EXPECT_TRUE(line.c_iflag & INPCK);
    EXPECT_FALSE(line.c_lflag & ICANON);

    EXPECT_EQ(condition_tty(port, "baud=2400"), 0);
    ASSERT_EQ(::tcgetattr(port, &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B2400);
    // An unreadable speed is refused with -1 on a port that is already open, and the port must
    // stay usable for the read below.
    EXPECT_EQ(condition_tty(port, "baud=fast"), -1);

    // No newline follows the byte, so the read returns only because ICANON is off. In canonical
    // mode it would wait for a complete line.
    ASSERT_EQ(::write(controller, "S", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(port, &byte, 1), 1);
    EXPECT_EQ(byte, 'S');

    EXPECT_EQ(tty_close(port), 0);
    EXPECT_EQ(tty_close(port), -1);
    ::close(controller);
    ::close(device);
}

TEST_F(SerialPort, MissingPortOrAFileThatIsNoPortGivesMinusOne)
{
    zun_putenv("COM9=" + dir.str("ttyS8"));
    EXPECT_EQ(tty_open("COM9", "baud=9600 parity=E data=7 stop=1"), -1);
    EXPECT_THAT(logged(), HasSubstr("tty_open: cannot open " + dir.str("ttyS8")));

    // An ordinary file can be opened but has no line settings, so this reaches the failure after
    // the open, while the missing path above fails at the open itself.
    write_file(dir.path() / "plain", "");
    zun_putenv("COM9=" + dir.str("plain"));
    EXPECT_EQ(tty_open("COM9", "baud=9600"), -1);
    EXPECT_THAT(logged(), HasSubstr("cannot set " + dir.str("plain")));
    // The descriptor opened for the file was closed again: the next open gets the same number.
    const int probe = ::open("/dev/null", O_RDONLY);
    const int again = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(again, probe + 1);
    ::close(probe);
    ::close(again);
}

} // namespace
