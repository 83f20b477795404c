/*
 * Drives the imaging kit end to end: test pages are written to a temporary folder, decoded into a
 * KitPage, painted or written out again, and compared pixel by pixel or tag by tag. Decoding and
 * writing both run as two linked filters: records are loaded, given input and target, linked, run
 * over a shared work buffer, then unloaded. The fixture resets the kit around each test because
 * loaded modules, forced load failures and palettes are counted process-wide. Painting is checked
 * either through a memory DC or through a window whose surface the test driver keeps as a picture.
 */
#include "kit_pages.h"

#include "platform/imaging/kit.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace imaging;

namespace {

// A host whose windows paint into pictures.
class PaintingDriver : public win::TestDriver {
public:
    // Hands out DCs that draw into the surfaces member, so a test can paint through GetDC and then
    // read the result with surfaces.picture(window).
    win::HDC window_dc(win::HWND window) override { return surfaces.get_dc(window); }
    void release_dc(win::HWND window, win::HDC dc) override { surfaces.release_dc(window, dc); }
    win::WindowSurfaces surfaces;
};

// Gives every test a freshly started kit, an empty folder and a work buffer. GoogleTest builds a
// new fixture object per test, so the files of one test are never seen by another.
class ImagingKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset comes first so that counts such as kit_loaded_modules and kit_palettes_freed start
        // at zero even if an earlier test in the process ended early.
        kit_reset();
        kit_startup();
        kit_startup_level(1);
        kit_view_open();
    }
    void TearDown() override { kit_reset(); }

    // Decodes the file through the reader and the sink, as the viewer does.
    KitStatus read_page(const std::string& path, KitPage& page)
    {
        // The helper returns a value, so it has to use EXPECT: the ASSERT macros work only in
        // functions returning void. A failed load is therefore reported, but the remaining steps
        // still run.
        FilterRecord reader, sink;
        EXPECT_EQ(kit_load_filter("F_PIXIF", reader), kit_ok);
        EXPECT_EQ(kit_load_filter("PIXMISIS", sink), kit_ok);
        // The input text is a comma followed by the path. The joined string lives only until the
        // end of this statement, so the text has to be taken over during the call and not kept as
        // a view.
        EXPECT_EQ(kit_set_input(reader, std::string_view("," + path)), kit_ok);
        EXPECT_EQ(kit_set_target(sink, &page), kit_ok);
        // The link has to exist before the run; a reader that leads nowhere ends in
        // KitError::not_linked.
        EXPECT_EQ(filter_message(reader, kit_message_link, 0, &sink), kit_ok);
        // The status is held until both filters are unloaded, so a failed decode leaves no module
        // loaded either. The tests that expect errors depend on this path.
        const KitStatus status = kit_run(reader, work);
        kit_unload_filter(reader);
        kit_unload_filter(sink);
        return status;
    }

    // Writes the page through the source and the writer with the given source parameters.
    KitStatus write_page(KitPage& page, const std::string& path, std::int32_t format,
        std::vector<std::pair<int, std::int32_t>> parameters)
    {
        // The direction is the reverse of read_page: here the page is the input and the writer at
        // the end owns the output path and file format.
        FilterRecord source, writer;
        EXPECT_EQ(kit_load_filter("FROMPIXM", source), kit_ok);
        EXPECT_EQ(kit_load_filter("PIXFPACK", writer), kit_ok);
        EXPECT_EQ(kit_set_input(source, &page), kit_ok);
        filter_message(source, kit_message_link, 0, &writer);
        filter_message(writer, kit_message_text, attribute_output_path, std::string_view(path));
        filter_message(writer, kit_message_integer, attribute_file_format, format);
        // These go to the source, even tag_compression, although the writer makes the file. The
        // Group 4 test below checks that the request arrives there.
        for (const auto& [number, value] : parameters)
            EXPECT_EQ(filter_message(source, kit_message_integer, number, value), kit_ok);
        const KitStatus status = kit_run(source, work);
        kit_unload_filter(source);
        kit_unload_filter(writer);
        return status;
    }

    // One test counts the entries of this folder, so helpers should not leave extra files in it.
    TempDir dir;
    // Both helpers run over this one buffer, one after the other. kit_run refuses a buffer that is
    // too small, as the 100 byte one shows further down.
    std::array<std::byte, kit_work_buffer_bytes> work {};
};

