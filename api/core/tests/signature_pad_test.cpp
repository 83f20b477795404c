#include "api/core/services/signature_pad.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "loopback_test_support.h"

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr ErrorWord go_on = ErrorWord {ERR_GO_ON} << 16;
constexpr ErrorWord finished = ErrorWord {253} << 16;

// A pseudo-terminal standing in for the tablet's serial cable: the test writes tablet
// packets at the controller end, the capture opens the device end as port COM3. A
// pseudo-terminal takes odd parity only once, so every capture gets a new one.
struct Tablet {
    Tablet()
    {
        char name[128] = {};
        if (::openpty(&controller, &device, name, nullptr, nullptr) == 0)
            device_path = name;
    }
    ~Tablet()
    {
        ::close(controller);
        ::close(device);
    }
    // Bytes that arrived at the device end and were not read yet.
    int waiting() const
    {
        int count = 0;
        ::ioctl(device, FIONREAD, &count);
        return count;
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(
            ::write(controller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The pseudo-terminal hands written bytes on a little later; wait until the device
        // end holds them all, so that the capture's reads find them.
        while (waiting() < static_cast<int>(bytes.size()) + already_waiting_) {
            pollfd watch {device, POLLIN, 0};
            ::poll(&watch, 1, 1);
        }
    }

    int controller = -1;
    int device = -1;
    std::string device_path;

private:
    int already_waiting_ = 0;
};

// A protocol 0 packet: start bit, proximity bit 0x40, tip bit 1; x and y in 7 + 5 bits.
std::string packet(int x, int y, bool in_proximity, bool tip_down)
{
    std::string bytes(5, '\0');
    bytes[0] = static_cast<char>(0x80 | (in_proximity ? 0x40 : 0) | (tip_down ? 1 : 0));
    bytes[1] = static_cast<char>(x & 0x7F);
    bytes[2] = static_cast<char>((x >> 7) & 0x1F);
    bytes[3] = static_cast<char>(y & 0x7F);
    bytes[4] = static_cast<char>((y >> 7) & 0x1F);
    return bytes;
}

struct Segment {
    double y0, x0, y1, x1;
    bool operator==(const Segment&) const = default;
};

// The tablet side of a test: the settings the capture reads, a pseudo-terminal for each
// capture, and a drawing call-back that sends the tablet's packets at its first poll,
// records the segments drawn, and ends the capture with an answer once everything sent was
// read.
class PadRig {
protected:
    void set_up_pad(const TempDir& dir)
    {
        signature_pad_reset();
        log_reset();
        zun_putenv("LOGFILE=" + dir.str("pad.log"));
        settings = {{"Tablet/TabletModel", "Pad"}, {"Tablet/TabletComPort", "3"},
            {"Pad/TabletXStart", "0"}, {"Pad/TabletXStop", "1000"}, {"Pad/TabletYStart", "0"},
            {"Pad/TabletYStop", "1000"}, {"Pad/TabletLogicalXSize", "1000"},
            {"Pad/TabletLogicalYSize", "1000"}, {"Pad/TabletFilterPoints", "1"},
            {"Pad/TabletBaudRate", "9600"}, {"Pad/TabletResolution", "100"}};
        signature_pad_set_setting_reader(
            [this](std::string_view section, std::string_view key) -> std::optional<std::string> {
                const auto found = settings.find(std::string(section) + "/" + std::string(key));
                if (found == settings.end())
                    return std::nullopt;
                return found->second;
            });
    }

    Tablet& fresh_tablet()
    {
        tablet = std::make_unique<Tablet>();
        EXPECT_FALSE(tablet->device_path.empty());
        zun_putenv("COM3=" + tablet->device_path);
        return *tablet;
    }

    SignatureDrawCallback scripted(const std::string& packets, ErrorWord answer = finished)
    {
        Tablet& pad = fresh_tablet();
        sent = false;
        polls = 0;
        return [this, &pad, packets, answer](
                   int request, double a, double b, double c, double d) -> ErrorWord {
            if (request == signature_draw_line) {
                segments.push_back({a, b, c, d});
                return go_on;
            }
            EXPECT_EQ(request, signature_poll);
            if (++polls > 100000)
                return ErrorWord {254} << 16; // a runaway capture ends the test
            if (!sent) {
                sent = true;
                pad.send(packets);
                return go_on;
            }
            return pad.waiting() == 0 ? answer : go_on;
        };
    }

    std::unique_ptr<Tablet> tablet;
    std::map<std::string, std::string> settings;
    std::vector<Segment> segments;
    bool sent = false;
    int polls = 0;
};

class SignaturePadTest : public ::testing::Test, protected PadRig {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        set_up_pad(dir);
    }
    void TearDown() override
    {
        signature_pad_reset();
        env_overlay_reset();
    }

    SignatureCapture capture(
        const std::string& packets, ErrorWord answer = finished, const ISignature& element = {})
    {
        return capture_signature(read_tablet_settings(), element, 1, scripted(packets, answer));
    }

    TempDir dir;
};

PenStroke points(std::initializer_list<std::pair<int, int>> list)
{
    PenStroke stroke;
    for (auto [x, y] : list)
        stroke.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0});
    return stroke;
}

