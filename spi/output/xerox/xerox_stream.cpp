/*
 * Builds Xerox printer records and writes them framed to a stream, or keeps them in a list while
 * no stream is given. The small builders append bytes to a string, barr_write frames the finished
 * record, and the other writers go through it, so the length limit and the deferral are decided in
 * one place. A job runs from barr_open, which writes the header, through settings, files and pages
 * to barr_close, which writes the closing DJDEs. Open streams, deferred records and the feed name
 * share one static state.
 */
#include "spi/output/xerox/xerox_stream.h"

#include "spi/output/destination/destination.h"
#include "spi/output/xerox/xerox_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <list>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Indexed by the ASCII code, so the 128 entries must match the test for codes below 0x80 in
// xerox_ebcdic.
constexpr std::array<unsigned char, 128> code_page_037 = {0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F,
    0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19,
    0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, 0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E,
    0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E,
    0x6E, 0x6F, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x9A, 0x6D, 0x7D, 0x81,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2,
    0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0x5F, 0x07};

constexpr std::string_view djde_marker = "*D*J*D*E* ";
constexpr std::size_t block_size = 128;
// A multiple of block_size: one block of the label's count is sent as 512 / 128 = 4 binary
// records.
constexpr std::size_t label_block_size = 512;
// Text files are read in pieces of this many characters; each piece is one line record.
constexpr int text_piece = 128;

struct XeroxState {
    // A list, because barr_open hands out pointers to its elements, and these must stay valid
    // while other streams are opened and closed.
    std::list<XeroxStream> streams;
    std::vector<std::string> deferred;
    std::optional<std::string> feed_name;
};

XeroxState& state()
{
    static XeroxState xerox;
    return xerox;
}

// Low byte first, whatever the host's byte order: 0x0201 is appended as 01 02. Bits above the
// lower 16 are dropped.
void put_word(std::string& record, unsigned value)
{
    record += static_cast<char>(value & 0xFF);
    record += static_cast<char>((value >> 8) & 0xFF);
}

void write_djde(XeroxStream* stream, std::string_view text, bool ebcdic)
{
    const std::string record = barr_djde_record(text, ebcdic);
    barr_write(stream, record.data(), record.size());
}

// The printer-side name upper-cased and split at its first '.'.
std::pair<std::string, std::string> printer_file_name(std::string_view printer_name)
{
    std::string upper(printer_name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The first dot counts, not the last: "report.v2.txt" gives "REPORT" and "V2.TXT". Without a
    // dot the extension is empty.
    const std::size_t dot = upper.find('.');
    if (dot == std::string::npos)
        return {upper, ""};
    return {upper.substr(0, dot), upper.substr(dot + 1)};
}

// The size of the source, or nullopt (with the stat message) when it cannot be read.
std::optional<std::uintmax_t> source_size(const char* source)
{
    std::error_code error;
    // The overload with an error code reports a missing file through error instead of throwing. A
    // null source skips the call and is caught by the next test.
    const std::uintmax_t size = source ? std::filesystem::file_size(source, error) : 0;
    if (!source || error) {
        std::fprintf(stderr, "barr_file_binary: stat error %s\n", source ? source : "");
        return std::nullopt;
    }
    return size;
}

std::FILE* open_source(const char* source, const char* mode)
{
    std::FILE* file = std::fopen(source, mode);
    if (!file)
        std::fprintf(stderr, "barr_file_binary: fopen error %s\n", source);
    return file;
}

// The text cut or padded with blanks to width characters ("%-W.Ws").
std::string padded(std::string_view text, std::size_t width)
{
    std::string out(text.substr(0, std::min(width, text.size())));
    out.resize(width, ' ');
    return out;
}

// One piece of a text line as a 128-byte fgets reads it; nullopt at the end.
std::optional<std::string> read_piece(std::FILE* file)
{
    // fgets keeps one byte for the terminator, so a piece holds at most 127 characters. A line of
    // 200 characters and its newline comes as two pieces, of 127 and 74.
    char buffer[text_piece];
    if (!std::fgets(buffer, sizeof buffer, file))
        return std::nullopt;
    return std::string(buffer);
}

} // namespace

