// The Interpress image encoder.
#include "spi/output/raster/interpress.h"

#include "base/log.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view header_text = "Interpress/Xerox/2.0/KelFormat/2.00 ";
// The 36 is the length of header_text. Text, pad and the fields written before the vector length
// add up to 503 bytes, so changing the text without this number moves the place that
// ip_image_close patches.
constexpr int header_pad = 466 - 36; // spaces after the header text
// Always even, so a full buffer ends on a byte boundary.
constexpr int buffer_nibbles = 2 * interpress_block_bytes;
constexpr int max_field = 65535; // sizes, value and resolution are 2-byte fields
constexpr long long max_vector_bytes = 0xFFFFFF; // the pixel vector's length is 3 bytes
// A run of 64 * k white nibbles is coded as the 12-bit value C00 + 16k, so k stays below 64:
// a line may hold at most 4096 nibbles.
constexpr int max_line_length = 16384;
// After this many the next line has to use another mode, which does not depend on the line before
// it.
constexpr int vertical_run = 16; // vertical-XOR lines allowed in a row

// The image that interpress_row_cb feeds: the one opened last, until it is closed.
InterpressImage* row_image = nullptr;

// These values are written to the output as the byte in front of each line, so they cannot be
// renumbered.
enum LineMode : std::uint8_t { raw = 0, vertical = 1, plain = 2, horizontal = 3 };

// A code of one to three nibbles, most significant nibble first.
struct NibbleCode {
    std::uint16_t bits;
    // Needed beside the bits because leading zero nibbles count: {0x07, 2} is written as 0 and
    // then 7.
    std::uint8_t length;
};

// Codes of a non-zero nibble n (index) right after the last coded one, and after one white
// nibble.
constexpr NibbleCode after_none[16]
    = {{0, 0}, {0xB, 1}, {0xA, 1}, {0x68, 2}, {0x9, 1}, {0x6A, 2}, {0x6C, 2}, {0x6E, 2}, {0x8, 1},
        {0x72, 2}, {0x74, 2}, {0x76, 2}, {0x78, 2}, {0x7A, 2}, {0x7C, 2}, {0x7E, 2}};
// Nibbles with a single bit set follow the rule 4a + 3, 2, 1, 0 that code() uses for longer runs,
// here with a = 1: 7, 6, 5 and 4. The others are the two-nibble codes of after_none plus one.
constexpr NibbleCode after_one[16]
    = {{0, 0}, {0x07, 2}, {0x06, 2}, {0x69, 2}, {0x05, 2}, {0x6B, 2}, {0x6D, 2}, {0x6F, 2},
        {0x04, 2}, {0x73, 2}, {0x75, 2}, {0x77, 2}, {0x79, 2}, {0x7B, 2}, {0x7D, 2}, {0x7F, 2}};

// Writes codes into a packed nibble buffer and refuses any code that would make the output
// reach the stop count.
class CodeWriter {
public:
    // The writer knows nothing of the size of out; the caller must choose stop so that stop - 1
    // nibbles fit.
    CodeWriter(std::uint8_t* out, int stop)
        : out_(out)
        , stop_(stop)
    {
    }
    int count() const { return count_; }

    bool put(unsigned bits, int length)
    {
        // Tested for the whole code before anything is written. With stop 10 and 8 nibbles
        // written, one more fits and two are refused.
        if (count_ + length >= stop_)
            return false;
        for (int shift = 4 * (length - 1); shift >= 0; shift -= 4) {
            const auto nibble = static_cast<std::uint8_t>((bits >> shift) & 0xF);
            // A high nibble overwrites the whole byte, clearing what an earlier trial left in its
            // low half, so the buffer needs no clearing between lines.
            if (count_ & 1)
                out_[count_ >> 1] |= nibble;
            else
                out_[count_ >> 1] = static_cast<std::uint8_t>(nibble << 4);
            ++count_;
        }
        return true;
    }

