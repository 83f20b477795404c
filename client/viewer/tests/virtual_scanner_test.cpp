/*
 * Checks a scanner driver that takes its pages from files in a folder, by setting up that folder
 * and comparing each call's error number, error line and returned path. The fixture gives every
 * test its own settings, scan folder and temporary folder, and its scan helper turns one driver
 * call into an Answer that the tests compare. The driver keeps its place in the folder between
 * calls, so the order of the scan calls in a test is part of what is tested. Small libtiff helpers
 * write and read pages, so that split copies can be compared with their source by content. The
 * last test reaches the same driver through the display frame and the Ipcscan calls.
 */
#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/drivers/virtual_scanner.h"
#include "client/viewer/frame/frame_state.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "testing/tiff_fixtures.h"
#include "platform/sys/unique_fd.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"
// After the TIFF fixtures: the frame brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A folder of page files named in the client settings file "TRELM.INI" of a profile folder of
// the test's own, and a private temporary folder for the split pages.
class VirtualScanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resets come first because the state lives outside the fixture; the two variables are
        // put into the fresh overlay afterwards, and a reset after them would drop them again.
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
        virtual_scanner_reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        ::chmod(dir.str("tmp").c_str(), 0700);
        std::filesystem::create_directories(dir.path() / "scan");
        folder = dir.str("scan");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        // Reset once XDG_CONFIG_HOME is in place, so that the settings written from here on go to
        // this test's config folder.
        profile_folders_reset();
        frame_state().settings_file = "TRELM.INI";
    }
    void TearDown() override
    {
        virtual_scanner_reset();
        // This call names TRELM.INI while the overlay still points at the test's config folder, so
        // it has to come before env_overlay_reset.
        KelWritePrivateProfileString(nullptr, nullptr, nullptr, "TRELM.INI", 5);
        display_frame_reset();
        profile_folders_reset();
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
    }

    static void set(const char* key, const std::string& value)
    {
        // ASSERT_EQ leaves only this helper when it fails: the failure is recorded, but the
        // calling test goes on.
        ASSERT_EQ(KelWritePrivateProfileString("ZUNVirtualScanner", key, value.c_str(), "TRELM.INI", 5), 1);
    }
    // With the default limit of 0 even the tiny 16 by 16 pages pass as ordinary pages; a test that
    // wants the blank answer gives a limit in bytes.
    void use_folder(int blank_limit = 0)
    {
        set("Directory", folder);
        set("BLANKLIMIT", std::to_string(blank_limit));
    }
    std::string page(const std::string& name) const { return folder + "/" + name; }

    // A one-page TIFF file padded to the size given (libtiff reads past the padding).
    void write_sized_page(const std::string& name, std::uintmax_t size)
    {
        write_bilevel(page(name), {pattern_bitmap(16, 16, 4)});
        // The resize may only add bytes. Were the page already larger than the size asked for,
        // resizing would cut off TIFF data instead of padding it.
        ASSERT_LE(std::filesystem::file_size(page(name)), size);
        std::filesystem::resize_file(page(name), size);
    }

    // Number and line stay 0 when the call succeeds, so a step with 0, 0 stands for a delivered
    // page or a mode that had nothing to report.
    struct Answer {
        int number = 0;
        int line = 0;
        std::string file;
    };
    Answer scan(int mode)
    {
        // The marker tells a call that left the name alone from one that emptied it; the tests
        // treat these as different answers.
        std::string file = "(untouched)";
        const ErrorWord error = TasVirtualScanFile(nullptr, file, mode, nullptr);
        Answer answer;
        answer.number = KelErrNo(error);
        answer.file = file;
        if (error) {
            // The place is read only after an error, and directly after the call, before another
            // call can replace it. Every error seen through this helper must name virtualscan as
            // its source.
            const ErrorPlace place = KelErrLoc();
            EXPECT_EQ(place.file, "virtualscan");
            answer.line = place.line;
        }
        return answer;
    }

    win::TestDriver ui;
    // Destroyed after TearDown has run, so the folders still exist while the driver and the
    // settings are being reset.
    TempDir dir;
    std::string folder;
};