unsigned char xerox_ebcdic(unsigned char ascii)
{
    if (ascii < 0x80)
        return code_page_037[ascii];
    if (ascii == 0xA4)
        return 0x1B;
    if (ascii == 0xAE)
        return 0x1C;
    // Ten codes in a row: 0xB2 becomes 0x20.
    if (ascii >= 0xB0 && ascii <= 0xB9)
        return static_cast<unsigned char>(ascii - 0xB0 + 0x1E);
    // Twenty-six codes in a row: 0xC3 becomes 0x03.
    if (ascii >= 0xC1 && ascii <= 0xDA)
        return static_cast<unsigned char>(ascii - 0xC1 + 0x01);
    return 0x00;
}

std::string xerox_ebcdic_text(std::string_view ascii)
{
    std::string out(ascii);
    for (char& c : out)
        c = static_cast<char>(xerox_ebcdic(static_cast<unsigned char>(c)));
    return out;
}

std::uint16_t radix50_word(std::string_view three)
{
    unsigned word = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // A missing character counts as a blank. Blanks, lower-case letters and other characters
        // without a code give 0, so names must be upper-cased first, as printer_file_name does.
        const char c = i < three.size() ? three[i] : ' ';
        unsigned code = 0;
        if (c >= 'A' && c <= 'Z')
            code = static_cast<unsigned>(c - 'A' + 1);
        else if (c == '$')
            code = 27;
        else if (c == '.')
            code = 28;
        else if (c >= '0' && c <= '9')
            code = static_cast<unsigned>(c - '0' + 30);
        // Base 40 with the first character highest: "ABC" is 1 * 1600 + 2 * 40 + 3 = 1683. The
        // largest result, for "999", is 63999, so the word fits 16 bits.
        word = word * 40 + code;
    }
    return static_cast<std::uint16_t>(word);
}

void barr_mark(std::string& record)
{
    record += '\x01';
}

void barr_first_position(std::string& record, int value)
{
    record += '\x04';
    put_word(record, static_cast<unsigned>(value));
}

void barr_second_position(std::string& record, int value)
{
    record += '\x06';
    put_word(record, static_cast<unsigned>(value));
}

void barr_run(std::string& record, int count, int length)
{
    record += '\x08';
    // Both numbers are stored negated in one word, the count in the upper 7 bits and the length in
    // the lower 9. Count 3 and length 10 give 0xFA00 | 0x1F6 = 0xFBF6, written as F6 FB. A count
    // above 127 or a length above 511 does not fit its field.
    const unsigned count_bits = (0u - static_cast<unsigned>(count)) << 9;
    const unsigned length_bits = (0u - static_cast<unsigned>(length)) & 0x1FFu;
    put_word(record, count_bits | length_bits);
}

void barr_font(std::string& record, int index)
{
    // Appended as a character, so the zero byte really enters the string. Records must therefore
    // be handled with their size, not as C strings.
    record += '\x00';
    record += static_cast<char>(index & 0xFF);
}

std::string barr_djde_record(std::string_view text, bool ebcdic)
{
    std::string record = "\x01" + xerox_ebcdic_text(djde_marker);
    record += ebcdic ? xerox_ebcdic_text(text) : std::string(text);
    return record;
}

XeroxStream* barr_open(const char* name, int record_width)
{
    XeroxStream stream;
    stream.wide = record_width >= 255;
    if (!name) {
        stream.file = lp_output_stream();
    } else if (std::string_view(name) == "-") {
        stream.file = stdout;
    } else {
        stream.file = std::fopen(name, "wb");
        stream.owned = true;
    }
    // Tested before the stream is listed, so a failed open leaves nothing behind in the state.
    if (!stream.file)
        return nullptr;
    // The last header byte tells the reader the length format: 0xFF for two-byte lengths, 0x00 for
    // one-byte lengths. It must agree with wide, which barr_write follows for the records after
    // it.
    const unsigned char header[4] = {0x76, 0x1A, 0xFF, static_cast<unsigned char>(stream.wide ? 0xFF : 0x00)};
    std::fwrite(header, 1, sizeof header, stream.file);
    // The list holds a copy, and the caller gets the address of that copy, valid until barr_close
    // or a reset.
    return &state().streams.emplace_back(stream);
}

