/*
 * Checks splitting a multi-page TIFF file into one-page files and joining such files again. Both
 * directions work through repeated calls on a file that stays open in between: TiffExtractPage
 * writes the next page of its input and returns 0, or -1 with the last page, while TiffAppendPage
 * adds the first page of a file to an output that is finished by a call with std::nullopt. Naming
 * another file closes the current one. Positive results, 1 to 3, stand for errors. The fixture's
 * resets end an unfinished sequence, so that one test does not continue another's.
 */
#include "base/log.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "testing/tiff_fixtures.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The three pages differ in size as well as in pattern, so a page taken from the wrong place shows
// at once.
class TiffPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_reset();
        tiff_utilities_reset();
        pages = {pattern_bitmap(120, 90, 1), pattern_bitmap(64, 200, 2), pattern_bitmap(33, 17, 3)};
    }
    void TearDown() override { tiff_utilities_reset(); }

    std::string path(std::string_view name) const { return dir.str(name); }

    TempDir dir;
    std::vector<Bitmap> pages;
};

TEST_F(TiffPages, PageCountTellsOneFromMore)
{
    write_bilevel(path("three.tif"), pages);
    write_bilevel(path("one.tif"), {pages[0]});
    // The result tells one page from several rather than counting: three pages give 2, a single
    // page 1 and a file that cannot be opened 0.
    EXPECT_EQ(TiffPageCount(path("three.tif")), 2);
    EXPECT_EQ(TiffPageCount(path("one.tif")), 1);
    LogCapture log;
    EXPECT_EQ(TiffPageCount(path("missing.tif")), 0);
    EXPECT_NE(log.text().find("TiffPageCount failed to open '" + path("missing.tif") + "'\n"),
        std::string::npos);
}

TEST_F(TiffPages, SplitWritesOnePageACallRawAndBigEndian)
{
    PageOptions strips;
    strips.rows_per_strip = 16;
    strips.software = "scanner 2.1";
    strips.copyright = "nobody";
    PageOptions tiled;
    tiled.tiled = true;
    tiled.compression = COMPRESSION_PACKBITS;
    PageOptions big;
    big.big_endian = true;
    big.compression = COMPRESSION_CCITTFAX3;
    PageOptions black;
    black.min_is_black = true;
    black.compression = COMPRESSION_NONE;
    for (const PageOptions& options : {PageOptions {}, strips, tiled, big, black}) {
        write_bilevel(path("three.tif"), pages, options);
        // -1 comes with a page that was written: it says that no other page follows, not that the
        // call failed.
        const int expected_results[] = {0, 0, -1};
        for (int n = 0; n < 3; ++n) {
            const std::string page = path("page" + std::to_string(n) + ".tif");
            ASSERT_EQ(TiffExtractPage(path("three.tif"), page), expected_results[n]) << n;
            const FileLayout layout = file_layout(page);
            EXPECT_TRUE(layout.big_endian);
            ASSERT_EQ(layout.directories.size(), 1u);
            // The stored bytes are compared before any decoding: strips and tiles keep the input's
            // compression and content, although the new file is big-endian whatever the input was.
            EXPECT_EQ(raw_chunks(page), raw_chunks(path("three.tif"), n)) << n;
            EXPECT_EQ(read_bilevel(page), pages[static_cast<std::size_t>(n)]) << n;
            const auto& tags = layout.directories[0].tags;
            EXPECT_EQ(
                std::count(tags.begin(), tags.end(), TIFFTAG_SOFTWARE), options.software ? 1 : 0);
            EXPECT_EQ(std::count(tags.begin(), tags.end(), TIFFTAG_COPYRIGHT), 0);
            EXPECT_EQ(std::count(tags.begin(), tags.end(), TIFFTAG_PAGENUMBER), 1);
        }
        // The last page closed the file: the next call starts again at page 1.
        ASSERT_EQ(TiffExtractPage(path("three.tif"), path("again.tif")), 0);
        EXPECT_EQ(read_bilevel(path("again.tif")), pages[0]);
        // The extra call left three.tif open with page 2 next; the next round writes a new file
        // under that name and must start at its page 1.
        tiff_utilities_reset();
    }
}