// Gives 0 when the file cannot be opened. No TIFF compression has that code, so a comparison with
// a real one then fails. The unique_ptr does not call TIFFClose for a null handle.
std::uint16_t compression_of(const std::string& path)
{
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    std::uint16_t compression = 0;
    if (tiff)
        TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    return compression;
}

TEST_F(VirtualScanner, MultiPageFilesComeAsOnePageCopiesAndGoOnceTheNextPageIsAsked)
{
    use_folder();
    write_bilevel(page("a.tif"), {pattern_bitmap(40, 30, 1)});
    const std::vector<Bitmap> pages {pattern_bitmap(64, 48, 2), pattern_bitmap(64, 48, 3), pattern_bitmap(64, 48, 5)};
    PageOptions options;
    options.software = "scanner 7";
    write_bilevel(page("b.tif"), pages, options);
    // The encoded strips are taken before the scan, because b.tif is gone by the end. Equal strips
    // later show that splitting copies the compressed data as it is, without decoding and encoding
    // it again.
    std::vector<std::vector<std::vector<std::uint8_t>>> strips;
    for (int i = 0; i < 3; ++i)
        strips.push_back(raw_chunks(page("b.tif"), i));

    const Answer first = scan(scan_first_feeder_page);
    EXPECT_EQ(first.number, 0);
    // A file with a single page is delivered under its own path, with no temporary copy.
    EXPECT_EQ(first.file, page("a.tif"));

    std::vector<std::string> split;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Answer next = scan(scan_next_feeder_page);
        ASSERT_EQ(next.number, 0);
        const std::filesystem::path made = next.file;
        EXPECT_EQ(made.parent_path(), dir.path() / "tmp");
        EXPECT_EQ(made.filename().string().substr(0, 3), "~ti");
        EXPECT_EQ(file_layout(next.file).directories.size(), 1u);
        EXPECT_EQ(raw_chunks(next.file), strips[static_cast<std::size_t>(i)]);
        EXPECT_EQ(compression_of(next.file), COMPRESSION_CCITTFAX4);
        EXPECT_EQ(read_bilevel(next.file), pages[static_cast<std::size_t>(i)]);
        EXPECT_EQ(resolution_of(next.file).x, 200);
        // The last page is still only a temporary copy: its file stays until it was filed.
        EXPECT_TRUE(std::filesystem::exists(page("b.tif")));
        split.push_back(next.file);
    }
    EXPECT_NE(split[0], split[1]);

    // Asking for a page beyond the last one is what removes b.tif. The same call reports the end
    // of the folder, while a.tif, which was never split, stays.
    const Answer end = scan(scan_next_feeder_page);
    EXPECT_EQ(end.number, 67);
    EXPECT_EQ(end.line, 561);
    EXPECT_FALSE(std::filesystem::exists(page("b.tif")));
    EXPECT_TRUE(std::filesystem::exists(page("a.tif")));
    EXPECT_EQ(scan(scan_next_feeder_page).line, 512); // the run is over
}

// 16-bit grey pages, uncompressed, in little-endian byte order; each pixel's value tells its
// page, row and column.
void write_wide_grey(const std::string& path, int pages)
{
    // The "l" in the mode fixes little-endian order whatever the machine, so the split has a known
    // byte order to keep.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "wl"), TIFFClose);
    ASSERT_TRUE(tiff);
    for (int p = 0; p < pages; ++p) {
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
        for (std::uint32_t y = 0; y < 4; ++y) {
            std::uint16_t row[8];
            for (int x = 0; x < 8; ++x)
                row[x] = static_cast<std::uint16_t>(p * 4096 + static_cast<int>(y) * 256 + x + 1);
            ASSERT_EQ(TIFFWriteScanline(t, row, y, 0), 1);
        }
        // Finishes the current page and starts an empty one, which is why all the tags are set
        // again on each pass.
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
}

// Returns 32 values, row by row, or an empty vector when the file or the directory cannot be
// opened. The sizes match those in write_wide_grey and must change with them.
std::vector<std::uint16_t> read_wide_grey(const std::string& path, int directory = 0)
{
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    std::vector<std::uint16_t> values;
    if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(directory)))
        return values;
    for (std::uint32_t y = 0; y < 4; ++y) {
        std::uint16_t row[8] = {};
        TIFFReadScanline(tiff.get(), row, y, 0);
        values.insert(values.end(), row, row + 8);
    }
    return values;
}

