// Form images in Xerox output: an image under $OMRA/rozireru becomes an Interpress cache file
// beside it, built once (also when two processes place it at once), sent to the printer once
// a run and referenced on every page that places it.
#include "spi/output/xerox/tests/xerox_page_fixture.h"
#include "spi/output/xerox/xerox_printer.h"

#include "base/env_overlay.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/testing/image_fixtures.h"
#include "spi/output/raster/testing/interpress_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// 40 × 24 pixels at 300 ppi: a black bar along the top and a black block at the left.
bool logo_dark(int x, int y) { return y < 3 || (x < 10 && y >= 12); }

class ScopedXeroxPrinter {
public:
    explicit ScopedXeroxPrinter(XeroxStream* stream)
    {
        output_mode_reset();
        output_mode().pcl5_output = false;
        output_mode().xerox_output = true;
        output_mode().xerox_stream = stream;
        set_xerox_output(&xerox_stream_output());
        pcl_model_reset();
        pcl_backend_reset();
        pcl_reset();
        page_layout_reset();
    }
    ~ScopedXeroxPrinter()
    {
        set_xerox_output(nullptr);
        pcl_model_reset();
        output_mode_reset();
    }
};

// One page that places the form image at (v, h) in 1/7200 inch.
void form_image_page(const std::string& image, int v, int h)
{
    form_transform().current_v = v;
    form_transform().current_h = h;
    draw_form_tiff(image, "", 0, 0, "");
    pcl_page_end();
}

class ImagePlacement : public testing::Test {
protected:
    ImagePlacement()
        : omra_("OMRA", world_.dir().str().c_str())
    {
        std::filesystem::create_directories(world_.dir().path() / "rozireru");
        image_ = world_.dir().str("rozireru/logo.tif");
        cache_ = image_ + ".ipip";
        EXPECT_TRUE(write_tiff_fixture(image_, {.width = 40, .height = 24, .compression = 4, .resolution = 300},
            [](int x, int y) { return FixtureSamples {logo_dark(x, y) ? 1 : 0}; }));
    }
    XeroxPageWorld world_;
    ScopedProcessEnv omra_;
    std::string image_;
    std::string cache_;
};

ino_t inode_of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(ImagePlacement, XeroxCacheBuiltOnceSentOnceReferencedPerPage)
{
    const auto texts = world_.page_texts([&](XeroxStream* s) {
        ScopedXeroxPrinter printer(s);
        form_image_page(image_, 7200, 3600);
        form_image_page(image_, 14400, 7200);
    });
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "FILE=(QX000,IPI,L,D),END;"), 1);
    EXPECT_THAT(texts, testing::Contains("IMAGE=(QX000,1.000IN,0.500IN),;"));
    EXPECT_THAT(texts, testing::Contains("IMAGE=(QX000,2.000IN,1.000IN),;"));
    EXPECT_THAT(texts, testing::Not(testing::Contains("FILE=(QX001,IPI,L,D),END;")));

    // The cache: the image thresholded and turned by 90 degrees (portrait), 300 ppi.
    const std::string bytes = read_file(cache_);
    const DecodedInterpress decoded
        = decode_interpress(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.lines, 40);
    EXPECT_EQ(decoded.line_length, 24);
    EXPECT_EQ(decoded.resolution, 300);
    int wrong = 0;
    for (int line = 0; line < 40; ++line)
        for (int column = 0; column < 24; ++column) {
            const bool black = (decoded.row(line)[static_cast<std::size_t>(column / 8)] >> (7 - column % 8)) & 1;
            // Turned clockwise: line i holds source column i from the bottom row up.
            wrong += black != logo_dark(line, 23 - column);
        }
    EXPECT_EQ(wrong, 0);

    // A later run reuses the file as it stands.
    const ino_t built = inode_of(cache_);
    ASSERT_NE(built, 0u);
    XeroxPageWorld later;
    const auto again = later.page_texts([&](XeroxStream* s) {
        ScopedXeroxPrinter printer(s);
        form_image_page(image_, 7200, 3600);
    });
    EXPECT_THAT(again, testing::Contains("FILE=(QX000,IPI,L,D),END;"));
    EXPECT_EQ(inode_of(cache_), built);
    EXPECT_FALSE(std::filesystem::exists(image_ + ".ipil")) << "landscape has a cache name of its own";
}