TEST_F(TiffPages, SplitErrorsAndSwitchingFiles)
{
    write_bilevel(path("a.tif"), pages);
    write_bilevel(path("b.tif"), {pages[2], pages[1]});
    LogCapture log;
    EXPECT_EQ(TiffExtractPage(path("missing.tif"), path("p.tif")), 1);
    EXPECT_NE(log.text().find("TiffExtractPage failed to open '" + path("missing.tif") + "'\n"),
        std::string::npos);

    ASSERT_EQ(TiffExtractPage(path("a.tif"), path("p.tif")), 0);
    const std::string nowhere = path("no/folder/p.tif");
    EXPECT_EQ(TiffExtractPage(path("a.tif"), nowhere), 2);
    EXPECT_NE(log.text().find("TiffExtractPage failed to open new page '" + nowhere + "'\n"),
        std::string::npos);
    // The input stayed where it was: the next call writes page 2.
    ASSERT_EQ(TiffExtractPage(path("a.tif"), path("p.tif")), 0);
    EXPECT_EQ(read_bilevel(path("p.tif")), pages[1]);

    // Another file closes the first and starts at its page 1; coming back starts over too.
    ASSERT_EQ(TiffExtractPage(path("b.tif"), path("p.tif")), 0);
    EXPECT_EQ(read_bilevel(path("p.tif")), pages[2]);
    ASSERT_EQ(TiffExtractPage(path("a.tif"), path("p.tif")), 0);
    EXPECT_EQ(read_bilevel(path("p.tif")), pages[0]);
}

// A page whose strip lies beyond the end of its file.
void write_broken_page(const std::string& file)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64u);
    // Serves as a mark: the test of join errors looks for this tag to see whether anything of this
    // page got into the output.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_LEFTBOT);
    std::vector<std::uint8_t> strip(512, 0x0F);
    TIFFWriteRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    // Cut the strip's bytes off; the directory, written after them, stays readable.
    std::string bytes = read_file(file);
    // The strip follows the 8-byte header, so this removes bytes 8 to 519 and the directory moves
    // 512 bytes toward the start.
    bytes.replace(8, 512, "");
    // Bytes 4 to 7 of the header hold the directory's offset. Two of them are read, low byte
    // first, which suits a small file written on a little-endian machine; an offset of 520 becomes
    // 8. The strip's own offset and length in the directory stay as they were, so its 512 bytes
    // now reach beyond the end.
    const std::uint32_t offset
        = static_cast<std::uint32_t>(bytes[4] & 0xFF) | (bytes[5] & 0xFF) << 8;
    const std::uint32_t moved = offset - 512;
    bytes[4] = static_cast<char>(moved & 0xFF);
    bytes[5] = static_cast<char>(moved >> 8);
    write_file(file, bytes);
}

TEST_F(TiffPages, JoinBuildsOneFileInCallOrder)
{
    PageOptions big;
    big.big_endian = true;
    write_bilevel(path("p0.tif"), {pages[0]});
    write_bilevel(path("p1.tif"), {pages[1]}, big);
    PageOptions tiled;
    tiled.tiled = true;
    // This file has two pages, yet the join takes just the first: the result has 3 directories.
    write_bilevel(path("p2.tif"), {pages[2], pages[0]}, tiled);
    // The first append must replace this content instead of adding to it.
    write_file(dir.path() / "all.tif", "an older file of that name");
    for (const char* page : {"p2.tif", "p0.tif", "p1.tif"})
        ASSERT_EQ(TiffAppendPage(path("all.tif"), path(page)), 0) << page;
    ASSERT_EQ(TiffAppendPage(path("all.tif"), std::nullopt), 0);
    const FileLayout layout = file_layout(path("all.tif"));
    EXPECT_TRUE(layout.big_endian);
    ASSERT_EQ(layout.directories.size(), 3u);
    EXPECT_EQ(read_bilevel(path("all.tif"), 0), pages[2]);
    EXPECT_EQ(read_bilevel(path("all.tif"), 1), pages[0]);
    EXPECT_EQ(read_bilevel(path("all.tif"), 2), pages[1]);
    EXPECT_EQ(raw_chunks(path("all.tif"), 0), raw_chunks(path("p2.tif")));
    EXPECT_EQ(TiffPageCount(path("all.tif")), 2);
    // A closing call with nothing open is harmless.
    EXPECT_EQ(TiffAppendPage(path("all.tif"), std::nullopt), 0);
}