TEST_F(VirtualScanner, SplitPagesKeepWhatTheirDataNeedsToBeRead)
{
    use_folder();
    // JPEG pages need the file's JPEG tables.
    const std::string one = dir.str("one.tif");
    // Both source files lie outside the scan folder, so the driver does not deliver them as pages.
    const std::string two = dir.str("two.tif");
    write_color(one, pattern_color(32, 24), COMPRESSION_JPEG);
    write_color(two, pattern_color(24, 32), COMPRESSION_JPEG);
    ASSERT_EQ(TiffAppendPage(page("jpeg.tif"), one), 0);
    ASSERT_EQ(TiffAppendPage(page("jpeg.tif"), two), 0);
    TiffAppendPage(page("jpeg.tif"), std::nullopt);
    // Samples wider than a byte stay in their byte order.
    write_wide_grey(page("wide.tif"), 2);
    const std::vector<std::uint16_t> wide[] = {read_wide_grey(page("wide.tif"), 0), read_wide_grey(page("wide.tif"), 1)};

    const Answer first = scan(scan_first_feeder_page);
    ASSERT_EQ(first.number, 0);
    // JPEG loses detail, so the split page is compared with the decoded source file and not with
    // the pattern it was drawn from. The first two answers come from jpeg.tif, which sorts before
    // wide.tif.
    EXPECT_EQ(read_color(first.file), read_color(one));
    const Answer second = scan(scan_next_feeder_page);
    ASSERT_EQ(second.number, 0);
    EXPECT_EQ(read_color(second.file), read_color(two));
    for (int i = 0; i < 2; ++i) {
        const Answer next = scan(scan_next_feeder_page);
        ASSERT_EQ(next.number, 0);
        EXPECT_EQ(read_wide_grey(next.file), wide[i]);
    }
}

TEST_F(VirtualScanner, EndingOrCancellingARunKeepsTheMultiPageFile)
{
    use_folder();
    write_bilevel(page("b.tif"), {pattern_bitmap(32, 32, 1), pattern_bitmap(32, 32, 2)});
    // Both endings come after the last page was handed out but before a further page is asked for,
    // the point at which the file would be removed. The second pass also shows that a new run
    // starts again at b.tif.
    for (int ending : {int(scan_end_of_run), 4}) {
        SCOPED_TRACE(ending);
        EXPECT_EQ(scan(scan_first_feeder_page).number, 0);
        EXPECT_EQ(scan(scan_next_feeder_page).number, 0); // the last page
        EXPECT_EQ(scan(ending).number, 0);
        EXPECT_TRUE(std::filesystem::exists(page("b.tif")));
    }
    // After the cancelled run's mode 4 the run itself is still open: the next page is past b.tif.
    const Answer after = scan(scan_next_feeder_page);
    EXPECT_EQ(after.line, 561);
    EXPECT_TRUE(std::filesystem::exists(page("b.tif")));
}