    // The non-zero nibble n after `white` white nibbles.
    bool code(int white, unsigned n)
    {
        // 130 white nibbles give 130 / 64 = 2, so C20 goes out first and 2 white nibbles remain to
        // be coded with n.
        if (white >= 64) {
            if (!put(0xC00u + 16u * static_cast<unsigned>(white / 64), 3))
                return false;
            white %= 64;
        }
        if (white == 0)
            return put(after_none[n].bits, after_none[n].length);
        if (white == 1)
            return put(after_one[n].bits, after_one[n].length);
        const auto a = static_cast<unsigned>(white);
        // For runs of 2 to 25 a nibble with one bit set fits in two nibbles: the values run from 4
        // * 2 = 08 to 4 * 25 + 3 = 67 and so stay between the 07 and 68 used by the tables. A
        // longer limit would run into the table codes.
        if (white <= 25) {
            switch (n) {
            case 1:
                return put(4 * a + 3, 2);
            case 2:
                return put(4 * a + 2, 2);
            case 4:
                return put(4 * a + 1, 2);
            case 8:
                return put(4 * a, 2);
            default:
                break;
            }
        }
        // The run is below 64 here. 30 white nibbles before a 5 give C00 + 1E0 + 5 = DE5; n is
        // never 0, which keeps these codes apart from the long-run ones.
        return put(0xC00u + 16u * a + n, 3);
    }

private:
    std::uint8_t* out_;
    int stop_;
    int count_ = 0;
};

// Reads eight bytes, so the caller checks that they are there. The copy avoids an unaligned
// access.
bool all_white(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word == 0;
}

// Everything leaving the nibble buffer passes here, either into held or to the file. A short write
// is only noted; ip_image_close reports it.
void write_out(InterpressImage& image, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    if (image.hold_blocks) {
        image.held.insert(image.held.end(), bytes, bytes + count);
        return;
    }
    if (std::fwrite(bytes, 1, count, image.output) != count)
        image.write_failed = true;
}

// Writes whole bytes only and then forgets the count, so it must be called with an even number of
// nibbles.
void flush_buffer(InterpressImage& image)
{
    write_out(
        image, image.nibble_buffer.data(), static_cast<std::size_t>(image.buffered_nibbles / 2));
    image.buffered_nibbles = 0;
}

// Flushing as soon as the buffer is full leaves room for the next nibble on every entry. The high
// nibble replaces the byte, so old contents do not shine through.
void put_nibble(InterpressImage& image, unsigned nibble)
{
    std::uint8_t& byte = image.nibble_buffer[static_cast<std::size_t>(image.buffered_nibbles >> 1)];
    if (image.buffered_nibbles & 1)
        byte = static_cast<std::uint8_t>(byte | (nibble & 0xF));
    else
        byte = static_cast<std::uint8_t>((nibble & 0xF) << 4);
    if (++image.buffered_nibbles == buffer_nibbles)
        flush_buffer(image);
}

// Most significant byte first: 300 in 2 bytes goes out as 01 2C.
void put_number(InterpressImage& image, std::uint32_t number, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        ip_put_byte(image, static_cast<std::uint8_t>(number >> shift));
}

void put_sequence(InterpressImage& image, std::initializer_list<std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes)
        ip_put_byte(image, byte);
}

// Resets the image, which leaves it closed: rows sent to it afterwards are ignored and closing it
// returns -1.
int refuse(InterpressImage& image, int lines, int length, const char* why)
{
    zun_logerr("Interpress image of %d x %d dots refused: %s", length, lines, why);
    image = InterpressImage {};
    return -1;
}

int round_up_8(int size)
{
    return static_cast<int>((static_cast<long long>(size) + 7) / 8 * 8);
}

void release_rows(InterpressImage& image)
{
    for (auto* row : {&image.previous, &image.vertical, &image.horizontal, &image.best_code,
             &image.trial_code, &image.padded, &image.held}) {
        row->clear();
        row->shrink_to_fit();
    }
}

} // namespace

