// kelora_sample end to end over a temporary data root: the servers it starts, the report it
// loads, the files it prints and shows, a second run that reuses everything, stopping, and
// the failures that must stop what the run started.

#include "platform/sys/spawn.h"
#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Whether the process runs (a zombie has no executable to read).
bool runs(pid_t pid)
{
    std::error_code gone;
    (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone);
    return !gone;
}
using ::testing::Not;

struct SampleResult {
    int code = -1;
    std::string out;
    std::string err;
};

SampleResult run_sample(const TempDir& dir, const std::vector<std::string>& arguments)
{
    sys::SpawnPlan plan;
    plan.argv = {KELORA_SAMPLE_PATH};
    plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
    plan.input = sys::StreamSource::null_device();
    const std::string out = dir.str("run.out"), err = dir.str("run.err");
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
    plan.output = sys::StreamSource::append_to(out);
    plan.error = sys::StreamSource::append_to(err);
    sys::SpawnResult started = sys::spawn(plan);
    SampleResult result;
    if (started.error != 0)
        return result;
    result.code = started.process.wait().code;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

// The summary's "name: value" lines.
std::map<std::string, std::string> summary_of(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (!line.starts_with("  ") || colon == std::string::npos)
            continue;
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        values[line.substr(2, colon - 2)] = value == std::string::npos ? "" : line.substr(value);
    }
    return values;
}

// The compression of every page of a TIFF file.
std::vector<std::uint16_t> tiff_compressions(const std::string& path)
{
    std::vector<std::uint16_t> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return pages;
    do {
        std::uint16_t compression = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        pages.push_back(compression);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// A picture's grey levels, row by row.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Grey read_grey_png(const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    Grey grey;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return grey;
    image.format = PNG_FORMAT_GRAY;
    grey.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.pixels.data(), 0, nullptr)) {
        grey.pixels.clear();
        return grey;
    }
    grey.width = static_cast<int>(image.width);
    grey.height = static_cast<int>(image.height);
    return grey;
}

// Whether the row has a dark run of at least `length` pixels with light pixels on both
// sides (a bar drawn on the page, not the window's title bar or the view's background).
bool has_dark_bar(const Grey& picture, int y, int length)
{
    auto light = [&](int x) { return x >= 0 && x < picture.width && picture.at(x, y) >= 160; };
    for (int x = 0; x < picture.width;) {
        if (picture.at(x, y) >= 96) {
            ++x;
            continue;
        }
        int end = x;
        while (end < picture.width && picture.at(end, y) < 96)
            ++end;
        if (end - x >= length && light(x - 1) && light(x - 3) && light(end) && light(end + 2))
            return true;
        x = end;
    }
    return false;
}

// Something listening on 127.0.0.1 at the port while it lives.
class Listener {
public:
    explicit Listener(std::uint16_t port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int yes = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(socket_, 4) == 0;
    }
    ~Listener() { ::close(socket_); }
    bool listening() const { return listening_; }

private:
    int socket_ = -1;
    bool listening_ = false;
};

std::string setting(const std::string& file, const std::string& key)
{
    std::istringstream lines(read_file(file));
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

class SampleRun : public ::testing::Test {
protected:
    void TearDown() override { run_sample(dir, {"stop", "--root", root}); }

    // The pid of each server the root's pid files name that runs now.
    std::vector<pid_t> running_servers() const
    {
        std::vector<pid_t> pids;
        for (const char* name : {"kelsvr", "dbsvr"}) {
            std::error_code missing;
            const std::string file = root + "/run/" + name + ".pid";
            if (!fs::exists(file, missing))
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(read_file(file)));
            if (pid > 0 && runs(pid))
                pids.push_back(pid);
        }
        return pids;
    }

    TempDir dir;
    std::string root = dir.str("root");
};