// Points without the packet bytes kept beside them.
std::vector<PenStroke> plain(std::vector<PenStroke> strokes)
{
    for (auto& stroke : strokes) {
        for (auto& point : stroke)
            point.status = 0;
    }
    return strokes;
}

TEST_F(SignaturePadTest, SettingsAreReadWithTheirDefaults)
{
    settings.clear();
    TabletSettings none = read_tablet_settings();
    EXPECT_EQ(none.model, "");
    EXPECT_EQ(none.com_port, 1);
    EXPECT_EQ(none.x_stop, 2800);
    EXPECT_EQ(none.filter_points, 4);
    EXPECT_FALSE(none.baud_rate);
    EXPECT_EQ(none.resolution, 275);

    // Model keys are read only with a model.
    settings
        = {{"Tablet/TabletComPort", "4"}, {"Tablet/TabletType", "1"}, {"X/TabletXStart", "100"}};
    EXPECT_EQ(read_tablet_settings().com_port, 4);
    EXPECT_EQ(read_tablet_settings().type, 1);
    EXPECT_EQ(read_tablet_settings().x_start, 485);
    settings["Tablet/TabletModel"] = "X";
    settings["X/TabletBaudRate"] = "19200";
    EXPECT_EQ(read_tablet_settings().x_start, 100);
    EXPECT_EQ(read_tablet_settings().baud_rate, 19200);
}

TEST_F(SignaturePadTest, SettingsComeFromTheUsersSigplusIni)
{
    ScopedProcessEnv user_config {"XDG_CONFIG_HOME", dir.str("user").c_str()};
    ScopedProcessEnv common_config {"XDG_CONFIG_DIRS", dir.str("common").c_str()};
    profile_folders_reset();
    std::filesystem::create_directories(dir.path() / "user/ZUN/KELORA/4.93.0");
    write_file(dir.path() / "user/ZUN/KELORA/4.93.0/SIGPLUS.INI",
        "[Tablet]\nTabletModel=Slim\nTabletComPort=7\n[Slim]\nTabletXStart=11\n"
        "TabletBaudRate=4800\n");
    signature_pad_set_setting_reader(nullptr);
    const TabletSettings read = read_tablet_settings();
    EXPECT_EQ(read.model, "Slim");
    EXPECT_EQ(read.com_port, 7);
    EXPECT_EQ(read.x_start, 11);
    EXPECT_EQ(read.baud_rate, 4800);
    EXPECT_EQ(read.x_stop, 2800);
    profile_folders_reset();
}

TEST_F(SignaturePadTest, PenStatesMakeStrokesFromHoverDrawAndLift)
{
    std::string script;
    script += packet(10, 10, true, false); // away -> hovering
    script += "\x01\x02"; // noise between packets is skipped
    script += packet(11, 10, true, false); // hover queue
    script += packet(12, 10, true, false);
    script += packet(13, 10, true, true); // tip down: the stroke starts at the queue's oldest
    script += packet(20, 15, true, true);
    script += packet(20, 15, true, true); // no move: nothing added
    script += packet(25, 15, true, false); // lifted: the filter is drained, then the point
    script += packet(25, 15, false, false); // away
    script += packet(40, 40, true, false); // hovering
    script += packet(41, 41, true, true); // a stroke from this point alone
    script += packet(41, 41, true, false); // lifted
    script += std::string("\x80\x80\x00\x00\x00", 5); // invalid: bit 7 of the second byte
    script += packet(60, 60, true, true); // a stroke of one point, never finished
    const SignatureCapture result = capture(script);
    EXPECT_EQ(result.state, finished);
    EXPECT_EQ(plain(result.strokes),
        (std::vector<PenStroke> {
            points({{11, 10}, {12, 10}, {13, 10}, {20, 15}, {25, 15}, {25, 15}}),
            points({{41, 41}, {41, 41}}), points({{60, 60}})}));
    EXPECT_EQ(result.strokes[0][0].status, 0xC0);
    ASSERT_EQ(segments.size(), 6u);
    EXPECT_EQ(segments[0], (Segment {0.10, 0.11, 0.10, 0.12}));
    EXPECT_EQ(segments[2], (Segment {0.10, 0.13, 0.15, 0.20}));

    // Only the strokes of two points or more reach the file, and only they are counted.
    const std::string file = pen_stroke_file_bytes(result.strokes, 100);
    EXPECT_EQ(file.substr(file.find('\n') + 1, 2), std::string("\x02\x00", 2));
}

