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
    XbmOpen open(const std::string& path);
    // The same over a stream the reader then owns (and closes).
    XbmOpen open(std::FILE* stream);
    void close();

    long width() const { return width_; }
    long height() const { return height_; }
    // Bytes of one source row: (width + 7) / 8.
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width_) + 7) / 8; }

    // Reads the numbers of one row into the buffer ("%i," each: hexadecimal with 0x, octal
    // with a leading 0, or decimal, then the comma), each byte with its bit order reversed so
    // that the leftmost pixel becomes the most significant bit. A number that cannot be read
    // leaves its byte as it was.
    void read_row(std::span<std::uint8_t> buffer);

private:
    bool read_number(long& value);

    std::FILE* file_ = nullptr;
    long width_ = 0;
    long height_ = 0;
};
