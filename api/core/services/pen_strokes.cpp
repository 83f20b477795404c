/*
 * Encodes pen strokes as a text line and a packed binary body, and decodes such a body value by
 * value. Writing builds the body in memory first, because the text line states its length. Reading
 * goes through one decoder state shared by the whole process: KelStrokeStart installs the byte
 * source, KelStrokeHeader opens each stroke, and KelStrokePair follows once per further point. The
 * decoder does not parse the text line, so the byte source must already stand behind it. As there
 * is one state, two decodings cannot be interleaved.
 */
#include "api/core/services/pen_strokes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>

namespace {

// Collects bits, highest first, and appends each full byte to the caller's string, which must
// outlive the writer. There is no flush on destruction: without finish() the last one to seven
// bits would be lost.
class BitWriter {
public:
    explicit BitWriter(std::string& out)
        : out_(out)
    {
    }
    void put(unsigned value, int bits)
    {
        for (int bit = bits - 1; bit >= 0; --bit) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> bit) & 1u));
            if (++used_ == 8)
                flush_byte();
        }
    }
    // Pads the last byte with zeros.
    void finish()
    {
        if (used_ == 0)
            return;
        // Moves the used bits to the top: after only 010 the byte becomes 01000000.
        current_ = static_cast<std::uint8_t>(current_ << (8 - used_));
        flush_byte();
    }

private:
    void flush_byte()
    {
        out_.push_back(static_cast<char>(current_));
        current_ = 0;
        used_ = 0;
    }
    std::string& out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// Picks the shortest code for the size. For -5 it writes 101 and 5 - 2 = 3 as 011; for 20 it
// writes 110 and 20 - 10 = 10 as 001010. The caller must have clamped the delta to 73, since 73 -
// 10 = 63 is the most six bits hold; more would spill into the prefix.
void put_delta(BitWriter& bits, int delta)
{
    const unsigned sign = delta < 0 ? 1u : 0u;
    const unsigned size = static_cast<unsigned>(delta < 0 ? -delta : delta);
    if (size == 0)
        bits.put(0b00, 2);
    else if (size == 1)
        bits.put(0b010 | sign, 3);
    else if (size <= 9)
        bits.put(((0b100 | sign) << 3) | (size - 2), 6);
    else
        bits.put(((0b110 | sign) << 6) | (size - 10), 9);
}

// Low byte first. Negative coordinates wrap to 16 bits, so -2 is written as FE FF, and
// KelStrokeHeader restores the sign.
void put_16(std::string& out, int value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<char>(bits & 0xFF));
    out.push_back(static_cast<char>(bits >> 8));
}

std::string header_line(std::size_t length, int resolution)
{
    char line[64];
    std::snprintf(
        line, sizeof line, "penstroke(%6ld, %4d)\n", static_cast<long>(length), resolution);
    return line;
}

// A count field holds 16 bits: a stroke of more points goes on as a further stroke that
// starts at its last point written, and strokes beyond the count's reach are left out.
constexpr std::size_t max_count = 0xFFFF;

std::vector<std::span<const PenPoint>> written_strokes(const std::vector<PenStroke>& strokes)
{
    std::vector<std::span<const PenPoint>> pieces;
    for (const PenStroke& stroke : strokes) {
        std::span<const PenPoint> rest(stroke);
        while (rest.size() >= 2 && pieces.size() < max_count) {
            // The count leaves out the start point, so a piece may have one point more than the
            // count's maximum.
            const std::size_t take = std::min(rest.size(), max_count + 1);
            pieces.push_back(rest.first(take));
            // Keeps the last point as the next start. Of 65537 points, the first piece takes 65536
            // and two remain for a second piece; a single point left over ends the loop.
            rest = rest.subspan(take - 1);
        }
    }
    return pieces;
}

std::string stroke_body(const std::vector<PenStroke>& strokes)
{
    std::string body;
    const auto pieces = written_strokes(strokes);
    put_16(body, static_cast<int>(pieces.size()));
    for (const auto stroke : pieces) {
        put_16(body, stroke.front().x);
        put_16(body, stroke.front().y);
        put_16(body, static_cast<int>(stroke.size() - 1));
        // A fresh writer for each stroke, finished before the next put_16, keeps every stroke
        // header on a byte boundary.
        BitWriter bits(body);
        int x = stroke.front().x;
        int y = stroke.front().y;
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            // Measured from the point the decoder will have reached, not from the previous input
            // point, so what a cut leaves over goes into the next delta: for x going 0, 100, 100
            // the deltas are 73 and 27.
            const int dx = std::clamp(stroke[i].x - x, -pen_delta_limit, pen_delta_limit);
            const int dy = std::clamp(stroke[i].y - y, -pen_delta_limit, pen_delta_limit);
            put_delta(bits, dx);
            put_delta(bits, dy);
            x += dx;
            y += dy;
        }
        bits.finish();
    }
    return body;
}