TEST_F(SignaturePadTest, TheFilterSmoothsAndTheElementPlacesThePoints)
{
    settings["Pad/TabletFilterPoints"] = "2";
    settings["Pad/TabletXStop"] = "2000"; // raw x is halved
    ISignature element;
    element.values[0] = 0.5; // vertical origin: 50 points at 100 per inch
    element.values[1] = 0.25; // horizontal origin: 25 points
    std::string script = packet(0, 0, true, false) + packet(100, 100, true, true)
        + packet(140, 100, true, true) + packet(140, 200, true, true);
    SignatureCapture result = capture(script, finished, element);
    // Placed: (25, 50) -> (45, 50) -> (45, 150); smoothed over two points.
    EXPECT_EQ(
        plain(result.strokes), (std::vector<PenStroke> {points({{25, 50}, {35, 50}, {45, 100}})}));

    // A turned pad swaps the axes: x from y, y from the logical width less x.
    segments.clear();
    element.ch1 = 1;
    settings["Pad/TabletFilterPoints"] = "1";
    result = capture(
        packet(0, 0, true, false) + packet(100, 300, true, true) + packet(100, 310, true, true),
        finished, element);
    EXPECT_EQ(result.state, finished);
    EXPECT_EQ(plain(result.strokes), (std::vector<PenStroke> {points({{275, 900}, {285, 900}})}));
}