InterpressImage::~InterpressImage()
{
    // Keeps interpress_row_cb from writing into a destroyed image.
    if (row_image == this)
        row_image = nullptr;
}

// Codes the non-zero nibbles of a row, each together with the white run before it. The code must
// be shorter than limit; limit then becomes its length in nibbles, so a following trial has to
// beat it. Otherwise the result is 2 * size + 1 and limit is unchanged, though output may already
// hold part of a code.
int ip_encode_row(std::span<const std::uint8_t> row, std::span<std::uint8_t> output, int& limit)
{
    const int too_long = 2 * static_cast<int>(row.size()) + 1;
    // One more than the nibbles that output holds, since the writer refuses a code that reaches
    // the stop.
    const long long room = 2 * static_cast<long long>(output.size()) + 1;
    const int stop = static_cast<int>(std::min<long long>(limit, room));
    // Even an empty code reaches a limit of 0.
    if (stop <= 0)
        return too_long;
    CodeWriter writer(output.data(), stop);
    const std::uint8_t* bytes = row.data();
    const std::size_t size = row.size();
    int next = 0; // nibble after the last coded one
    std::size_t i = 0;
    while (true) {
        // Blank stretches are skipped eight bytes at a time, then byte by byte up to the first
        // non-zero one.
        while (i + 8 <= size && all_white(bytes + i))
            i += 8;
        while (i < size && bytes[i] == 0)
            ++i;
        // White at the end of a row is left uncoded, so a blank row has a code of length 0.
        if (i == size)
            break;
        const int at = 2 * static_cast<int>(i);
        // Both halves are looked at separately. For a byte 05 at index 3 with nothing coded yet,
        // at is 6, the high half is blank, and the low half follows 7 white nibbles: code C75.
        const unsigned high = bytes[i] >> 4;
        const unsigned low = bytes[i] & 0xF;
        if (high) {
            if (!writer.code(at - next, high))
                return too_long;
            next = at + 1;
        }
        if (low) {
            if (!writer.code(at + 1 - next, low))
                return too_long;
            next = at + 2;
        }
        ++i;
    }
    limit = writer.count();
    return limit;
}

// Takes packed nibbles, high half first. Codes can have an odd length, so the buffer may stand in
// the middle of a byte; the two loops handle the aligned and the shifted case.
void ip_put_nibbles(InterpressImage& image, const std::uint8_t* nibbles, int count)
{
    if (count <= 0)
        return;
    image.vector_nibbles += static_cast<std::uint32_t>(count);
    int i = 0; // always even below: whole source bytes are taken
    if ((image.buffered_nibbles & 1) == 0) {
        while (count - i >= 2) {
            // Limited by both the room in the buffer and the whole bytes left in the source.
            const int take
                = std::min((buffer_nibbles - image.buffered_nibbles) / 2, (count - i) / 2);
            std::memcpy(image.nibble_buffer.data() + image.buffered_nibbles / 2, nibbles + i / 2,
                static_cast<std::size_t>(take));
            image.buffered_nibbles += 2 * take;
            i += 2 * take;
            if (image.buffered_nibbles == buffer_nibbles)
                flush_buffer(image);
        }
    } else {
        // Half a byte is pending: every source byte completes it and leaves half a byte.
        while (count - i >= 2) {
            const std::uint8_t byte = nibbles[i / 2];
            std::uint8_t* pending
                = &image.nibble_buffer[static_cast<std::size_t>(image.buffered_nibbles >> 1)];
            *pending = static_cast<std::uint8_t>(*pending | (byte >> 4));
            // Completing the pending byte can fill the buffer; the low half then starts at the
            // front again. Adding that half cannot fill it, because the count is then odd.
            if (++image.buffered_nibbles == buffer_nibbles)
                flush_buffer(image);
            image.nibble_buffer[static_cast<std::size_t>(image.buffered_nibbles >> 1)]
                = static_cast<std::uint8_t>(byte << 4);
            ++image.buffered_nibbles;
            i += 2;
        }
    }
    // With an odd count the last nibble sits in the high half of its source byte.
    if (i < count)
        put_nibble(image, nibbles[i / 2] >> 4);
}

