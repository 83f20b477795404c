// Pictures on COLD forms: the X bitmap and PNG readers, the colour resampler, the bitmaps and
// DIBs made from them, and the back end's picture and pen-stroke commands on page bitmaps and
// printed sheets. Every picture is made by the tests.
#include "api/core/services/pen_strokes.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_pictures.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/raster/png_reader.h"
#include "client/viewer/raster/resample.h"
#include "client/viewer/raster/xbm_reader.h"
#include "platform/imaging/kit.h"
#include "platform/imaging/tests/kit_pages.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <QRect>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace win;

// Binary mode keeps the bytes as given, which the PNG and pen-stroke files need. An existing file
// is replaced, and the stream is a temporary, so the file is closed and complete when the call
// returns.
void cold_pictures_write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string. The log checks rely on this: comparing
// log_text() with "" holds both when the log is empty and when no log was made.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An X bitmap text of the bytes (given as the file writes them, leftmost pixel in bit 0).
std::string xbm_text(int width, int height, const std::vector<int>& bytes, const std::string& name = "logo")
{
    std::string text = "#define " + name + "_width " + std::to_string(width) + "\n#define " + name
        + "_height " + std::to_string(height) + "\nstatic unsigned char " + name + "_bits[] = {\n";
    // "0x%02x" pads to two digits, so a byte value takes four characters and a terminator. Values
    // are expected in 0 to 255.
    char number[16];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "0x%02x", bytes[i]);
        text += number;
        // The last byte closes the array instead of adding a comma. With no bytes at all the loop
        // does not run and the array stays open after its brace.
        text += i + 1 < bytes.size() ? ", " : "};\n";
    }
    return text;
}

// A PNG of the colour type and depth; sample(x, y, channel) gives each sample.
struct PngSpec {
    int width = 8;
    int height = 8;
    int color_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    std::uint32_t pixels_per_metre = 0; // 0: no pHYs chunk
    // The default sample is 0, so write_png(path, {}) makes an 8 x 8 black RGB picture, which
    // ink() can tell from the white page.
    std::function<int(int x, int y, int channel)> sample = [](int, int, int) { return 0; };
};

