// Interpress image decoder for tests.
#include "spi/output/raster/testing/interpress_decoder.h"

#include <string_view>

namespace {

constexpr std::string_view header_text = "Interpress/Xerox/2.0/KelFormat/2.00 ";
// The parts before the pixel vector add up to 506 bytes: 36 of header text, 6 fixed, 430 spaces, 8
// for the two scan line fields, 12 for sample sizes, 11 around the resolution and 3 for the vector
// length. head() must read exactly this much, as tail() and interpress_line_nibbles() count from
// here.
constexpr std::size_t vector_start = 506; // after items 1 to 8

// Walks the file in nibbles, since codes are one to three nibbles long and a line may start in the
// middle of a byte. peek() and take() do not check for the end, so has() must come first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file)
        : file_(file)
    {
    }

    std::size_t nibble_position() const { return at_; }
    bool has(std::size_t nibbles) const { return at_ + nibbles <= 2 * file_.size(); }
    unsigned peek(std::size_t ahead = 0) const
    {
        const std::size_t n = at_ + ahead;
        const std::uint8_t byte = file_[n / 2];
        return (n & 1) ? (byte & 0xFu) : (byte >> 4);
    }
    unsigned nibble() { return has(1) ? take() : 0; }
    unsigned take()
    {
        const unsigned n = peek();
        ++at_;
        return n;
    }
    // Big-endian, built nibble by nibble so that it also works from an odd position, as raw lines
    // need. The caller checks that 2 * bytes nibbles are left; beyond 4 bytes the high digits
    // would be shifted out.
    std::uint32_t number(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 2 * bytes; ++i)
            value = value << 4 | take();
        return value;
    }

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_ = 0; // in nibbles
};

struct Decoder {
    Reader in;
    DecodedInterpress& image;

    // Returns false so that callers can end with it. The position is where reading stands, which
    // for a wrong byte is just after it; nibble 1013 is reported as byte 506.5.
    bool fail(const std::string& what)
    {
        image.error = what + " at byte " + std::to_string(in.nibble_position() / 2);
        if (in.nibble_position() & 1)
            image.error += ".5";
        return false;
    }

    bool expect(std::initializer_list<std::uint8_t> bytes, const char* what)
    {
        for (std::uint8_t byte : bytes) {
            if (!in.has(2))
                return fail(std::string("file ends in ") + what);
            if (in.number(1) != byte)
                return fail(std::string("wrong byte in ") + what);
        }
        return true;
    }

    bool number(int bytes, std::uint32_t& value, const char* what)
    {
        if (!in.has(2 * static_cast<std::size_t>(bytes)))
            return fail(std::string("file ends in ") + what);
        value = in.number(bytes);
        return true;
    }

