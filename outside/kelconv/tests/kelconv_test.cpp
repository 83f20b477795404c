// The conversions, read back with libtiff, libjpeg and a bitmap reader of the test's own; the
// viewer's TIFF operations registered as the display frame registers them; COLD pages drawn
// through a form of the test; the main-server stand-in for pages it must fetch.
#include "api/core/services/tiff_operations.h"
#include "client/lib/tests/client_fixture.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "outside/kelconv/kelconv.h"
#include "platform/imaging/raster.h"

#include "testing/tiff_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// ---- Readers of the outputs ----

struct Image {
    // An empty kind with both sides 0 is what the readers give back for a file they cannot open or
    // do not recognise, so the comparison of kinds fails first.
    std::string kind; // "tiff g4", "tiff deflate", "jpeg", "bmp"
    int width = 0;
    int height = 0;
    int channels = 0; // samples a pixel (bits a pixel for bitmaps)
    // Colour is reduced to one value: the TIFF and bitmap readers take the green sample, the JPEG
    // reader lets libjpeg convert to grey.
    std::vector<std::uint8_t> grey; // a byte a pixel, 0 black
};

Image read_tiff_image(const std::string& path)
{
    Image image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return image;
    std::uint32_t width = 0, height = 0;
    // TIFFGetField leaves its variable alone when the tag is absent, so each starts with a usable
    // value; the Defaulted calls put in the standard's default instead.
    std::uint16_t compression = 0, samples = 1, bits = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    image.kind = compression == COMPRESSION_CCITTFAX4 ? "tiff g4"
        : compression == COMPRESSION_ADOBE_DEFLATE    ? "tiff deflate"
                                                      : "tiff";
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = samples * bits;
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
    // libtiff expands whatever form the file has to 32-bit pixels. The orientation is given
    // because the plain call would put the bottom row first, and the rectangle checks count from
    // the top.
    TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0);
    for (std::uint32_t pixel : rgba)
        image.grey.push_back(static_cast<std::uint8_t>(TIFFGetG(pixel)));
    TIFFClose(tiff);
    return image;
}

// library has to stay the first member: libjpeg hands back a pointer to it, and error_exit casts
// that pointer to the whole struct to reach jump.
struct JpegErrors {
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

Image read_jpeg_image(const std::string& path)
{
    Image image;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return image;
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error(&errors.library);
    // libjpeg's own error_exit ends the process, which would take the whole test run with it; and
    // the function must not return to libjpeg, hence the jump.
    errors.library.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
    };
    // Set before the decompressor is created and the file is read. info starts zeroed, so
    // destroying it finds nothing to free when the jump comes before the creation is done.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return Image {};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Has to stand between reading the header, which sets the default output colour space, and
    // starting the decompressor. num_components still tells the file's own count, 1 for grey and 3
    // for colour.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.kind = "jpeg";
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.channels = info.num_components;
    image.grey.resize(
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.grey.data()
            + static_cast<std::size_t>(info.output_scanline)
                * static_cast<std::size_t>(image.width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return image;
}

std::uint32_t le32(const std::string& b, std::size_t at)
{
    // The bytes go through uint8_t so that a char above 0x7F does not spread its sign, and the top
    // one is widened before the shift by 24, which could overflow an int. The bytes 0x90 0x01 0 0
    // give 400.
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8
        | static_cast<std::uint8_t>(b[at + 2]) << 16
        | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// A Windows bitmap as the test reads it: headers, 1-bit or 24-bit rows bottom up.
Image read_bitmap_image(const std::string& path)
{
    Image image;
    const std::string b = read_file(path);
    // 54 bytes are the 14-byte file header and the 40-byte information header, so the fixed fields
    // read below are inside the string.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return image;
    const std::uint32_t offset = le32(b, 10);
    image.kind = "bmp";
    image.width = static_cast<int>(le32(b, 18));
    image.height = static_cast<int>(le32(b, 22));
    image.channels = static_cast<std::uint8_t>(b[28]);
    // Rows are padded to whole 32-bit words: 400 pixels of 1 bit take (400 + 31) / 32 * 4 = 52
    // bytes, not 50.
    const std::size_t row
        = (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels) + 31)
        / 32 * 4;
    if (offset + row * static_cast<std::size_t>(image.height) > b.size())
        return Image {};
    for (int y = 0; y < image.height; ++y) {
        // The last stored row is the top of the page, so y = 0 starts height - 1 rows in.
        const std::size_t start = offset + row * static_cast<std::size_t>(image.height - 1 - y);
        for (int x = 0; x < image.width; ++x) {
            if (image.channels == 1) {
                const bool white
                    = (static_cast<std::uint8_t>(b[start + static_cast<std::size_t>(x) / 8])
                          >> (7 - x % 8))
                    & 1;
                image.grey.push_back(white ? 255 : 0); // the table: index 0 black, 1 white
            } else {
                // Samples lie blue, green, red, so + 1 is the green one.
                image.grey.push_back(
                    static_cast<std::uint8_t>(b[start + static_cast<std::size_t>(x) * 3 + 1]));
            }
        }
    }
    return image;
}

Image read_output(const std::string& path, char letter)
{
    return letter == 'J' ? read_jpeg_image(path)
        : letter == 'B'  ? read_bitmap_image(path)
                         : read_tiff_image(path);
}

// Pixels darker than mid grey inside the rectangle.
int dark_pixels(const Image& image, int left, int top, int width, int height)
{
    // The rectangle is clipped to the image, so one that reaches outside counts only the pixels
    // inside, and an empty one gives 0.
    int count = 0;
    for (int y = std::max(0, top); y < std::min(image.height, top + height); ++y)
        for (int x = std::max(0, left); x < std::min(image.width, left + width); ++x)
            count += image.grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width)
                         + static_cast<std::size_t>(x)]
                < 128;
    return count;
}

