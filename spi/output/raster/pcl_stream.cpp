// The push parser of the PCL byte stream and the text step.
#include "spi/output/raster/pcl_stream.h"

#include "spi/output/destination/output_mode.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/xerox_output.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Splits a PCL byte stream into text and commands one byte at a time, so a sequence may be cut at
// any point between calls. The current mode picks the step that takes the byte; group, parameter
// and value gather in the shared parser until a terminator picks the table row, whose handler runs
// or whose data bytes are collected first. Ordinary bytes go to the text step, which moves the
// cursor and either adds to the Xerox text record or draws the character. In PCL5 output bytes
// skip the parser and go straight to the text step.
constexpr int escape = 0x1b;
// Longest value text kept; further characters of a value are read and dropped.
constexpr std::size_t value_limit = 32;
// Most data bytes of one command kept; more are read and dropped (no row of a page needs
// as many).
constexpr std::size_t data_limit = 65536;
constexpr std::string_view pjl_prefix = "@PJL";

enum class Mode { text, escape, parameter, value, data, hpgl, hpgl_escape, pjl_line_start, pjl_line };

struct Parser {
    Mode mode = Mode::text;
    char group = 0;
    char parameter = 0;
    std::string value;
    PclData data_kind = PclData::none;
    std::int64_t data_left = 0;
    std::vector<std::uint8_t> data;
    bool combined = false; // more values follow the data in the same escape
    std::string hpgl_escape; // what followed ESC inside HP-GL/2
    std::size_t pjl_matched = 0;
};

Parser parser;
// The printer font last selected in the pending Xerox text record.
int record_font = -1;

// Declared early because the steps below hand back bytes they cannot use, after they have changed
// the mode.
void feed(int byte);

bool is_digit_byte(int c) { return c >= '0' && c <= '9'; }

// Group and parameter stay set for a combined escape: in ESC&l1o2A the lower-case o runs ESC&l1O,
// then 2A is read as ESC&l2A.
void after_command(bool combined)
{
    parser.value.clear();
    parser.mode = combined ? Mode::value : Mode::text;
}

void dispatch_data()
{
    if (parser.data_kind == PclData::raster_row)
        pcl_transfer_raster(parser.data);
    else if (parser.data_kind == PclData::image_config) {
        auto& config = pcl_state().image_config;
        // At most six bytes are copied; shorter data leaves the remaining entries as they were.
        std::copy_n(parser.data.begin(), std::min(parser.data.size(), config.size()), config.begin());
    }
    parser.data.clear();
    after_command(parser.combined);
}

void finish_command(char terminator, bool combined)
{
    // HP-GL/2 mode is entered even when the table has no row, and a lower-case terminator makes no
    // difference here.
    if (parser.group == '%' && terminator == 'B') {
        if (const PclCommand* row = pcl_match_command('%', parser.parameter, 'B'))
            row->handler(parser.value);
        parser.mode = Mode::hpgl;
        return;
    }
    // The parameter is the single byte after the group, so ESC%-12345X arrives as parameter '-'
    // and value 12345.
    if (parser.group == '%' && parser.parameter == '-' && terminator == 'X') {
        if (const PclCommand* row = pcl_match_command('%', '-', 'X'))
            row->handler(parser.value);
        parser.mode = Mode::pjl_line_start;
        parser.pjl_matched = 0;
        return;
    }
    const PclCommand* row = pcl_match_command(parser.group, parser.parameter, terminator);
    if (!row) {
        after_command(combined); // unknown commands are skipped whole
        return;
    }
    // Bytes matched by '?' go back into the value: with a row wild in both places, ESC(8U gives
    // the handler "8U".
    std::string text;
    if (row->parameter == '?')
        text += parser.parameter;
    text += parser.value;
    if (row->terminator == '?')
        text += terminator;
    const PclData kind = pcl_command_data(*row);
    if (kind == PclData::none) {
        row->handler(text);
        after_command(combined);
        return;
    }
    // Commands with data do not run their row's handler; dispatch_data acts once the bytes are in.
    parser.data_kind = kind;
    parser.data_left = pcl_value_int(parser.value);
    parser.data.clear();
    parser.combined = combined;
    // A zero count must be dispatched here, because data mode tests for zero only after counting a
    // byte down. A raster row of no bytes is still transferred.
    if (parser.data_left <= 0) {
        dispatch_data();
        return;
    }
    parser.mode = Mode::data;
}

