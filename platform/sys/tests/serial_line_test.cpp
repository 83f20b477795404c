/*
 * Checks the serial line functions first without a device, by parsing mode texts and applying them
 * to a termios record in memory, and then on an open descriptor. A pseudo-terminal supplies the
 * device: the tests open its device_path through the sys functions and write to controller as the
 * far end of the cable. The device tests open the line, condition it and only then exchange bytes,
 * because conditioning throws away input that is already waiting. Plain files serve to show which
 * calls refuse something that is not a terminal.
 */
#include "platform/sys/serial_line.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair standing in for a serial cable: what the device end sends, the
// other end reads, and the device end's line settings are those of a real port.
struct PseudoTerminal {
    // If openpty fails, device_path stays empty, which a test can check before it goes on.
    PseudoTerminal()
    {
        char name[128] = {};
        if (::openpty(&controller, &device, name, nullptr, nullptr) == 0)
            device_path = name;
    }
    ~PseudoTerminal()
    {
        ::close(controller);
        ::close(device);
    }
    // Both stay -1 when no pair could be opened; the closes in the destructor then merely fail
    // with EBADF.
    int controller = -1;
    int device = -1;
    std::string device_path;
};

TEST(SerialLine, ModeTextsAreReadInBothForms)
{
    struct Case {
        const char* text;
        // An empty optional means that the text did not name the setting, which is different from
        // naming a default.
        std::optional<unsigned> baud;
        std::optional<char> parity;
        std::optional<int> data_bits;
        std::optional<int> stop_bits;
        bool xon_xoff;
        bool hardware_flow;
    };
    // Some results are not spelled out in the text: "stop=1.5" is read as 2 stop bits, "baud=110"
    // brings 2 stop bits by itself, and the short rates 96 and 19 mean 9600 and 19200. In the
    // comma form a fifth field of x turns on xon_xoff and p turns on hardware_flow. Keys and
    // parity letters may be in either case, and a leading "COM1:" is skipped.
    const Case cases[] = {
        {"baud=9600 parity=N data=8 stop=1", 9600u, 'n', 8, 1, false, false},
        {"BAUD=19200 PARITY=e DATA=7 STOP=2 xon=on", 19200u, 'e', 7, 2, true, false},
        {"COM1: baud=4800 parity=M octs=on dtr=on to=off", 4800u, 'm', {}, {}, false, true},
        {"baud=115200 rts=hs stop=1.5", 115200u, {}, {}, 2, false, true},
        {"data=5", {}, {}, 5, {}, false, false},
        {"baud=110", 110u, {}, {}, 2, false, false},
        {"96,n,8,1", 9600u, 'n', 8, 1, false, false},
        {"COM2:19,e,7,1,x", 19200u, 'e', 7, 1, true, false},
        {"2400,o,8,2,p", 2400u, 'o', 8, 2, false, true},
        {"38400", 38400u, {}, {}, {}, false, false},
    };
    for (const auto& c : cases) {
        const auto mode = sys::parse_serial_mode(c.text);
        ASSERT_TRUE(mode.has_value()) << c.text;
        EXPECT_EQ(mode->baud, c.baud) << c.text;
        EXPECT_EQ(mode->parity, c.parity) << c.text;
        EXPECT_EQ(mode->data_bits, c.data_bits) << c.text;
        EXPECT_EQ(mode->stop_bits, c.stop_bits) << c.text;
        EXPECT_EQ(mode->xon_xoff, c.xon_xoff) << c.text;
        EXPECT_EQ(mode->hardware_flow, c.hardware_flow) << c.text;
    }
    // One bad part refuses the whole text: an unlisted rate, a key without a value, a sixth comma
    // field or an empty text.
    for (const char* bad : {"baud=9601", "parity=x", "data=9", "stop=3", "speed=9600", "baud",
             "xon=yes", "9600,n,8,1,q", "96,n,8,1,x,extra", "", "baud=-1"})
        EXPECT_FALSE(sys::parse_serial_mode(bad).has_value()) << bad;
}