// Turns a decoded raster into the form the page writers start from. It asks black(x, y) for each
// pixel instead of comparing bytes, so the result does not depend on which bit value stands for
// black.
Bitmap from_raster(const Raster& raster)
{
    Bitmap bitmap(raster.width, raster.height);
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x)
            bitmap.set(x, y, raster.black(x, y));
    }
    return bitmap;
}

// Stores one bitmap in six ways and expects the same pixels back each time. The size is
// deliberately awkward: 203 is not a multiple of 8, so each row ends in a partly used byte, and
// neither side is a multiple of 16, so tiles reach past the page edges.
TEST_F(ImagingKit, BilevelPagesDecodeInEveryStoredForm)
{
    const Bitmap source = pattern_bitmap(203, 77, 5);
    // The rows mix compression, polarity, bit order and tiling. Each expected value below is taken
    // from the row itself, so a new form needs only a new row here.
    const BilevelVariant variants[] = {
        {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 300},
        {COMPRESSION_CCITTFAX3, false, FILLORDER_LSB2MSB, false, 16, 300},
        {COMPRESSION_PACKBITS, true, FILLORDER_MSB2LSB, false, 10, 300},
        {COMPRESSION_NONE, true, FILLORDER_LSB2MSB, false, 0, 300},
        {COMPRESSION_CCITTFAX4, true, FILLORDER_MSB2LSB, true, 0, 300},
        {COMPRESSION_NONE, false, FILLORDER_MSB2LSB, true, 0, 300},
    };
    for (const auto& variant : variants) {
        // The trace names the failing variant, which the assertions alone would not show because
        // they are the same for all rows.
        SCOPED_TRACE(testing::Message() << "compression " << variant.compression << " black " << variant.min_is_black
                                        << " fill " << variant.fill_order << " tiled " << variant.tiled);
        const std::string path = dir.str("page.tif");
        write_bilevel_page(path, source, variant);
        KitPage page;
        ASSERT_EQ(read_page(path, page), kit_ok);
        EXPECT_EQ(page.raster.form, PixelForm::bilevel);
        // A row takes (203 + 7) / 8 = 26 bytes, so the raster must be 26 * 77 = 2002 bytes, with
        // no padding to a wider row boundary.
        EXPECT_EQ(page.raster.bytes.size(), static_cast<std::size_t>((203 + 7) / 8 * 77)); // one bit a pixel
        EXPECT_EQ(from_raster(page.raster), source);
        // The tag keeps the compression of the file although the raster is already unpacked, so a
        // viewer can still tell how the page was stored.
        EXPECT_EQ(kit_page_tag(page, tag_compression), variant.compression);
        EXPECT_EQ(kit_page_tag(page, tag_x_resolution), resolution_word(300, 1));
        EXPECT_EQ(kit_page_tag(page, tag_bits_per_sample), 1u);
    }
}

