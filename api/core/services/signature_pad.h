// Signature capture from a serial signature tablet. The tablet's settings come from
// "SIGPLUS.INI"; its 5-byte packets are scaled to the pad's logical units, placed on the
// signature element, and a pen state machine (away, hovering, drawing, lifted) with a
// smoothing filter turns them into strokes, drawn as they come through the caller's
// call-back. The strokes are stored on the server as a pen-stroke file (api/core/
// pen_strokes.h) attached to the signature element of a server list.
//
//   ErrorWord draw(int request, double y0, double x0, double y1, double x1);
//   ErrorWord result = KelSignaturePad(list_id, position, 0, 0, 5000, draw);
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "api/core/services/pen_strokes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Requests to the drawing call-back: a line segment (previous y, previous x, new y, new x, in
// inches), and a poll (four zeros) after every point and every read time-out. The answer
// ERR_GO_ON << 16 goes on; any other answer ends the capture.
inline constexpr int signature_draw_line = 76;
inline constexpr int signature_poll = 80;
// The answer of a user who cancelled the capture: nothing is stored.
inline constexpr int signature_cancelled = 252;

using SignatureDrawCallback = std::function<ErrorWord(int request, double, double, double, double)>;

// Captures one signature for the signature element at position of the server list (fetched
// with SvrListGetPos) and stores it as a pen-stroke file with the element (request 121; the
// temporary file is removed once stored). timeout_ms (below 1: 1000) is how long one read
// waits for the tablet before the call-back is polled. Any answer that ends the capture
// stores what was drawn, even nothing, except the cancelling one, which stores nothing and
// is returned. Returns the server's answer, 0, the cancelling answer, error 1 when the
// tablet is not configured or its line cannot be set or read, or error 3 when the pen-stroke
// file cannot be written.
ErrorWord KelSignaturePad(std::int16_t list_id, int position, int unused1, int unused2,
    int timeout_ms, SignatureDrawCallback callback);

// The tablet's settings with their defaults.
struct TabletSettings {
    std::string model;
    int com_port = 1;
    int type = 0; // packet protocol, 0 or 1
    int x_start = 485;
    int x_stop = 2800;
    int y_start = 170;
    int y_stop = 3200;
    int logical_x_size = 2315;
    int logical_y_size = 3030;
    int filter_points = 4;
    std::optional<int> baud_rate;
    int resolution = 275;
};

// Reads one value of "SIGPLUS.INI": nullopt when the key is not there.
using TabletSettingReader
    = std::function<std::optional<std::string>(std::string_view section, std::string_view key)>;
// Replaces the reader (tests; null restores the settings files).
void signature_pad_set_setting_reader(TabletSettingReader reader);
TabletSettings read_tablet_settings();

// What one capture from the tablet gave: the word that ended it (the call-back's answer, or
// an error of the line) and the strokes.
struct SignatureCapture {
    ErrorWord state = 0;
    std::vector<PenStroke> strokes;
    bool line_failed = false; // the tablet could not be used: nothing was captured
};

// The capture itself, without the server: opens the tablet's line, reads and draws until
// the call-back answers something other than ERR_GO_ON << 16, and closes the line. A line
// that cannot be opened, set or read ends it with error 1.
SignatureCapture capture_signature(const TabletSettings& settings, const ISignature& element,
    int timeout_ms, const SignatureDrawCallback& callback);

void signature_pad_reset();
