// Test pages for the TIFF operations, made with libtiff by the tests themselves, and readers
// that look at what the operations wrote: pixels, tags as they stand in the file, byte
// order and raw strips.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <tiffio.h>
#include <vector>

// A bilevel image in memory: min-is-white packed rows, 1 = black.
struct Bitmap {
    int width = 0;
    int length = 0;
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(int w, int l);
    int stride() const { return (width + 7) / 8; }
    bool black(int x, int y) const;
    void set(int x, int y, bool on = true);
    bool operator==(const Bitmap&) const = default;
};

// Lines, blocks and noise that tell every position and orientation apart.
Bitmap pattern_bitmap(int width, int length, unsigned seed);

struct PageOptions {
    std::uint16_t compression = COMPRESSION_CCITTFAX4;
    bool min_is_black = false;
    bool big_endian = false;
    bool tiled = false;
    std::uint32_t rows_per_strip = 0; // 0: one strip
    float x_resolution = 200;
    float y_resolution = 100;
    const char* software = nullptr; // a tag the copy keeps
    const char* copyright = nullptr; // a tag the copy drops
};

void write_bilevel(
    const std::string& path, const std::vector<Bitmap>& pages, const PageOptions& options = {});
// Reads a stripped or tiled bilevel page as min-is-white.
Bitmap read_bilevel(const std::string& path, int directory = 0);

// 8-bit RGB, three bytes a pixel.
struct ColorImage {
    int width = 0;
    int length = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const ColorImage&) const = default;
};
ColorImage pattern_color(int width, int length);
void write_color(
    const std::string& path, const ColorImage& image, std::uint16_t compression = COMPRESSION_LZW);
ColorImage read_color(const std::string& path);

// One image file directory as it stands in the file.
struct FileDirectory {
    std::vector<std::uint16_t> tags;
};
struct FileLayout {
    bool big_endian = false;
    std::vector<FileDirectory> directories;
};
FileLayout file_layout(const std::string& path);

// The raw (still compressed) strips or tiles of one directory.
std::vector<std::vector<std::uint8_t>> raw_chunks(const std::string& path, int directory = 0);

struct Resolution {
    float x = 0;
    float y = 0;
};
Resolution resolution_of(const std::string& path);

// Catches what zun_logerr writes while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;

private:
    std::FILE* file_;
    std::FILE* previous_;
};
