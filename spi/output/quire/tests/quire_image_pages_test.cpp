// quire_print placing images, run as a program with -l into Group 4 page files (no format
// record): a scanned TIFF page, a JPEG page and a form page whose commands place a TIFF, a
// PNG, a JPEG and an X bitmap, two of them outlined. The page files are read back with
// libtiff and the dots counted inside and around each image's box.
#include "spi/output/quire/tests/quire_fixture.h"

#include "spi/output/raster/testing/image_fixtures.h"
#include "spi/output/xerox/tests/xerox_reader.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct G4Page {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::vector<std::vector<std::uint8_t>> rows;
    bool black(int x, int y) const
    {
        return x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < width && static_cast<std::size_t>(y) < rows.size()
            && ((rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1);
    }
};

G4Page read_page(const std::string& path)
{
    G4Page page;
    TIFF* file = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return page;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &page.length);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(file)));
    for (std::uint32_t y = 0; y < page.length && TIFFReadScanline(file, line.data(), y, 0) >= 0; ++y)
        page.rows.push_back(line);
    TIFFClose(file);
    return page;
}

struct PageInk {
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1, dots = 0;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

PageInk ink(const G4Page& page, int top, int left, int bottom, int right)
{
    PageInk found;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (page.black(x, y)) {
                found.top = std::min(found.top, y);
                found.bottom = std::max(found.bottom, y);
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
                ++found.dots;
            }
    return found;
}

class ImagePlacement : public testing::Test {
protected:
    ImagePlacement()
    {
        out_ = world_.dir().str("out");
        std::filesystem::create_directories(out_);
    }
    QuireResult run(const std::vector<std::string>& records)
    {
        return world_.run({"-l", out_, world_.sheaf("job.shf", records)});
    }
    std::string in(std::string_view name) const { return world_.dir().str(name); }
    QuireWorld world_;
    std::string out_;
};

FixtureSamples black_pixel(int, int) { return {1, 0, 0}; }
FixtureSamples zero_pixel(int, int) { return {0, 0, 0}; }

TEST_F(ImagePlacement, ScannedPagesAndFormImagesInGroupFour)
{
    // A letter page scanned at 300 dpi with a black block of 600 × 300 dots at (300, 450).
    ASSERT_TRUE(write_tiff_fixture(in("scan.tif"), {.width = 2550, .height = 3300, .compression = 4, .resolution = 300},
        [](int x, int y) { return FixtureSamples {x >= 300 && x < 900 && y >= 450 && y < 750 ? 1 : 0}; }));
    // A black JPEG of 150 × 75 pixels at 150 dpi: 300 × 150 dots.
    ASSERT_TRUE(write_jpeg_fixture(in("photo.jpg"),
        {.width = 150, .height = 75, .components = 1, .density_unit = 1, .x_density = 150, .y_density = 150},
        zero_pixel));
    // The form's images, all black.
    ASSERT_TRUE(write_tiff_fixture(in("a.tif"), {.width = 100, .height = 50, .compression = 4, .resolution = 100},
        black_pixel));
    ASSERT_TRUE(write_png_fixture(in("b.png"), {.width = 20, .height = 20, .color_type = 0, .bit_depth = 8}, zero_pixel));
    ASSERT_TRUE(write_jpeg_fixture(in("c.jpg"), {.width = 100, .height = 100, .components = 1}, zero_pixel));
    ASSERT_TRUE(write_xbm_fixture(in("d.xbm"), 50, 50, black_pixel));
    world_.text("images.frm",
        "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\nply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
        "move(1, 1)\ntiff(\"a.tif\", 1, 1, \"fit,outline\")\n"
        "move(1, 4)\npng(\"b.png\", 0.5, 1, \"stretch,outline\")\n"
        "move(4, 1)\njpeg(\"c.jpg\", 1, 1, \"fit,outline\")\n"
        "move(4, 4)\nbitmap(\"d.xbm\", 100)\n");
    const std::string data = world_.text("data.txt", "line\n");
    const QuireResult result = run({"page:T:" + in("scan.tif") + ":O", "page:J:" + in("photo.jpg") + ":O",
        "page:C:" + data + ":O:images.frm:::" + world_.dir().str()});
    ASSERT_EQ(result.code, 0) << result.err;

    const G4Page scan = read_page(out_ + "/page.001");
    ASSERT_EQ(scan.width, 2550u);
    ASSERT_EQ(scan.length, 3300u);
    const PageInk block = ink(scan, 0, 0, 3300, 2550);
    EXPECT_EQ(block.width(), 600);
    EXPECT_EQ(block.height(), 300);
    EXPECT_EQ(block.dots, 600 * 300);

    const G4Page photo = read_page(out_ + "/page.002");
    const PageInk picture = ink(photo, 0, 0, 3300, 2550);
    // Placed at the page's corner: the part left of the left margin is cut away.
    EXPECT_EQ(picture.right, 299);
    EXPECT_GT(picture.left, 0);
    EXPECT_EQ(picture.height(), 150);
    EXPECT_EQ(picture.dots, picture.width() * 150);

    const G4Page form = read_page(out_ + "/page.003");
    struct Placed {
        const char* name;
        int top, left, bottom, right; // the quadrant of the page it lies in
        int height, width; // the image, dots
        bool outline; // a 300 × 300 dot box with its frame
    };
    const Placed placed[] = {
        {"tiff fit,outline", 0, 0, 1050, 1050, 150, 300, true},
        {"png stretch (no outline for png)", 0, 1050, 1050, 2550, 150, 300, false},
        {"jpeg fit,outline", 1050, 0, 2400, 1050, 300, 300, true},
        {"bitmap at 100 dpi", 1050, 1050, 2400, 2550, 150, 150, false},
    };
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.name);
        const PageInk all = ink(form, p.top, p.left, p.bottom, p.right);
        ASSERT_GT(all.dots, 0);
        if (!p.outline) {
            EXPECT_EQ(all.height(), p.height);
            EXPECT_EQ(all.width(), p.width);
            EXPECT_EQ(all.dots, p.height * p.width);
            continue;
        }
        // The frame's bars are one dot thick and start 1/7200 inch before the box: on a box
        // whose edges lie on dot boundaries the top and left bars fall on the dot before it.
        // The box is found from its bottom and right bars, on the first row and column past it.
        const int r = all.bottom - 300;
        const int c = all.right - 300;
        EXPECT_EQ(all.top, r - 1);
        EXPECT_EQ(all.left, c - 1);
        EXPECT_GE(ink(form, r + 300, c - 1, r + 301, c + 301).dots, 300) << "bottom bar";
        EXPECT_GE(ink(form, r - 1, c + 300, r + 301, c + 301).dots, 300) << "right bar";
        EXPECT_GE(ink(form, r - 1, c - 1, r, c + 301).dots, 300) << "top bar";
        EXPECT_GE(ink(form, r - 1, c - 1, r + 301, c).dots, 300) << "left bar";
        EXPECT_LE(all.dots - p.height * p.width, 4 * 302) << "nothing but the image and four bars";
        // Inside the frame: the image from the box's corner, black, and white around it.
        const int interior = (p.height - 1) * (p.width - 1);
        EXPECT_EQ(ink(form, r + 1, c + 1, r + p.height, c + p.width).dots, interior);
        EXPECT_EQ(ink(form, r + 1, c + 1, r + 300, c + 300).dots, interior);
    }
}