void ip_put_bytes(InterpressImage& image, const std::uint8_t* bytes, int count)
{
    ip_put_nibbles(image, bytes, 2 * count);
}

// Also counts towards the vector length; ip_image_open resets that count once the header is out.
void ip_put_byte(InterpressImage& image, std::uint8_t byte)
{
    image.vector_nibbles += 2;
    put_nibble(image, byte >> 4);
    put_nibble(image, byte & 0xF);
}

// Checks everything before the first byte is written, then writes the header and the head of the
// pixel vector. After it come ip_image_row or interpress_row_cb for each line from the top, then
// ip_image_close. Sizes are rounded up to multiples of 8, so 1001 lines become 1008 and the
// additional ones are filled with white at the close.
int ip_image_open(InterpressImage& image, std::FILE* output, int scan_lines, int line_length,
    int value, int resolution, int xerox_mode, InterpressBlockWriter block_writer)
{
    image = InterpressImage {};
    if (scan_lines < 0 || line_length < 0)
        return refuse(image, scan_lines, line_length, "negative size");
    const int lines = round_up_8(scan_lines);
    const int length = round_up_8(line_length);
    if (lines > max_field)
        return refuse(image, scan_lines, line_length, "more than 65535 scan lines");
    if (length > max_line_length)
        return refuse(image, scan_lines, line_length, "scan lines longer than 16384 dots");
    // At worst every line goes out raw: its mode byte and R bytes; the vector's head, end
    // mark and pad add 8 bytes.
    if (8 + static_cast<long long>(lines) * (1 + length / 8) > max_vector_bytes)
        return refuse(image, scan_lines, line_length, "pixel vector could pass 16777215 bytes");
    if (value < 0 || value > max_field || resolution < 0 || resolution > max_field)
        return refuse(image, scan_lines, line_length, "value or resolution outside 0..65535");
    if (xerox_mode && !block_writer)
        return refuse(image, scan_lines, line_length, "no block writer for the Xerox stream");
    if (!xerox_mode && !output)
        return refuse(image, scan_lines, line_length, "no output file");

    image.output = output;
    image.xerox_mode = xerox_mode ? 1 : 0;
    image.block_writer = std::move(block_writer);
    image.lines = lines;
    image.line_length = length;
    image.row_bytes = length / 8;
    image.value = value;
    image.resolution = resolution;
    const auto row_bytes = static_cast<std::size_t>(image.row_bytes);
    for (auto* row : {&image.previous, &image.vertical, &image.horizontal, &image.best_code,
             &image.trial_code, &image.padded})
        row->assign(row_bytes, 0);
    // The length is filled in at close: a plain file seeks back to it; the Xerox stream (and
    // a plain output that cannot seek) keeps the blocks until then.
    long start = -1;
    // ftell gives -1 on an output such as a pipe, which then has its data held in memory like the
    // Xerox stream.
    if (!image.xerox_mode)
        start = std::ftell(output);
    image.hold_blocks = image.xerox_mode || start < 0;
    image.open = true;

    ip_put_bytes(image, reinterpret_cast<const std::uint8_t*>(header_text.data()),
        static_cast<int>(header_text.size()));
    put_sequence(image, {0xA0, 0x66, 0xE6});
    put_number(image, header_pad, 3);
    for (int i = 0; i < header_pad; ++i)
        ip_put_byte(image, ' ');
    put_sequence(image, {0xC2, 0x02});
    put_number(image, static_cast<std::uint32_t>(lines), 2);
    put_sequence(image, {0xC2, 0x02});
    put_number(image, static_cast<std::uint32_t>(length), 2);
    for (int i = 0; i < 3; ++i)
        put_sequence(image, {0xC2, 0x02, 0x00, 0x01});
    put_sequence(image, {0xC4, 0x04});
    put_number(image, static_cast<std::uint32_t>(resolution), 2);
    put_sequence(image, {0x00, 0x01, 0xC2, 0x02, 0x00, 0x00, 0xEA});
    // The file position counts only what has been flushed, so the bytes waiting in the buffer are
    // added. Taken just before the three zero bytes, it is where the close writes the length.
    if (!image.hold_blocks)
        image.length_position = std::ftell(output) + image.buffered_nibbles / 2;
    put_number(image, 0, 3);

    // The length covers the vector alone, so the count restarts after the placeholder and before
    // the vector's head.
    image.vector_nibbles = 0;
    put_sequence(image, {0x00, 0x00});
    put_number(image, static_cast<std::uint32_t>(value), 2);
    put_number(image, static_cast<std::uint32_t>(length), 2);
    ip_put_byte(image, 0x70);
    // Set last, so a refused open does not make this image the target of the callback.
    row_image = &image;
    return 0;
}