TEST_F(VirtualScanner, FolderCases)
{
    // One call and its expected answer. The steps of a case run against the same driver state, so
    // each depends on those before it.
    struct Step {
        int mode;
        int number;
        int line;
        std::string file; // "" empty, "-" untouched, else a name in the folder
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<Step> steps;
    };
    // The slash adds one, so folder, slash and this name make 260 characters: a folder of 30 gives
    // 30 + 1 + 229. Dropping one character gives 259, the longest path accepted. The shorter name
    // is a prefix of the longer and therefore sorts first.
    const std::string long_name(259 - folder.size(), 'x');
    const Case cases[] = {
        {"Directory unset", [] {}, {{1, 67, 446, "-"}, {2, 67, 512, "-"}}},
        {"only Thumbs.db",
            [&] {
                use_folder();
                write_file(page("Thumbs.db"), "cache");
            },
            {{1, 67, 474, "-"}, {2, 67, 512, "-"}}},
        {"a text file",
            [&] {
                // The text file sorts before z.tif and fails as the first page. That ends the run,
                // so z.tif is not reached.
                use_folder();
                write_file(page("notes.txt"), "not a page\n");
                write_bilevel(page("z.tif"), {pattern_bitmap(16, 16, 1)});
            },
            {{1, 18, 486, ""}, {2, 67, 512, "-"}}},
        {"pages below the blank limit",
            [&] {
                // A page of 1000 bytes is under the limit and answers 28, yet its path is still
                // returned and the run goes on. Exactly 1500 bytes is not blank. Mode 3 then ends
                // the run, and mode 0 starts over at p1.tif.
                use_folder(1500);
                write_sized_page("p1.tif", 1000);
                write_sized_page("p2.tif", 1000);
                write_sized_page("p3.tif", 1500);
            },
            {{1, 28, 505, "p1.tif"}, {2, 28, 564, "p2.tif"}, {2, 0, 0, "p3.tif"}, {3, 0, 0, "-"}, {0, 28, 505, "p1.tif"},
                {0, 28, 436, "p2.tif"}}},
        {"an empty file", [&] {
             use_folder();
             // A file of no bytes gets the same answer as one that is not a TIFF.
             write_file(page("empty.tif"), "");
         },
            {{1, 18, 486, ""}}},
        {"mode 0 twice",
            [&] {
                // Mode 0 delivers one file per call without a run. After the last file it reports
                // 67 once, and the call after that begins again at the first.
                use_folder();
                write_bilevel(page("a.tif"), {pattern_bitmap(16, 16, 1)});
                write_bilevel(page("b.tif"), {pattern_bitmap(16, 16, 2)});
            },
            {{0, 0, 0, "a.tif"}, {0, 0, 0, "b.tif"}, {0, 67, 433, "-"}, {0, 0, 0, "a.tif"}}},
        {"names in byte order; Thumbs.db within a feeder run",
            [&] {
                // Capital A sorts before T and T before small b, so Thumbs.db falls between the
                // pages. In a feeder run it costs one answer of 67 but leaves the run open. Mode 0
                // shares the run's position: after b.tif it first reports the end, then restarts,
                // and it answers 18 on Thumbs.db.
                use_folder();
                write_bilevel(page("b.tif"), {pattern_bitmap(16, 16, 1)});
                write_bilevel(page("A.tif"), {pattern_bitmap(16, 16, 2)});
                write_file(page("Thumbs.db"), "cache");
            },
            {{1, 0, 0, "A.tif"}, {2, 67, 529, "-"}, {2, 0, 0, "b.tif"}, {0, 67, 433, "-"}, {0, 0, 0, "A.tif"},
                {0, 18, 410, ""}}},
        {"a path that fits exactly, then one a character too long",
            [&] {
                use_folder();
                write_bilevel(page(long_name.substr(1)), {pattern_bitmap(16, 16, 1)});
                write_bilevel(page(long_name), {pattern_bitmap(16, 16, 1)});
            },
            {{1, 0, 0, long_name.substr(1)}, {2, 3, 540, ""}, {2, 67, 512, "-"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty folder, no scanner settings and no remembered position;
        // otherwise the files or the open run of the case before would change its answers.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        KelWritePrivateProfileString("ZUNVirtualScanner", nullptr, nullptr, "TRELM.INI", 5);
        virtual_scanner_reset();
        c.prepare();
        int step = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(step++);
            const Answer answer = scan(s.mode);
            EXPECT_EQ(answer.number, s.number);
            EXPECT_EQ(answer.line, s.line);
            const std::string file = s.file == "-" ? "(untouched)" : s.file.empty() ? "" : page(s.file);
            EXPECT_EQ(answer.file, file);
        }
    }
}

// A FIFO would keep its reader waiting for a writer for ever; it, a folder and links are
// passed over with a line in the log, in every mode, and the plain files beside them are
// delivered. The FIFO is held open for writing with bytes in it, so that a reader that opens
// it anyway gets an answer instead of waiting.
TEST_F(VirtualScanner, OnlyPlainFilesAreDelivered)
{
    use_folder();
    ASSERT_EQ(::mkfifo(page("a.tif").c_str(), 0600), 0);
    // Opening for both reading and writing does not wait for a partner, and the descriptor lives
    // to the end of the test, so the FIFO has a writer throughout.
    const sys::UniqueFd writer(::open(page("a.tif").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // The bytes begin like a little-endian TIFF file, so the FIFO has to be passed over for its
    // file type and not for its content. The length is given because the text contains zero bytes.
    ASSERT_EQ(::write(writer.get(), "II*\0\0\0\0\0", 8), 8);
    std::filesystem::create_directory(page("b.tif"));
    std::filesystem::create_symlink(page("a.tif"), page("c.tif"));
    write_bilevel(page("d.tif"), {pattern_bitmap(16, 16, 1)});
    write_bilevel(dir.str("outside.tif"), {pattern_bitmap(16, 16, 2)});
    // This link leads to a good page, unlike c.tif, which leads to the FIFO; it is skipped all the
    // same.
    std::filesystem::create_symlink(dir.str("outside.tif"), page("e.tif"));
    // Lies between d.tif and g.tif, so skipping is also tested in the middle of a run and not just
    // at its start.
    std::filesystem::create_directory(page("f.tif"));
    write_bilevel(page("g.tif"), {pattern_bitmap(16, 16, 3)});

    const std::string log = dir.str("log.txt");
    std::FILE* sink = std::fopen(log.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    std::FILE* previous = zun_logerr_redirect(sink);
    struct Step {
        int mode, number, line;
        std::string file;
    };
    const Step steps[] = {{1, 0, 0, "d.tif"}, {2, 0, 0, "g.tif"}, {2, 67, 561, "-"}, {0, 0, 0, "d.tif"},
        {0, 0, 0, "g.tif"}, {0, 67, 433, "-"}};
    // The checks in this loop do not leave the test when they fail, so the log is still put back
    // afterwards.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        const Answer answer = scan(step.mode);
        EXPECT_EQ(answer.number, step.number);
        EXPECT_EQ(answer.line, step.line);
        EXPECT_EQ(answer.file, step.file == "-" ? "(untouched)" : page(step.file));
    }
    // The old log target returns before the sink is closed, so nothing is written to a closed
    // file. Closing also flushes the lines that are read next.
    zun_logerr_redirect(previous);
    std::fclose(sink);
    const std::string logged = read_file(log);
    for (const char* name : {"a.tif", "b.tif", "c.tif", "e.tif", "f.tif"})
        EXPECT_NE(logged.find(page(name) + " is not a plain file; skipped"), std::string::npos) << name << logged;
    EXPECT_EQ(logged.find("d.tif"), std::string::npos) << logged;
}

TEST_F(VirtualScanner, AnOverlongPathIsRefusedWithThePathAsText)
{
    use_folder();
    const std::string name(260 - folder.size(), 'y');
    write_bilevel(page(name), {pattern_bitmap(16, 16, 1)});
    const Answer answer = scan(scan_first_feeder_page);
    EXPECT_EQ(answer.number, 3);
    EXPECT_EQ(answer.line, 488);
    EXPECT_EQ(answer.file, "");
    EXPECT_EQ(KelErrLoc().text, page(name).substr(0, 255)); // as much as an error's text holds
}

TEST_F(VirtualScanner, NoTemporaryNameIsAnErrorWithoutAPage)
{
    use_folder();
    write_bilevel(page("b.tif"), {pattern_bitmap(16, 16, 1), pattern_bitmap(16, 16, 2)});
    // Dropping the overlay removes KELTMP but also the config folder, which is put back below so
    // that the Directory setting is still found. The scoped variable hides a KELTMP from the
    // process's own environment.
    env_overlay_reset();
    const ScopedProcessEnv no_temporary_folder("KELTMP", nullptr);
    zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
    std::string file = "(untouched)";
    // Called directly because scan() insists that the error comes from virtualscan; this test asks
    // only for some error and an emptied name.
    const ErrorWord error = TasVirtualScanFile(nullptr, file, scan_first_feeder_page, nullptr);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(file, "");
    EXPECT_TRUE(std::filesystem::exists(page("b.tif")));
    EXPECT_EQ(scan(scan_next_feeder_page).line, 512); // the run ended
}

TEST_F(VirtualScanner, FixedOperationsAnswerTheirValues)
{
    // Longer than the answer, so leftovers of the old text would show if it were not replaced as a
    // whole.
    std::string text = "something longer than the name";
    EXPECT_EQ(TasVirtualGetScannerName(text), 1);
    EXPECT_EQ(text, "ZUN Virtual Scanner");
    text = "Flatbed";
    EXPECT_EQ(TasVirtualGetPaperSource(text), 1);
    EXPECT_EQ(text, "Adf");
    text = "kept";
    EXPECT_EQ(TasVirtualGetBarData(text, 5), 0);
    EXPECT_EQ(text, "kept");
    // The range runs from a negative mode up to 14; each must answer 0 and leave the text alone.
    for (int mode = -1; mode <= 14; ++mode) {
        EXPECT_EQ(TasVirtualScannerOptions(nullptr, mode, &text), 0) << mode;
        EXPECT_EQ(text, "kept");
    }
    EXPECT_EQ(TasVirtualIsScannerLoaded(), driver_loaded);
    EXPECT_EQ(TasVirtualProcessMessage(nullptr, nullptr), 1);
    EXPECT_EQ(TasVirtualSelectScanner(nullptr), 0);
    EXPECT_EQ(TasVirtualScannerSettings(nullptr, 1), 0);
    EXPECT_EQ(TasVirtualLoadScannerName(nullptr), 1);
    EXPECT_EQ(TasVirtualSetScanType(2), 0);
    EXPECT_EQ(TasVirtualScanInit(), 0);
    EXPECT_EQ(TasVirtualScanFree(), 0);
}

TEST_F(VirtualScanner, TheDisplayFrameRegistersItForTaswcfsForwards)
{
    use_folder();
    write_bilevel(page("a.tif"), {pattern_bitmap(16, 16, 1)});
    std::string file;
    // Before a display exists no driver is registered, and the forwarding call answers 261.
    EXPECT_EQ(KelErrNo(IpcscanScanFile(nullptr, file, scan_first_feeder_page, nullptr)), 261);

    ASSERT_NE(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 0), nullptr);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_ISIS);
    EXPECT_EQ(KelErrNo(IpcscanScanFile(nullptr, file, scan_first_feeder_page, nullptr)), 236); // ISIS: no scanning module here
    // Creating the display leaves ISIS as the chosen type, so the virtual scanner has to be
    // selected before the forwards reach it.
    EXPECT_EQ(IpcscanSelectScannerVIRTUAL(nullptr), 0);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_VIRTUAL);
    EXPECT_EQ(IpcscanIsScannerLoaded(), driver_loaded);
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    EXPECT_EQ(name, "ZUN Virtual Scanner");
    const ScanAreaItem area;
    EXPECT_EQ(IpcscanScanFile(nullptr, file, scan_first_feeder_page, &area), 0u);
    EXPECT_EQ(file, page("a.tif"));
    EXPECT_EQ(KelErrNo(IpcscanScanFile(nullptr, file, scan_next_feeder_page, &area)), 67);
    EXPECT_EQ(KelErrLoc().line, 561);
    TasDestroyDisplay();
    // TearDown does not reset this state, so the test that changed the scanner choice does it
    // here.
    pcscan_reset();
}

} // namespace