TEST_F(SampleRun, LoadsPrintsShowsAndScansThenRunsAgainOnWhatIsThere)
{
    const SampleResult first = run_sample(dir, {"run", "--root", root});
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    for (int step = 1; step <= 7; ++step)
        EXPECT_THAT(first.out, HasSubstr("[" + std::to_string(step) + "/7] "));
    EXPECT_THAT(first.out, HasSubstr("loading sample report: 36 pages ..."));

    const std::map<std::string, std::string> summary = summary_of(first.out);
    EXPECT_EQ(summary.at("cabinet"), "Sample");
    // 14 statements of 36 pages, and the scanned page's document.
    EXPECT_EQ(summary.at("documents"), "15");
    EXPECT_EQ(summary.at("pages"), "37");
    EXPECT_EQ(summary.at("first document"), "A1001 (3 pages)");

    EXPECT_EQ(read_file(summary.at("PCL5")).substr(0, 2), "\x1b" "E");
    EXPECT_EQ(tiff_compressions(summary.at("TIFF")),
        (std::vector<std::uint16_t> {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4}));

    // The form's solid box runs across the top of the page: rows of one dark run wider than
    // half the picture, white page on both sides.
    const Grey picture = read_grey_png(summary.at("PNG"));
    ASSERT_GT(picture.width, 0);
    int box_top = -1;
    for (int y = 0; y < picture.height && box_top < 0; ++y)
        if (has_dark_bar(picture, y, picture.width / 2))
            box_top = y;
    ASSERT_GT(box_top, 0);
    for (int y = box_top; y < box_top + 3; ++y)
        EXPECT_TRUE(has_dark_bar(picture, y, picture.width / 2)) << y;
    EXPECT_FALSE(has_dark_bar(picture, box_top - 1, picture.width / 4));

    // Owner-only root; the password only in its own file and the first run's output.
    EXPECT_EQ(fs::status(root).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(fs::status(root + "/admin-password").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string password = read_file(root + "/admin-password").substr(0, 20);
    ASSERT_EQ(password.size(), 20u);
    EXPECT_THAT(first.out, HasSubstr("password " + password));
    for (const auto& entry : fs::recursive_directory_iterator(root + "/log"))
        EXPECT_THAT(read_file(entry.path()), Not(HasSubstr(password))) << entry.path();
    const std::vector<pid_t> servers = running_servers();
    ASSERT_EQ(servers.size(), 2u);
    for (pid_t pid : servers)
        EXPECT_THAT(read_file("/proc/" + std::to_string(pid) + "/cmdline"), Not(HasSubstr(password)));
    // The servers listen on loopback alone.
    EXPECT_EQ(setting(root + "/hosts/sample/kelsvr.ini", "Address"), "127.0.0.1");

    const SampleResult again = run_sample(dir, {"run", "--root", root});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("reusing the data root"));
    EXPECT_THAT(again.out, HasSubstr("servers running"));
    EXPECT_THAT(again.out, HasSubstr("sample report loaded already"));
    EXPECT_THAT(again.out, Not(HasSubstr(password)));
    EXPECT_EQ(running_servers(), servers);
    EXPECT_EQ(summary_of(again.out).at("documents"), "15");

    const SampleResult status = run_sample(dir, {"status", "--root", root});
    EXPECT_EQ(status.code, 0);
    EXPECT_THAT(status.out, HasSubstr("kelsvr: running, pid " + std::to_string(servers[0])));
    const SampleResult stopped = run_sample(dir, {"stop", "--root", root});
    EXPECT_EQ(stopped.code, 0);
    EXPECT_TRUE(running_servers().empty());
    for (pid_t pid : servers)
        EXPECT_FALSE(runs(pid)) << pid;
    EXPECT_EQ(run_sample(dir, {"status", "--root", root}).code, 3);
}

// Each failure: one line naming the step and the log, a non-zero exit, no server left.
TEST_F(SampleRun, FailuresSayWhyNameTheLogAndLeaveNoServerRunning)
{
    // A root below a plain file cannot be made.
    write_file(dir.path() / "plain", "x");
    const SampleResult unwritable = run_sample(dir, {"run", "--root", dir.str("plain") + "/root"});
    EXPECT_NE(unwritable.code, 0);
    EXPECT_THAT(unwritable.err, HasSubstr("step 1 (making the data root"));
    EXPECT_THAT(unwritable.err, HasSubstr("cannot make the data root"));

    // A root whose main server cannot start: its port is taken, then its address is not
    // one it may listen on. The database server this run started is stopped again.
    ASSERT_EQ(run_sample(dir, {"run", "--root", root}).code, 0);
    ASSERT_EQ(run_sample(dir, {"stop", "--root", root}).code, 0);
    const std::string kelsvr_ini = root + "/hosts/sample/kelsvr.ini";
    const std::string port = setting(root + "/sample.ini", "KelsvrPort");
    {
        Listener taken(static_cast<std::uint16_t>(std::stoi(port)));
        ASSERT_TRUE(taken.listening());
        const SampleResult failed = run_sample(dir, {"run", "--root", root});
        EXPECT_NE(failed.code, 0);
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_THAT(failed.err, HasSubstr("step 2 (starting servers"));
        EXPECT_THAT(failed.err, HasSubstr("port " + port + " on 127.0.0.1 is taken"));
        EXPECT_THAT(failed.err, HasSubstr("see " + root + "/log/kelsvr.log"));
        EXPECT_TRUE(running_servers().empty());
    }
    const std::string settings = read_file(kelsvr_ini);
    std::string broken = settings;
    broken.replace(broken.find("Address=127.0.0.1"), 17, "Address=10.0.0.1");
    write_file(kelsvr_ini, broken);
    const SampleResult failed = run_sample(dir, {"run", "--root", root});
    EXPECT_NE(failed.code, 0);
    EXPECT_THAT(failed.err, HasSubstr("kelsvr did not start: kelsvr: "));
    EXPECT_THAT(failed.err, HasSubstr("see " + root + "/log/kelsvr.log"));
    EXPECT_TRUE(running_servers().empty());

    write_file(kelsvr_ini, settings);
    EXPECT_EQ(run_sample(dir, {"run", "--root", root}).code, 0);
}

} // namespace