// What a cache name may hold before a run: links (to another user's file, or dangling) at
// the final name or at the name a run used to write its cache under first, or a cache older
// than its image. The run never writes through a link nor moves one into place: it builds
// the cache again as a plain file, and what the links name stays as it was.
TEST_F(ImagePlacement, XeroxCacheNamesHoldingLinksOrStaleFilesAreBuiltAgain)
{
    const std::string victim = world_.dir().str("victim");
    const std::string created = world_.dir().str("created");
    const std::string old_temporary = cache_ + ".tmp" + std::to_string(::getpid());
    struct Case {
        const char* what;
        std::string name; // where the link or stale file is
        std::string target; // the link's target; empty for a stale cache
    };
    const Case cases[] = {
        {"a link at the cache name", cache_, victim},
        {"a dangling link at the cache name", cache_, created},
        {"a link at the old temporary name", old_temporary, victim},
        {"a dangling link at the old temporary name", old_temporary, created},
        {"a cache older than its image", cache_, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : {cache_, old_temporary, victim, created})
            std::filesystem::remove(path);
        write_file(victim, "another user's file");
        if (c.target.empty()) {
            write_file(c.name, "a cache of an earlier image");
            const timespec earlier[2] {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, c.name.c_str(), earlier, AT_SYMLINK_NOFOLLOW), 0);
        } else
            std::filesystem::create_symlink(c.target, c.name);

        const auto texts = world_.page_texts([&](XeroxStream* s) {
            ScopedXeroxPrinter printer(s);
            form_image_page(image_, 7200, 3600);
        });
        EXPECT_THAT(texts, testing::Contains("IMAGE=(QX000,1.000IN,0.500IN),;"));
        EXPECT_FALSE(std::filesystem::is_symlink(cache_));
        const std::string bytes = read_file(cache_);
        EXPECT_TRUE(decode_interpress(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                        .ok());
        EXPECT_EQ(read_file(victim), "another user's file");
        EXPECT_FALSE(std::filesystem::exists(created));
        if (c.name == old_temporary) {
            EXPECT_TRUE(std::filesystem::is_symlink(old_temporary));
        }
        std::size_t fresh = 0;
        for (const auto& entry : std::filesystem::directory_iterator(world_.dir().path() / "rozireru"))
            fresh += entry.path().filename().string().starts_with(".~");
        EXPECT_EQ(fresh, 0u);
    }
}

// The blocked lock requests on the file in /proc/locks (lines "N: -> OFDLCK ...").
int blocked_requests(const std::string& path)
{
    const ino_t inode = inode_of(path);
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(":" + std::to_string(inode) + " ") != std::string::npos)
            ++count;
    return count;
}

TEST_F(ImagePlacement, XeroxTwoProcessesBuildTheCacheOnce)
{
    // The test holds the image's lock, so both processes wait for it before either builds.
    const int holder = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (world_.dir().str("rozireru")).c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const std::string stream_path = world_.dir().str("run" + std::to_string(i) + ".xrx");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            XeroxStream* stream = barr_open(stream_path.c_str(), 256);
            int status = stream ? 0 : 2;
            {
                ScopedXeroxPrinter printer(stream);
                form_image_page(image_, 7200, 7200);
            }
            barr_close(stream);
            ::_exit(status);
        }
        children.push_back(pid);
    }
    // Both wait on the lock: then it is let go.
    while (blocked_requests(image_) < 2) {
        int status = 0;
        for (const pid_t pid : children)
            ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a process ended before the lock was let go";
    }
    EXPECT_FALSE(std::filesystem::exists(cache_));
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    ::close(holder);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // One rename into the cache name: the file was written once.
    int renames = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "logo.tif.ipip")
                ++renames;
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_EQ(renames, 1);
    for (int i = 0; i < 2; ++i) {
        const XeroxRead read = read_xerox_stream(read_file(world_.dir().path() / ("run" + std::to_string(i) + ".xrx")));
        int images = 0;
        for (const std::string& record : read.records)
            images += djde_text(record, false) == std::optional<std::string>("IMAGE=(QX000,1.000IN,1.000IN),;");
        EXPECT_EQ(images, 1) << i;
    }
}

} // namespace
