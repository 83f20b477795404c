// Automatic paper size and orientation: text, TIFF, JPEG and form pages measured and matched
// against the paper table and the papers the printer offers.
#include "spi/output/pages/auto_paper.h"
#include "spi/output/pages/tests/page_job_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <tiffio.h>

namespace {

using testing::HasSubstr;

// Joining both results into one text such as "portrait letter" lets one comparison cover
// orientation and size, and a failed case shows the two together.
std::string choice(const PaperChoice& paper) { return paper.orientation + " " + paper.paper_size; }

// A bilevel TIFF of width × length pixels; resolutions of 0 or less are left out.
void write_tiff(const std::string& path, std::uint32_t width, std::uint32_t length, float x_resolution,
    float y_resolution)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with the file unwritten.
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Group 4 compression takes only bilevel data, so it depends on the one bit per sample and one
    // sample per pixel set above.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, length);
    // Only a negative value leaves the tag out. A 0 is passed on to the library, so "no
    // resolution" and "zero resolution" below are different inputs for the measurement.
    if (x_resolution >= 0)
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x_resolution);
    if (y_resolution >= 0)
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y_resolution);
    // Eight pixels share a byte and the division rounds up, so 850 pixels need 107 bytes. Zero
    // bits are white under MINISWHITE, which makes the page blank; only its size matters here.
    std::vector<unsigned char> row((width + 7) / 8, 0);
    for (std::uint32_t y = 0; y < length; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0);
    // Closing writes the remaining data and the image directory, so the file can be measured only
    // after this call.
    TIFFClose(tiff);
}

// A grey JPEG of width × height pixels with the JFIF density unit and densities.
void write_jpeg(const std::string& path, unsigned width, unsigned height, int unit, unsigned x_density,
    unsigned y_density)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The error handler must be in place before jpeg_create_compress, which already reports its
    // own failures through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults follow from in_color_space, so that has to be set first. The call also puts the
    // density fields back to unit 0 and 1 by 1, so the caller's densities must be stored after it.
    jpeg_set_defaults(&info);
    info.write_JFIF_header = TRUE;
    info.density_unit = static_cast<UINT8>(unit);
    info.X_density = static_cast<UINT16>(x_density);
    info.Y_density = static_cast<UINT16>(y_density);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(width, 255);
    JSAMPROW rows[1] = {row.data()};
    // The library advances next_scanline with each row it accepts. The same white row is handed
    // over each time, so the loop ends after height rows.
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    // Finishing flushes the compressed data through the stdio stream, so it has to come before the
    // compressor is destroyed and the file closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

class AutoPaper : public PageJob { };

TEST_F(AutoPaper, TextPagesTurnToLandscapeForALineOfMoreThanEightyFourCharacters)
{
    begin();
    const std::string narrow(84, 'n');
    const std::string wide(85, 'w');
    std::string hundred;
    // Each line is 84 characters and a newline, 85 bytes in all. That is why substr(85) below
    // drops exactly one line and moves the wide line from place 101 to place 100.
    for (int i = 0; i < 100; ++i)
        hundred += narrow + "\n";
    struct Case {
        std::string name, text, expected;
    };
    // The limit lies between 84 and 85 characters, without the line end. A line that starts with
    // ESC does not count although it is longer, and neither does anything after the hundredth
    // line. A file that cannot be read falls back to portrait letter.
    const Case cases[] = {
        {"84 characters", narrow + "\n" + narrow + "\n", "portrait letter"},
        {"85 characters", narrow + "\n" + wide + "\n", "landscape letter"},
        {"85 with CR LF", wide + "\r\n", "landscape letter"},
        {"ESC first", "\033" + wide + "\n", "portrait letter"},
        {"line 101", hundred + wide + "\n", "portrait letter"},
        {"line 100", hundred.substr(85) + wide + "\n", "landscape letter"},
        {"no file", "", "portrait letter"},
    };
    for (const Case& c : cases) {
        // The path for "no file" is never written, so the measurement meets a file that is really
        // absent.
        const std::string path = c.name == "no file" ? forms_ + "/missing.txt" : data("page.txt", c.text);
        EXPECT_EQ(choice(measure_text_page(path, 1, 1, 0)), c.expected) << c.name;
    }
}