// Tries the vertical, plain and horizontal codes in turn and writes the shortest one behind its
// mode byte, or the raw bytes if no code is shorter. Lines after the announced number are ignored.
void ip_image_row(InterpressImage& image, std::span<const std::uint8_t> line)
{
    if (!image.open || image.lines_written >= image.lines)
        return;
    ++image.lines_written;
    const auto row_bytes = static_cast<std::size_t>(image.row_bytes);
    if (line.empty()) {
        // The byte 02 is also what a white line gives, and a printer takes it as one; a
        // following vertical line must then be coded against white, not the older line.
        ip_put_byte(image, plain);
        std::fill(image.previous.begin(), image.previous.end(), 0);
        return;
    }
    // Short lines are completed with white in padded; longer ones are cut to the row size below.
    if (line.size() < row_bytes) {
        std::copy(line.begin(), line.end(), image.padded.begin());
        std::fill(
            image.padded.begin() + static_cast<std::ptrdiff_t>(line.size()), image.padded.end(), 0);
        line = image.padded;
    }
    line = line.first(row_bytes);

    // Starts at the raw size in nibbles and shrinks with every successful trial, so a code is used
    // only when strictly shorter than raw and than the codes before it. On a tie the earlier mode
    // stays.
    int limit = 2 * image.row_bytes;
    // Fixed before limit starts to shrink; it is what ip_encode_row returns for a row of this size
    // when the code does not fit.
    const int too_long = limit + 1;
    LineMode mode = raw;
    // Skipped when the allowed run of vertical lines is used up, which forces a line that can be
    // decoded without its predecessor.
    if (image.countdown > 0) {
        for (std::size_t i = 0; i < row_bytes; ++i)
            image.vertical[i] = static_cast<std::uint8_t>(line[i] ^ image.previous[i]);
        if (ip_encode_row(image.vertical, image.trial_code, limit) < too_long) {
            mode = vertical;
            // Keeps the winning code without a copy; the next trial overwrites the loser.
            std::swap(image.best_code, image.trial_code);
        }
    }
    if (ip_encode_row(line, image.trial_code, limit) < too_long) {
        mode = plain;
        std::swap(image.best_code, image.trial_code);
    }
    if (row_bytes > 0) {
        image.horizontal[0] = line[0];
        // Each byte is combined with its left neighbour, so repeated bytes turn white: FF FF 0F
        // becomes FF 00 F0.
        for (std::size_t i = 1; i < row_bytes; ++i)
            image.horizontal[i] = static_cast<std::uint8_t>(line[i] ^ line[i - 1]);
        if (ip_encode_row(image.horizontal, image.trial_code, limit) < too_long) {
            mode = horizontal;
            std::swap(image.best_code, image.trial_code);
        }
    }
    // Any other mode restores the full run of 16; each vertical line uses up one.
    image.countdown = mode == vertical ? image.countdown - 1 : vertical_run;

    ip_put_byte(image, mode);
    // For coded lines limit is now the length of best_code in nibbles. If it is odd, the next mode
    // byte starts in the middle of a byte.
    if (mode == raw)
        ip_put_bytes(image, line.data(), image.row_bytes);
    else
        ip_put_nibbles(image, image.best_code.data(), limit);
    // The line itself is kept, not its code, because the next vertical trial compares against the
    // picture.
    if (line.data() != image.previous.data())
        std::copy(line.begin(), line.end(), image.previous.begin());
}