// Checks that each kind of non-bilevel page keeps its own pixel form and that its samples come out
// as the colours put in, whatever the stored depth or polarity.
TEST_F(ImagingKit, GreyPaletteAndColourPagesDecodeToTheirColours)
{
    const std::string grey8 = dir.str("g8.tif"), grey4 = dir.str("g4.tif"), white = dir.str("gw.tif"),
                      palette = dir.str("p.tif"), colour = dir.str("c.tif");
    write_grey_page(grey8, 40, 30, 8, false);
    write_grey_page(grey4, 40, 30, 4, false);
    // This file stores the same greys with the last flag set. It is held to the same grey_at
    // values as the first one, so the reader has to undo the difference.
    write_grey_page(white, 40, 30, 8, true);
    write_palette_page(palette, 40, 30);
    const ColorImage rgb = pattern_color(40, 30);
    write_color(colour, rgb);
    for (const auto& [path, bits] : {std::pair {grey8, 8}, std::pair {grey4, 4}, std::pair {white, 8}}) {
        KitPage page;
        ASSERT_EQ(read_page(path, page), kit_ok) << path;
        ASSERT_EQ(page.raster.form, PixelForm::grey);
        for (int y = 0; y < 30; y += 7) {
            // The odd step visits both halves of a byte in the 4 bit file: column 0 is the upper
            // half, column 3 the lower. Indexing the row by x also shows that decoded grey takes a
            // full element per pixel, even from 4 bit input.
            for (int x = 0; x < 40; x += 3)
                ASSERT_EQ(page.raster.row(y)[x], grey_at(x, y, bits)) << path << " " << x << "," << y;
        }
    }
    KitPage indexed;
    ASSERT_EQ(read_page(palette, indexed), kit_ok);
    ASSERT_EQ(indexed.raster.form, PixelForm::palette);
    // A palette raster stores indexes, and rgb() has to look them up: the answer must be the
    // colour of entry 7, not the number 7.
    EXPECT_EQ(indexed.raster.rgb(5, 2), palette_colour(7));
    KitPage coloured;
    ASSERT_EQ(read_page(colour, coloured), kit_ok);
    ASSERT_EQ(coloured.raster.form, PixelForm::colour);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The source image holds three bytes per pixel without row padding: pixel (5, 2)
            // starts at (2 * 40 + 5) * 3 = 255.
            const auto* p = &rgb.rgb[static_cast<std::size_t>((y * 40 + x) * 3)];
            // Red belongs in the high byte: the bytes 0x12, 0x34, 0x56 must come back as 0x123456.
            // Swapped channels would fail here.
            ASSERT_EQ(coloured.raster.rgb(x, y), static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    }
    EXPECT_EQ(kit_page_tag(coloured, tag_samples_per_pixel), 3u);
}