TEST_F(AutoPaper, ImagesFitWithinOnePercentAndLetterBeatsLegal)
{
    begin();
    // Height comes before width, so {11, 8.5} is an upright page and {8.5, 11} a wide one.
    struct Case {
        double height, width;
        int rows, columns, mode;
        std::string expected;
    };
    // One percent over 8.5 inches is 8.585, so 8.58 still fits while 8.6 does not. With mode 1 the
    // 1.1 by 0.85 page is far smaller than any paper, yet it has the 11 to 8.5 shape of letter and
    // so gets letter.
    const Case cases[] = {
        {11, 8.58, 1, 1, 0, "portrait letter"}, // within 1% of 8.5 inches
        {11, 8.6, 1, 1, 0, "portrait letter"}, // overflows letter, and legal as much
        {14, 8.5, 1, 1, 0, "portrait legal"},
        {8.5, 11, 1, 1, 0, "landscape letter"},
        {5.5, 4.25, 1, 1, 0, "portrait b5"}, // the least slack
        // On a grid, or when scaled, the closest cell shape wins whatever the size.
        {8.5, 11, 2, 2, 0, "landscape letter"},
        {11, 8.5, 2, 2, 0, "portrait letter"},
        {14, 8.5, 2, 2, 0, "portrait legal"},
        {1.1, 0.85, 1, 1, 1, "portrait letter"},
        // No extent: nothing to choose by.
        {0, 8.5, 1, 1, 0, "portrait letter"},
        {11, 0, 2, 2, 1, "portrait letter"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choice(choose_paper(c.height, c.width, c.rows, c.columns, c.mode)), c.expected)
            << c.height << " x " << c.width << " on " << c.rows << " x " << c.columns;
}

TEST_F(AutoPaper, APrinterOfferingOnlyA4GetsA4ForEverything)
{
    // The configuration switches off the four other papers, so the choices below can no longer
    // fall back to letter.
    begin("avail:Paper Size:letter:0\navail:Paper Size:legal:0\navail:Paper Size:executive:0\n"
          "avail:Paper Size:b5:0\n");
    EXPECT_EQ(choice(choose_paper(11, 8.5, 1, 1, 0)), "portrait a4");
    // The page is 11.5 inches wide, which only the long side of A4 (about 11.7 inches) can hold,
    // so the sheet has to turn.
    EXPECT_EQ(choice(choose_paper(8, 11.5, 1, 1, 0)), "landscape a4");
    EXPECT_EQ(choice(choose_paper(1, 1, 2, 2, 3)), "portrait a4");
    EXPECT_EQ(choice(measure_text_page(data("page.txt", "short\n"), 1, 1, 0)), "portrait a4");
}

TEST_F(AutoPaper, TiffPagesAreMeasuredByTheirResolutionOrOneHundredDotsPerInch)
{
    begin();
    struct Case {
        std::string name;
        std::uint32_t width, length;
        float x, y;
        std::string expected;
    };
    // Pixels divided by resolution give inches: 850 by 1100 at 100 dpi is 8.5 by 11, but at 200
    // dpi only 4.25 by 5.5, for which b5 leaves the least slack. The 8.6 inch page is over the one
    // percent margin and still ends on letter.
    const Case cases[] = {
        {"no resolution", 850, 1100, -1, -1, "portrait letter"},
        {"zero resolution", 850, 1100, 0, 0, "portrait letter"},
        {"200 dpi", 850, 1100, 200, 200, "portrait b5"},
        {"8.6 inches", 860, 1100, 100, 100, "portrait letter"},
        {"wide", 1100, 850, 100, 100, "landscape letter"},
    };
    for (const Case& c : cases) {
        const std::string path = forms_ + "/page.tif";
        write_tiff(path, c.width, c.length, c.x, c.y);
        EXPECT_EQ(choice(measure_tiff_page(path, 1, 1, 0)), c.expected) << c.name;
    }
    // A TIFF that cannot be opened is logged and yields the default paper instead of stopping the
    // job.
    EXPECT_EQ(choice(measure_tiff_page(forms_ + "/missing.tif", 1, 1, 0)), "portrait letter");
    EXPECT_THAT(log(), HasSubstr("Fail to TIFFOpen " + forms_ + "/missing.tif"));
}

TEST_F(AutoPaper, JpegDensityUnitsGiveDotsPerInchPerCentimetreOrTheDefault)
{
    begin();
    struct Case {
        std::string name;
        int unit;
        unsigned x, y;
        std::string expected;
    };
    // 600 × 780 pixels: 8.3 × 10.8 inches at the default density, 3 × 3.9 at 200 dpi.
    const Case cases[] = {
        {"unit 0", 0, 1, 1, "portrait letter"},
        {"unit 1", 1, 200, 200, "portrait b5"},
        {"unit 2", 2, 79, 79, "portrait b5"},
        {"unit 1 density 0", 1, 0, 0, "portrait letter"},
        {"unit 2 density 0", 2, 0, 0, "portrait letter"},
    };
    for (const Case& c : cases) {
        const std::string path = forms_ + "/page.jpg";
        write_jpeg(path, 600, 780, c.unit, c.x, c.y);
        EXPECT_EQ(choice(measure_jpeg_page(path, 1, 1, 0)), c.expected) << c.name;
    }
    // The standard libjpeg error handler ends the process on a fatal error, so this case also
    // shows that the measurement survives a file that is no JPEG.
    EXPECT_EQ(choice(measure_jpeg_page(data("page.txt", "not a JPEG file"), 1, 1, 0)), "portrait letter");
}

TEST_F(AutoPaper, FormPagesAreMeasuredByThePaperTheyChooseBeforeTheirFirstDrawing)
{
    begin();
    struct Case {
        std::string name, data, type, expected;
    };
    // The orientation command after text() comes too late to count. For type M3 the page after the
    // second form feed is measured, so its own landscape command decides.
    const Case cases[] = {
        {"landscape", "adjust(0, 0)\norientation(\"landscape\")\nmove(1, 1)\ntext(\"x\")\n", "F", "landscape letter"},
        {"legal", "adjust(0, 0)\npapersize(\"legal\")\nmove(1, 1)\ntext(\"x\")\n", "F", "portrait legal"},
        {"drawing first", "adjust(0, 0)\nmove(1, 1)\ntext(\"x\")\norientation(\"landscape\")\n", "F",
            "portrait letter"},
        {"third page", "move(0, 0)\ntext(\"1\")\n\fmove(0, 0)\ntext(\"2\")\n\forientation(\"landscape\")\n"
                       "move(0, 0)\ntext(\"3\")\n",
            "M3", "landscape letter"},
    };
    for (const Case& c : cases) {
        const std::string path = data("page.dat", c.data);
        EXPECT_EQ(choice(measure_form_page(forms_, "page.frm", path, c.type, "tester", 1, 1, 1)), c.expected)
            << c.name;
    }
    // Without its data file a form page gets the default paper, and the failure is logged.
    EXPECT_EQ(choice(measure_form_page(forms_, "page.frm", forms_ + "/missing.dat", "F", "tester", 1, 1, 1)),
        "portrait letter");
    EXPECT_THAT(log(), HasSubstr("Unable to open data file [" + forms_ + "/missing.dat]"));
}

TEST_F(AutoPaper, AutoOrientationSendsTheChoiceOnAnEmptySheet)
{
    begin();
    PageSettings settings;
    settings.orientation = "auto";
    settings.scale = "shrink";
    // A line of 90 characters is over the limit of 84, so "auto" has to end in the PCL command for
    // landscape, ESC &l1O.
    const std::string bytes = print(page_record({"A", data("page.txt", std::string(90, 'w') + "\n"), "O"}), settings);
    EXPECT_THAT(bytes, HasSubstr("\033&l1O"));
}

} // namespace