// The row number only filters out lines outside the image; it does not place them, so rows have to
// arrive in order and without gaps.
int interpress_row_cb(int row, int /*value*/, std::span<const std::uint8_t> bits)
{
    if (row_image && row >= 0 && row < row_image->lines)
        ip_image_row(*row_image, bits);
    return 0;
}

// Completes the image and reports any write error noted since the open. The open flag is cleared
// at the end, so a second close returns -1.
int ip_image_close(InterpressImage& image)
{
    if (!image.open)
        return -1;
    while (image.lines_written < image.lines)
        ip_image_row(image, {});
    ip_put_byte(image, 0x71);
    // The codes may leave an odd number of nibbles; one zero nibble brings the vector to a whole
    // byte, and the bytes after it are aligned again.
    if (image.vector_nibbles & 1)
        ip_put_nibbles(image, std::array<std::uint8_t, 1> {0}.data(), 1);
    const std::uint32_t vector_bytes = (image.vector_nibbles + 1) / 2;
    const std::uint8_t length[3] = {static_cast<std::uint8_t>(vector_bytes >> 16),
        static_cast<std::uint8_t>(vector_bytes >> 8), static_cast<std::uint8_t>(vector_bytes)};

    if (image.hold_blocks) {
        // The placeholder's block was complete once the head of the pixel vector was written.
        std::memcpy(image.held.data() + interpress_length_offset, length, sizeof length);
    } else {
        // The position is kept so that writing goes on at the end after the length has been put in
        // place. Bytes still in the nibble buffer are not in the file yet and are not affected.
        const long end = std::ftell(image.output);
        if (end < 0 || std::fseek(image.output, image.length_position, SEEK_SET) != 0
            || std::fwrite(length, 1, sizeof length, image.output) != sizeof length
            || std::fseek(image.output, end, SEEK_SET) != 0)
            image.write_failed = true;
    }
    put_sequence(image, {0xC2, 0x03});
    put_number(image, vector_bytes, 3);
    put_sequence(image, {0xC2, 0x02, 0x4C, 0xCD, 0xA0, 0x67});
    // Must come before the held data is passed on, since the last bytes reach held only through
    // this flush.
    flush_buffer(image);

    if (image.xerox_mode) {
        // Hands the data over in blocks of the fixed size; only the last one may be shorter.
        for (std::size_t at = 0; at < image.held.size(); at += interpress_block_bytes) {
            const std::size_t count
                = std::min<std::size_t>(interpress_block_bytes, image.held.size() - at);
            image.block_writer(image.held.data() + at, count, image.output);
        }
    } else if (image.hold_blocks) {
        // Cleared first: otherwise write_out would append held to itself instead of writing it to
        // the file.
        image.hold_blocks = false;
        write_out(image, image.held.data(), image.held.size());
    }
    if (!image.xerox_mode && std::ferror(image.output))
        image.write_failed = true;
    const bool failed = image.write_failed;
    release_rows(image);
    image.open = false;
    if (row_image == &image)
        row_image = nullptr;
    if (failed) {
        zun_logerr("Interpress image: write error");
        return -1;
    }
    return 0;
}