// Checks that a JFIF density, whatever its unit, ends up as dots per inch in the same tags that a
// TIFF page fills.
TEST_F(ImagingKit, JpegDensityBecomesResolutionWords)
{
    struct Case {
        int unit, x, y;
        std::uint32_t x_word, y_word;
    };
    // Unit 1 is dots per inch and is taken as it stands. Unit 2 is dots per centimetre and is
    // multiplied by 2.54. Unit 0 gives only the pixel shape, so both resolution words stay 0 and
    // must not become 1 dot per inch.
    const Case cases[] = {
        {1, 300, 200, resolution_word(300, 1), resolution_word(200, 1)},
        {2, 118, 40, resolution_word(300, 1), resolution_word(102, 1)}, // 299.72 and 101.6 rounded
        {0, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.str("d.jpg");
        write_jpeg_page(path, 64, 32, true, c.unit, c.x, c.y);
        KitPage page;
        ASSERT_EQ(read_page(path, page), kit_ok);
        EXPECT_EQ(kit_page_tag(page, tag_x_resolution), c.x_word) << c.unit;
        EXPECT_EQ(kit_page_tag(page, tag_y_resolution), c.y_word) << c.unit;
        EXPECT_EQ(page.raster.form, PixelForm::colour);
        EXPECT_EQ(kit_page_tag(page, tag_compression), compression_jpeg);
    }
}

// Runs the call with standard error going to a file, and gives what was written there.
template <class Call> std::string standard_error_of(Call call)
{
    // Anything still buffered belongs to the time before the call and must go to the real standard
    // error, not into the capture.
    std::fflush(stderr);
    const int saved = dup(2);
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/kelora_stderr_XXXXXX";
    const int capture = mkstemp(name);
    // Redirecting the descriptor itself also catches C libraries that print with fprintf, which a
    // swapped C++ stream buffer would miss.
    dup2(capture, 2);
    call();
    // Flushes while descriptor 2 still points at the file; after the next dup2 any buffered text
    // would go to the real standard error and be lost to the test.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(capture);
    // The text is read back by name, so the file can only be unlinked afterwards.
    std::string text = read_file(name);
    unlink(name);
    return text;
}

// Bad input has to end in a negative status, with no pixels left in the page and no library
// message on the console. kit_error_number takes the KitError out of a status where the kind of
// failure matters.
TEST_F(ImagingKit, BrokenAndOversizedFilesAreKitErrorsWithoutOutput)
{
    // A JPEG cut short in its header, a TIFF cut short in its data, a TIFF that claims a
    // page of 200000 x 200000 pixels, and bytes of no image at all.
    const std::string jpeg = dir.str("j.jpg"), tiff = dir.str("t.tif"), huge = dir.str("h.tif");
    write_jpeg_page(jpeg, 64, 64, false, 1, 300, 300);
    std::string bytes = read_file(jpeg);
    // 40 bytes still include the start marker, so the file is recognised as a JPEG and must be
    // reported as corrupt, not as unsupported.
    write_file(jpeg, bytes.substr(0, 40));
    write_bilevel_page(tiff, pattern_bitmap(300, 300, 2), {COMPRESSION_NONE});
    bytes = read_file(tiff);
    write_file(tiff, bytes.substr(0, bytes.size() / 2));
    {
        // The scope ends before the file is read, because TIFFClose is what writes the directory
        // with the claimed size.
        std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(huge.c_str(), "w"), TIFFClose);
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, 200000u);
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, 200000u);
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // With one row in each strip, the single scanline written below is a complete strip, so
        // the file stays tiny while it claims 200000 * 200000 = 40,000,000,000 bytes. That is more
        // than 32 bits can count.
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 1u);
        std::vector<std::uint8_t> row(200000, 0);
        TIFFWriteScanline(t.get(), row.data(), 0, 0);
    }
    // Has to exist before the calls, since the last two checks look for the library's messages in
    // the log.
    LogCapture log;
    const std::string text = standard_error_of([&] {
        KitPage page;
        EXPECT_EQ(kit_error_number(read_page(jpeg, page)), static_cast<int>(KitError::corrupt));
        EXPECT_LT(read_page(tiff, page), 0);
        EXPECT_EQ(kit_error_number(read_page(huge, page)), static_cast<int>(KitError::too_large));
        // The same page went through three failed reads, so none of them may have left a partly
        // filled raster behind.
        EXPECT_TRUE(page.raster.empty());
        const std::uint8_t junk[] = {1, 2, 3, 4, 5};
        EXPECT_EQ(kit_error_number(kit_read_memory(junk, page)), static_cast<int>(KitError::unsupported));
        EXPECT_LT(read_page(dir.str("missing.tif"), page), 0);
    });
    // libjpeg and libtiff print to standard error by default. Empty text here together with the
    // log checks below shows that their messages were rerouted and not just dropped.
    EXPECT_EQ(text, "");
    EXPECT_NE(log.text().find("Premature end of JPEG file"), std::string::npos);
    EXPECT_NE(log.text().find("imaging kit: JPEG:"), std::string::npos);
}

// Follows one record through failed loads, a good load, runs that cannot start and the unload, and
// checks the module count on the way.
TEST_F(ImagingKit, FiltersLoadByNameAndTheTestSwitchFailsOne)
{
    FilterRecord record;
    // Compares the whole status, so the sign and layout that kit_status gives matter here, not
    // only the error number.
    EXPECT_EQ(kit_load_filter("NOSUCH", record), kit_status(KitError::no_module));
    EXPECT_EQ(record.instance, nullptr);
    kit_fail_module_load("FROMPIXM");
    EXPECT_LT(kit_load_filter("FROMPIXM", record), 0);
    // Loaded while the switch is still set for FROMPIXM, which shows that the forced failure hits
    // only the named module.
    EXPECT_EQ(kit_load_filter("F_PIXIF", record), kit_ok);
    kit_fail_module_load("");
    // Only the successful load counts; the two failed ones must not have raised the number.
    EXPECT_EQ(kit_loaded_modules(), 1);
    // A run that leads nowhere, and one with a small buffer.
    EXPECT_EQ(kit_run(record, work), kit_status(KitError::not_linked));
    std::byte small[100];
    // The record is still not linked, yet the answer is small_buffer: the buffer size is checked
    // before the link. Swapping these checks in kit_run would break this line.
    EXPECT_EQ(kit_run(record, small), kit_status(KitError::small_buffer));
    EXPECT_EQ(kit_unload_filter(record), kit_ok);
    EXPECT_EQ(record.instance, nullptr);
    EXPECT_EQ(kit_loaded_modules(), 0);
    // An unloaded record has no instance, and a run on it has to give an error instead of
    // following the null pointer.
    EXPECT_EQ(kit_run(record, work), kit_status(KitError::no_module));
}