    bool head()
    {
        for (char c : header_text)
            if (!expect({static_cast<std::uint8_t>(c)}, "header text"))
                return false;
        if (!expect({0xA0, 0x66, 0xE6, 0x00, 0x01, 0xAE}, "header"))
            return false;
        for (int i = 0; i < 430; ++i)
            if (!expect({' '}, "header padding"))
                return false;
        std::uint32_t lines = 0, length = 0, resolution = 0;
        if (!expect({0xC2, 0x02}, "scan line count") || !number(2, lines, "scan line count")
            || !expect({0xC2, 0x02}, "scan line length") || !number(2, length, "scan line length"))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!expect({0xC2, 0x02, 0x00, 0x01}, "sample sizes"))
                return false;
        if (!expect({0xC4, 0x04}, "resolution") || !number(2, resolution, "resolution")
            || !expect({0x00, 0x01, 0xC2, 0x02, 0x00, 0x00, 0xEA}, "resolution and vector mark")
            || !number(3, image.vector_bytes, "pixel vector length"))
            return false;
        if (lines % 8 || length % 8)
            return fail("sizes not multiples of 8");
        image.lines = static_cast<int>(lines);
        image.line_length = static_cast<int>(length);
        image.row_bytes = image.line_length / 8;
        image.resolution = static_cast<int>(resolution);
        std::uint32_t value = 0, vector_length = 0;
        if (!expect({0x00, 0x00}, "pixel vector head") || !number(2, value, "value")
            || !number(2, vector_length, "pixel vector line length")
            || !expect({0x70}, "line start"))
            return false;
        if (vector_length != length)
            return fail("pixel vector line length differs from the scan line length");
        image.value = static_cast<int>(value);
        return true;
    }

    // True at the end of a line's code: a mode byte (0 0 .. 0 3) or the end mark (7 1) follows.
    bool code_ends() const
    {
        // Too little left counts as an end too: code() then stops, and lines() or tail() finds the
        // file short and reports it.
        if (!in.has(2))
            return true;
        const unsigned first = in.peek(), second = in.peek(1);
        // No code starts this way: two-nibble codes begin at 04, and 70 and 71 are left out
        // between 6F and 72, so a line needs no length field.
        return (first == 0 && second <= 3) || (first == 7 && second == 1);
    }

    bool place(std::vector<std::uint8_t>& row, std::size_t& next, std::size_t white, unsigned n)
    {
        // next is a nibble index into the row. From 3 with 2 white nibbles the set nibble lands at
        // 5, the low half of byte 2; the skipped ones are white because lines() cleared the row.
        next += white;
        if (next >= row.size() * 2)
            return fail("code runs past the end of the line");
        row[next / 2] |= static_cast<std::uint8_t>((next & 1) ? n : n << 4);
        ++next;
        return true;
    }

    // Undoes the run coding of one line; what comes after the last set nibble stays white. The
    // first nibble tells a code's length: C to F three nibbles, 8 to B one, below 8 two. In modes
    // 1 and 3 the result is still a difference, which lines() resolves.
    bool code(std::vector<std::uint8_t>& row)
    {
        static constexpr unsigned from_low_bits[4] = {8, 4, 2, 1}; // byte 4a + k
        std::size_t next = 0;
        while (!code_ends()) {
            const unsigned first = in.take();
            if (first >= 0xC) {
                if (!in.has(2))
                    return fail("file ends in a three-nibble code");
                const unsigned rest = in.take() << 4 | in.take();
                const unsigned value = (first << 8 | rest) - 0xC00;
                // With 0xC00 taken off, six bits of white count and four of nibble remain: 0x23 is
                // 2 white nibbles and then a 3.
                const unsigned n = value & 0xF, white = value >> 4;
                // A 0 nibble marks a run with no set nibble after it, in units of 64: 0x10 skips
                // 64 nibbles, and the next code adds the rest.
                if (n == 0) {
                    if (white == 0)
                        return fail("empty run code");
                    next += 64 * static_cast<std::size_t>(white);
                    continue;
                }
                // Runs of 0 and 1 have shorter codes for all nibble values from 1 to 15, so the
                // long form is an error for them.
                if (white < 2)
                    return fail("three-nibble code for a run shorter than 2");
                if (!place(row, next, white, n))
                    return false;
                continue;
            }
            if (first >= 8) {
                static constexpr unsigned single[4] = {8, 4, 2, 1}; // 8, 9, A, B
                if (!place(row, next, 0, single[first - 8]))
                    return false;
                continue;
            }
            if (!in.has(1))
                return fail("file ends in a two-nibble code");
            const unsigned second = in.take();
            const unsigned byte = first << 4 | second;
            if (byte >= 0x68 && byte <= 0x6F) {
                static constexpr unsigned odd[4] = {3, 5, 6, 7};
                // The low bit is the run, 0 or 1, and the rest picks the nibble: 6B is one white
                // nibble and then a 5.
                if (!place(row, next, byte & 1, odd[(byte - 0x68) / 2]))
                    return false;
                continue;
            }
            if (byte >= 0x72 && byte <= 0x7F) {
                if (!place(row, next, byte & 1, 9 + (byte - 0x72) / 2))
                    return false;
                continue;
            }
            // What arrives here to be refused is 70, since 00 to 03 and 71 have already ended the
            // loop in code_ends().
            if (byte < 0x04 || byte > 0x67)
                return fail("unknown code");
            // The run is 1 to 25: 67 is 103, so 25 white nibbles and then a 1.
            if (!place(row, next, byte / 4, from_low_bits[byte & 3]))
                return false;
        }
        return true;
    }

    bool lines()
    {
        const auto row_bytes = static_cast<std::size_t>(image.row_bytes);
        std::vector<std::uint8_t> previous(row_bytes, 0), row(row_bytes);
        image.pixels.reserve(static_cast<std::size_t>(image.lines) * row_bytes);
        for (int line = 0; line < image.lines; ++line) {
            if (!in.has(2))
                return fail("file ends before line " + std::to_string(line));
            if (in.peek() != 0 || in.peek(1) > 3)
                return fail("no mode byte for line " + std::to_string(line));
            in.take();
            const auto mode = static_cast<int>(in.take());
            if (line == 0 && mode == 1)
                return fail("first line coded against a previous line");
            const std::size_t start = in.nibble_position();
            // place() only sets bits, so dots left from the line before would stay.
            std::fill(row.begin(), row.end(), 0);
            if (mode == 0) {
                if (!in.has(2 * row_bytes))
                    return fail("file ends in a raw line");
                for (std::size_t i = 0; i < row_bytes; ++i)
                    row[i] = static_cast<std::uint8_t>(in.number(1));
            } else if (!code(row)) {
                image.error += " in line " + std::to_string(line);
                return false;
            }
            // Modes 1 and 3 hold differences, which are turned back into dots in place. For mode 3
            // the order from left to right matters: FF 00 00 becomes FF FF FF because each byte
            // uses the already restored one before it.
            if (mode == 1) {
                for (std::size_t i = 0; i < row_bytes; ++i)
                    row[i] ^= previous[i];
            } else if (mode == 3) {
                for (std::size_t i = 1; i < row_bytes; ++i)
                    row[i] ^= row[i - 1];
            }
            image.modes.push_back(mode);
            image.payload_nibbles.push_back(static_cast<int>(in.nibble_position() - start));
            image.pixels.insert(image.pixels.end(), row.begin(), row.end());
            // Holds restored dots whatever the mode was, since a mode 1 line may follow a line of
            // another mode.
            previous = row;
        }
        return true;
    }

    bool tail()
    {
        if (!in.has(2) || in.take() != 7 || in.take() != 1)
            return fail("no end mark after the last line");
        if (in.nibble_position() & 1) {
            if (!in.has(1) || in.take() != 0)
                return fail("pad nibble missing or not 0");
        }
        // Counts the head, the lines, the end mark and the pad; the pad check above has made it
        // whole bytes.
        const std::size_t written = in.nibble_position() / 2 - vector_start;
        if (written != image.vector_bytes)
            return fail("pixel vector is " + std::to_string(written) + " bytes, its length says "
                + std::to_string(image.vector_bytes));
        std::uint32_t again = 0;
        if (!expect({0xC2, 0x03}, "vector length") || !number(3, again, "vector length"))
            return false;
        if (again != image.vector_bytes)
            return fail("the two vector lengths differ");
        if (!expect({0xC2, 0x02, 0x4C, 0xCD, 0xA0, 0x67}, "trailer"))
            return false;
        if (in.has(1))
            return fail("bytes after the trailer");
        return true;
    }
};

} // namespace