// With a null stream the closing records go to the deferred list and the feed name is still
// forgotten, but there is no file to close.
int barr_close(XeroxStream* stream)
{
    auto& xerox = state();
    write_djde(stream, "END;", false);
    barr_blank_record(stream);
    write_djde(stream, "JDL=DFAULT, JDE=DFLT, END;", false);
    barr_blank_record(stream);
    xerox.feed_name.reset();
    if (!stream)
        return 0;
    if (stream->owned)
        std::fclose(stream->file);
    else
        std::fflush(stream->file);
    // Comes last, because removing the element destroys the XeroxStream itself; the caller's
    // pointer must not be used afterwards.
    xerox.streams.remove_if([stream](const XeroxStream& open) { return &open == stream; });
    return 0;
}

void barr_start_jdl(XeroxStream* stream, std::string_view jdl, std::string_view jde, int ebcdic)
{
    write_djde(stream, "JDL=" + std::string(jdl) + ", JDE=" + std::string(jde) + ", END;", ebcdic != 0);
}

void barr_blank_record(XeroxStream* stream)
{
    const unsigned char blank = 0x8B;
    barr_write(stream, &blank, 1);
}

int barr_write(XeroxStream* stream, const void* bytes, std::size_t count)
{
    // The condition covers both tests: a null or wide stream allows 65535 bytes, a narrow one 255.
    // A deferred record gets the wide limit, since its stream is not known yet.
    const std::size_t limit = !stream || stream->wide ? 0xFFFF : 0xFF;
    if (count > limit) {
        // A longer record cannot be framed: its length would be cut and the reader lose step.
        std::fputs("barr_write: record too long\n", stderr);
        return -1;
    }
    const auto* data = static_cast<const char*>(bytes);
    if (!stream) {
        state().deferred.emplace_back(data, count);
        return 0;
    }
    // The same length stands before and after the data. Three bytes on a wide stream are framed as
    // 03 00, the data, 03 00; on a narrow one as 03, the data, 03.
    std::string length;
    if (stream->wide)
        put_word(length, static_cast<unsigned>(count));
    else
        length += static_cast<char>(count);
    std::string framed = length;
    framed.append(data, count);
    framed += length;
    return std::fwrite(framed.data(), 1, framed.size(), stream->file) == framed.size() ? 0 : -1;
}

void barr_write_text(XeroxStream* stream, std::string_view text)
{
    barr_write(stream, text.data(), text.size());
}

int barr_djde_text(XeroxStream* stream, const char* text)
{
    if (!stream || !text)
        return 0;
    write_djde(stream, std::string(text) + ",;", false);
    return 1;
}

void barr_binary_record(const void* block, std::size_t length, XeroxStream* stream)
{
    // The size is the same for short blocks: one mark, 128 data bytes and the end byte, 130 in
    // all. The string starts as zeros, so what the block does not cover stays zero, and length 0
    // gives an empty block.
    std::string record(block_size + 2, '\0');
    record[0] = '\x01';
    std::copy_n(static_cast<const char*>(block), std::min(length, block_size), record.begin() + 1);
    record.back() = '\x5C';
    barr_write(stream, record.data(), record.size());
}