// Covers two questions a caller asks before writing: whether converters are needed for a request,
// and which compression the writer will really use.
TEST_F(ImagingKit, ConverterQueryAndWriterCompressionAnswer)
{
    AttributeList request;
    // Filled beforehand so that the empty answer below proves the call cleared it.
    std::string names = "stale";
    request.set(tag_compression, static_cast<std::int32_t>(compression_packbits));
    EXPECT_EQ(kit_converters(request, names), kit_ok);
    EXPECT_EQ(names, ""); // the writer compresses by itself
    request.set(tag_compression, 6);
    // JPEG compression of 4 bit samples is a request the kit refuses; the earlier PackBits value
    // was replaced by the set call above it.
    request.set(tag_bits_per_sample, 4);
    EXPECT_EQ(kit_converters(request, names), kit_status(KitError::refused));

    FilterRecord writer;
    ASSERT_EQ(kit_load_filter("PIXFPACK", writer), kit_ok);
    struct Case {
        std::int32_t asked, answered;
    };
    // The value goes in as the wish and comes back as the answer. LZW (5) and PackBits (32773) are
    // kept, old-style JPEG (6) becomes the newer 7, and both Group 4 (4) and the unknown 99 fall
    // back to PackBits on this writer, which has no page yet.
    for (const auto& c : {Case {5, 5}, Case {4, 32773}, Case {6, 7}, Case {32773, 32773}, Case {99, 32773}}) {
        std::int32_t value = c.asked;
        EXPECT_EQ(filter_message(writer, kit_message_query, tag_compression, &value), kit_ok);
        EXPECT_EQ(value, c.answered) << c.asked;
    }
    // A format the writer does not know is refused when it is set, before any run.
    EXPECT_LT(filter_message(writer, kit_message_integer, attribute_file_format, 0x12345), 0);
    kit_unload_filter(writer);
}