// The blocked lock requests on the file in /proc/locks (lines "N: -> OFDLCK ...").
int blocked_lock_requests(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos
            && line.find(":" + std::to_string(info.st_ino) + " ") != std::string::npos)
            ++count;
    return count;
}

// Two quire_print runs placing the same form image in Xerox output at once: the test holds
// the image's lock until both wait for it; then one builds the cache file and the other
// reuses it, so the file is written (renamed into place) once, and both send it.
TEST_F(ImagePlacement, TwoQuirePrintRunsBuildTheXeroxCacheOnce)
{
    const std::string folder = world_.omra() + "/rozireru";
    std::filesystem::create_directories(folder);
    const std::string image = folder + "/seal.tif";
    ASSERT_TRUE(write_tiff_fixture(image, {.width = 64, .height = 40, .compression = 4, .resolution = 300},
        [](int x, int y) { return FixtureSamples {(x / 8 + y / 8) % 2}; }));
    world_.text("seal.frm",
        "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\nply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
        "move(1, 1)\ntiff(\"" + image + "\")\n");
    const std::string data = world_.text("data.txt", "line\n");
    const std::string device = world_.folder("xout");

    const int holder = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);

    std::vector<sys::Process> runs;
    for (int i = 0; i < 2; ++i) {
        const std::string name = "job" + std::to_string(i);
        const std::string sheaf = world_.sheaf(name + ".shf", {"format:xerox", "device:" + device,
            "lp_opts:name=" + name + ".xrx", "page:C:" + data + ":O:seal.frm:::" + world_.dir().str()});
        sys::SpawnPlan plan;
        plan.argv = {QUIRE_PRINT_PATH, "-i", world_.ini(), "-p", sheaf};
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(world_.dir().str(name + ".out"));
        plan.error = sys::StreamSource::append_to(world_.dir().str(name + ".err"));
        auto started = sys::spawn(plan);
        ASSERT_EQ(started.error, 0);
        runs.push_back(std::move(started.process));
    }
    while (blocked_lock_requests(image) < 2) { }
    EXPECT_FALSE(std::filesystem::exists(image + ".ipip"));
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    ::close(holder);
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].wait().code, 0) << read_file(world_.dir().str("job" + std::to_string(i) + ".err"));

    int renames = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "seal.tif.ipip")
                ++renames;
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_EQ(renames, 1);
    for (int i = 0; i < 2; ++i) {
        const XeroxRead read = read_xerox_stream(read_file(device + "/job" + std::to_string(i) + ".xrx"));
        ASSERT_EQ(read.error, "") << i;
        int files = 0;
        int images = 0;
        for (std::size_t r = 0; r < read.records.size(); ++r) {
            const auto text = djde_text(read.records[r], r == 0);
            files += text == std::optional<std::string>("FILE=(QX000,IPI,L,D),END;");
            images += text && text->starts_with("IMAGE=(QX000,");
        }
        EXPECT_EQ(files, 1) << i;
        EXPECT_EQ(images, 1) << i;
    }
}