// ---- Sources made by the tests ----

// A bilevel page: a black block in its top-left quarter and a thin frame.
Bitmap sample_page(int width, int height)
{
    Bitmap page(width, height);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            page.set(x, y);
    // The lines run along the first and last rows only; the sides get none.
    for (int x = 0; x < width; ++x) {
        page.set(x, 0);
        page.set(x, height - 1);
    }
    return page;
}

void write_jpeg_source(const std::string& path, int width, int height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            // The light and dark colours turn to grey values near 238 and 48, far enough from the
            // 128 of dark_pixels to stay on their side after lossy compression.
            const bool dark = x < width / 2 && static_cast<int>(info.next_scanline) < height / 2;
            row[static_cast<std::size_t>(x) * 3] = dark ? 20 : 230;
            row[static_cast<std::size_t>(x) * 3 + 1] = dark ? 40 : 240;
            row[static_cast<std::size_t>(x) * 3 + 2] = dark ? 160 : 250;
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

void put32(std::string& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>(v >> (8 * i));
}

// An 8-bit bitmap with a grey ramp table (a bitmap's header fields may be overridden).
std::string bitmap_source(int width, int height, std::uint32_t colours = 256)
{
    std::string b = "BM";
    const std::uint32_t row = (static_cast<std::uint32_t>(width) + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40 + colours * 4;
    put32(b, offset + row * static_cast<std::uint32_t>(height));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    // One plane and 8 bits a pixel, as two 16-bit fields. They are added a char at a time because
    // a string literal would end at its first zero.
    b += '\x01';
    b += '\0';
    b += '\x08';
    b += '\0';
    put32(b, 0);
    put32(b, row * static_cast<std::uint32_t>(height));
    put32(b, 3937); // 100 dpi
    put32(b, 3937);
    put32(b, colours);
    put32(b, 0);
    for (std::uint32_t i = 0; i < colours; ++i)
        put32(b, i << 16 | i << 8 | i);
    // Written bottom row first. The dark quarter must come out at the top left, like that of the
    // other two sources, because the conversion test checks all of them with the same rectangles.
    // Padding bytes are written as 255.
    for (int y = height - 1; y >= 0; --y)
        for (std::uint32_t x = 0; x < row; ++x)
            b += static_cast<char>(static_cast<int>(x) < width / 2 && y < height / 2 ? 0 : 255);
    return b;
}

// Overwrites a header field in place. The offsets used below are 10 for the start of the rows, 18
// and 22 for the sides, 30 for the compression and 46 for the number of colours.
void set32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

const std::string form_head
    = "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n";
const std::string letter_form
    = form_head + "move(1, 1)\ntext(\"INVOICE 1001\")\nbox(2, 1, 0.5, 3, \"s100\")\n";

// Prepares one source of each kind in the test's directory and the drawing operations the
// conversions call. The cold drawing, the registered operations and the annotation state outlive a
// test, so TearDown resets them.
class KelConv : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        cold_draw_reset_all();
        TiffFuncs functions;
        functions.form_to_tiff = cold_form_to_tiff;
        functions.add_annotation_to_tiff = annotation_tiff_operation;
        KelTiffRegister(functions);
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
        write_bilevel(dir.str("page.tif"), {sample_page(400, 200)});
        write_jpeg_source(dir.str("photo.jpg"), 160, 120);
        write_file(dir.path() / "grey.bmp", bitmap_source(90, 60));
        write_file(dir.path() / "letter.frm", letter_form);
        write_file(dir.path() / "invoice.txt", "one\n");
        write_file(dir.path() / "three.txt", "FIRST LINE OF TEXT\r\nSECOND LINE\r\nTHIRD\r\n");
    }
    void TearDown() override
    {
        TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0);
        TasPixmViewFree();
        TasPixmFree();
        tiff_operations_reset();
        annotation_burn_reset();
        cold_draw_reset_all();
        ClientLibTest::TearDown();
    }
    // Only names a path; the directory exists once SetUpOut has run, and outputs() gives an empty
    // list when it does not exist.
    std::string out(const std::string& name) const { return dir.str("out/" + name); }
    std::vector<std::string> outputs() const
    {
        std::vector<std::string> names;
        if (fs::exists(dir.path() / "out"))
            for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    void SetUpOut() const { fs::create_directories(dir.path() / "out"); }
};

} // namespace