void escape_byte(int byte)
{
    if (byte == 'E') {
        parser.mode = Mode::text;
        pcl_cmd_reset("");
        return;
    }
    if (byte == '%' || byte == '&' || byte == '(' || byte == ')' || byte == '*') {
        parser.group = static_cast<char>(byte);
        parser.value.clear();
        parser.mode = Mode::parameter;
        return;
    }
    // A repeated ESC restarts the sequence, so the mode stays as it is.
    if (byte == escape)
        return;
    // The mode must change before the byte is fed again, or it would come straight back to this
    // step.
    parser.mode = Mode::text;
    if (byte < 0x21 || byte > 0x7e)
        feed(byte); // not an escape sequence: the byte stands for itself
    // Two-character escapes are skipped whole.
}

void parameter_byte(int byte)
{
    if (byte == escape) {
        parser.mode = Mode::escape;
        return;
    }
    if (byte < 0x21 || byte > 0x7e) {
        parser.mode = Mode::text;
        feed(byte);
        return;
    }
    parser.parameter = static_cast<char>(byte);
    parser.value.clear();
    parser.mode = Mode::value;
}

void value_byte(int byte)
{
    if (is_digit_byte(byte) || byte == '.' || byte == '+' || byte == '-') {
        if (parser.value.size() < value_limit)
            parser.value += static_cast<char>(byte);
        return;
    }
    if (byte >= 0x40 && byte <= 0x5e) {
        finish_command(static_cast<char>(byte), false);
        return;
    }
    // A lower-case terminator is folded to upper case for the lookup, 'o' (0x6f) to 'O' (0x4f),
    // and keeps the escape open.
    if (byte >= 0x60 && byte <= 0x7e) {
        finish_command(static_cast<char>(byte - 0x20), true);
        return;
    }
    // Any other byte abandons the unfinished command without running it; ESC opens a new one and
    // the rest count as text.
    parser.value.clear();
    if (byte == escape) {
        parser.mode = Mode::escape;
        return;
    }
    parser.mode = Mode::text;
    feed(byte);
}

void data_byte(int byte)
{
    if (parser.data.size() < data_limit)
        parser.data.push_back(static_cast<std::uint8_t>(byte));
    // Dropped bytes are counted too, so parsing resumes exactly after the data. An ESC inside the
    // data has no special meaning.
    if (--parser.data_left == 0)
        dispatch_data();
}

// Inside HP-GL/2 only ESC E, ESC%#A and the universal exit leave.
void hpgl_escape_byte(int byte)
{
    std::string& seen = parser.hpgl_escape;
    if (seen.empty()) {
        if (byte == 'E') {
            parser.mode = Mode::text;
            pcl_cmd_reset("");
        } else if (byte == '%')
            seen += '%';
        else if (byte != escape)
            parser.mode = Mode::hpgl;
        return;
    }
    // The text gathered after '%' includes the sign, since the universal exit is compared as a
    // whole.
    if (is_digit_byte(byte) || byte == '-' || byte == '+') {
        if (seen.size() < value_limit)
            seen += static_cast<char>(byte);
        return;
    }
    if (byte == 'A')
        parser.mode = Mode::text;
    else if (byte == 'X' && seen == "%-12345") {
        parser.mode = Mode::pjl_line_start;
        parser.pjl_matched = 0;
    } else
        parser.mode = Mode::hpgl;
}

void pjl_byte(int byte)
{
    if (byte == pjl_prefix[parser.pjl_matched]) {
        if (++parser.pjl_matched == pjl_prefix.size())
            parser.mode = Mode::pjl_line;
        return;
    }
    // Not a PJL line: what was held back is ordinary data.
    const std::size_t held = parser.pjl_matched;
    // Text mode comes first so that the held bytes are not matched against the prefix again. After
    // "@PX", '@' and 'P' are printed, then 'X'.
    parser.mode = Mode::text;
    parser.pjl_matched = 0;
    for (std::size_t i = 0; i < held; ++i)
        feed(static_cast<unsigned char>(pjl_prefix[i]));
    feed(byte);
}