// Writes the same output path several times, first successfully and then with failures, so that
// the last part can show that a failed write leaves the previous file in place.
TEST_F(ImagingKit, WriterMakesGroup4PackBitsOrJfifAndReplacesOnlyWholeFiles)
{
    const Bitmap source = pattern_bitmap(120, 90, 3);
    const std::string in = dir.str("in.tif");
    write_bilevel_page(in, source, {COMPRESSION_PACKBITS, false, FILLORDER_MSB2LSB, false, 0, 200});
    KitPage page;
    ASSERT_EQ(read_page(in, page), kit_ok);
    const std::string out = dir.str("out.tif");
    // Position and size cut 50 x 30 pixels out at (10, 20), and orientation 2 turns that piece by
    // 90 degrees, so the file is 30 wide and 50 high.
    ASSERT_EQ(write_page(page, out, file_format_tiff,
                  {{tag_compression, 4}, {tag_x_position, 10}, {tag_y_position, 20}, {tag_width, 50},
                      {tag_length, 30}, {tag_orientation, 2}}),
        kit_ok);
    Bitmap expected(30, 50); // the crop turned clockwise
    // Row y of the crop becomes column 29 - y, and column x becomes row x. The crop's top left
    // pixel, source (10, 20), therefore lands at (29, 0), the top right corner.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x)
            expected.set(29 - y, x, source.black(10 + x, 20 + y));
    }
    EXPECT_EQ(read_bilevel(out), expected);
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(out.c_str(), "r"), TIFFClose);
    std::uint16_t compression = 0;
    TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    // Closes the reading handle before the same path is written again below.
    t.reset();

    // Grey as PackBits; a JFIF file from the same writer.
    const std::string grey = dir.str("g.tif");
    write_grey_page(grey, 33, 21, 8, false);
    KitPage grey_page;
    ASSERT_EQ(read_page(grey, grey_page), kit_ok);
    ASSERT_EQ(write_page(grey_page, out, file_format_tiff, {{tag_compression, 32773}}), kit_ok);
    KitPage again;
    ASSERT_EQ(read_page(out, again), kit_ok);
    EXPECT_EQ(kit_page_tag(again, tag_compression), compression_packbits);
    // PackBits loses nothing, so the bytes must be equal and not merely similar. The JFIF output
    // below cannot be compared this way.
    EXPECT_EQ(again.raster.bytes, grey_page.raster.bytes);
    const std::string jfif = dir.str("g.jpg");
    ASSERT_EQ(write_page(grey_page, jfif, file_format_jfif, {}), kit_ok);
    // The start marker, the APP0 marker and the segment length take two bytes each, so the
    // identifier begins at byte 6.
    EXPECT_EQ(read_file(jfif).substr(6, 4), "JFIF");

    // Writes that cannot finish leave the old file as it was and nothing beside it: a page
    // too wide for JFIF, a name taken by a folder, a folder that does not exist.
    const std::string before = read_file(out);
    KitPage wide;
    // The page is built by hand, so the size tags a reader would have filled have to be set here
    // as well. JPEG stores each side in 16 bits, at most 65535, so 70000 cannot be written.
    wide.raster = *make_raster(PixelForm::grey, 70000, 2);
    wide.tags[tag_width] = 70000;
    wide.tags[tag_length] = 2;
    EXPECT_LT(write_page(wide, out, file_format_jfif, {}), 0);
    // The old content must survive byte for byte, so the target cannot be opened for writing
    // before the new file is complete.
    EXPECT_EQ(read_file(out), before);
    std::filesystem::create_directory(dir.path() / "taken.tif");
    EXPECT_EQ(kit_error_number(write_page(grey_page, dir.str("taken.tif"), file_format_tiff, {})),
        static_cast<int>(KitError::write_failed));
    EXPECT_EQ(kit_error_number(write_page(grey_page, dir.str("no/such/folder.tif"), file_format_tiff, {})),
        static_cast<int>(KitError::write_failed));
    // The five are in.tif, out.tif, g.tif, g.jpg and the folder taken.tif. A temporary file left
    // by one of the failed writes would make it six.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