TEST_F(KelConv, ConvertsPageFilesToEveryLetter)
{
    SetUpOut();
    struct Case {
        std::string name;
        std::string source;
        char letter;
        std::vector<std::int32_t> numbers; // empty: none
        std::string kind;
        int width, height, channels; // bits a pixel
        bool bilevel_pixels; // only 0 and 255
    };
    // Of the four numbers the first sets the size: 0 halves the sides, 8 keeps them and 16 makes
    // them one and a half times as long, so 400 x 200 becomes 200 x 100 or 600 x 300. Without
    // numbers the page keeps its size.
    const std::vector<Case> cases {
        {"G4 page to JPEG, grey and half size", "page.tif", 'J', {0, 10, 50, 0}, "jpeg", 200, 100,
            1, false},
        {"G4 page to JPEG at its size", "page.tif", 'J', {}, "jpeg", 400, 200, 1, false},
        {"G4 page to bitmap, 1 bit", "page.tif", 'B', {}, "bmp", 400, 200, 1, true},
        {"G4 page to TIFF, Group 4", "page.tif", 'T', {}, "tiff g4", 400, 200, 1, true},
        {"G4 page to TIFF, larger", "page.tif", 'T', {16, 10, 50, 0}, "tiff g4", 600, 300, 1, true},
        {"JPEG to TIFF, Deflate colour", "photo.jpg", 'T', {}, "tiff deflate", 160, 120, 24, false},
        {"JPEG to bitmap, 24 bits", "photo.jpg", 'B', {}, "bmp", 160, 120, 24, false},
        {"grey bitmap to TIFF", "grey.bmp", 'T', {}, "tiff deflate", 90, 60, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = out("result");
        const std::int32_t* numbers = c.numbers.empty() ? nullptr : c.numbers.data();
        const std::string source = dir.str(c.source);
        // Only the bitmap goes through TasConvertFile, with its source letter 'B'; the JPEG goes
        // through TasConvertTIFF like the TIFF, as the contents decide how a source is read.
        const ErrorWord error = c.source == "grey.bmp"
            ? TasConvertFile(source.c_str(), 'B', target.c_str(), 0, c.letter, nullptr)
            : TasConvertTIFF(source.c_str(), c.letter, 0, target.c_str(), numbers, nullptr);
        ASSERT_EQ(error, 0u);
        const Image image = read_output(target, c.letter);
        EXPECT_EQ(image.kind, c.kind);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.channels, c.channels);
        // The dark quarter is where it was, and the rest is light.
        const int w = image.width, h = image.height;
        // The rectangle lies well inside the dark quarter and holds w * h / 16 pixels; nine tenths
        // must be dark, which allows for JPEG noise. For 400 x 200 that is more than 4500 of 5000.
        EXPECT_GT(dark_pixels(image, w / 8, h / 8, w / 4, h / 4), w * h / 16 * 9 / 10);
        // Two pixels are left out on each side: this keeps blur at the quarter's edges out of the
        // count, and the black line along the last row as well.
        EXPECT_EQ(dark_pixels(image, w / 2 + 2, h / 2 + 2, w / 2 - 4, h / 2 - 4), 0);
        const bool only_black_and_white = std::all_of(image.grey.begin(), image.grey.end(),
            [](std::uint8_t v) { return v == 0 || v == 255; });
        if (c.bilevel_pixels) {
            EXPECT_TRUE(only_black_and_white);
        }
        // Removed after each case, so the next one cannot pass on an old result and the directory
        // must be empty in the end.
        fs::remove(target);
    }
    EXPECT_TRUE(outputs().empty()) << "no temporary file is left beside the targets";
    // A Group 4 page through TIFF comes back pixel for pixel.
    ASSERT_EQ(TasConvertTIFF(
                  dir.str("page.tif").c_str(), 'T', 0, out("same.tif").c_str(), nullptr, nullptr),
        0u);
    EXPECT_EQ(read_bilevel(out("same.tif")), sample_page(400, 200));
}