void feed(int byte)
{
    switch (parser.mode) {
    case Mode::text:
        if (byte == escape)
            parser.mode = Mode::escape;
        else
            pcl_print_text_char(byte);
        return;
    case Mode::escape:
        escape_byte(byte);
        return;
    case Mode::parameter:
        parameter_byte(byte);
        return;
    case Mode::value:
        value_byte(byte);
        return;
    case Mode::data:
        data_byte(byte);
        return;
    case Mode::hpgl:
        if (byte == escape) {
            parser.hpgl_escape.clear();
            parser.mode = Mode::hpgl_escape;
        }
        return;
    case Mode::hpgl_escape:
        hpgl_escape_byte(byte);
        return;
    case Mode::pjl_line_start:
        pjl_byte(byte);
        return;
    case Mode::pjl_line:
        // The rest of a PJL line is dropped, and the next line may be PJL again.
        if (byte == '\n') {
            parser.mode = Mode::pjl_line_start;
            parser.pjl_matched = 0;
        }
        return;
    }
}

} // namespace

void pcl_print_char(int byte)
{
    // A negative value from a signed char becomes 0 to 255.
    byte &= 0xff;
    if (output_mode().pcl5_output) {
        pcl_print_text_char(byte);
        return;
    }
    feed(byte);
}

void pcl_print_text_char(int byte)
{
    byte &= 0xff;
    // Spaces and control bytes do not mark the page as used.
    if (byte > ' ') {
        pcl_page_blank() = false;
        page_layout().page_empty = 0;
    }
    // A record carries the position of its first character, so it is flushed before a line end
    // moves the cursor.
    if (byte == '\r' || byte == '\n' || xerox_text_record().size() >= 1024)
        pcl_flush_text();
    const PclState& state = pcl_state();
    PclCursor& cursor = pcl_cursor();
    switch (byte) {
    case '\f':
        pcl_page_end();
        return;
    case '\r':
        cursor.x = state.left_margin;
        return;
    case '\n': {
        cursor.y = pcl_saturate(static_cast<double>(cursor.y) + state.vmi);
        cursor.x = state.left_margin;
        // With the default state this is 3600 + 900 + 72000 = 76500; a cursor starting at 4500
        // reaches it on the 60th line feed.
        const double last_line = state.top_margin + 0.75 * state.vmi + static_cast<double>(state.vmi) * state.text_length;
        if (cursor.y >= last_line)
            pcl_page_end();
        return;
    }
    default:
        break;
    }
    // Font realisation waits for a character that needs it, so several font commands in a row cost
    // one realisation.
    if (pcl_font_realize_pending())
        pcl_realize_font();
    const OutputMode& mode = output_mode();
    if (mode.xerox_output && state.xerox_font != -1) {
        std::string& record = xerox_text_record();
        XeroxOutput* xerox = xerox_output();
        if (record.empty()) {
            const PageGeometry& page = pcl_geometry();
            if (xerox) {
                // Converts 1/7200 inch to dots: 3600 at 300 dots per inch is 150. The product is
                // taken in double so that it cannot overflow an int.
                xerox->text_position(record, pcl_saturate(static_cast<double>(cursor.y) * page.y_resolution / 7200),
                    pcl_saturate(static_cast<double>(cursor.x) * page.x_resolution / 7200), page.height, state.valign,
                    state.xerox_char_width, state.xerox_metric);
                xerox->text_font(record, state.xerox_font);
            }
            record_font = state.xerox_font;
        } else if (record_font != state.xerox_font) {
            // A font change within a record adds only a font switch; the position is not written
            // again.
            if (xerox)
                xerox->text_font(record, state.xerox_font);
            record_font = state.xerox_font;
        }
        record += static_cast<char>(byte);
        return;
    }
    // In PCL5 output the printer sets the text of its own fonts.
    if (mode.pcl5_output && state.font_file.empty())
        return;
    draw_font_char(byte, state, 0, text_form());
}

void pcl_stream_reset()
{
    // Discards any half-read command, data or PJL match; the printer state and the pending Xerox
    // record are not touched.
    parser = Parser {};
    record_font = -1;
}