// A bilevel page with one black column (1 of every 4) and one black row, painted shrunk
// to a quarter: emphasis keeps them, sampling drops them.
TEST_F(ImagingKit, EmphasisKeepsThinLinesThatSamplingDrops)
{
    // At a quarter of the size, column 201 falls in the block 200 to 203, which becomes pixel 50,
    // and row 301 falls in 300 to 303, which becomes pixel 75. Neither line is the first of its
    // block.
    Bitmap lines(400, 400);
    for (int i = 0; i < 400; ++i) {
        lines.set(201, i);
        lines.set(i, 301);
    }
    const std::string path = dir.str("lines.tif");
    write_bilevel_page(path, lines);
    KitPage page;
    ASSERT_EQ(read_page(path, page), kit_ok);
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP bitmap = win::CreateBitmap(100, 100, 1, 32, nullptr);
    win::SelectObject(dc, bitmap);
    struct Case {
        bool horizontal, vertical;
        bool column_seen, row_seen;
    };
    // Each direction is switched on alone as well: emphasis along x saves the upright line,
    // emphasis along y the level one. The second case also shows that a paint replaces what the
    // first one left.
    for (const auto& c : {Case {true, true, true, true}, Case {false, false, false, false}, Case {true, false, true, false},
             Case {false, true, false, true}}) {
        AttributeList view;
        view.set_ratio(attribute_x_scale, {100, 400});
        view.set_ratio(attribute_y_scale, {100, 400});
        view.set(attribute_horizontal_emphasis, c.horizontal ? 64 : 0);
        view.set(attribute_vertical_emphasis, c.vertical ? 1 : 0);
        ASSERT_EQ(kit_paint(dc, page, &view, {0, 0, 100, 100}, nullptr, paint_display, 0), kit_ok);
        const QImage image = *win::image_of_dc(dc);
        // Row 10 is far from the black row at 75, so only the column can darken this pixel. The
        // next check is the same with the axes exchanged.
        EXPECT_EQ(image.pixel(50, 10) == qRgb(0, 0, 0), c.column_seen) << c.horizontal << c.vertical;
        EXPECT_EQ(image.pixel(10, 75) == qRgb(0, 0, 0), c.row_seen) << c.horizontal << c.vertical;
        EXPECT_EQ(image.pixel(10, 10), qRgb(255, 255, 255));
    }
    // Grey scale averages: a quarter of each merged block is black.
    AttributeList grey;
    grey.set_ratio(attribute_x_scale, {100, 400});
    grey.set_ratio(attribute_y_scale, {100, 400});
    grey.set(attribute_grey_scale, 4);
    ASSERT_EQ(kit_paint(dc, page, &grey, {0, 0, 100, 100}, nullptr, paint_display, 0), kit_ok);
    // A 4 x 4 block on the line has 4 black and 12 white pixels, so the average is 255 * 12 / 16 =
    // 191.
    EXPECT_EQ(qRed(win::image_of_dc(dc)->pixel(50, 10)), 255 * 12 / 16);
    // The DC goes first: GDI objects should not be deleted while they are still selected into a
    // DC.
    win::DeleteDC(dc);
    win::DeleteObject(bitmap);
}

// Paints a page with a single black dot, so one pixel is enough to tell where scrolling, turning
// and the update rectangle have put the page.
TEST_F(ImagingKit, PaintOnAWindowHonoursOriginInvertTurnAndAndMix)
{
    PaintingDriver ui;
    const win::HWND window = win::CreateWindowEx(0, "STATIC", "", win::WS_VISIBLE | win::WS_POPUP, 0, 0, 200, 200,
        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Bitmap dot(100, 80);
    dot.set(30, 20);
    const std::string path = dir.str("dot.tif");
    write_bilevel_page(path, dot);
    KitPage page;
    ASSERT_EQ(read_page(path, page), kit_ok);

    // Each paint gets and releases its own DC, as a window's paint code would. The page is drawn
    // unscaled with its origin at window pixel (10, 10), hence the 10 in the pixel checks below.
    const auto paint = [&](const AttributeList& view, win::DWORD rop, const win::RECT* update = nullptr) {
        const win::HDC dc = win::GetDC(window);
        const KitStatus status = kit_paint(dc, page, &view, {10, 10, 190, 190}, update, paint_display, rop);
        win::ReleaseDC(window, dc);
        return status;
    };
    const auto pixel = [&](int x, int y) { return ui.surfaces.picture(window)->pixel(x, y); };
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255), red = qRgb(255, 0, 0);

    AttributeList view;
    view.set(tag_x_position, 5); // scrolled: the page's (5, 3) lands on (10, 10)
    view.set(tag_y_position, 3);
    ASSERT_EQ(paint(view, 0), kit_ok);
    // The dot at (30, 20) moves by the scroll position to (30 - 5, 20 - 3) = (25, 17).
    EXPECT_EQ(pixel(10 + 25, 10 + 17), black);
    EXPECT_EQ(pixel(10, 10), white);
    // Scrolled by 5, the 100 columns leave 95, at window x 10 to 104, so x 105 is the first one
    // beyond the page.
    EXPECT_EQ(pixel(10 + 95, 10 + 10), pixel(150, 150)); // beyond the page: untouched

    view.set(attribute_invert, 1);
    ASSERT_EQ(paint(view, 0), kit_ok);
    EXPECT_EQ(pixel(10 + 25, 10 + 17), white);
    EXPECT_EQ(pixel(11, 11), black);

    // Turned by 90 degrees: (30, 20) of 100 x 80 lands on (80 - 1 - 20, 30).
    AttributeList turned;
    // A new attribute list, so neither the scroll position nor the invert option of the earlier
    // view applies.
    turned.set(tag_orientation, 2);
    ASSERT_EQ(paint(turned, 0), kit_ok);
    EXPECT_EQ(pixel(10 + 59, 10 + 30), black);
    // The dot would sit here without the turn. The inverted paint left this pixel black, so white
    // also proves that the new paint covered it.
    EXPECT_EQ(pixel(10 + 30, 10 + 20), white);

    // A red box under the bilevel picture keeps its red with the AND mix; the update
    // rectangle limits the paint.
    const win::HDC dc = win::GetDC(window);
    const win::HBRUSH brush = win::CreateSolidBrush(win::RGB(255, 0, 0));
    const win::RECT box {10, 10, 60, 60};
    win::FillRect(dc, &box, brush);
    win::DeleteObject(brush);
    win::ReleaseDC(window, dc);
    const win::RECT update {10, 10, 50, 50};
    // AND with white leaves the red as it is, and AND with black gives black. The dot is at window
    // (40, 30), inside the update rectangle, so it must show.
    ASSERT_EQ(paint(AttributeList {}, win::SRCAND, &update), kit_ok);
    EXPECT_EQ(pixel(12, 12), red);
    EXPECT_EQ(pixel(10 + 30, 10 + 20), black);
    EXPECT_EQ(pixel(55, 55), red); // outside the update rectangle
    win::DestroyWindow(window);
}