DecodedInterpress decode_interpress(std::span<const std::uint8_t> file)
{
    DecodedInterpress image;
    Decoder decoder {Reader(file), image};
    // The result of tail() can be dropped because a failure is already in image.error, which ok()
    // looks at.
    if (decoder.head() && decoder.lines())
        decoder.tail();
    // A damaged image gives no partial lines. The sizes from head() may stay set, so row() may be
    // called only when ok() holds.
    if (!image.ok()) {
        image.pixels.clear();
        image.modes.clear();
        image.payload_nibbles.clear();
    }
    return image;
}

std::string interpress_line_nibbles(std::span<const std::uint8_t> file)
{
    const DecodedInterpress image = decode_interpress(file);
    if (!image.ok())
        return {};
    // The vector's head is 00 00 V V P P 70; its last byte holds 7 1, or 7 1 0 before it.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string nibbles;
    const std::size_t first = 2 * (vector_start + 7);
    const std::size_t end = 2 * (vector_start + image.vector_bytes);
    for (std::size_t n = first; n < end; ++n) {
        const std::uint8_t byte = file[n / 2];
        nibbles += digits[(n & 1) ? (byte & 0xF) : (byte >> 4)];
    }
    // Cut the end mark and the pad nibble.
    if (nibbles.size() >= 3 && nibbles.ends_with("710"))
        nibbles.resize(nibbles.size() - 3);
    else if (nibbles.size() >= 2)
        nibbles.resize(nibbles.size() - 2);
    return nibbles;
}