TEST_F(TiffPages, JoinSwitchingFilesClosesTheFirstAndReturningReplacesIt)
{
    write_bilevel(path("p0.tif"), {pages[0]});
    write_bilevel(path("p1.tif"), {pages[1]});
    ASSERT_EQ(TiffAppendPage(path("a.tif"), path("p0.tif")), 0);
    ASSERT_EQ(TiffAppendPage(path("a.tif"), path("p1.tif")), 0);
    ASSERT_EQ(TiffAppendPage(path("b.tif"), path("p1.tif")), 0);
    ASSERT_EQ(file_layout(path("a.tif")).directories.size(), 2u);
    EXPECT_EQ(read_bilevel(path("a.tif"), 1), pages[1]);
    // Coming back to a name starts its file anew: the two pages from before are gone and one
    // remains.
    ASSERT_EQ(TiffAppendPage(path("a.tif"), path("p1.tif")), 0);
    ASSERT_EQ(TiffAppendPage(path("a.tif"), std::nullopt), 0);
    ASSERT_EQ(file_layout(path("a.tif")).directories.size(), 1u);
    EXPECT_EQ(read_bilevel(path("a.tif")), pages[1]);
    ASSERT_EQ(file_layout(path("b.tif")).directories.size(), 1u);
}

TEST_F(TiffPages, JoinErrorsLeaveTheFileGoodForTheNextPage)
{
    write_bilevel(path("p0.tif"), {pages[0]});
    write_bilevel(path("p1.tif"), {pages[1]});
    write_broken_page(path("broken.tif"));
    LogCapture log;
    const std::string nowhere = path("no/folder/all.tif");
    // 1 means the output, 2 the page to add and 3 the copy itself; after 2 and 3 the output stays
    // open and takes the next page.
    EXPECT_EQ(TiffAppendPage(nowhere, path("p0.tif")), 1);
    EXPECT_NE(
        log.text().find("TiffAppendPage failed to open '" + nowhere + "'\n"), std::string::npos);

    ASSERT_EQ(TiffAppendPage(path("all.tif"), path("p0.tif")), 0);
    EXPECT_EQ(TiffAppendPage(path("all.tif"), path("missing.tif")), 2);
    EXPECT_NE(log.text().find("TiffAppendPage failed to open page '" + path("missing.tif") + "'\n"),
        std::string::npos);
    EXPECT_EQ(TiffAppendPage(path("all.tif"), path("broken.tif")), 3);
    EXPECT_NE(
        log.text().find("TiffAppendPage failed to copy new page'" + path("broken.tif") + "'\n"),
        std::string::npos);
    ASSERT_EQ(TiffAppendPage(path("all.tif"), path("p1.tif")), 0);
    ASSERT_EQ(TiffAppendPage(path("all.tif"), std::nullopt), 0);

    const FileLayout layout = file_layout(path("all.tif"));
    // Two good pages out of four attempts: the missing and the broken page leave no directory
    // behind. The second directory belongs to p1.tif, and an orientation tag in it would be a
    // remnant of broken.tif.
    ASSERT_EQ(layout.directories.size(), 2u);
    const auto& tags = layout.directories[1].tags;
    EXPECT_EQ(std::count(tags.begin(), tags.end(), TIFFTAG_ORIENTATION), 0)
        << "nothing of the broken page";
    EXPECT_EQ(read_bilevel(path("all.tif"), 0), pages[0]);
    EXPECT_EQ(read_bilevel(path("all.tif"), 1), pages[1]);
}

TEST_F(TiffPages, SplitOfABrokenPageReportsTheCopyAndKeepsItsPlace)
{
    write_broken_page(path("broken.tif"));
    LogCapture log;
    EXPECT_EQ(TiffExtractPage(path("broken.tif"), path("p.tif")), 3);
    EXPECT_NE(
        log.text().find("TiffExtractPage failed to copy to new page '" + path("p.tif") + "'\n"),
        std::string::npos);
    // The same result again shows that a failed copy does not move on: the next call retries the
    // page instead of reporting the end.
    EXPECT_EQ(TiffExtractPage(path("broken.tif"), path("p.tif")), 3);
}

TEST_F(TiffPages, SplitThenJoinGivesBackTheSameData)
{
    PageOptions options;
    options.rows_per_strip = 8;
    write_bilevel(path("three.tif"), pages, options);
    int result = 0;
    int n = 0;
    // The loop runs until a nonzero result. -1 comes with the last page, so n has counted that
    // page too and ends at 3. An error would also end the loop, hence the check of the result.
    do {
        result = TiffExtractPage(path("three.tif"), path("page" + std::to_string(n++) + ".tif"));
    } while (result == 0);
    ASSERT_EQ(result, -1);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(TiffAppendPage(path("joined.tif"), path("page" + std::to_string(i) + ".tif")), 0);
    ASSERT_EQ(TiffAppendPage(path("joined.tif"), std::nullopt), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(raw_chunks(path("joined.tif"), i), raw_chunks(path("three.tif"), i));
        EXPECT_EQ(read_bilevel(path("joined.tif"), i), pages[static_cast<std::size_t>(i)]);
    }
}