// Follows the picture a page keeps between paints: it is made by the first paint, remade once an
// option change is flagged, and painted with a palette that can be freed only once.
TEST_F(ImagingKit, KeptPictureIsRepaintedAndRemadeWhenThePaletteIsMarked)
{
    const std::string path = dir.str("g.tif");
    write_grey_page(path, 64, 64, 8, false);
    KitPage page;
    ASSERT_EQ(read_page(path, page), kit_ok);
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP bitmap = win::CreateBitmap(64, 64, 1, 32, nullptr);
    win::SelectObject(dc, bitmap);
    AttributeList view;
    const std::uint32_t palette = kit_make_palette(nullptr, page);
    ASSERT_NE(palette, 0u);
    // The palette number and the paint flags share one argument, so palette numbers must keep
    // clear of the flag bits.
    ASSERT_EQ(kit_paint(dc, page, &view, {0, 0, 64, 64}, nullptr, palette | paint_display, 0), kit_ok);
    ASSERT_TRUE(page.picture);
    const int neutral = qRed(win::image_of_dc(dc)->pixel(20, 20));
    EXPECT_EQ(neutral, grey_at(20, 20, 8));
    // A lower brightness brightens; the kept picture follows the changed option.
    view.set(attribute_brightness, 100);
    // The flag tells the kit that the kept picture no longer matches the view. Callers have to
    // pass it when they change an option such as brightness.
    ASSERT_EQ(kit_paint(dc, page, &view, {0, 0, 64, 64}, nullptr, palette | palette_options_changed | paint_display, 0),
        kit_ok);
    // Brightness 100 lifts the grey by 28 and must stop at 255; a sum that wrapped around in a
    // byte would turn light pixels dark.
    EXPECT_EQ(qRed(win::image_of_dc(dc)->pixel(20, 20)), std::min(255, neutral + 28));
    kit_free_palette(palette);
    // Frees the same number a second time on purpose: the count must stay at 1.
    kit_free_palette(palette);
    EXPECT_EQ(kit_palettes_freed(), 1);
    win::DeleteDC(dc);
    win::DeleteObject(bitmap);
}

} // namespace