// A form image named below $OMRA/rozireru that climbs out of it again through ".." is
// neither placed nor locked nor cached beside the file it reaches; the log names it with the
// form and the form's command.
TEST_F(ImagePlacement, AFormImageClimbingOutOfItsFolderIsRefused)
{
    std::filesystem::create_directories(world_.omra() + "/rozireru");
    const std::string outside = in("outside/seal.tif");
    std::filesystem::create_directories(std::filesystem::path(outside).parent_path());
    ASSERT_TRUE(write_tiff_fixture(outside, {.width = 64, .height = 40, .compression = 4, .resolution = 300},
        [](int, int) { return FixtureSamples {1}; }));
    const std::string named = world_.omra() + "/rozireru/../../outside/seal.tif";
    const std::string form = world_.text("climb.frm",
        "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\nply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
        "move(1, 1)\ntiff(\"" + named + "\")\n");
    const std::string data = world_.text("data.txt", "line\n");
    const std::string device = world_.folder("xout");
    const QuireResult result = world_.run({"-p", world_.sheaf("climb.shf", {"format:xerox", "device:" + device,
        "lp_opts:name=climb.xrx", "page:C:" + data + ":O:climb.frm:::" + world_.dir().str()})});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string log = world_.log();
    EXPECT_NE(log.find("Form image " + named + " leaves its folder"), std::string::npos) << log;
    EXPECT_NE(log.find("Form " + form + ": tiff(" + named + ")"), std::string::npos) << log;
    for (const char* orientation : {"p", "l"})
        EXPECT_FALSE(std::filesystem::exists(outside + ".ipi" + orientation));
    const XeroxRead read = read_xerox_stream(read_file(device + "/climb.xrx"));
    ASSERT_EQ(read.error, "");
    for (std::size_t r = 0; r < read.records.size(); ++r) {
        const auto text = djde_text(read.records[r], r == 0);
        EXPECT_FALSE(text && (text->starts_with("IMAGE=") || text->starts_with("FILE="))) << *text;
    }
}

} // namespace
