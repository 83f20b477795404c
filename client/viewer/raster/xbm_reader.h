// Reader of X bitmap text files (the C source form of a monochrome picture): the size from
// its "#define <name>_width <n>" and "#define <name>_height <n>" lines, then the data bytes
// as the file writes them, one picture row at a time. It reads and draws nothing else; the
// callers scale, turn and draw the rows.
//
//   XbmReader reader;
//   if (reader.open(path) == XbmOpen::done)
//       for (int row = 0; row < reader.height(); ++row) reader.read_row(buffer);
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// How a file is read. defines: the size from the "#define ..._width" and "..._height" lines,
// the data from the line that opens the array, a number that cannot be read leaving its byte
// as it was. first_lines: the size from the third word of each of the first two lines
// whatever their names, the data after the first '{', each number at most four characters
// long, one that cannot be read counting 0.
enum class XbmLayout { defines, first_lines };

enum class XbmOpen {
    done,
    cannot_open, // the file cannot be opened
    no_data, // the file ends before the line that opens the data
};

// The largest width or height taken from a file; a larger (or negative) value counts as 0,
// so that such a file makes no picture.
inline constexpr long xbm_size_limit = 32767;

class XbmReader {
public:
    XbmReader() = default;
    XbmReader(const XbmReader&) = delete;
    XbmReader& operator=(const XbmReader&) = delete;
    ~XbmReader() { close(); }

    // Opens the file ("rt") and reads the header up to the data's first line.
    XbmOpen open(const std::string& path, XbmLayout layout = XbmLayout::defines);
    // The same over a stream the reader then owns (and closes).
    XbmOpen open(std::FILE* stream, XbmLayout layout = XbmLayout::defines);
    void close();

    long width() const { return width_; }
    long height() const { return height_; }
    // Bytes of one source row: (width + 7) / 8.
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width_) + 7) / 8; }

    // Reads the numbers of one row into the buffer ("%i," each: hexadecimal with 0x, octal
    // with a leading 0, or decimal, then the comma), each byte with its bit order reversed so
    // that the leftmost pixel becomes the most significant bit. A number that cannot be read
    // leaves its byte as it was (first_lines: sets it to 0).
    void read_row(std::span<std::uint8_t> buffer);

private:
    bool read_number(long& value);
    bool open_first_lines();

    std::FILE* file_ = nullptr;
    XbmLayout layout_ = XbmLayout::defines;
    long width_ = 0;
    long height_ = 0;
};