struct DecoderState {
    StrokeByteReader reader;
    int x = 0;
    int y = 0;
    // The byte last read; its lowest bits_left bits are still to be used.
    unsigned bits = 0;
    int bits_left = 0;
};

DecoderState& decoder()
{
    static DecoderState state;
    return state;
}

ErrorWord end_of_data()
{
    return kel_fail(ERR_END, "pen strokes");
}

bool read_byte(int& value)
{
    DecoderState& state = decoder();
    if (!state.reader)
        return false;
    value = state.reader();
    // A value outside 0..255, such as the reader's -1, counts as the end of the data.
    return value >= 0 && value <= 255;
}

bool read_16(int& value)
{
    int low = 0;
    int high = 0;
    if (!read_byte(low) || !read_byte(high))
        return false;
    value = low | (high << 8);
    return true;
}

// Takes bits from the top of each byte and fetches a new byte only when one is needed, so nothing
// beyond the stroke's last byte is consumed.
bool read_bits(int count, unsigned& value)
{
    DecoderState& state = decoder();
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (state.bits_left == 0) {
            int byte = 0;
            if (!read_byte(byte))
                return false;
            state.bits = static_cast<unsigned>(byte);
            state.bits_left = 8;
        }
        --state.bits_left;
        value = (value << 1) | ((state.bits >> state.bits_left) & 1u);
    }
    return true;
}

// Reverses put_delta: the first two bits choose the size class, then come the sign and the rest of
// the magnitude. 101 011 is class 2, minus, 3 + 2, so -5. Class 1 has no further bits and keeps
// the magnitude 1.
bool read_delta(int& delta)
{
    unsigned size = 0;
    if (!read_bits(2, size))
        return false;
    if (size == 0) {
        delta = 0;
        return true;
    }
    unsigned sign = 0;
    if (!read_bits(1, sign))
        return false;
    unsigned magnitude = 1;
    if (size == 2) {
        if (!read_bits(3, magnitude))
            return false;
        magnitude += 2;
    } else if (size == 3) {
        if (!read_bits(6, magnitude))
            return false;
        magnitude += 10;
    }
    delta = sign ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
}

} // namespace

std::string pen_stroke_file_bytes(const std::vector<PenStroke>& strokes, int resolution)
{
    const std::string body = stroke_body(strokes);
    return header_line(body.size(), resolution) + body;
}

bool write_pen_stroke_file(
    const std::string& path, const std::vector<PenStroke>& strokes, int resolution)
{
    // The whole file is made first, so that its header line carries the body's length from
    // the start whatever its width.
    const std::string bytes = pen_stroke_file_bytes(strokes, resolution);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failure to flush the last buffered bytes count as well.
    file.close();
    return !file.fail();
}

ErrorWord KelStrokeStart(int& stroke_count, StrokeByteReader reader)
{
    DecoderState& state = decoder();
    // Replaces the whole state, so no bits or position of an earlier decoding carry over.
    state = DecoderState {};
    state.reader = std::move(reader);
    int count = 0;
    if (!read_16(count))
        return end_of_data();
    stroke_count = count;
    return 0;
}

ErrorWord KelStrokeHeader(int& x, int& y, int& count)
{
    DecoderState& state = decoder();
    // Drops the padding bits of the previous stroke; the header starts at the next whole byte.
    state.bits_left = 0;
    int start_x = 0;
    int start_y = 0;
    int points = 0;
    if (!read_16(start_x) || !read_16(start_y) || !read_16(points))
        return end_of_data();
    // The cast brings back the sign: 0xFFFE becomes -2.
    state.x = static_cast<std::int16_t>(start_x);
    state.y = static_cast<std::int16_t>(start_y);
    x = state.x;
    y = state.y;
    count = points;
    return 0;
}

ErrorWord KelStrokePair(int& x, int& y)
{
    DecoderState& state = decoder();
    int dx = 0;
    int dy = 0;
    // Both deltas are read before the point moves, so a failure leaves the current point and the
    // caller's x and y unchanged.
    if (!read_delta(dx) || !read_delta(dy))
        return end_of_data();
    state.x += dx;
    state.y += dy;
    x = state.x;
    y = state.y;
    return 0;
}

void pen_strokes_reset()
{
    decoder() = DecoderState {};
}