TEST_F(KelConv, NeutralNumbersAndClarity)
{
    SetUpOut();
    const std::int32_t neutral[4] = {8, 10, 50, 0};
    const std::int32_t unset[4] = {-1, -1, -1, -1};
    for (const char letter : {'T', 'J', 'B'}) {
        SCOPED_TRACE(letter);
        for (const std::string source : {"page.tif", "photo.jpg"}) {
            ASSERT_EQ(TasConvertJPEG(
                          dir.str(source).c_str(), letter, 0, out("a").c_str(), neutral, nullptr),
                0u);
            ASSERT_EQ(TasConvertJPEG(
                          dir.str(source).c_str(), letter, 0, out("b").c_str(), unset, nullptr),
                0u);
            ASSERT_EQ(TasConvertJPEG(
                          dir.str(source).c_str(), letter, 0, out("c").c_str(), nullptr, nullptr),
                0u);
            EXPECT_EQ(read_file(out("a")), read_file(out("b")));
            EXPECT_EQ(read_file(out("a")), read_file(out("c")));
        }
    }
    // A higher clarity may not make the JPEG smaller. Equal sizes are accepted, as neighbouring
    // steps may fall on the same data.
    std::uintmax_t previous = 0;
    for (std::int32_t clarity = 0; clarity <= 20; clarity += 4) {
        const std::int32_t numbers[4] = {8, clarity, 50, 0};
        ASSERT_EQ(TasConvertJPEG(
                      dir.str("photo.jpg").c_str(), 'J', 0, out("q.jpg").c_str(), numbers, nullptr),
            0u);
        const std::uintmax_t size = fs::file_size(out("q.jpg"));
        EXPECT_GE(size, previous) << "clarity " << clarity;
        previous = size;
    }
    // The three qualities fit a straight run from the third number at clarity 0 up to 100 at
    // clarity 20: 50 + 50 * 10 / 20 = 75, 10 + 90 * 20 / 20 = 100, and 10 at clarity 0.
    EXPECT_EQ(conversion_numbers(neutral).jpeg_quality(), 75);
    const std::int32_t sharp[4] = {8, 20, 10, 0};
    EXPECT_EQ(conversion_numbers(sharp).jpeg_quality(), 100);
    const std::int32_t low[4] = {0, 0, 10, 0};
    EXPECT_EQ(conversion_numbers(low).jpeg_quality(), 10);
    EXPECT_DOUBLE_EQ(conversion_numbers(low).scale(), 0.5);
}