// Two pages of 32 x 16 pixels, each decoded back by scanlines: JPEG-compressed RGB (whose
// pages share tables kept in JPEGTables) or 16-bit grey samples, little-endian.
void write_two_pages(const std::string& file, bool jpeg)
{
    // The l asks libtiff for little-endian order, so that a big-endian copy can be told from its
    // source.
    TIFF* tiff = TIFFOpen(file.c_str(), "wl");
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 32u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16u);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
        if (jpeg) {
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        } else {
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        }
        const std::size_t row_bytes = jpeg ? 32 * 3 : 32 * 2;
        std::vector<std::uint8_t> image(row_bytes * 16);
        // For JPEG the three samples of a pixel are equal and stay so for 16 pixels: pixels 0 to
        // 15 of page 0 are 0, the next 16 are 16. The grey page 0 starts with the bytes 0 and 37,
        // so its first sample is 9472, but 37 if read in the wrong order.
        for (std::size_t i = 0; i < image.size(); ++i)
            // Flat runs survive JPEG; wide samples get two different bytes each.
            image[i] = static_cast<std::uint8_t>(jpeg
                    ? (i / 3 + static_cast<std::size_t>(page) * 40) & 0xF0
                    : i * 37 + static_cast<std::size_t>(page));
        for (std::uint32_t row = 0; row < 16; ++row)
            TIFFWriteScanline(tiff, &image[row * row_bytes], row, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// The decoded pixels of the current page, and the file's byte order.
std::vector<std::uint8_t> decoded(const std::string& file, int page, bool& big_endian)
{
    std::vector<std::uint8_t> pixels;
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (!tiff)
        return pixels;
    big_endian = TIFFIsBigEndian(tiff);
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(page))) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        for (std::uint32_t y = 0; y < 16; ++y) {
            // An empty result stands for failure: rows read before a bad one are thrown away, so a
            // partial page cannot pass for a whole one.
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
                pixels.clear();
                break;
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    TIFFClose(tiff);
    return pixels;
}

TEST_F(TiffPages, SplitPagesStayDecodableWithJpegTablesAndWideSamples)
{
    for (const bool jpeg : {true, false}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "16-bit");
        write_two_pages(path("two.tif"), jpeg);
        for (int n = 0; n < 2; ++n) {
            const std::string page = path("page" + std::to_string(n) + ".tif");
            ASSERT_EQ(CopyTiffDirectory(path("two.tif"), page), n == 0 ? 0 : -1);
            bool source_big = true;
            bool page_big = true;
            const std::vector<std::uint8_t> source = decoded(path("two.tif"), n, source_big);
            const std::vector<std::uint8_t> copy = decoded(page, 0, page_big);
            // Two failed reads would compare equal, so the empty case is ruled out first.
            ASSERT_FALSE(source.empty());
            // libtiff hands out 16-bit samples in the machine's order, so equal pixels mean equal
            // values, whatever the byte order of either file.
            EXPECT_EQ(copy, source) << n;
            // Wide samples keep the source's byte order; everything else is big-endian.
            EXPECT_EQ(page_big, jpeg);
        }
    }
}

TEST_F(TiffPages, TheMultiPageTestShowsAFileItCannotOpen)
{
    write_bilevel(path("three.tif"), pages);
    write_bilevel(path("one.tif"), {pages[0]});
    EXPECT_EQ(TiffIsMultiPage(path("three.tif")), 2);
    EXPECT_EQ(TiffIsMultiPage(path("one.tif")), 1);
    // A static can be used in the lambda without a capture; it outlives the test, hence the clear.
    static std::string shown;
    shown.clear();
    const LogMessageBox previous = set_log_message_box(
        [](const std::string& text, const char*) { return shown = text, true; });
    EXPECT_EQ(TiffIsMultiPage(path("missing.tif")), 0);
    // The earlier handler is put back for later tests; EXPECT_EQ above, unlike ASSERT_EQ, lets the
    // test reach this line even when it fails.
    set_log_message_box(previous);
    EXPECT_EQ(shown, "Failed to open the tif from " + path("missing.tif"));
}

} // namespace