TEST_F(SignaturePadTest, ProtocolOnePacketsAreRead)
{
    settings["Tablet/TabletType"] = "1";
    const auto packet1 = [](int x, int y, bool proximity, bool tip) {
        std::string bytes(5, '\0');
        bytes[0] = static_cast<char>(0x30 | (proximity ? 0x04 : 0) | (tip ? 1 : 0));
        bytes[1] = static_cast<char>(0x40 | (x & 0x3F));
        bytes[2] = static_cast<char>(0x40 | ((x >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x40 | (y & 0x3F));
        bytes[4] = static_cast<char>(0x40 | ((y >> 6) & 0x3F));
        return bytes;
    };
    const SignatureCapture result = capture(
        packet1(0, 0, true, false) + packet1(300, 70, true, true) + packet1(301, 72, true, true));
    EXPECT_EQ(plain(result.strokes), (std::vector<PenStroke> {points({{300, 70}, {301, 72}})}));
}

TEST_F(SignaturePadTest, AnAnswerOtherThanGoOnEndsTheCapture)
{
    // Ended at the first poll: nothing drawn.
    const SignatureDrawCallback stop
        = [](int, double, double, double, double) { return ErrorWord {252} << 16; };
    fresh_tablet();
    SignatureCapture result = capture_signature(read_tablet_settings(), {}, 1, stop);
    EXPECT_EQ(result.state, ErrorWord {252} << 16);
    EXPECT_TRUE(result.strokes.empty());

    // A drawing answer that is not go-on stops the replay of the hover queue.
    int lines = 0;
    bool sent = false;
    Tablet& pad = fresh_tablet();
    const SignatureDrawCallback refuse_lines
        = [&](int request, double, double, double, double) -> ErrorWord {
        if (request == signature_draw_line) {
            ++lines;
            return finished;
        }
        if (!sent) {
            sent = true;
            pad.send(packet(0, 0, true, false) + packet(1, 1, true, false)
                + packet(2, 2, true, false) + packet(3, 3, true, true));
            return go_on;
        }
        return pad.waiting() == 0 ? finished : go_on;
    };
    result = capture_signature(read_tablet_settings(), {}, 1, refuse_lines);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(plain(result.strokes), (std::vector<PenStroke> {points({{1, 1}, {2, 2}})}));
}

TEST_F(SignaturePadTest, AnUnusableTabletIsError1)
{
    settings.erase("Tablet/TabletModel");
    const SignatureDrawCallback never = [](int, double, double, double, double) {
        ADD_FAILURE() << "no capture without a tablet";
        return finished;
    };
    EXPECT_EQ(KelErrNo(capture_signature(read_tablet_settings(), {}, 1, never).state), 1);
    fresh_tablet();
    settings["Tablet/TabletModel"] = "Pad";
    settings["Tablet/TabletComPort"] = "9";
    zun_putenv("COM9=" + dir.str("no-such-device"));
    EXPECT_EQ(KelErrNo(capture_signature(read_tablet_settings(), {}, 1, never).state), 1);
}

} // namespace

namespace {

// KelSignaturePad with the main server: the element comes from SvrListGetPos and the file
// goes back with request 121.
class SignaturePadServer : public MainPeer, protected PadRig {
protected:
    void SetUp() override
    {
        MainPeer::SetUp();
        set_up_pad(dir);
        element.values[0] = 0.1; // 10 points down
        element.values[1] = 0.2; // 20 points across
        peer.on(SvrListGetPos, [this](test_peer::PeerExchange& call) {
            position_asked = call.request().word(1);
            if (ISignature* asked = call.request().value<ISignature>(2))
                *asked = element;
            call.reply.error = element_answer;
        });
        peer.on(121, [this](test_peer::PeerExchange& call) {
            if (const std::string* file = call.request().text(2))
                stored = read_file(*file);
            call.reply.error = store_answer;
        });
        ASSERT_EQ(login(), 0u);
        set_list_wire_type(4, wire_code_of<ISignature>());
    }
    void TearDown() override
    {
        signature_pad_reset();
        MainPeer::TearDown();
    }
    // The capture's own temporary files (KelTemp prefix "sp").
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp")) {
            if (entry.path().filename().string().starts_with("~sp"))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    ISignature element;
    ErrorWord element_answer = 0;
    ErrorWord store_answer = 0;
    int position_asked = -1;
    std::string stored;
};

const std::string strokes_script = packet(0, 0, true, false) + packet(30, 40, true, true)
    + packet(31, 42, true, true) + packet(31, 42, true, false);

TEST_F(SignaturePadServer, TheCapturedStrokesAreStoredWithTheElement)
{
    ASSERT_EQ(KelSignaturePad(4, 2, 0, 0, 1, scripted(strokes_script)), 0u);
    EXPECT_EQ(peer.requests(), (std::vector<int> {SvrLogin, SvrListGetPos, 121}));
    EXPECT_EQ(position_asked, 2);
    // Placed 20 points left and 10 up; the lift adds the last point again.
    const std::vector<PenStroke> expected = {points({{10, 30}, {11, 32}, {11, 32}})};
    EXPECT_EQ(stored, pen_stroke_file_bytes(expected, 100));
    EXPECT_TRUE(temporary_files().empty()) << "the stored file is removed";
}

TEST_F(SignaturePadServer, AnImmediateEndStoresAFileWithoutStrokes)
{
    const SignatureDrawCallback done = [](int, double, double, double, double) { return finished; };
    fresh_tablet();
    ASSERT_EQ(KelSignaturePad(4, 0, 0, 0, 1, done), 0u);
    EXPECT_EQ(stored, std::string("penstroke(     2,  100)\n\0\0", 26));
}

TEST_F(SignaturePadServer, ACancelledCaptureStoresNothing)
{
    EXPECT_EQ(KelSignaturePad(4, 2, 0, 0, 1, scripted(strokes_script, ErrorWord {252} << 16)),
        ErrorWord {252} << 16);
    EXPECT_EQ(peer.requests(), (std::vector<int> {SvrLogin, SvrListGetPos}));
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(SignaturePadServer, RefusalsOfTheServerAreReturned)
{
    element_answer = word(105);
    const SignatureDrawCallback never = [](int, double, double, double, double) {
        ADD_FAILURE() << "no capture without the element";
        return finished;
    };
    EXPECT_EQ(KelSignaturePad(4, 2, 0, 0, 1, never), word(105));

    // A file the server did not take stays for the caller.
    element_answer = 0;
    store_answer = word(106);
    EXPECT_EQ(KelSignaturePad(4, 2, 0, 0, 1, scripted(strokes_script)), word(106));
    EXPECT_EQ(temporary_files().size(), 1u);
}

} // namespace