TEST_F(KelConv, CorruptSourcesAnswerAnErrorAndWriteNothing)
{
    SetUpOut();
    const std::string tiff = read_file(dir.path() / "page.tif");
    std::string huge = bitmap_source(8, 8);
    set32(huge, 18, 0x7FFFFFFF); // a width the rows cannot hold
    std::string long_table = bitmap_source(8, 8);
    set32(long_table, 46, 300); // more colours than 8 bits allow
    std::string short_rows = bitmap_source(64, 64);
    short_rows.resize(short_rows.size() - 100);
    std::string over_limit = bitmap_source(8, 8);
    // 40,000,000,000 pixels at a byte each: the product does not fit in 32 bits.
    set32(over_limit, 18, 200000);
    set32(over_limit, 22, 200000);
    std::string compressed = bitmap_source(8, 8);
    set32(compressed, 30, 1);
    std::string past_end = bitmap_source(8, 8);
    // In 32 bits this start plus the 64 bytes of rows would wrap round to 48 and seem to lie
    // inside the file.
    set32(past_end, 10, 0xFFFFFFF0);
    const std::vector<std::pair<std::string, std::string>> cases {
        {"garbage", "this is no image"},
        {"cut TIFF", tiff.substr(0, tiff.size() / 2)},
        {"TIFF header only", tiff.substr(0, 8)},
        {"cut JPEG", read_file(dir.path() / "photo.jpg").substr(0, 200)},
        {"bitmap width past its rows", huge},
        {"bitmap colour table too long", long_table},
        {"bitmap rows cut short", short_rows},
        {"bitmap of 200000 x 200000 pixels", over_limit},
        {"compressed bitmap", compressed},
        {"bitmap rows past the end", past_end},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(dir.path() / "bad", bytes);
        for (const char letter : {'T', 'J', 'B'}) {
            const ErrorWord error = TasConvertTIFF(
                dir.str("bad").c_str(), letter, 0, out("x").c_str(), nullptr, nullptr);
            EXPECT_EQ(KelErrNo(error), 3);
        }
    }
    // A page the raster module's limit refuses.
    imaging::kit_limit_page_bytes(1000);
    write_file(dir.path() / "bad", bitmap_source(64, 64));
    EXPECT_EQ(KelErrNo(TasConvertTIFF(
                  dir.str("bad").c_str(), 'T', 0, out("x").c_str(), nullptr, nullptr)),
        3);
    imaging::kit_limit_page_bytes(0);
    EXPECT_NE(
        TasConvertTIFF(dir.str("missing.tif").c_str(), 'T', 0, out("x").c_str(), nullptr, nullptr),
        0u);
    EXPECT_NE(
        TasConvertTIFF(dir.str("page.tif").c_str(), 'P', 0, out("x").c_str(), nullptr, nullptr),
        0u);
    // Covers the whole list: no failed call may leave a target, a partial file or a temporary one.
    EXPECT_TRUE(outputs().empty());
    EXPECT_THAT(log_text(), testing::HasSubstr("kelconv: "));
}

TEST_F(KelConv, ColdAndTextPagesBecomeImages)
{
    SetUpOut();
    // A COLD page through TasConvertForm is the page the viewer draws at 200 dpi: a form
    // alone, and data lines without a form.
    struct FormCase {
        const char* form;
        std::string data;
    };
    for (const FormCase& c : {FormCase {"letter.frm", ""}, FormCase {"", dir.str("three.txt")}}) {
        SCOPED_TRACE(c.form);
        ASSERT_EQ(TasConvertForm(dir.str().c_str(), c.form, c.data.c_str(), 'C', 0, 'T',
                      out("form.tif").c_str(), 0, nullptr, nullptr, 'E'),
            0u);
        ASSERT_EQ(TasRoziReruToTiff(
                      dir.str(), c.form, c.data, 'C', 0, 200, 100, dir.str("direct.tif"), 0),
            1);
        const Bitmap form_page = read_bilevel(out("form.tif"));
        EXPECT_EQ(form_page, read_bilevel(dir.str("direct.tif")));
        EXPECT_EQ(form_page.width, 1700);
        // Two blank pages would compare equal as well, so some ink is asked for.
        EXPECT_GT(std::count_if(form_page.bits.begin(), form_page.bits.end(),
                      [](std::uint8_t b) { return b != 0; }),
            100);
    }
    EXPECT_NE(TasConvertForm(dir.str().c_str(), "", "", 'C', 0, 'T', out("none.tif").c_str(), 0,
                  nullptr, nullptr, 'E'),
        0u);

    // An ASCII page of three lines: ink in the first three line bands only.
    image_t text_page;
    text_page.image_type = 'A';
    for (const char letter : {'T', 'B', 'J'}) {
        SCOPED_TRACE(letter);
        ASSERT_EQ(TasExportDocument(&text_page, letter, out("text").c_str(),
                      dir.str("three.txt").c_str(), nullptr),
            0u);
        const Image image = read_output(out("text"), letter);
        ASSERT_EQ(image.width, 1700);
        ASSERT_EQ(image.height, 2200);
        // A page of 11 inches at 200 dpi divided into 66 lines gives 33 whole pixels a line. The
        // exact 33.3 drifts by one pixel over three lines, which the + 2 below takes up.
        const int band = 2200 / 66;
        for (int line = 0; line < 3; ++line)
            EXPECT_GT(dark_pixels(image, 50, line * band, 1650, band), 200) << "line " << line;
        EXPECT_EQ(dark_pixels(image, 0, 3 * band + 2, 1700, 2200 - 3 * band - 2), 0);
        // The margin is 50 pixels at 200 dpi; 2 are left for JPEG blur.
        EXPECT_EQ(dark_pixels(image, 0, 0, 48, 2200), 0) << "the quarter-inch margin";
        // "THIRD" is five characters of a tenth of an inch: nothing right of 0.25 + 0.5 inch.
        EXPECT_EQ(dark_pixels(image, 155, 2 * band, 1545, band), 0);
    }
    image_t other;
    other.image_type = 'T';
    EXPECT_NE(
        TasExportDocument(&other, 'T', out("other").c_str(), dir.str("three.txt").c_str(), nullptr),
        0u);
}