int barr_file_binary(const char* source, std::string_view printer_name, int label_kind, int ebcdic,
    XeroxStream* stream)
{
    const auto [name, extension] = printer_file_name(printer_name);
    // The size is needed before any data is sent, because the label in front of the data carries
    // the block count.
    const auto size = source_size(source);
    if (!size)
        return -1;
    // Rounds up: 600 bytes give (600 + 511) / 512 = 2 blocks, and an empty file gives 0.
    const std::uintmax_t blocks = (*size + label_block_size - 1) / label_block_size;
    std::FILE* file = open_source(source, "rb");
    if (!file)
        return -1;
    const char kind = label_kind ? 'D' : 'P';
    write_djde(stream, "FILE=(" + name + "," + extension + ",L," + kind + "),END;", ebcdic != 0);

    // Filled with blanks and cut to six characters, so that it makes exactly two RADIX-50 words
    // and the second substr stays in range. The extension adds a third word.
    const std::string padded_name = (name + "      ").substr(0, 6);
    std::string label = "\x01";
    put_word(label, radix50_word(padded_name.substr(0, 3)));
    put_word(label, radix50_word(padded_name.substr(3, 3)));
    put_word(label, radix50_word(extension.substr(0, std::min<std::size_t>(3, extension.size()))));
    for (const unsigned word : {static_cast<unsigned>(blocks), 0u, 0u, 512u, 512u, 0u})
        put_word(label, word);
    label += padded(name, 9) + padded(extension, 3);
    // The zeros bring the label to the size of a binary record: 1 + 6 + 12 + 12 + 97 + 1 + 1 = 130
    // bytes. A change to a field above must be balanced here.
    label.append(97, '\0');
    label += '*';
    label += '\x5C';
    barr_write(stream, label.data(), label.size());

    char block[block_size];
    std::uintmax_t sent = 0;
    // sent grows by a whole block even for a short read, because barr_binary_record fills the rest
    // with zeros.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0; sent += block_size)
        barr_binary_record(block, got, stream);
    // Fills up the last 512-byte block so that the data matches the label's count. A file of 600
    // bytes takes 5 records (640 bytes), then 3 empty ones bring it to 1024, the 2 blocks
    // announced.
    for (; sent % label_block_size != 0; sent += block_size)
        barr_binary_record(block, 0, stream);
    std::fclose(file);
    return 0;
}

int barr_file_text(const char* source, std::string_view printer_name, int label_kind, int ebcdic,
    int number_lines, XeroxStream* stream)
{
    const auto [name, extension] = printer_file_name(printer_name);
    if (!source_size(source))
        return -1;
    std::FILE* file = open_source(source, "r");
    if (!file)
        return -1;
    int lines = 0;
    // The opening DJDE states the number of records, so the file is read twice. Both passes use
    // read_piece, which makes a long line count once for each of its pieces, just as it is sent.
    while (read_piece(file))
        ++lines;
    std::rewind(file);
    const char kind = label_kind ? 'D' : 'P';
    write_djde(stream, "FILE=(" + name + "," + extension + ",C," + kind + "," + std::to_string(lines) + "),END;",
        ebcdic != 0);
    int number = 0;
    while (auto piece = read_piece(file)) {
        std::string line = std::move(*piece);
        // Removes the newline along with trailing blanks. A blank line becomes empty but is still
        // sent, which keeps the announced count right.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (number_lines) {
            // Numbers go up in tens and fill columns 75 to 80: the third record ends in "000030".
            // Text beyond column 74 is cut to make room.
            number += 10;
            char digits[16];
            std::snprintf(digits, sizeof digits, "%06d", number);
            line = padded(line, 74) + digits;
        }
        const std::string record = "\x01" + (ebcdic ? xerox_ebcdic_text(line) : line);
        barr_write(stream, record.data(), record.size());
    }
    std::fclose(file);
    // Closes the text file opened by the first FILE entry; its name and extension are left empty.
    write_djde(stream, "FILE=(,,C),END;", ebcdic != 0);
    return 0;
}

const std::vector<std::string>& barr_deferred_records()
{
    return state().deferred;
}

std::vector<std::string> barr_take_deferred_records()
{
    return std::exchange(state().deferred, {});
}

void barr_set_feed(const char* feed)
{
    if (feed)
        state().feed_name = feed;
    else
        state().feed_name.reset();
}

const char* barr_get_feed()
{
    const auto& feed = state().feed_name;
    // Points into the kept string, so it is good until the feed name is set again or the job is
    // closed.
    return feed ? feed->c_str() : nullptr;
}

void xerox_stream_reset()
{
    auto& xerox = state();
    // Files must be closed before the state is replaced, since the list holds the pointers to
    // them.
    for (XeroxStream& stream : xerox.streams) {
        if (stream.owned)
            std::fclose(stream.file);
    }
    xerox = XeroxState {};
    xerox_page_reset();
}
