#include "client/viewer/raster/xbm_reader.h"

#include "client/viewer/raster/device_resolution.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

// The header is read in lines of at most 127 characters; a longer line goes on as the next.
constexpr int header_line_size = 128;

long sane_size(long value)
{
    return value < 0 || value > xbm_size_limit ? 0 : value;
}

// The part of a defined name after its last underscore (the whole name without one).
const char* name_suffix(const char* name)
{
    const char* underscore = std::strrchr(name, '_');
    return underscore ? underscore + 1 : name;
}

int digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

} // namespace

XbmOpen XbmReader::open(const std::string& path, XbmLayout layout)
{
    close();
    std::FILE* stream = std::fopen(path.c_str(), "r");
    if (!stream)
        return XbmOpen::cannot_open;
    return open(stream, layout);
}

XbmOpen XbmReader::open(std::FILE* stream, XbmLayout layout)
{
    close();
    file_ = stream;
    layout_ = layout;
    width_ = height_ = 0;
    if (layout == XbmLayout::first_lines) {
        if (open_first_lines())
            return XbmOpen::done;
        close();
        return XbmOpen::no_data;
    }
    char line[header_line_size];
    while (std::fgets(line, sizeof line, file_)) {
        char name[header_line_size];
        long value = 0;
        if (std::sscanf(line, "#define %127s %ld", name, &value) == 2) {
            const char* suffix = name_suffix(name);
            if (std::strcmp(suffix, "width") == 0)
                width_ = sane_size(value);
            if (std::strcmp(suffix, "height") == 0)
                height_ = sane_size(value);
            continue;
        }
        if (std::sscanf(line, "static unsigned char %127s = {", name) == 1
            || std::sscanf(line, "static char %127s = {", name) == 1)
            return XbmOpen::done;
    }
    close();
    return XbmOpen::no_data;
}

// The size as the third word of the first two lines, then everything up to the first '{'.
bool XbmReader::open_first_lines()
{
    long size[2] = {0, 0};
    for (long& value : size) {
        char line[header_line_size];
        if (!std::fgets(line, sizeof line, file_))
            return false;
        int number = 0;
        if (std::sscanf(line, "%*s %*s %d", &number) != 1)
            return false;
        value = sane_size(number);
    }
    width_ = size[0];
    height_ = size[1];
    int c = 0;
    while ((c = std::getc(file_)) != EOF && c != '{') { }
    return c == '{';
}

void XbmReader::close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

// One "%i," conversion: blanks, an optional sign, the number in the base its prefix gives,
// then a comma when one follows. false (nothing consumed but blanks and the offending
// character put back) when no number starts here.
bool XbmReader::read_number(long& value)
{
    // first_lines reads "%4i,": the sign, prefix and digits take at most four characters.
    int room = layout_ == XbmLayout::first_lines ? 4 : INT32_MAX;
    int c = std::getc(file_);
    while (c != EOF && std::isspace(c))
        c = std::getc(file_);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        --room;
        c = room > 0 ? std::getc(file_) : EOF;
    }
    if (c == EOF || !std::isdigit(c)) {
        if (c != EOF)
            std::ungetc(c, file_);
        return false;
    }
    int base = 10;
    unsigned long magnitude = 0;
    auto next = [&] {
        --room;
        return room > 0 ? std::getc(file_) : EOF;
    };
    if (c == '0') {
        base = 8;
        c = next();
        if (c == 'x' || c == 'X') {
            base = 16;
            c = next();
        }
    }
    while (c != EOF && digit_value(c) < base) {
        // Only the low byte is kept, so the magnitude may wrap without harm.
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(c));
        c = next();
    }
    if (room <= 0)
        c = std::getc(file_); // the field ended: the comma may follow
    if (c != ',' && c != EOF)
        std::ungetc(c, file_);
    value = static_cast<long>(negative ? 0 - magnitude : magnitude);
    return true;
}

void XbmReader::read_row(std::span<std::uint8_t> buffer)
{
    if (!file_)
        return;
    for (std::uint8_t& byte : buffer) {
        long value = 0;
        if (read_number(value))
            byte = reverse_bits(static_cast<std::uint8_t>(value & 0xFF));
        else if (layout_ == XbmLayout::first_lines)
            byte = 0;
    }
}
