/*
 * Captures a handwritten signature from a tablet on a serial line and stores it with a list
 * element on the server. KelSignaturePad fetches the element, reads the tablet settings, runs the
 * capture, writes the strokes to a temporary file and sends that file. During the capture single
 * bytes are gathered into five-byte packets, decoded, scaled to logical units and passed to a pen
 * state machine that builds smoothed strokes. The caller's call-back draws each new segment, and
 * its answers to polls decide when the capture ends.
 */
#include "api/core/services/signature_pad.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/serial_port.h"
#include "platform/sys/serial_line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

namespace {

// The error number stands in the upper 16 bits. The capture loops compare only KelErrNo of a
// state, while add_filtered compares the whole word with this value.
constexpr ErrorWord go_on = ErrorWord {ERR_GO_ON} << 16;
// The receive ring holds 2048 bytes and takes bytes while fewer than 2038 wait.
constexpr std::size_t ring_intake_limit = 2038;
constexpr std::size_t packet_size = 5;
// The touching point itself is queued too, so at most three hover points precede it in a stroke.
constexpr std::size_t hover_queue_size = 4;
// The main server's request that stores a file with a list element.
constexpr int store_element_file = 121;

struct PadModule {
    // When set, this function answers every settings question in place of SIGPLUS.INI.
    TabletSettingReader reader;
};

PadModule& module()
{
    static PadModule pad;
    return pad;
}

std::optional<std::string> read_setting(std::string_view section, std::string_view key)
{
    if (module().reader)
        return module().reader(section, key);
    const std::string section_name(section);
    const std::string key_name(key);
    std::string value;
    if (!KelGetPrivateProfileString(section_name.c_str(), key_name.c_str(), profile_missing_value,
            value, 256, "SIGPLUS.INI", 5))
        return std::nullopt;
    return value;
}

// A missing key leaves the caller's default alone, but a key without a usable number sets 0,
// because from_chars then leaves number untouched. Blanks are skipped by hand since from_chars
// does not do it: " 2 pts" gives 2, "abc" gives 0.
void read_number(std::string_view section, std::string_view key, int& value)
{
    const auto text = read_setting(section, key);
    if (!text)
        return;
    std::string_view digits = *text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    value = number;
}

// One decoded tablet packet.
struct TabletPacket {
    int x = 0;
    int y = 0;
    bool tip_down = false;
    bool in_proximity = false;
    bool valid = false;
};

// In protocol 1 bits 6 to 4 must read 011 and bit 7 is ignored: 0x35 starts a packet, 0x45 does
// not. In the other protocol the top bit alone marks the start.
bool is_packet_start(int protocol, std::uint8_t byte)
{
    return protocol == 1 ? (byte & 0x70) == 0x30 : (byte & 0x80) != 0;
}

// Coordinates have 12 bits, low part first: 6 + 6 bits in protocol 1, 7 + 5 otherwise. The bytes
// 0x45 0x42 give 5 + (2 << 6) = 133 in protocol 1; 0x05 0x02 give 5 + (2 << 7) = 261 in the other.
// valid checks the marker bits of the four data bytes, so a start byte in the middle of a packet
// spoils it.
TabletPacket decode_packet(int protocol, const std::uint8_t (&b)[packet_size])
{
    TabletPacket packet;
    packet.tip_down = (b[0] & 0x01) != 0;
    if (protocol == 1) {
        packet.x = (b[1] & 0x3F) + ((b[2] & 0x3F) << 6);
        packet.y = (b[3] & 0x3F) + ((b[4] & 0x3F) << 6);
        packet.in_proximity = (b[0] & 0x04) != 0;
        packet.valid = std::all_of(
            b + 1, b + packet_size, [](std::uint8_t byte) { return (byte & 0xC0) == 0x40; });
    } else {
        packet.x = (b[1] & 0x7F) + ((b[2] & 0x1F) << 7);
        packet.y = (b[3] & 0x7F) + ((b[4] & 0x1F) << 7);
        packet.in_proximity = (b[0] & 0x40) != 0;
        packet.valid
            = (b[1] & 0x80) == 0 && (b[3] & 0x80) == 0 && (b[2] & 0xE0) == 0 && (b[4] & 0xE0) == 0;
    }
    return packet;
}

// Raw tablet units to the pad's logical units, within 0..size. A pad whose raw range is
// empty maps everything to 0.
int scale(int raw, int start, int stop, int size)
{
    if (stop == start)
        return 0;
    // Raw 1000 in the range 500 to 2500 with size 400 gives 500 * 400 / 2000 = 100. A stop below
    // start works as well and turns the axis round. The product is formed in long long so that it
    // cannot overflow int.
    const long long value = static_cast<long long>(raw - start) * size / (stop - start);
    return static_cast<int>(std::clamp<long long>(value, 0, std::max(size, 0)));
}

std::int16_t to_short(double value)
{
    // Clamping comes first because converting a double outside the target's range is undefined.
    return static_cast<std::int16_t>(std::clamp<double>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Holds references to the settings, the element and the call-back, so all three must outlive it.
// The filter length is raised to at least 1, since it serves as divisor and modulus.
class Capture {
public:
    Capture(const TabletSettings& settings, const ISignature& element,
        const SignatureDrawCallback& callback)
        : settings_(settings)
        , element_(element)
        , callback_(callback)
        , filter_length_(static_cast<std::size_t>(std::max(settings.filter_points, 1)))
    {
    }

    ErrorWord state() const { return state_; }
    void set_state(ErrorWord state) { state_ = state; }
    // Moves the strokes out, so it belongs after the last byte has been taken.
    std::vector<PenStroke> take_strokes() { return std::move(strokes_); }

    ErrorWord poll() { return ask(signature_poll, 0, 0, 0, 0); }

    void take_byte(std::uint8_t byte)
    {
        if (ring_.size() < ring_intake_limit)
            ring_.push_back(byte);
        process_ring();
    }

private:
    enum class Pen { away, hovering, drawing, lifted };

    ErrorWord ask(int request, double a, double b, double c, double d)
    {
        // Without a call-back the answer is to go on, so such a capture ends only when the line
        // fails.
        return callback_ ? callback_(request, a, b, c, d) : go_on;
    }

    void process_ring()
    {
        // Five waiting bytes are required before the first is taken, so the four reads below
        // cannot run dry. An incomplete packet waits for later bytes.
        while (KelErrNo(state_) == ERR_GO_ON && ring_.size() >= packet_size) {
            const std::uint8_t first = ring_.front();
            ring_.pop_front();
            // Dropping one byte at a time finds the next packet start again after lost or damaged
            // bytes.
            if (!is_packet_start(settings_.type, first))
                continue;
            std::uint8_t bytes[packet_size] = {first};
            for (std::size_t i = 1; i < packet_size; ++i) {
                bytes[i] = ring_.front();
                ring_.pop_front();
            }
            const TabletPacket packet = decode_packet(settings_.type, bytes);
            const int x
                = scale(packet.x, settings_.x_start, settings_.x_stop, settings_.logical_x_size);
            const int y
                = scale(packet.y, settings_.y_start, settings_.y_stop, settings_.logical_y_size);
            const double resolution = settings_.resolution;
            // The element's values are offsets in units that resolution converts to logical ones;
            // values[1] belongs to the horizontal axis, values[0] to the vertical.
            const double horizontal = element_.values[1] * resolution;
            const double vertical = element_.values[0] * resolution;
            PenPoint point;
            point.status = first;
            // With ch1 set the picture is turned by a quarter: with logical_x_size 400 and no
            // offsets, x 100 and y 30 become the point (30, 300).
            if (element_.ch1) {
                point.x = to_short(static_cast<double>(y) - horizontal);
                point.y = to_short(static_cast<double>(settings_.logical_x_size - x) - vertical);
            } else {
                point.x = to_short(static_cast<double>(x) - horizontal);
                point.y = to_short(static_cast<double>(y) - vertical);
            }
            // A spoiled packet changes neither the pen state nor the strokes, and it causes no
            // poll.
            if (packet.valid)
                pen_point(point, packet.tip_down, packet.in_proximity);
        }
    }

    // Moves the pen between away, hovering, drawing and lifted, one step per packet. A pen first
    // seen with its tip down only becomes hovering, so its stroke begins with the next packet at
    // the earliest.
    void pen_point(const PenPoint& point, bool tip_down, bool in_proximity)
    {
        switch (pen_) {
        case Pen::away:
            if (in_proximity)
                pen_ = Pen::hovering;
            break;
        case Pen::hovering:
            if (tip_down) {
                queue_point(point);
                pen_ = Pen::drawing;
                // The stroke starts at the oldest queued point, so that the approach just before
                // the touch is part of it.
                begin_stroke(hover_queue_.front());
                for (std::size_t i = 1; i < hover_queue_.size(); ++i) {
                    if (!add_filtered(hover_queue_[i]))
                        break;
                }
                hover_queue_.clear();
            } else if (!in_proximity) {
                pen_ = Pen::away;
                hover_queue_.clear();
            } else {
                queue_point(point);
            }
            break;
        case Pen::drawing:
            if (!tip_down) {
                pen_ = Pen::lifted;
                // Feeding the last point once per filter place pushes out the older points, so the
                // smoothed line reaches the spot where the pen left the pad.
                for (std::size_t i = 0; i < filter_length_; ++i) {
                    if (!add_filtered(point))
                        break;
                }
            }
            // A pen resting on one spot adds no points.
            if (point.x != previous_.x || point.y != previous_.y)
                add_filtered(point);
            break;
        case Pen::lifted:
            if (tip_down) {
                pen_ = Pen::drawing;
                // From lifted a new stroke starts at the touching point itself; hover points are
                // gathered only in the hovering state.
                begin_stroke(point);
            } else if (!in_proximity) {
                pen_ = Pen::away;
            }
            break;
        }
        previous_ = point;
        // This poll's answer, not the answers to drawing, becomes the state that decides whether
        // the capture goes on.
        state_ = poll();
    }

    void queue_point(const PenPoint& point)
    {
        hover_queue_.push_back(point);
        if (hover_queue_.size() > hover_queue_size)
            hover_queue_.pop_front();
    }

    void begin_stroke(const PenPoint& point)
    {
        strokes_.push_back({point});
        // Filling the filter with the first point keeps the average from being pulled towards 0.
        // With length 4, a start at x 100 and a next point at 108 give (3 * 100 + 108) / 4 = 102.
        filter_.assign(filter_length_, point);
        filter_next_ = 0;
    }

    // Puts the point through the smoothing filter and adds the result to the stroke, drawing
    // the segment from the stroke's previous point. false when the call-back's answer to
    // the drawing was not to go on.
    bool add_filtered(const PenPoint& point)
    {
        if (strokes_.empty())
            return true;
        filter_[filter_next_] = point;
        filter_next_ = (filter_next_ + 1) % filter_length_;
        long sum_x = 0;
        long sum_y = 0;
        for (const PenPoint& held : filter_) {
            sum_x += held.x;
            sum_y += held.y;
        }
        // Copying the raw point first keeps its status byte; only the coordinates are averaged.
        PenPoint smoothed = point;
        smoothed.x = static_cast<std::int16_t>(sum_x / static_cast<long>(filter_length_));
        smoothed.y = static_cast<std::int16_t>(sum_y / static_cast<long>(filter_length_));
        PenStroke& stroke = strokes_.back();
        // Taken by value because the push_back that follows may move the stroke's points in
        // memory.
        const PenPoint from = stroke.back();
        stroke.push_back(smoothed);
        // A resolution of 0 counts as 1 to avoid dividing by zero. The call-back receives y before
        // x for both ends of the segment.
        const double resolution = settings_.resolution != 0 ? settings_.resolution : 1;
        return ask(signature_draw_line, from.y / resolution, from.x / resolution,
                   smoothed.y / resolution, smoothed.x / resolution)
            == go_on;
    }

    const TabletSettings& settings_;
    const ISignature& element_;
    const SignatureDrawCallback& callback_;
    std::size_t filter_length_;

    ErrorWord state_ = go_on;
    std::deque<std::uint8_t> ring_;
    Pen pen_ = Pen::away;
    std::deque<PenPoint> hover_queue_;
    PenPoint previous_;
    std::vector<PenPoint> filter_;
    std::size_t filter_next_ = 0;
    std::vector<PenStroke> strokes_;
};

ErrorWord line_failure(const char* what, int error)
{
    zun_logerr("KelSignaturePad: %s: %s", what, std::strerror(error));
    return kel_fail(ERR_MISSING_ARGUMENT, what);
}

} // namespace

void signature_pad_set_setting_reader(TabletSettingReader reader)
{
    module().reader = std::move(reader);
}

// The Tablet section names the model, and that name is the section holding the rest. Without a
// model the other fields keep their defaults, and capture_signature refuses to start.
TabletSettings read_tablet_settings()
{
    TabletSettings settings;
    if (auto model = read_setting("Tablet", "TabletModel"))
        settings.model = *model;
    read_number("Tablet", "TabletComPort", settings.com_port);
    read_number("Tablet", "TabletType", settings.type);
    if (settings.model.empty())
        return settings;
    const std::string_view model = settings.model;
    read_number(model, "TabletXStart", settings.x_start);
    read_number(model, "TabletXStop", settings.x_stop);
    read_number(model, "TabletYStart", settings.y_start);
    read_number(model, "TabletYStop", settings.y_stop);
    read_number(model, "TabletLogicalXSize", settings.logical_x_size);
    read_number(model, "TabletLogicalYSize", settings.logical_y_size);
    read_number(model, "TabletFilterPoints", settings.filter_points);
    // The rate is set only when its key exists, so that an absent rate stays distinct from 0 and
    // is left out of the line's mode.
    if (read_setting(model, "TabletBaudRate")) {
        int baud = 0;
        read_number(model, "TabletBaudRate", baud);
        settings.baud_rate = baud;
    }
    read_number(model, "TabletResolution", settings.resolution);
    return settings;
}

SignatureCapture capture_signature(const TabletSettings& settings, const ISignature& element,
    int timeout_ms, const SignatureDrawCallback& callback)
{
    SignatureCapture result;
    // Set in advance so that each early return reports a failed line; cleared once the line is
    // open and its time-outs are set.
    result.line_failed = true;
    if (settings.model.empty()) {
        zun_logerr("KelSignaturePad: no TabletModel in SIGPLUS.INI");
        result.state = kel_fail(ERR_MISSING_ARGUMENT, "TabletModel");
        return result;
    }
    // Port 1 gives "COM1:". With a rate of 9600 the mode becomes "baud=9600 parity=O data=8
    // stop=1".
    const std::string port = "COM" + std::to_string(settings.com_port) + ":";
    std::string mode = "parity=O data=8 stop=1";
    if (settings.baud_rate)
        mode = "baud=" + std::to_string(*settings.baud_rate) + " " + mode;
    const int line = tty_open(port, mode);
    if (line < 0) {
        result.state = kel_fail(ERR_MISSING_ARGUMENT, port);
        return result;
    }

    Capture capture(settings, element, callback);
    sys::SerialTimeouts saved;
    if (int error = sys::get_serial_timeouts(line, saved)) {
        tty_close(line);
        result.state = line_failure("cannot read the line's time-outs", error);
        return result;
    }
    sys::SerialTimeouts waiting = saved;
    // With interval and multiplier 0, the constant alone limits each one-byte read. A time-out
    // below 1 is replaced by 1000 milliseconds.
    waiting.read_interval = 0;
    waiting.read_multiplier = 0;
    waiting.read_constant = static_cast<unsigned>(timeout_ms < 1 ? 1000 : timeout_ms);
    if (int error = sys::set_serial_timeouts(line, waiting)) {
        tty_close(line);
        result.state = line_failure("cannot set the line's time-outs", error);
        return result;
    }
    result.line_failed = false;
    while (KelErrNo(capture.state()) == ERR_GO_ON) {
        std::uint8_t byte = 0;
        const std::ptrdiff_t got = sys::read_serial(line, {&byte, 1});
        if (got < 0) {
            capture.set_state(line_failure("cannot read the tablet", errno));
            result.line_failed = true;
            break;
        }
        // Nothing arrived within the time-out. Polling here lets the call-back end the capture
        // while the pen is idle.
        if (got == 0)
            capture.set_state(capture.poll());
        else
            capture.take_byte(byte);
    }
    // The old time-outs must be put back while the line is still open. A failure here replaces the
    // capture's final state.
    if (int error = sys::set_serial_timeouts(line, saved)) {
        capture.set_state(line_failure("cannot restore the line's time-outs", error));
        result.line_failed = true;
    }
    tty_close(line);
    result.state = capture.state();
    result.strokes = capture.take_strokes();
    return result;
}

// Returns the server's answer to the store request, or the first error met before it. Any final
// state other than a failed line or a cancel counts as finished, even when no stroke was drawn.
ErrorWord KelSignaturePad(std::int16_t list_id, int position, int unused1, int unused2,
    int timeout_ms, SignatureDrawCallback callback)
{
    (void)unused1;
    (void)unused2;
    ISignature element;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListGetPos, {list_id, position, &element}))
        return error;

    const TabletSettings settings = read_tablet_settings();
    SignatureCapture captured = capture_signature(settings, element, timeout_ms, callback);
    if (captured.line_failed)
        return captured.state;
    // A user who cancelled wants nothing stored.
    if (KelErrNo(captured.state) == signature_cancelled)
        return captured.state;

    std::string path;
    if (ErrorWord error = KelTemp(path, "sp"))
        return error;
    if (!write_pen_stroke_file(path, captured.strokes, settings.resolution)) {
        // Logged before the removal, which could change errno.
        zun_logerrno("KelSignaturePad: cannot write %s", path.c_str());
        std::remove(path.c_str());
        return kel_fail(ERR_FILE_OPEN, path);
    }
    const ErrorWord stored
        = api_send(KelGetServerKel(), store_element_file, {list_id, position, &path});
    // The temporary file is removed only once the server has accepted it.
    if (stored == 0)
        std::remove(path.c_str());
    return stored;
}

void signature_pad_reset()
{
    // Forgets the setting reader, so settings come from SIGPLUS.INI again.
    module() = PadModule {};
}