TEST_F(KelConv, ServerPagesAndAnnotations)
{
    start_server();
    const fs::path forms = fs::path(root) / "north" / "forms" / "stmt";
    fs::create_directories(forms);
    write_file(forms / "letter.frm", letter_form);
    // The leading 7 is the number the COLD page below is added with, which leads to letter.frm in
    // stmt.
    write_file(fs::path(root) / "north" / "forms" / "catalogue", "7;stmt;letter.frm\n");
    image_t cold, ascii, image;
    {
        // The block ends the cabinet handle before the client logs in and opens the same cabinet
        // through the server.
        auto cabinet = test_server->cabinet("CAB1");
        const doc_t document = cabinet->add_document("invoices", 0, "D7");
        cold = cabinet->add_page_file(document, 'C', "one\n", 0, 0, 7);
        ascii = cabinet->add_page_file(document, 'A', "ALPHA\nBETA\n");
        image = cabinet->add_page_file(document, 'T', read_file(dir.path() / "page.tif"));
    }
    ASSERT_EQ(login(), 0u);
    cab_t cab;
    cab.cab_cabid = "CAB1";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cab}), 0u);
    // A box outline in the page's white lower right quarter (thousandths of an inch).
    ann_t box;
    box.ann_docid = image.image_docid.view();
    box.ann_docseq = image.image_docseq;
    box.ann_page = image.image_page;
    box.ann_cuserid = "admin";
    box.ann_type = 'O';
    // 1.2 inches each way. The page has 200 dots an inch across and 100 down, so the corner falls
    // on pixel 240, 120, inside the white quarter that starts at 200, 100.
    box.ann_x = 1200;
    box.ann_y = 1200;
    box.ann_code1 = 500;
    box.ann_code2 = 500;
    box.ann_color = 1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &box, WireSlot()}), 0u);
    SetUpOut();

    // Pages whose files the main server holds: fetched, the COLD one through its form.
    ASSERT_EQ(TasExportDocument(&cold, 'T', out("cold.tif").c_str(), "", nullptr), 0u);
    EXPECT_EQ(read_bilevel(out("cold.tif")).width, 1700);
    ASSERT_EQ(TasExportDocument(&ascii, 'T', out("ascii.tif").c_str(), "", nullptr), 0u);
    // 66 rows are the two 33-pixel lines that ALPHA and BETA take.
    EXPECT_GT(dark_pixels(read_tiff_image(out("ascii.tif")), 0, 0, 1700, 66), 100);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "fetched copies are removed";

    // The fourth number burns the page's annotations in.
    const std::int32_t plain[4] = {8, 10, 50, 0};
    // Differs from plain in the fourth number alone, and both calls pass the same image, so a
    // difference in the outputs comes from that flag.
    const std::int32_t burned[4] = {8, 10, 50, 1};
    ASSERT_EQ(TasConvertTIFF(
                  dir.str("page.tif").c_str(), 'T', 0, out("plain.tif").c_str(), plain, &image),
        0u);
    ASSERT_EQ(TasConvertTIFF(
                  dir.str("page.tif").c_str(), 'T', 0, out("burned.tif").c_str(), burned, &image),
        0u);
    EXPECT_EQ(read_bilevel(out("plain.tif")), sample_page(400, 200));
    const Bitmap with_box = read_bilevel(out("burned.tif"));
    EXPECT_TRUE(with_box.black(240, 120)) << "the box's top left corner at 1.2 inch";
    // 20 pixels left and 10 above are a tenth of an inch each, which catches a box drawn too far
    // out or at the wrong scale.
    EXPECT_FALSE(with_box.black(220, 110)) << "the white beside it stays white";
    EXPECT_TRUE(with_box.black(10, 10)) << "the page's own pixels stay";
}