TEST(SerialLine, ModeChangesOnlyWhatItNamesAndMakesTheLineBinary)
{
    // The record starts with the settings of an interactive terminal, so the checks below show
    // them being cleared, not merely absent.
    termios line {};
    line.c_cflag = CS8 | CSTOPB;
    line.c_iflag = ICRNL | IXON;
    line.c_lflag = ICANON | ECHO | ISIG;
    line.c_oflag = OPOST;

    sys::apply_serial_mode(*sys::parse_serial_mode("parity=O data=7"), line);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    // CMSPAR is part of the mask because PARENB and PARODD together with it mean mark parity; only
    // without it is the parity odd.
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB | PARODD));
    // The text named no stop bits, so the two stop bits set at the start must survive.
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    EXPECT_TRUE(line.c_iflag & INPCK);
    EXPECT_FALSE(line.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(line.c_oflag & OPOST);
    // With VMIN at 1, a blocking read returns as soon as one byte has come.
    EXPECT_EQ(line.c_cc[VMIN], 1);

    // Space parity is PARENB with CMSPAR and without PARODD, so the odd flag left by the call
    // before has to be cleared.
    sys::apply_serial_mode(*sys::parse_serial_mode("parity=s stop=1"), line);
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB | CMSPAR));
    EXPECT_FALSE(line.c_cflag & CSTOPB);

    // Parity checking follows the resulting parity, named or not.
    sys::apply_serial_mode(*sys::parse_serial_mode("data=8"), line);
    // "data=8" names no parity; the space parity of the earlier call is still in force, so
    // checking stays on.
    EXPECT_TRUE(line.c_iflag & INPCK);
    sys::apply_serial_mode(*sys::parse_serial_mode("parity=n"), line);
    EXPECT_FALSE(line.c_iflag & INPCK);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(SerialLine, SettingsAreAppliedToTheDevice)
{
    PseudoTerminal pty;
    ASSERT_FALSE(pty.device_path.empty());
    const int fd = sys::open_serial_device(pty.device_path);
    ASSERT_GE(fd, 0);

    // A pseudo-terminal keeps 8-bit characters without parity whatever it is told, so the
    // data bits and parity are checked on the settings record above; the rest is the
    // device's.
    ASSERT_EQ(sys::condition_serial_line(fd, "baud=9600 parity=E data=7 stop=2"), 0);
    termios line {};
    // The settings are read back from the device because tcsetattr reports success even when it
    // could carry out just some of the changes.
    ASSERT_EQ(::tcgetattr(fd, &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B9600);
    EXPECT_EQ(::cfgetispeed(&line), B9600);
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    EXPECT_TRUE(line.c_iflag & INPCK);
    EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(line.c_oflag & OPOST);
    EXPECT_FALSE(line.c_iflag & (ICRNL | IXON));

    // Conditioning the same descriptor again must replace the earlier choices: the stop bits go
    // from two back to one, and IXON, cleared by the first call, comes on.
    ASSERT_EQ(sys::condition_serial_line(fd, "baud=19200 xon=on stop=1"), 0);
    ASSERT_EQ(::tcgetattr(fd, &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B19200);
    EXPECT_FALSE(line.c_cflag & CSTOPB);
    EXPECT_TRUE(line.c_iflag & IXON);

    // An unreadable mode text comes back as EINVAL in the return value, in the same way as device
    // errors.
    EXPECT_EQ(sys::condition_serial_line(fd, "baud=9601"), EINVAL);
    EXPECT_EQ(sys::close_serial_device(fd), 0);
}

TEST(SerialLine, BytesPassUnchangedAndPendingInputIsDiscarded)
{
    PseudoTerminal pty;
    const int fd = sys::open_serial_device(pty.device_path);
    ASSERT_GE(fd, 0);
    // These bytes reach the device before it is conditioned, so they stand for leftovers of an
    // earlier session.
    ASSERT_EQ(::write(pty.controller, "stale\r\n", 7), 7);
    ASSERT_EQ(sys::condition_serial_line(fd, "baud=9600 parity=O data=8 stop=1"), 0);

    pollfd waiting {fd, POLLIN, 0};
    // A poll with a zero time-out shows that nothing is waiting; a plain read would block here
    // when the discard works.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0);

    // Bytes that terminal processing would change or swallow: ICRNL would turn the carriage return
    // into a newline, IXON would take 0x11 as flow control and ISIG would take 0x03 as an
    // interrupt.
    const unsigned char packet[] = {0x83, '\r', 0x11, 0x03, '\n'};
    ASSERT_EQ(::write(pty.controller, packet, sizeof packet), static_cast<ssize_t>(sizeof packet));
    unsigned char received[sizeof packet] = {};
    std::size_t got = 0;
    // A read may deliver part of the packet, so the pieces are gathered until all five bytes are
    // in. The assertion ends the test on an error or end of input, which would otherwise loop for
    // ever.
    while (got < sizeof packet) {
        const ssize_t n = ::read(fd, received + got, sizeof packet - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(received, received + got), std::string(packet, packet + sizeof packet));
    sys::close_serial_device(fd);
}

TEST(SerialLine, MissingDeviceAndPlainFilesAreRefused)
{
    TempDir dir;
    // Cleared first so that the ENOENT checked below can only come from this open, which reports
    // failure as -1 with the reason in errno.
    errno = 0;
    EXPECT_EQ(sys::open_serial_device(dir.str("ttyS9")), -1);
    EXPECT_EQ(errno, ENOENT);

    write_file(dir.path() / "plain", "");
    // Opening does not look at the kind of file; a plain file is turned down when it is
    // conditioned, with ENOTTY.
    const int fd = sys::open_serial_device(dir.str("plain"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys::condition_serial_line(fd, "baud=9600"), ENOTTY);
    sys::close_serial_device(fd);
}

TEST(SerialLine, ReadsEndAtTheirTimeOuts)
{
    PseudoTerminal pty;
    const int fd = sys::open_serial_device(pty.device_path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys::condition_serial_line(fd, "baud=9600 data=8"), 0);
    sys::SerialTimeouts timeouts;
    ASSERT_EQ(sys::get_serial_timeouts(fd, timeouts), 0);
    // A line on which no time-outs have been set reports the default ones.
    EXPECT_EQ(timeouts, sys::SerialTimeouts {});

    // A total time-out: what has come, or nothing once it has passed.
    timeouts.read_constant = 1;
    // The write value differs from the read value, so the comparison after reading back would
    // notice the two being swapped or lost.
    timeouts.write_constant = 7;
    ASSERT_EQ(sys::set_serial_timeouts(fd, timeouts), 0);
    sys::SerialTimeouts read_back;
    ASSERT_EQ(sys::get_serial_timeouts(fd, read_back), 0);
    EXPECT_EQ(read_back, timeouts);
    std::uint8_t bytes[4] = {};
    // Nothing has been sent yet, so the read gives 0 bytes once its time has passed, not an error.
    EXPECT_EQ(sys::read_serial(fd, bytes), 0);
    ASSERT_EQ(::write(pty.controller, "ab", 2), 2);
    pollfd arrived {fd, POLLIN, 0};
    // Waits without limit until the bytes have arrived, so that the short read time-out cannot run
    // out first on a slow machine.
    ASSERT_EQ(::poll(&arrived, 1, -1), 1);
    // Room for one byte leaves 'b' waiting for the read-at-once check that follows.
    EXPECT_EQ(sys::read_serial(fd, std::span(bytes, 1)), 1);
    EXPECT_EQ(bytes[0], 'a');

    // Return at once with what is there.
    timeouts = {sys::serial_read_at_once, 0, 0, 0, 0};
    ASSERT_EQ(sys::set_serial_timeouts(fd, timeouts), 0);
    EXPECT_EQ(sys::read_serial(fd, bytes), 1);
    EXPECT_EQ(bytes[0], 'b');
    // The queue is now empty, and in this mode the answer is 0 at once instead of a wait.
    EXPECT_EQ(sys::read_serial(fd, bytes), 0);

    // Without time-outs a read waits for every byte asked for.
    ASSERT_EQ(sys::set_serial_timeouts(fd, {}), 0);
    // Exactly as many bytes as the buffer holds; with fewer, the read below would never come back.
    ASSERT_EQ(::write(pty.controller, "wxyz", 4), 4);
    EXPECT_EQ(sys::read_serial(fd, bytes), 4);
    EXPECT_EQ(std::string(bytes, bytes + 4), "wxyz");
    sys::close_serial_device(fd);

    TempDir dir;
    write_file(dir.path() / "plain", "");
    const int plain = sys::open_serial_device(dir.str("plain"));
    // Time-outs belong to terminals, so both the getter and the setter refuse a plain file.
    EXPECT_EQ(sys::get_serial_timeouts(plain, timeouts), ENOTTY);
    EXPECT_EQ(sys::set_serial_timeouts(plain, timeouts), ENOTTY);
    sys::close_serial_device(plain);
}

} // namespace