// The function returns void because gtest's ASSERT macros return from the function they stand in.
// A failed open ends write_png but not the test that called it.
void write_png(const std::string& path, const PngSpec& spec)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height),
        spec.bit_depth, spec.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (spec.color_type == PNG_COLOR_TYPE_PALETTE) {
        // The entries are red, green, blue and white, so a sample of 2 means blue, as the colour
        // type test expects. Four entries are as many as a depth of 2 can address.
        png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        png_set_PLTE(png, info, palette, 4);
    }
    if (spec.pixels_per_metre)
        png_set_pHYs(png, info, spec.pixels_per_metre, spec.pixels_per_metre, PNG_RESOLUTION_METER);
    // This writes the chunks that were set so far, so the header, the palette and the physical
    // size must all be set before it, and the rows can follow only after it.
    png_write_info(png, info);
    const int channels = spec.color_type == PNG_COLOR_TYPE_RGB ? 3
        : spec.color_type == PNG_COLOR_TYPE_RGB_ALPHA       ? 4
        : spec.color_type == PNG_COLOR_TYPE_GRAY_ALPHA      ? 2
                                                            : 1;
    const int bits_per_pixel = channels * spec.bit_depth;
    // Rows are packed and rounded up to whole bytes: 8 pixels of 2 bits make (16 + 7) / 8 = 2
    // bytes, and 8 pixels of 1 bit make 1.
    std::vector<png_byte> row(static_cast<std::size_t>((spec.width * bits_per_pixel + 7) / 8));
    for (int y = 0; y < spec.height; ++y) {
        // Samples of 8 bits or fewer are or-ed into the row, so bits left from the row before
        // would show through without this clearing.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int value = spec.sample(x, y, c);
                // The sample's position in the row, in bits from the left. For 2-bit palette
                // pixels, x = 5 gives bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. A value wider
                // than the depth would spill into the samples to its left in the same byte.
                const int bit = (x * channels + c) * spec.bit_depth;
                if (spec.bit_depth == 16) {
                    // PNG stores 16-bit samples with the high byte first, so 0x8000 is written as
                    // 80 00.
                    row[static_cast<std::size_t>(bit / 8)] = static_cast<png_byte>(value >> 8);
                    row[static_cast<std::size_t>(bit / 8 + 1)] = static_cast<png_byte>(value);
                } else {
                    row[static_cast<std::size_t>(bit / 8)]
                        |= static_cast<png_byte>(value << (8 - spec.bit_depth - bit % 8));
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Reads four bytes from the offset, which must lie at least four bytes before the end. Each char
// goes through unsigned char first: a signed 0x86 would otherwise widen with its upper bits set
// and spoil the other bytes.
std::uint32_t big_endian(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8
        | static_cast<unsigned char>(bytes[at + 3]);
}

// Overwrites four bytes in place, high byte first, and leaves the string's length alone. 100000 is
// 0x000186A0 and becomes 00 01 86 A0.
void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

// A PNG whose header claims another size (its CRC made right), with the rows of the small one.
void write_png_claiming(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    write_png(path, {});
    std::string bytes = read_text(path);
    // The 8-byte signature, the chunk's 4-byte length and its 4-byte type put the width at offset
    // 16 and the height at 20.
    put_big_endian(bytes, 16, width);
    put_big_endian(bytes, 20, height);
    // A chunk's CRC covers its type and its data but not its length: 4 + 13 = 17 bytes from offset
    // 12. The CRC follows them at 12 + 17 = 29. With a wrong CRC the reader could refuse the file
    // for that, and the test would not reach the size limit.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
    put_big_endian(bytes, 29, static_cast<std::uint32_t>(crc));
    ASSERT_EQ(big_endian(bytes, 16), width);
    cold_pictures_write_text(path, bytes);
}

// A memory device context with a white colour page bitmap.
struct ColdPicturesPageBitmap {
    ColdPicturesPageBitmap(int width, int height)
    {
        // A new memory context holds a one-pixel monochrome bitmap, so a colour one has to be
        // selected before anything is drawn. The bitmap is made without initial bits, and the
        // white fill gives its pixels their defined start.
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    ~ColdPicturesPageBitmap()
    {
        // The first bitmap goes back in before the deletes, because GDI does not delete a bitmap
        // that is still selected into a context.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A copy would hold the same handles, and both destructors would free them.
    ColdPicturesPageBitmap(const ColdPicturesPageBitmap&) = delete;
    ColdPicturesPageBitmap& operator=(const ColdPicturesPageBitmap&) = delete;

    QImage image() const { return *image_of_dc(dc); }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    // The smallest rectangle of pixels that are not white (null: none).
    QRect ink() const { return ink_of(image()); }
    // Static, so that printed sheets and parts of pictures can be measured as well as this page.
    // The mask drops the alpha byte. The result is exact: one pixel that is off white by a single
    // step already counts as ink.
    static QRect ink_of(const QImage& picture)
    {
        // Uniting a null rectangle with another gives the other, so the first inked pixel starts
        // the box and an empty picture returns it null.
        QRect box;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    box = box.united(QRect(x, y, 1, 1));
        return box;
    }

    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HBITMAP old = nullptr;
};

// A COLORREF keeps red in its low byte and blue in its third, the reverse of QImage's pixel value.
// These constants are for at() and the GDI calls, not for comparing with QImage pixels.
constexpr COLORREF red = 0x0000FF;
constexpr COLORREF blue = 0xFF0000;
constexpr COLORREF black = 0;
constexpr COLORREF white = 0xFFFFFF;

class ColdPictures : public ::testing::Test {
protected:
    // The back end's state, the draw scale, the device resolution and the active page are shared
    // by the whole process, so they are set to known values before each test. At 100 dpi and scale
    // 1, hundredths of an inch are pixels, which the expected rectangles count on.
    void SetUp() override
    {
        cold_draw_reset_all();
        image_buffers_free();
        device_resolution_reset();
        set_device_dpi(100, 100);
        set_draw_scale(1.0);
        set_active_page_state(nullptr);
        // Both variables point into the test's own directory. log_text() then sees this test's
        // messages alone, and the form test can look there for temporary files left behind.
        zun_putenv("KELTMP=" + dir.str());
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        imaging::kit_reset();
        kit_start_reset();
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
    }
    // The view part is freed before the part that was started first, the reverse of SetUp. The
    // page pointer is cleared too, since a test may have set it to a local PageState that is gone
    // by now.
    void TearDown() override
    {
        TasPixmViewFree();
        TasPixmFree();
        imaging::kit_reset();
        cold_draw_reset_all();
        image_buffers_free();
        set_active_page_state(nullptr);
        device_resolution_reset();
        env_overlay_reset();
    }

    // Returns the full path for handing straight to a reader. A name used twice is overwritten,
    // which the loops over cases make use of.
    std::string file(const std::string& name, const std::string& text)
    {
        cold_pictures_write_text(dir.str(name), text);
        return dir.str(name);
    }
    std::string log_text() const { return read_text(dir.str("log.txt")); }
    // The result is ignored, so calling it before anything was logged does no harm.
    void clear_log() const { std::remove(dir.str("log.txt").c_str()); }

    // Binds a context to the back end's state as a render does, at 100 dpi and scale 1.
    void bind(HDC dc, int device_kind = DT_RASDISPLAY)
    {
        // The state is global and keeps the context without owning it, so a test binds again for
        // each new page. Position, colour and unit are not touched here: tests that need them set
        // them after this call. 850 x 1100 pixels is 8.5 x 11 inches at 100 dpi.
        ColdDrawState& s = cold_state();
        s.dc = dc;
        s.device_kind = device_kind;
        s.area_width = 850;
        s.area_height = 1100;
        s.zoom = 100;
        set_draw_scale(1.0);
    }

    // Stands in for the user interface: tests queue the answer to a message box before the call
    // that shows it and read the recorded boxes afterwards.
    win::TestDriver ui;
    TempDir dir;
};

// ---- X bitmaps ----

TEST_F(ColdPictures, XbmSizeComesFromTheWidthAndHeightDefinitions)
{
    struct Case {
        const char* text;
        XbmOpen opened;
        long width;
        long height;
    };
    // A name may lack a prefix or hold more than one underscore, as long as it ends in width or
    // height. A definition with another ending gives 0 x 0, and so do a width too large for 32
    // bits and a negative height. The last text has sizes but no array: the sizes are still read,
    // and the opening reports no_data.
    const Case cases[] = {
        {"#define logo_width 16\n#define logo_height 2\nstatic unsigned char logo_bits[] = {\n", XbmOpen::done, 16, 2},
        {"#define width 5\n#define a_b_height 3\nstatic char bits[] = {\n", XbmOpen::done, 5, 3},
        {"#define logo_size 16\nstatic unsigned char logo_bits[] = {\n", XbmOpen::done, 0, 0},
        {"#define logo_width 99999999999\n#define logo_height -4\nstatic char b[] = {\n", XbmOpen::done, 0, 0},
        {"#define logo_width 16\n#define logo_height 2\n", XbmOpen::no_data, 16, 2},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so a size read from one text cannot pass for the size of the
        // next.
        XbmReader reader;
        EXPECT_EQ(reader.open(file("size.xbm", c.text)), c.opened) << c.text;
        EXPECT_EQ(reader.width(), c.width) << c.text;
        EXPECT_EQ(reader.height(), c.height) << c.text;
    }
    XbmReader reader;
    EXPECT_EQ(reader.open(dir.str("missing.xbm")), XbmOpen::cannot_open);

    // Without a size there is no bitmap; a file without data and a missing one are logged.
    EXPECT_EQ(xbm_bitmap_create('B', file("none.xbm", cases[2].text), 100, 100, 0, 850, 1100), nullptr);
    // An X bitmap without a size gives no bitmap and no message, unlike the two failures that
    // follow.
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(xbm_bitmap_create('B', file("nodata.xbm", cases[4].text), 100, 100, 0, 850, 1100), nullptr);
    EXPECT_NE(log_text().find("Fail to read bitmap " + dir.str("nodata.xbm")), std::string::npos);
    EXPECT_NE(log_text().find("open_func failed."), std::string::npos);
    // The kind letter is checked with a message of its own: 'J' is refused as the wrong type here,
    // where 'B' on the same file reported a failed read.
    EXPECT_EQ(xbm_bitmap_create('J', dir.str("nodata.xbm"), 100, 100, 0, 850, 1100), nullptr);
    EXPECT_NE(log_text().find("Wrong type of image, can't show."), std::string::npos);
}

TEST_F(ColdPictures, XbmDataBytesAreReadInAnyBaseWithTheirBitsReversed)
{
    // The six bytes cover hexadecimal with either case of x and of digits, octal (01), decimal
    // (128), missing spaces and a line break inside the data. 48 pixels need exactly these 6
    // bytes.
    const std::string text = "#define a_width 48\n#define a_height 1\nstatic char a_bits[] = {\n"
                             "0x01, 0x80,\n 01, 128,0X0f,0xF0 };\n";
    XbmReader reader;
    ASSERT_EQ(reader.open(file("bytes.xbm", text)), XbmOpen::done);
    // The row starts as 0xAA, a value that does not occur in the expected result, so a byte that
    // the reader skipped would show.
    std::vector<std::uint8_t> row(reader.row_bytes(), 0xAA);
    reader.read_row(row);
    // The file has the leftmost pixel in bit 0 and the row has it in bit 7, so each byte is
    // mirrored: 0x01 becomes 0x80 and 0x0f becomes 0xF0.
    EXPECT_EQ(row, (std::vector<std::uint8_t> {0x80, 0x01, 0x80, 0x01, 0xF0, 0x0F}));
    // Past the data, bytes stay as they were.
    row.assign(row.size(), 0xAA);
    reader.read_row(row);
    EXPECT_EQ(row, std::vector<std::uint8_t>(6, 0xAA));
}

TEST_F(ColdPictures, XbmTargetSizeFollowsZoomResolutionAndDevice)
{
    struct Case {
        double zoom;
        double resolution;
        int width;
        int height;
        int row_bytes;
    };
    // A side is 16 pixels x device dpi / picture resolution x zoom / 100: at zoom 150 it is 24, at
    // resolution 200 it is 8. Rows are padded to 16 bits, so 24 pixels take 4 bytes rather than 3,
    // and 8 pixels take 2.
    const Case cases[] = {
        {100, 100, 16, 16, 2},
        {150, 100, 24, 24, 4},
        {100, 200, 8, 8, 2},
        {50, 100, 8, 8, 2},
    };
    const std::string path = file("square.xbm", xbm_text(16, 16, std::vector<int>(32, 0xFF)));
    for (const Case& c : cases) {
        const HBITMAP bitmap = xbm_bitmap_create('B', path, c.resolution, c.zoom, 0, 850, 1100);
        ASSERT_NE(bitmap, nullptr) << c.zoom;
        EXPECT_EQ(image_bitmap_width(), c.width) << c.zoom;
        EXPECT_EQ(image_bitmap_height(), c.height) << c.zoom;
        EXPECT_EQ(xbm_bitmap_row_bytes(), c.row_bytes) << c.zoom;
        // Making the bitmap also changes the global draw scale to the zoom. Whoever calls it
        // directly has to expect this, and the drawing commands put the scale back, as later tests
        // check.
        EXPECT_DOUBLE_EQ(get_draw_scale(), c.zoom / 100) << c.zoom;
        BITMAP info;
        ASSERT_TRUE(GetObject(bitmap, &info));
        EXPECT_EQ(info.bmWidth, c.width);
        EXPECT_EQ(info.bmBitsPixel, 1);
        // The caller owns the returned bitmap and deletes it.
        DeleteObject(bitmap);
    }
    // Fitting into a box of 32 x 64 pixels doubles it.
    const HBITMAP fitted = xbm_bitmap_create('B', path, 100, -1, 0, 32, 64);
    // A zoom of -1 asks for the fit. The box allows 32 / 16 = 2 across and 64 / 16 = 4 down, and
    // the smaller factor is taken so that the whole picture stays inside.
    EXPECT_EQ(image_bitmap_width(), 32);
    DeleteObject(fitted);
}

TEST_F(ColdPictures, XbmRotationsTurnWhileScaling)
{
    // Three pixels wide, two high: (0, 0) and (2, 1) set.
    const std::string path = file("turn.xbm", xbm_text(3, 2, {0x01, 0x04}));
    struct Case {
        int rotation;
        int width;
        int height;
        std::vector<std::pair<int, int>> set; // pixels (x, y) that are set
    };
    // Quarter turns swap width and height, so the marks in two opposite corners of the 3 x 2
    // picture come to the corners (1, 0) and (0, 2) of a 2 x 3 one.
    const Case cases[] = {
        {0, 3, 2, {{0, 0}, {2, 1}}},
        {180, 3, 2, {{2, 1}, {0, 0}}},
        {90, 2, 3, {{1, 0}, {0, 2}}},
        {270, 2, 3, {{0, 2}, {1, 0}}},
    };
    for (const Case& c : cases) {
        const HBITMAP bitmap = xbm_bitmap_create('B', path, 100, 100, c.rotation, 850, 1100);
        ASSERT_NE(bitmap, nullptr) << c.rotation;
        EXPECT_EQ(image_bitmap_width(), c.width) << c.rotation;
        EXPECT_EQ(image_bitmap_height(), c.height) << c.rotation;
        // The rows and their stride are asked for without a handle, so they are read here, before
        // another bitmap is made. Pixel x is in byte y * stride + x / 8 at bit 7 - x % 8, with the
        // leftmost pixel in the high bit.
        const auto rows = xbm_bitmap_rows();
        const int stride = xbm_bitmap_row_bytes();
        int count = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                count += (rows[static_cast<std::size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1;
        // The count is taken over the whole picture, so a stray bit elsewhere fails even when both
        // expected pixels are set.
        EXPECT_EQ(count, 2) << c.rotation;
        for (const auto& [x, y] : c.set)
            EXPECT_TRUE((rows[static_cast<std::size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1)
                << c.rotation << " " << x << "," << y;
        DeleteObject(bitmap);
    }
    // A one-row bitmap turned half round: its leftmost pixel ends at the right of the bottom row.
    const HBITMAP line = xbm_bitmap_create('B', file("row.xbm", xbm_text(16, 1, {0x01, 0x00})), 100, 100, 180, 850, 1100);
    ASSERT_NE(line, nullptr);
    // A half turn carries the two corner marks above onto each other, so this uneven row is what
    // shows the turn. Pixel 0 moves to pixel 15, the lowest bit of the second byte.
    EXPECT_EQ(xbm_bitmap_rows()[1], 0x01);
    EXPECT_EQ(xbm_bitmap_rows()[0], 0x00);
    DeleteObject(line);
}

TEST_F(ColdPictures, XbmSizesBeyondMemoryAreRefusedAndLogged)
{
    // 30000 pixels at 1 dpi on a 100 dpi device: 3 000 000 pixels a side.
    const std::string path = file("huge.xbm", "#define h_width 30000\n#define h_height 30000\nstatic char h[] = {\n");
    EXPECT_EQ(xbm_bitmap_create('B', path, 1, 100, 0, 850, 1100), nullptr);
    // One bit a pixel: 3 000 000 / 8 = 375 000 bytes a row, times 3 000 000 rows, is 1 125 000 000
    // 000 bytes. The size has to be worked out in 64 bits or wider for this message to come out
    // right.
    EXPECT_NE(log_text().find("Can't allocate 1125000000000 bytes of memory."), std::string::npos) << log_text();
    // A resolution of 0 makes an endless picture: refused the same way, never converted.
    clear_log();
    EXPECT_EQ(xbm_bitmap_create('B', file("small.xbm", xbm_text(8, 1, {1})), 0, 100, 0, 850, 1100), nullptr);
    EXPECT_NE(log_text().find("Can't allocate"), std::string::npos);
}

TEST_F(ColdPictures, BitmapCommandPaintsSetBitsInTheCurrentColour)
{
    // Eight pixels a row, the left four set, two rows.
    const std::string path = file("ink.xbm", xbm_text(8, 2, {0x0F, 0x0F}));
    ColdPicturesPageBitmap page(40, 20);
    bind(page.dc);
    // Over a red box: set bits black, clear ones leave red.
    const HBRUSH brush = CreateSolidBrush(red);
    const RECT box {0, 0, 20, 20};
    FillRect(page.dc, &box, brush);
    DeleteObject(brush);
    ASSERT_TRUE(cold_draw_bitmap(path, "", 100));
    EXPECT_EQ(page.at(0, 0), black);
    EXPECT_EQ(page.at(3, 1), black);
    EXPECT_EQ(page.at(4, 0), red);
    EXPECT_EQ(page.at(0, 2), red);
    // In blue at x = 0.2 inch over white.
    cold_state().color = blue;
    // 0.2 inch at 100 dpi is pixel 20, so the four set bits cover 20 to 23 and pixel 24 is the
    // first clear one.
    cold_state().x = 0.2;
    ASSERT_TRUE(cold_draw_bitmap(path, "", 100));
    EXPECT_EQ(page.at(20, 0), blue);
    EXPECT_EQ(page.at(23, 1), blue);
    EXPECT_EQ(page.at(24, 0), white);
    // The context's colours after the command are part of what is checked: the background is white
    // and the text colour is the current drawing colour, which is what later output on the same
    // context starts from.
    EXPECT_EQ(GetBkColor(page.dc), white);
    EXPECT_EQ(GetTextColor(page.dc), blue);
    EXPECT_DOUBLE_EQ(get_draw_scale(), 1.0);
    // A picture that fails to open must leave the draw scale at its old value just like one that
    // was drawn, or whatever comes next on the page would change size.
    EXPECT_FALSE(cold_draw_bitmap("missing.xbm", dir.str(), 100));
    EXPECT_DOUBLE_EQ(get_draw_scale(), 1.0);
}

// ---- PNG ----

TEST_F(ColdPictures, PngResolutionComesFromItsPhysicalSizeOrTheDefault)
{
    struct Case {
        std::uint32_t pixels_per_metre;
        int target_width; // 96 pixels on a 96 dpi device at zoom 100, default 48 dpi
        int dib_pixels_per_metre;
    };
    // The resolution is kept in whole dots an inch. Without pHYs the default 48 counts: 96 x 96 /
    // 48 = 192 pixels, and 48 / 0.0254 = 1889.8 is cut to 1889. 3780 a metre counts as 96 dpi,
    // which goes back as 3779. 11811 counts as 300 dpi: 96 x 96 / 300 = 30.7, cut to 30.
    const Case cases[] = {
        {0, 192, 1889},
        {3780, 96, 3779},
        {11811, 30, 11811},
    };
    // Replaces the 100 dpi of SetUp, since the target widths in the table are for a 96 dpi device.
    set_device_dpi(96, 96);
    ColdPicturesPageBitmap page(400, 400);
    for (const Case& c : cases) {
        PngSpec spec;
        spec.width = spec.height = 96;
        spec.pixels_per_metre = c.pixels_per_metre;
        const std::string path = dir.str("res" + std::to_string(c.pixels_per_metre) + ".png");
        write_png(path, spec);
        // The last argument is the resolution for files that carry none. This call returns 0 when
        // the picture was drawn, while the back end's own drawing commands return true.
        EXPECT_EQ(TasPngCreate(page.dc, path, 0, 100, 0, 400, 400, 0, 0, 0, 48), 0);
        EXPECT_EQ(image_bitmap_width(), c.target_width) << c.pixels_per_metre;
        EXPECT_EQ(png_dib_header().biXPelsPerMeter, c.dib_pixels_per_metre) << c.pixels_per_metre;
        EXPECT_EQ(png_dib_header().biYPelsPerMeter, c.dib_pixels_per_metre) << c.pixels_per_metre;
        EXPECT_EQ(png_dib_header().biBitCount, 24);
        // A negative height marks a DIB whose rows run from the top down, the order in which PNG
        // rows arrive.
        EXPECT_LT(png_dib_header().biHeight, 0);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ColdPictures, PngColourTypesDrawAndAlphaOnesDrawNothing)
{
    struct Case {
        const char* name;
        int color_type;
        int bit_depth;
        std::function<int(int, int, int)> sample;
        COLORREF expected; // at (0, 0); white: nothing drawn
    };
    // Samples of each depth end up as 8 bits: 16-bit 0x8000 becomes 0x80, and a 1-bit 0 is black.
    // The palette row gives index 2, blue in write_png's palette. The two alpha rows, whose
    // samples are 0 in the alpha channel too, leave the page white and log nothing.
    const Case cases[] = {
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, [](int, int, int) { return 0x40; }, 0x404040},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, [](int, int, int) { return 0; }, black},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, [](int, int, int) { return 0x8000; }, 0x808080},
        {"rgb", PNG_COLOR_TYPE_RGB, 8, [](int, int, int c) { return c == 0 ? 255 : 0; }, red},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, [](int, int, int c) { return c == 2 ? 0xFFFF : 0; }, blue},
        {"palette", PNG_COLOR_TYPE_PALETTE, 2, [](int, int, int) { return 2; }, blue},
        {"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, [](int, int, int) { return 0; }, white},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, [](int, int, int) { return 0; }, white},
    };
    for (const Case& c : cases) {
        ColdPicturesPageBitmap page(50, 50);
        PngSpec spec;
        spec.color_type = c.color_type;
        spec.bit_depth = c.bit_depth;
        spec.sample = c.sample;
        const std::string path = dir.str(std::string(c.name) + ".png");
        write_png(path, spec);
        // The picture goes to (2, 3), away from the corner, so that an ignored position would
        // show. Its resolution of 100 matches the device, so 8 pixels stay 8.
        TasPngCreate(page.dc, path, 0, 100, 0, 50, 50, 0, 2, 3, 100);
        EXPECT_EQ(page.at(2, 3), c.expected) << c.name;
        EXPECT_EQ(page.at(1, 3), white) << c.name;
        if (c.expected != white)
            EXPECT_EQ(page.ink(), QRect(2, 3, 8, 8)) << c.name;
        else
            EXPECT_TRUE(page.ink().isNull()) << c.name;
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(ColdPictures, PngShrinksWithHermiteAndGrowsThroughTheDevice)
{
    PngSpec spec;
    spec.width = 64;
    spec.height = 32;
    // The left half is black and the right half green, so the ends of a row keep their pure
    // colours after shrinking and only the middle columns may mix.
    spec.sample = [](int x, int, int c) { return c == 1 ? (x < 32 ? 0 : 255) : 0; };
    const std::string path = dir.str("wide.png");
    write_png(path, spec);
    ColdPicturesPageBitmap page(300, 300);
    // Zoom 25: 16 x 8 on the device; the picture is resampled to that and the DIB has its size.
    const auto runs = last_resample_trace().runs;
    TasPngCreate(page.dc, path, 0, 25, 0, 300, 300, 0, 0, 0, 100);
    EXPECT_EQ(last_resample_trace().runs, runs + 1);
    EXPECT_EQ(png_dib_header().biWidth, 16);
    EXPECT_EQ(png_dib_header().biHeight, -8);
    EXPECT_EQ(page.ink(), QRect(0, 0, 16, 8));
    EXPECT_EQ(page.at(0, 0), black);
    EXPECT_EQ(page.at(15, 7), 0x00FF00u);
    // Zoom 300: the DIB keeps the picture's size and the device stretches it.
    ColdPicturesPageBitmap large(300, 300);
    TasPngCreate(large.dc, path, 0, 300, 0, 300, 300, 0, 0, 0, 100);
    // The count is still one above the start, which shows that growing did not use the resampler:
    // the DIB stays 64 wide and is stretched to 64 x 3 = 192 pixels.
    EXPECT_EQ(last_resample_trace().runs, runs + 1);
    EXPECT_EQ(png_dib_header().biWidth, 64);
    EXPECT_EQ(large.ink(), QRect(0, 0, 192, 96));
    // A device that draws no rows of the DIB is reported in a box.
    EXPECT_TRUE(ui.message_boxes().empty());
    // The answer is queued first because the box appears inside the next call. The missing device
    // context there is what makes the drawing of the DIB fail.
    ui.answer_message_box(IDOK);
    TasPngCreate(nullptr, path, 0, 100, 0, 300, 300, 0, 0, 0, 100);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Error in TasPngCreate() - StretchDIBits()");
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "");
    EXPECT_EQ(ui.message_boxes()[0].request.owner, nullptr);
    EXPECT_EQ(ui.message_boxes()[0].request.type, MB_ICONEXCLAMATION);
}

TEST_F(ColdPictures, PngCommandStretchesOnlyForTheExactOption)
{
    PngSpec spec;
    spec.width = 20;
    spec.height = 20;
    const std::string path = dir.str("square.png");
    write_png(path, spec);
    struct Case {
        const char* options;
        QRect ink;
    };
    // A box 2 inches wide and 1 high at (0.5, 0.5) inch, 100 dpi.
    const Case cases[] = {
        {"stretch", QRect(50, 50, 200, 100)},
        {"fit stretch", QRect(50, 50, 100, 100)},
        {"fit", QRect(50, 50, 100, 100)},
        {"", QRect(50, 50, 20, 20)},
    };
    for (const Case& c : cases) {
        ColdPicturesPageBitmap page(400, 300);
        bind(page.dc);
        cold_state().x = cold_state().y = 0.5;
        set_draw_scale(1.0);
        // The height comes before the width in this call: 1 inch high and 2 wide. The TIFF command
        // takes them in the same order.
        cold_draw_png(path, "", 1, 2, c.options);
        EXPECT_EQ(page.ink(), c.ink) << c.options;
        EXPECT_DOUBLE_EQ(get_draw_scale(), 1.0);
    }
}

TEST_F(ColdPictures, PngFilesThatAreNotPicturesDrawNothingAndAreLogged)
{
    ColdPicturesPageBitmap page(50, 50);
    struct Case {
        const char* name;
        std::string content;
        const char* logged;
    };
    std::string truncated;
    {
        write_png(dir.str("whole.png"), {});
        truncated = read_text(dir.str("whole.png"));
        // The end chunk takes the last 12 bytes, so cutting 30 also removes part of the image
        // data. The header stays whole, and the failure comes while the rows are read.
        truncated.resize(truncated.size() - 30);
    }
    const Case cases[] = {
        {"text.png", "not a picture at all", "Error reading PNG file "},
        {"cut.png", truncated, "Error reading PNG file "},
        {"empty.png", "", "Error reading PNG file "},
    };
    for (const Case& c : cases) {
        clear_log();
        TasPngCreate(page.dc, file(c.name, c.content), 0, 100, 0, 50, 50, 0, 0, 0, 100);
        EXPECT_NE(log_text().find(c.logged + dir.str(c.name)), std::string::npos) << c.name;
    }
    clear_log();
    TasPngCreate(page.dc, dir.str("missing.png"), 0, 100, 0, 50, 50, 0, 0, 0, 100);
    EXPECT_NE(log_text().find("Can't open " + dir.str("missing.png")), std::string::npos);
    // All the cases drew on this one page, so a single check at the end shows that none of them
    // left a pixel.
    EXPECT_TRUE(page.ink().isNull());
}

TEST_F(ColdPictures, PngSizesBeyondTheLimitAreRefusedBeforeDecoding)
{
    ColdPicturesPageBitmap page(50, 50);
    const std::string path = dir.str("claims.png");
    // The header claims 100000 x 100000 pixels, about 30 GB as RGB, while the file holds the rows
    // of an 8 x 8 picture. The reader has to decide from the header, before it reserves memory for
    // rows.
    write_png_claiming(path, 100000, 100000);
    PngImage image;
    EXPECT_EQ(read_png(path, png_transform_eight_bit_samples, image), PngRead::too_large);
    clear_log();
    TasPngCreate(page.dc, path, 0, 100, 0, 50, 50, 0, 0, 0, 100);
    EXPECT_TRUE(page.ink().isNull());
    // A picture that is too large is refused without a log entry, unlike a damaged or a missing
    // file.
    EXPECT_EQ(log_text(), "");
    // A small picture at a zoom that would cover billions of pixels draws nothing.
    write_png(dir.str("small.png"), {});
    // Zoom 1e9 is a factor of ten million: 8 pixels become 80 000 000 a side. The limit has to
    // hold for the target size as well as for the size in the file.
    TasPngCreate(page.dc, dir.str("small.png"), 0, 1e9, 0, 50, 50, 0, 0, 0, 100);
    EXPECT_TRUE(page.ink().isNull());
    // A resolution of 0 (pHYs below 40 pixels a metre) is an endless picture: nothing.
    PngSpec spec;
    // One pixel a metre is about 0.025 dots an inch, which counts as 0 in whole dots. Dividing by
    // it gives no finite size.
    spec.pixels_per_metre = 1;
    write_png(dir.str("nores.png"), spec);
    TasPngCreate(page.dc, dir.str("nores.png"), 0, 100, 0, 50, 50, 0, 0, 0, 100);
    EXPECT_TRUE(page.ink().isNull());
}

// ---- Resampler ----

TEST_F(ColdPictures, ResampleRunsTheCheaperPassFirst)
{
    auto source = make_rgb_image(100, 100, 96, 96);
    ASSERT_TRUE(source);
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool vertical_first;
        std::uint32_t between_width;
        std::uint32_t between_height;
    };
    // The picture between the passes has its target size in the direction done first and the
    // source size in the other: 100 x 200 when 50 x 200 is made vertically first, 200 x 100 when
    // 200 x 50 is made horizontally first. When both passes weigh the same, as for 50 x 50, the
    // vertical one goes first.
    const Case cases[] = {
        {50, 200, true, 100, 200},
        {200, 50, false, 200, 100},
        {50, 50, true, 100, 50},
    };
    for (const Case& c : cases) {
        const auto result = resample_image(*source, c.width, c.height, resample_hermite);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width, c.width);
        EXPECT_EQ(result->height, c.height);
        // Rows are three bytes a pixel without padding, so the tests can step through the whole
        // pixel array by threes. The resolution is copied from the source even though the size
        // changed.
        EXPECT_EQ(result->bytes_per_row, c.width * 3);
        EXPECT_DOUBLE_EQ(result->x_resolution, 96);
        EXPECT_EQ(last_resample_trace().vertical_first, c.vertical_first);
        EXPECT_EQ(last_resample_trace().intermediate_width, c.between_width);
        EXPECT_EQ(last_resample_trace().intermediate_height, c.between_height);
    }
    EXPECT_FALSE(resample_image(nullptr, 10, 10, 3));
    EXPECT_FALSE(resample_image(*source, 0, 10, 3));
    // The filters are numbered 0 to 14, so 15 is the first number past the table. An empty source,
    // a zero size and such a number give an empty result rather than a failure inside.
    EXPECT_FALSE(resample_image(*source, 10, 10, 15));
}

TEST_F(ColdPictures, ResampleKernelsFollowTheirFormulas)
{
    struct Case {
        int entry;
        double x;
        double value;
    };
    // Kernels are even apart from entry 1, which includes its left edge and excludes its right
    // one, so a source pixel halfway between two targets counts once. Entry 3 at -0.25 is 2 x
    // 0.015625 - 3 x 0.0625 + 1 = 0.84375. Entry 12 at 0.5 is 0.63662 x 0.95493 = 0.60793.
    const Case cases[] = {
        {0, 0.0, 1.0}, {0, 0.5, 0.0}, {1, -0.5, 1.0}, {1, 0.5, 0.0},
        {2, 0.25, 0.75}, {2, -1.0, 0.0},
        {3, 0.0, 1.0}, {3, 0.5, 0.5}, {3, -0.25, 0.84375}, {3, 1.0, 0.0},
        {4, 0.5, 0.5}, {4, 1.0, 0.0}, {5, 1.0, 0.08}, {6, 0.0, 1.0}, {6, 1.0, 0.0},
        {7, 0.0, 0.7978845608}, {7, 0.5, 0.4839414490},
        {8, 0.0, 0.75}, {8, 1.0, 0.125}, {8, 1.5, 0.0},
        {9, 0.0, 2.0 / 3}, {9, 1.0, 1.0 / 6}, {9, 2.0, 0.0},
        {10, 0.5, 0.5625}, {10, 1.0, 0.0}, {10, 1.5, -0.0625},
        {11, 0.0, 8.0 / 9}, {11, 1.0, 1.0 / 18}, {11, 2.0, 0.0},
        {12, 0.0, 1.0}, {12, 0.5, 0.6079271019}, {12, 1.0, 0.0}, {12, 3.0, 0.0},
        {13, 0.0, 0.7853981634}, {13, 1.0, 0.0958731525},
        {14, 0.0, 1.0}, {14, 0.5, 0.5974729459}, {14, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        const ResampleFilter& filter = resample_filters[static_cast<std::size_t>(c.entry)];
        // The support is passed in because windowed kernels depend on it: entry 12 spreads its
        // window over its support of 3. The tolerance allows for the ten decimals written in the
        // table.
        EXPECT_NEAR(filter.kernel(c.x, filter.support), c.value, 1e-8) << c.entry << " at " << c.x;
    }
    const double supports[] = {0.0, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 1.25, 1.5, 2.0, 2.0, 2.0, 3.0, 3.2383, 4.0};
    for (int i = 0; i < resample_filter_count; ++i)
        EXPECT_DOUBLE_EQ(resample_filters[static_cast<std::size_t>(i)].support, supports[i]);
    EXPECT_NEAR(bessel_j1(std::numbers::pi), 0.2846153431797527, 1e-12);
    // The function is odd, so a negative argument gives the negated value, and -10 checks that the
    // sign is carried through.
    EXPECT_NEAR(bessel_j1(-10), -0.0434727461688614, 1e-12);
}

TEST_F(ColdPictures, ResampleKeepsFlatPicturesFlatWithEveryFilter)
{
    auto source = make_rgb_image(37, 23, 100, 100);
    ASSERT_TRUE(source);
    // Three different values, so that swapped or mixed channels would show as well as a change of
    // brightness.
    for (std::size_t i = 0; i < source->pixels.size(); i += 3) {
        source->pixels[i] = 200;
        source->pixels[i + 1] = 17;
        source->pixels[i + 2] = 99;
    }
    // One size shrinks both ways, one widens while it lowers, and one grows both ways, so both
    // passes run in both directions. A flat picture stays flat only if the weights of each target
    // pixel add up to 1, at the borders and with negative weights too.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{9, 5}, {74, 11}, {40, 60}};
    for (int entry = 0; entry < resample_filter_count; ++entry) {
        for (const auto& [w, h] : sizes) {
            const auto result = resample_image(*source, w, h, entry);
            ASSERT_TRUE(result) << entry;
            for (std::size_t i = 0; i < result->pixels.size(); i += 3) {
                // ASSERT stops at the first wrong pixel, where EXPECT would report thousands for
                // one bad filter.
                ASSERT_EQ(result->pixels[i], 200) << entry << " " << w << "x" << h << " at " << i;
                ASSERT_EQ(result->pixels[i + 1], 17) << entry;
                ASSERT_EQ(result->pixels[i + 2], 99) << entry;
            }
        }
    }
}

TEST_F(ColdPictures, HermiteHalvingAveragesNeighbourPairs)
{
    // Columns alternate 0 and 200: halving gives their mean, and the clamping rounds.
    auto source = make_rgb_image(8, 2, 100, 100);
    ASSERT_TRUE(source);
    for (std::uint32_t x = 0; x < 8; ++x)
        for (std::uint32_t y = 0; y < 2; ++y)
            for (int c = 0; c < 3; ++c)
                source->pixels[y * 24 + x * 3 + static_cast<std::uint32_t>(c)] = x % 2 ? 200 : 0;
    const auto half = resample_image(*source, 4, 2, resample_hermite);
    ASSERT_TRUE(half);
    // Target column 1 takes source columns 2 and 3 at weight 0.84375 and columns 1 and 4 at
    // 0.15625, so the two columns of 200 give 200 x 1 / 2 = 100. The outer target columns have no
    // neighbours on one side and need not come to the mean, so they are left out.
    for (std::uint32_t x = 1; x < 3; ++x)
        EXPECT_EQ(half->pixels[x * 3], 100) << x;
}

// ---- TIFF, JPEG and pen strokes ----

// A palette page of 40 x 20 pixels at 100 dpi: red, green, blue and white by (x + y) % 4.
std::string palette_tiff(TempDir& dir)
{
    // The colours change with each step across and down, so each outer row and column holds a
    // pixel that is not white, and ink() returns the full extent of the drawn picture.
    const std::string path = dir.str("colour.tif");
    write_palette_page(path, 40, 20);
    return path;
}

TEST_F(ColdPictures, TiffFitAlignmentsPlaceTheCornerAtThePosition)
{
    const std::string path = palette_tiff(dir);
    struct Case {
        const char* options;
        QRect ink;
    };
    // A box 2 inches wide and 1 high at 100 dpi: the 0.4 x 0.2 inch picture fits it at
    // 200 x 100 pixels; the current position is (300, 300).
    const Case cases[] = {
        {"fit", QRect(300, 300, 200, 100)},
        {"fit bottom right", QRect(100, 200, 200, 100)},
        {"fit top right", QRect(100, 300, 200, 100)},
        {"fit bottom", QRect(300, 200, 200, 100)},
        {"bottom right", QRect(300, 300, 200, 100)},
    };
    for (const Case& c : cases) {
        ColdPicturesPageBitmap page(600, 500);
        bind(page.dc);
        cold_state().x = cold_state().y = 3;
        ASSERT_TRUE(cold_draw_tiff(path, "", 1, 2, c.options)) << c.options;
        EXPECT_EQ(page.ink(), c.ink) << c.options;
        EXPECT_DOUBLE_EQ(get_draw_scale(), 1.0) << c.options;
    }
    // "fit top right" moves by the box, not the picture: a box 3 inches wide moves it 300.
    ColdPicturesPageBitmap page(600, 500);
    bind(page.dc);
    cold_state().x = cold_state().y = 3;
    ASSERT_TRUE(cold_draw_tiff(path, "", 1, 3, "fit top right"));
    // The picture is still 200 x 100, because the height limits it: the factors are 300 / 40 = 7.5
    // and 100 / 20 = 5. With the corner moved by the box's 300 pixels its left edge is at 0.
    EXPECT_EQ(page.ink(), QRect(0, 300, 200, 100));
}

TEST_F(ColdPictures, GreyAndColourTiffsReplaceAndBilevelOnesCombine)
{
    Bitmap marks(40, 20);
    marks.set(0, 0);
    const std::string bilevel = dir.str("marks.tif");
    BilevelVariant variant;
    variant.resolution = 100;
    write_bilevel_page(bilevel, marks, variant);
    const std::string colour = palette_tiff(dir);
    struct Case {
        const std::string* path;
        COLORREF at_white_pixel; // (3, 0) is white in both pictures
        COLORREF at_origin;
    };
    // The page is red before drawing. White pixels of the bilevel picture let the red through and
    // its set pixel turns black; white pixels of the colour picture cover the red.
    const Case cases[] = {{&bilevel, red, black}, {&colour, white, red}};
    for (const Case& c : cases) {
        ColdPicturesPageBitmap page(100, 100);
        bind(page.dc);
        const HBRUSH brush = CreateSolidBrush(red);
        const RECT box {0, 0, 100, 100};
        FillRect(page.dc, &box, brush);
        DeleteObject(brush);
        ASSERT_TRUE(cold_draw_tiff(*c.path, "", 0, 0, ""));
        EXPECT_EQ(page.at(3, 0), c.at_white_pixel) << *c.path;
        EXPECT_EQ(page.at(0, 0), c.at_origin) << *c.path;
        // With 0 for both sizes and no options the picture keeps its own 40 x 20 pixels, so (50,
        // 50) lies outside it and must not change.
        EXPECT_EQ(page.at(50, 50), red) << *c.path;
    }
}

TEST_F(ColdPictures, TiffOutlineFramesOnePixelOutsideThePicture)
{
    const std::string path = palette_tiff(dir);
    ColdPicturesPageBitmap page(100, 100);
    bind(page.dc);
    cold_state().x = cold_state().y = 0.1;
    ASSERT_TRUE(cold_draw_tiff(path, "", 0.2, 0.4, "fit outline"));
    // The picture covers 10 to 49 across and 10 to 29 down. The frame runs one pixel outside, from
    // 9 to 50 and from 9 to 30, which is 42 x 22.
    EXPECT_EQ(page.ink(), QRect(9, 9, 42, 22));
    EXPECT_EQ(page.at(9, 9), black);
    EXPECT_EQ(page.at(50, 30), black);
    // The picture inside stays: (13, 10) is white, (10, 10) red.
    EXPECT_EQ(page.at(13, 10), white);
    EXPECT_EQ(page.at(10, 10), red);
}

TEST_F(ColdPictures, JpegKeepsItsOwnSizeTimesTheUnitAndScale)
{
    const std::string path = dir.str("photo.jpg");
    write_jpeg_page(path, 30, 20, false, 1, 100, 100);
    ColdPicturesPageBitmap page(200, 200);
    bind(page.dc);
    cold_state().x = 0.5;
    cold_state().y = 0.25;
    cold_state().horizontal_unit = 2;
    ASSERT_TRUE(cold_draw_jpeg(path, ""));
    const QRect ink = page.ink();
    EXPECT_EQ(ink.topLeft(), QPoint(50, 25));
    // 30 pixels times the unit 2 make 60. JPEG is lossy and the picture is stretched, so the last
    // columns are not checked to the pixel and a narrower width down to 55 passes.
    EXPECT_LE(ink.width(), 60);
    EXPECT_GE(ink.width(), 55);
    EXPECT_DOUBLE_EQ(get_draw_scale(), 1.0);
    // A picture the kit cannot read is reported in the kit's error box, and fails.
    ui.answer_message_box(IDOK);
    EXPECT_FALSE(cold_draw_jpeg("missing.jpg", dir.str()));
}

// The strokes as the form engine hands them over: the encoder's file without its statement
// line, which is the form language's penstroke statement with the strokes as its inline data.
std::string stroke_data(const std::vector<PenStroke>& strokes)
{
    const std::string bytes = pen_stroke_file_bytes(strokes, 100);
    // Everything after the first line break is kept. If there were none, npos + 1 would wrap to 0
    // and the bytes would come back whole.
    return bytes.substr(bytes.find('\n') + 1);
}

TEST_F(ColdPictures, PenStrokesArePrintedTwoPixelsWideAndShownOne)
{
    // One stroke across an inch at 100 points an inch, from (1, 1) inch.
    const std::string path = file("sig.pen", stroke_data({{{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}}));
    struct Case {
        int device_kind;
        QRect ink;
    };
    // On the screen the line is one pixel high and leaves out its end point, as GDI lines do: 100
    // to 199. The printer's wider pen covers two rows and reaches one pixel further right.
    const Case cases[] = {
        {DT_RASDISPLAY, QRect(100, 100, 100, 1)},
        {DT_RASPRINTER, QRect(100, 100, 101, 2)},
    };
    for (const Case& c : cases) {
        ColdPicturesPageBitmap page(300, 300);
        bind(page.dc, c.device_kind);
        cold_state().x = cold_state().y = 1;
        EXPECT_TRUE(cold_draw_penstroke(path, "", 100)) << c.device_kind;
        EXPECT_EQ(page.ink(), c.ink) << c.device_kind;
    }
}

TEST_F(ColdPictures, PenStrokeFileEndingInsideAStrokeDrawsWhatCameBeforeAndFails)
{
    const std::vector<PenStroke> strokes = {
        {{0, 0, 0}, {40, 0, 0}, {80, 0, 0}, {80, 40, 0}, {80, 80, 0}, {0, 80, 0}}};
    std::string bytes = stroke_data(strokes);
    // The cut falls at the end of the only stroke, so its earlier points can still be read. The
    // command draws those and still returns false: a false result does not mean that the page is
    // unchanged.
    bytes.resize(bytes.size() - 3);
    const std::string path = file("cut.pen", bytes);
    ColdPicturesPageBitmap page(300, 300);
    bind(page.dc);
    EXPECT_FALSE(cold_draw_penstroke(path, "", 100));
    const QRect ink = page.ink();
    EXPECT_FALSE(ink.isNull());
    EXPECT_EQ(ink.topLeft(), QPoint(0, 0));
    // The stroke runs right along the top, down to 80 and back left. Ink that ends above 80 shows
    // that the lost last points were not made up.
    EXPECT_LT(ink.bottom(), 80);
    EXPECT_FALSE(cold_draw_penstroke("missing.pen", dir.str(), 100));
    EXPECT_FALSE(cold_draw_penstroke(file("empty.pen", ""), "", 100));
}

// ---- Paths, diagnostics and whole forms ----

TEST_F(ColdPictures, TildeNamesLookInTheFormLibraryBesideTheFormFirst)
{
    namespace fs = std::filesystem;
    // The library's folders have mixed case beside the form and small letters under the root, so
    // both lookups have to ignore case on a file system that tells them apart.
    const std::string site = dir.str("site/RoZiReRu/G_Form/");
    fs::create_directories(site + "invoices");
    fs::create_directories(dir.str("root/rozireru/g_form"));
    cold_pictures_write_text(dir.str("root/rozireru/g_form/logo.xbm"), "root");
    zun_putenv("ROZIRERU=" + dir.str("root"));
    const std::string form_directory = site + "invoices/";
    // Not beside the form yet: the root's, found whatever the case of its folders.
    EXPECT_EQ(cold_picture_path("~/logo.xbm", form_directory), dir.str("root/rozireru/g_form/logo.xbm"));
    cold_pictures_write_text(site + "logo.xbm", "site");
    EXPECT_EQ(cold_picture_path("~/logo.xbm", form_directory), site + "logo.xbm");
    // A backslash after the tilde works like a slash. The file beside the form now exists, so it
    // wins over the root's copy.
    EXPECT_EQ(cold_picture_path("~\\logo.xbm", form_directory), site + "logo.xbm");
    // Without ROZIRERU the root is OMRA; a form directory elsewhere goes to the root.
    zun_putenv("ROZIRERU=");
    zun_putenv("OMRA=/opt/omra");
    EXPECT_EQ(cold_picture_path("~/logo.xbm", dir.str("forms/")), "/opt/omra/ROZIRERU/G_FORM/logo.xbm");
    // The two folder names joined into one do not count as a form library: they have to be two
    // separate folders of the path. The root's path is given back in capitals, built without a
    // matching folder found on the disk.
    EXPECT_EQ(cold_picture_path("~/logo.xbm", "/x/rozireru_g_form/"), "/opt/omra/ROZIRERU/G_FORM/logo.xbm");
    EXPECT_EQ(cold_picture_path("/data/logo.xbm", "/forms/"), "/data/logo.xbm");
    // A plain name is put straight behind the form's directory, so that directory has to end in a
    // slash. Absolute names, with a drive letter or without, are left as they are.
    EXPECT_EQ(cold_picture_path("logo.xbm", "/forms/"), "/forms/logo.xbm");
    EXPECT_EQ(cold_picture_path("C:\\logo.xbm", "/forms/"), "C:\\logo.xbm");

    // Drawn through the command: the form library's picture beside the form.
    cold_pictures_write_text(site + "logo.xbm", xbm_text(8, 1, {0xFF}));
    ColdPicturesPageBitmap page(50, 50);
    bind(page.dc);
    ASSERT_TRUE(cold_draw_bitmap("~/logo.xbm", form_directory, 100));
    EXPECT_EQ(page.ink(), QRect(0, 0, 8, 1));
}

TEST_F(ColdPictures, FailedPicturesShowTheirDiagnosticOnlyWithDebug)
{
    KelForm* form = nullptr;
    KelFormOpen(&form);
    // A command as the form engine hands it over: words without quotes.
    const auto run = [&](const std::vector<std::string>& words) {
        // The command is filled in as the callback expects it: the count matches the words, word 0
        // names the command, and its flags are looked up from that name.
        CFD command;
        command.argument_count = static_cast<std::int32_t>(words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            command.arguments[i] = words[i];
        command.flags = form_command_flags(words[0]);
        cold_render_cb(form, &command);
    };
    ColdPicturesPageBitmap page(50, 50);
    bind(page.dc);
    run({"bitmap", dir.str("none.xbm"), "100"});
    run({"png", dir.str("none.png"), "1", "1", ""});
    EXPECT_TRUE(ui.message_boxes().empty());
    zun_putenv("DEBUG=Y");
    struct Case {
        std::vector<std::string> command;
        int kit_boxes; // the kit reports a file it cannot read in a box of its own first
        std::string text;
    };
    // The JPEG and TIFF rows count one box from the kit before the command's own, the other two
    // none. The TIFF has a plain name, so its message shows the path joined from the form's
    // directory, with the separators as the command joins them.
    const Case cases[] = {
        {{"bitmap", dir.str("none.xbm"), "100"}, 0, "Unable to open bitmap. (" + dir.str("none.xbm") + ")"},
        {{"jpeg", dir.str("none.jpg")}, 1, "Unable to open JPEG. (" + dir.str("none.jpg") + ")"},
        {{"tiff", "none.tif", "1", "1", "fit"}, 1, "Unable to open TIFF. (" + dir.str() + "/\\none.tif)"},
        {{"penstroke", dir.str("none.pen"), "100"}, 0, "Unable to open pen. (" + dir.str("none.pen") + ")"},
    };
    // A name without a directory is resolved against the form's, which is taken from this file
    // name, so it must be set before the TIFF case runs.
    form->form_file_name = dir.str("form.frm");
    for (const Case& c : cases) {
        // One more answer than the kit's boxes, for the command's own box. That one comes last,
        // which is why the text is looked for in the last recorded box.
        for (int i = 0; i <= c.kit_boxes; ++i)
            ui.answer_message_box(IDOK);
        run(c.command);
        ASSERT_FALSE(ui.message_boxes().empty()) << c.command[0];
        EXPECT_NE(ui.message_boxes().back().request.text.find(c.text), std::string::npos)
            << ui.message_boxes().back().request.text;
    }
    // A PNG has no diagnostic.
    const std::size_t shown = ui.message_boxes().size();
    run({"png", dir.str("none.png"), "1", "1", ""});
    EXPECT_EQ(ui.message_boxes().size(), shown);
    // "No" keeps the diagnostics off: setting DEBUG is not enough, its value counts.
    zun_putenv("DEBUG=No");
    run({"bitmap", dir.str("none.xbm"), "100"});
    EXPECT_EQ(ui.message_boxes().size(), shown);
    KelFormClose(form);
}

class ColdPicturesRecordingSink : public PrintSink {
public:
    explicit ColdPicturesRecordingSink(std::vector<QImage>& sheets)
        : sheets_(sheets)
    {
    }
    int start_document(const DOCINFO&) override { return 1; }
    int end_page(const QImage& sheet, const PrintSheet&) override
    {
        // Keeps a copy of each finished sheet, since the printer context and this sink are gone by
        // the time the test measures it. The 1 returned reports success, so printing goes on.
        sheets_.push_back(sheet);
        return 1;
    }
    int end_document() override { return 1; }
    void abort_document() override { }

private:
    // A reference to the test's vector, which must outlive the printer context that owns the sink.
    std::vector<QImage>& sheets_;
};

TEST_F(ColdPictures, FormPlacesAllFiveKindsOnThePageAndOnPaper)
{
    cold_pictures_write_text(dir.str("logo.xbm"), xbm_text(16, 16, std::vector<int>(32, 0xFF)));
    write_jpeg_page(dir.str("photo.jpg"), 30, 20, false, 1, 100, 100);
    write_palette_page(dir.str("colour.tif"), 40, 20);
    PngSpec spec;
    spec.width = spec.height = 20;
    spec.sample = [](int, int, int c) { return c == 0 ? 255 : 0; };
    write_png(dir.str("red.png"), spec);
    // The signature's file is the form language's penstroke statement with its inline strokes.
    const std::string signature = pen_stroke_file_bytes({{{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}}, 100);
    // move takes the distance down first and then the one across: move(1, 3) puts the JPEG at x =
    // 3, y = 1 in the table below. Picture names are relative, so they are found beside the form.
    cold_pictures_write_text(dir.str("pictures.frm"),
        "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n"
        "move(1, 1)\nbitmap(\"logo.xbm\", 100)\n"
        "move(1, 3)\njpeg(\"photo.jpg\")\n"
        "move(3, 1)\ntiff(\"colour.tif\", 1, 1, \"fit\")\n"
        "move(3, 3)\npng(\"red.png\", 0.5, 0.5, \"fit\")\n"
        "move(5, 1)\n" + signature + "text(\"\")\n");
    // Where each picture starts (inches) and how far it reaches at least.
    struct Place {
        const char* kind;
        double x;
        double y;
        double width;
        double height;
    };
    // Sizes in inches: 16 pixels at 100 dpi are 0.16, and the 2 to 1 TIFF fitted into a square
    // inch is 1 x 0.5. The stroke is flat, so its height of 0 leaves the line's thickness to the
    // tolerance in check.
    const Place places[] = {
        {"bitmap", 1, 1, 0.16, 0.16},
        {"jpeg", 3, 1, 0.3, 0.2},
        {"tiff", 1, 3, 1, 0.5},
        {"png", 3, 3, 0.5, 0.5},
        {"penstroke", 1, 5, 1, 0.0},
    };
    const auto check = [&](const QImage& picture, double dpi, const char* where) {
        for (const Place& p : places) {
            // Each picture is searched for in its own window, which starts 2 pixels before the
            // expected corner so that one placed slightly too early is seen. At 1.5 x 0.8 inches
            // the window holds the largest picture and does not reach the next, 2 inches away.
            const QRect area(static_cast<int>(p.x * dpi) - 2, static_cast<int>(p.y * dpi) - 2,
                static_cast<int>(1.5 * dpi), static_cast<int>(0.8 * dpi));
            // The copy starts at (0, 0), so the result is moved back to page coordinates before it
            // is compared.
            const QRect ink = ColdPicturesPageBitmap::ink_of(picture.copy(area)).translated(area.topLeft());
            ASSERT_FALSE(ink.isNull()) << where << " " << p.kind;
            EXPECT_NEAR(ink.left(), p.x * dpi, 1) << where << " " << p.kind;
            EXPECT_NEAR(ink.top(), p.y * dpi, 1) << where << " " << p.kind;
            // The corner must be right to one pixel, but the size may differ by a twentieth of an
            // inch and 2 pixels: 6.8 pixels on the page and 17 on the sheet.
            EXPECT_NEAR(ink.width(), p.width * dpi, 0.05 * dpi + 2) << where << " " << p.kind;
            EXPECT_NEAR(ink.height(), p.height * dpi, 0.05 * dpi + 2) << where << " " << p.kind;
        }
    };

    // The page bitmap of a page window at 96 dpi.
    set_device_dpi(96, 96);
    PageState window;
    set_active_page_state(&window);
    ColdPicturesPageBitmap page(816, 1056);
    // The initialisation binds the context and must succeed before the form is drawn. Both calls
    // return 1 for success.
    ASSERT_EQ(TasColdDrawInit(dir.str(), "pictures.frm", "", nullptr, page.dc, 100, 0, 0, 'C', 0), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), "pictures.frm", "", 0, {}, 0), 1);
    check(page.image(), 96, "page");
    EXPECT_DOUBLE_EQ(window.scale, 1.0);
    EXPECT_FALSE(window.kit.page);

    // A printed sheet at 300 dpi, with no page window.
    set_active_page_state(nullptr);
    set_device_dpi(300, 300);
    std::vector<QImage> sheets;
    PrintSheet sheet;
    sheet.dpi_x = sheet.dpi_y = 300;
    // 8.5 x 11 inches at 300 dpi. The printable area is the whole sheet, so positions on paper
    // need no margin taken off and check can use the same table.
    sheet.paper_width = 2550;
    sheet.paper_height = 3300;
    sheet.printable = {0, 0, 2550, 3300};
    const HDC printer = CreatePrinterDC(sheet, std::make_unique<ColdPicturesRecordingSink>(sheets));
    DOCINFO doc;
    doc.lpszDocName = "Document Display";
    StartDoc(printer, &doc);
    StartPage(printer);
    ASSERT_EQ(TasColdDrawInit(dir.str(), "pictures.frm", "", nullptr, printer, 100, 0, 0, 'C', 0), 1);
    EXPECT_EQ(TasColdDrawForm(dir.str(), "pictures.frm", "", 0, {}, 0), 1);
    // Ending the page hands the finished sheet to the sink, so the vector holds one image for the
    // one page started.
    EndPage(printer);
    EndDoc(printer);
    DeleteDC(printer);
    ASSERT_EQ(sheets.size(), 1u);
    check(sheets[0], 300, "sheet");
    // The printed signature is two pixels high.
    const QRect stroke = ColdPicturesPageBitmap::ink_of(sheets[0].copy(QRect(290, 1490, 400, 20)));
    // The pen is 2 device pixels wide and does not grow with the resolution. The cut-out lies
    // around y = 5 x 300 = 1500 and leaves 10 pixels above the line.
    EXPECT_EQ(stroke.height(), 2);
    EXPECT_EQ(log_text(), "");
    // No temporary file of the inline strokes is left.
    int left = 0;
    // Files the test wrote itself all have an extension, so a regular file without one in this
    // directory, which KELTMP names, would be a leftover.
    for (const auto& entry : std::filesystem::directory_iterator(dir.str()))
        left += entry.path().extension().empty() && entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0);
}

} // namespace
