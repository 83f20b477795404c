// The TWAIN driver over our source manager module, installed in a Windows folder of the test's
// own: a scripted source (TwainScripted) and SANE's "test" backend (TwainSane), reached
// through Taswcf's forwards as the viewer reaches them, with the stand-in main server for
// the blank limit.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/drivers/scan_dialog_ids.h"
#include "client/viewer/drivers/scan_drivers.h"
#include "client/viewer/drivers/twain_scanner.h"
#include "client/viewer/drivers/twain_scanner_internal.h"
#include "client/viewer/frame/frame_state.h"
#include "client/viewer/scan/twain_cap_lines.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/twain/testing/sane_test_env.h"
#include "platform/win/constants.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"

#include <tiffio.h>

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the tests compare of a page. A numeric field stays 0 when the file lacks its tag.
struct TwainTiffFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    float x_resolution = 0;
    std::vector<std::uint8_t> first_row;
    bool has_colour_map = false;
};

// The page read back with libtiff; nullopt when libtiff cannot read it.
std::optional<TwainTiffFacts> twain_read_page(const std::string& path)
{
    // The deleter closes the file on each way out, including the early return for a row that
    // cannot be decoded.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff)
        return std::nullopt;
    TwainTiffFacts facts;
    // TIFFGetField takes untyped arguments, so each field must have the width libtiff writes: 32
    // bits for the two sizes, 16 for the counts and kinds, float for the resolution.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &facts.height);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &facts.bits);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &facts.samples);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &facts.photometric);
    TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &facts.x_resolution);
    // The three tables belong to the open TIFF and go away with it, so only their presence is
    // kept.
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    facts.has_colour_map = TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue) == 1;
    facts.first_row.resize(static_cast<std::size_t>(TIFFScanlineSize(tiff.get())));
    // Decoding each row proves that the whole page is readable, not just its header. The rows
    // share one buffer, so it ends up holding the last of them, and row 0 is read once more below.
    for (std::uint32_t row = 0; row < facts.height; ++row)
        if (TIFFReadScanline(tiff.get(), facts.first_row.data(), row) != 1)
            return std::nullopt;
    TIFFReadScanline(tiff.get(), facts.first_row.data(), 0);
    return facts;
}

// Gives each test its own Windows folder, temporary folder, configuration folder and server. A
// test writes a source list with script() or list_source(), calls create_display(), loads the
// scanner and then scans. The source list has to be there before the load.
class TwainDriverTest : public ::testing::Test {
protected:
    // The resets come first because env_overlay_reset would drop the variables set further down.
    // The server starts last, when the folders and variables are in place.
    void SetUp() override
    {
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
        temp_names_reset();
        twain_scanner_reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        ::chmod(dir.str("tmp").c_str(), 0700);
        std::filesystem::create_directories(dir.path() / "win");
        // The module is linked into the folder WINDIR names, under the file name the driver loads,
        // so no real Windows folder is touched.
        std::filesystem::create_symlink(TWAIN_MODULE_FILE, dir.path() / "win" / "TWAIN_32.so");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        // Must follow the change of XDG_CONFIG_HOME, so that folders worked out earlier are not
        // used again.
        profile_folders_reset();
        serve();
    }
    // The driver is put back before the display is destroyed, and the server is stopped before the
    // handles to it are dropped. The environment goes after both, since it holds the server's
    // port.
    void TearDown() override
    {
        twain_scanner_reset();
        TasDestroyDisplay();
        display_frame_reset();
        registries_reset();
        show_reset();
        KelWritePrivateProfileString(nullptr, nullptr, nullptr, "TRELM.INI", 5);
        // The pointer is null when SetUp failed before it got to the server.
        if (server)
            server->stop();
        server_handles_reset();
        api_send_reset();
        env_overlay_reset();
        profile_folders_reset();
        errors_reset();
        temp_names_reset();
        temp_name_reset();
    }

    // Starts a server with the given blank limit and logs in. A test may call it again for another
    // limit: the running server is stopped, and the handles and send state that refer to it are
    // dropped first.
    void serve(const std::string& blank_limit = "1")
    {
        if (server) {
            server->stop();
            server_handles_reset();
            api_send_reset();
        }
        // The counter gives each server a new folder, root-1, root-2 and so on, so a second one
        // does not find the files of the first.
        server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root-" + std::to_string(++servers)), "[Options S]\nBlankLimit=" + blank_limit + "\n");
        ASSERT_EQ(server->start(), "");
        // The port is known only after the start, and the login below needs it.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
    }

    // The source list with one source, the default, of the kind given.
    void list_source(const std::string& name, const std::string& kind_lines)
    {
        write_file(dir.path() / "win" / "TWAIN_32.INI",
            "[Source Manager]\nDefault=" + name + "\n[" + name + "]\n" + kind_lines + "\n");
    }
    // Writes the script first and then the source list that points to it. An empty script is
    // allowed and leaves the source at its defaults. The spaces in the default name matter to the
    // tests of settings sections, where it becomes Fast_Scan_3.
    void script(const std::string& text, const std::string& name = "Fast Scan 3")
    {
        write_file(script_path(), text);
        list_source(name, "Kind=scripted\nScript=" + script_path());
    }
    std::string script_path() const { return dir.str("source.script"); }
    // The source notes beside its script what the driver set on it, a line for each capability
    // with container, type and value. Before anything is written there is no log, and the answer
    // is empty.
    std::string set_log() const
    {
        return std::filesystem::exists(script_path() + ".log") ? read_file(script_path() + ".log") : "";
    }

    // The display frame registers the driver tables and names the client settings file.
    void create_display(int shown = 0)
    {
        ASSERT_NE(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, shown), nullptr);
        // Has to come after the display is created, because the driver type is chosen from the
        // tables that the display registers.
        IpcscanSetAPIType(SCANNER_TWAIN);
    }

    // One scan's outcome: number 0 means a page, any other value is the error number. The line is
    // filled in only on failure and tells which of the driver's exits was taken.
    struct Scanned {
        int number = 0;
        int line = 0;
        std::string file;
    };
    // Calls the driver as the viewer does and unpacks the error word. It also checks that a
    // failure was raised in the scanner driver and not in something it called. The file is passed
    // on even with an error, since a blank page has both.
    Scanned scan(int mode, const ScanAreaItem* area = nullptr)
    {
        std::string file;
        const ErrorWord error = IpcscanScanFile(nullptr, file, mode, area);
        Scanned answer;
        answer.number = KelErrNo(error);
        answer.file = file;
        if (error) {
            EXPECT_EQ(KelErrLoc().file, "twainscan");
            answer.line = KelErrLoc().line;
        }
        return answer;
    }

    win::TestDriver ui;
    // Must stay above windir, whose initializer uses this folder: members are built in the order
    // they are declared.
    TempDir dir;
    // The folder standing for the Windows directory, where the manager module is found.
    ScopedProcessEnv windir {"WINDIR", dir.str("win").c_str()};
    std::unique_ptr<kelsvr::testing::TestServer> server;
    int servers = 0;
};

using TwainScripted = TwainDriverTest;

TEST_F(TwainScripted, AnEmptyFeederInModeOneGivesOneFlatbedPage)
{
    // The feeder's pages are 64 pixels wide and the flatbed's is 40, so the width read back tells
    // which of the two delivered the page. Duplex starts out on, so that turning it off shows in
    // the log.
    script("feeder 3 1 64 32 100 black\nfault empty-feeder\ncap CAP_DUPLEXENABLED onevalue BOOL 1\n"
           "flatbed 1 40 20 100 white\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    const Scanned page = scan(scan_first_feeder_page);
    ASSERT_EQ(page.number, 0);
    const std::string log = set_log();
    EXPECT_THAT(log, HasSubstr("CAP_FEEDERENABLED onevalue INT16 0\n"));
    EXPECT_THAT(log, HasSubstr("CAP_DUPLEXENABLED onevalue INT16 0\n"));
    EXPECT_THAT(log, HasSubstr("CAP_XFERCOUNT onevalue INT16 1\n"));
    EXPECT_THAT(log, HasSubstr("ICAP_XFERMECH onevalue INT16 0\n"));
    const auto facts = twain_read_page(page.file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 40u) << "the flatbed page";
    // Error 67 says that no further page is to be had. The flatbed gives one page and leaves no
    // run to go on with.
    EXPECT_EQ(scan(scan_next_feeder_page).number, 67) << "one page only";
}

// A window of the test that records the messages it gets, and whether a page file existed then.
std::vector<std::pair<win::UINT, std::size_t>>& twain_test_window_log()
{
    static std::vector<std::pair<win::UINT, std::size_t>> log;
    return log;
}
// Set by the test before the message is handled. It is a global because the window procedure
// cannot reach the fixture's folder.
std::string twain_test_tmp;

win::LRESULT twain_test_window_proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Counts the entries in the temporary folder at the moment the message is handled; a page file
    // that already existed would show up as 1.
    if (message == win::WM_USER + 7) {
        const auto files = static_cast<std::size_t>(std::distance(
            std::filesystem::directory_iterator(twain_test_tmp), std::filesystem::directory_iterator {}));
        twain_test_window_log().emplace_back(message, files);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// The first page is waited for in a message loop inside the scan call, while the later ones are
// fetched without waiting. The test proves the loop with a message to an unrelated window, which
// can be handled only if the driver dispatches messages that are not its own.
TEST_F(TwainScripted, AFeederRunWaitsInTheNestedLoopThenTakesPagesDirectlyUntilNoneIsPending)
{
    script("feeder 3 1 64 32 100 grid\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    win::WNDCLASS window_class;
    window_class.lpfnWndProc = twain_test_window_proc;
    window_class.lpszClassName = "TwainTestOther";
    win::RegisterClass(window_class);
    const win::HWND other = win::CreateWindow("TwainTestOther", "other", win::WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
        nullptr, nullptr, nullptr, nullptr);
    twain_test_window_log().clear();
    twain_test_tmp = dir.str("tmp");
    // Posted, not sent, so it stays in the queue until the scan call below runs its loop.
    win::PostMessage(other, win::WM_USER + 7);

    std::vector<std::string> pages;
    const Scanned first = scan(scan_first_feeder_page);
    ASSERT_EQ(first.number, 0);
    pages.push_back(first.file);
    ASSERT_EQ(twain_test_window_log().size(), 1u) << "the other window's message went through the loop";
    EXPECT_EQ(twain_test_window_log()[0].second, 0u) << "before the page arrived";
    // With the first page these two empty the feeder of three, so the source must be disabled
    // before a fourth is asked for.
    for (int i = 0; i < 2; ++i) {
        const Scanned next = scan(scan_next_feeder_page);
        ASSERT_EQ(next.number, 0) << i;
        pages.push_back(next.file);
    }
    EXPECT_FALSE(twain_module().source_enabled) << "disabled once nothing is pending";
    const Scanned after = scan(scan_next_feeder_page);
    EXPECT_EQ(after.number, 67);
    EXPECT_EQ(after.line, 762);
    EXPECT_TRUE(after.file.empty());
    // The pages are read after the whole run, so this also shows that a later page did not
    // overwrite or remove an earlier one.
    for (const std::string& page : pages) {
        const auto facts = twain_read_page(page);
        ASSERT_TRUE(facts) << page;
        EXPECT_EQ(facts->width, 64u);
        EXPECT_EQ(facts->compression, COMPRESSION_CCITTFAX4);
    }
    EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), 3u) << "a new file a page";
    // A page count set on the source would end the run early, so the feeder path must leave it
    // alone and ask for automatic feeding instead.
    EXPECT_THAT(set_log(), Not(HasSubstr("CAP_XFERCOUNT"))) << "a run takes every page";
    EXPECT_THAT(set_log(), HasSubstr("CAP_AUTOFEED onevalue INT16 1"));
}

// Checks how the bitmap from the source is turned into a TIFF for 1, 4, 8 and 24 bits a pixel,
// with the kind, compression and resolution that each must get.
TEST_F(TwainScripted, PagesOfEveryBitCountComeOutAsTheirKindOfTiff)
{
    struct Case {
        int bits;
        int width;
        int dpi;
        std::uint16_t photometric;
        std::uint16_t compression;
        std::uint16_t samples;
        std::vector<std::uint8_t> first_bytes; // of the black page's first row as read back
    };
    // A DIB pads its rows to four bytes and a TIFF does not. In each case here the two differ:
    // 2480 pixels of 1 bit are 310 bytes against 312, 1700 of 4 bits are 850 against 852, 30 of 8
    // bits are 30 against 32, and 30 of 24 bits are 90 against 92.
    const Case cases[] = {
        // Bilevel: the DIB's 0 (black) becomes the TIFF's 1.
        {1, 2480, 300, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, {0xFF}},
        {4, 1700, 200, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1, {0x00}},
        {8, 30, 200, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1, {0x00}},
        // The source's pixel is blue 0, green 64, red 255.
        {24, 30, 300, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 3, {0xFF, 0x40, 0x00}},
    };
    create_display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Each case needs a new load with its own script, so the source of the case before must
        // not stay open.
        twain_scanner_reset();
        script("flatbed " + std::to_string(c.bits) + " " + std::to_string(c.width) + " 6 " + std::to_string(c.dpi)
            + " black\n");
        ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
        const Scanned page = scan(scan_single_page);
        ASSERT_EQ(page.number, 0);
        const auto facts = twain_read_page(page.file);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(facts->height, 6u);
        // TIFF counts bits for each sample: a 24-bit pixel is three samples of 8.
        EXPECT_EQ(facts->bits, c.bits == 24 ? 8 : c.bits);
        EXPECT_EQ(facts->samples, c.samples);
        EXPECT_EQ(facts->photometric, c.photometric);
        EXPECT_EQ(facts->compression, c.compression);
        EXPECT_EQ(facts->x_resolution, static_cast<float>(c.dpi));
        EXPECT_EQ(facts->has_colour_map, c.photometric == PHOTOMETRIC_PALETTE);
        // Keeps the range below inside the row: a shorter row ends the test here instead of being
        // read past its end.
        ASSERT_GE(facts->first_row.size(), c.first_bytes.size());
        // For 24 bits this also checks the order of the colours. The DIB holds blue, green, red as
        // 00 40 FF, and the TIFF must hold FF 40 00.
        EXPECT_EQ(std::vector<std::uint8_t>(facts->first_row.begin(),
                      facts->first_row.begin() + static_cast<std::ptrdiff_t>(c.first_bytes.size())),
            c.first_bytes);
    }
}

TEST_F(TwainScripted, TheProductNameNamesTheScannerAndItsSettingsSection)
{
    script("cap ICAP_PIXELTYPE enum UINT16 0 0 0 1 2\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    // The spaces of the product name become underscores, and the same form serves as the section
    // name in the settings files.
    EXPECT_EQ(name, "Fast_Scan_3");

    const std::string settings = dir.str("scanner.ini");
    // A capability line has the capability's number as its key, then the item type and the value:
    // 257 is ICAP_PIXELTYPE, 4 is TWTY_UINT16 and 2 is RGB.
    write_file(settings, "[Fast_Scan_3]\nScanType=2\nUSEOEM=0\n257=4,2\n");
    std::string path = settings;
    // Mode 6 loads the settings from the file and sets them on the source at once, as the log
    // shows. Mode 5 below saves them.
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 6, &path), 0);
    EXPECT_THAT(set_log(), HasSubstr("ICAP_PIXELTYPE onevalue UINT16 2\n"));
    EXPECT_EQ(twain_cap_line_container_size(TWTY_UINT16), 8u);

    // Saving writes the section under the same name, with the pixel type's line.
    const std::string saved = dir.str("saved.ini");
    path = saved;
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 5, &path), 0);
    EXPECT_THAT(read_file(saved), HasSubstr("[Fast_Scan_3]"));
    EXPECT_EQ(twain_read_cap_line(saved, "Fast_Scan_3", ICAP_PIXELTYPE), "4,2");
}

TEST_F(TwainScripted, ModeThirteenKeepsTheOwnInterfaceFlagAndSavingWritesIt)
{
    script("");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 13, nullptr), 1);
    std::string one = "1";
    // Mode 13 with a string sets the flag, and with null it asks for it. The flag is kept as a
    // character: 49 is the code of '1', and the file gets the text 1.
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 13, &one), 49);
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 13, nullptr), 49);
    std::string path = dir.str("oem.ini");
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 5, &path), 0);
    std::string value;
    EXPECT_EQ(KelGetPrivateProfileString("Fast_Scan_3", "USEOEM", "", value, 8, path.c_str(), 5), 1);
    EXPECT_EQ(value, "1");
}

TEST_F(TwainScripted, ModeTwelveListsOnlyFlatbedForAFlatbedSource)
{
    script("");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    const win::HWND combo = win::CreateWindow("ComboBox", "", win::WS_CHILD | win::CBS_DROPDOWNLIST, 0, 0, 100, 100,
        win::CreateWindow("Static", "owner", win::WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr, nullptr,
            nullptr),
        nullptr, nullptr, nullptr);
    struct Case {
        int scan_type;
        int selected;
    };
    // Scan type 2 is the flatbed and selects its row, number 0. Type 0 has no row in a list
    // without a feeder, so nothing is selected and the combo box answers -1.
    for (const Case c : {Case {2, 0}, Case {0, -1}}) {
        SCOPED_TRACE(c.scan_type);
        // Empties the list between the cases, so that the count of 1 comes from this call alone.
        win::SendMessage(combo, win::CB_RESETCONTENT);
        twain_module().scan_type = c.scan_type;
        EXPECT_EQ(IpcscanScannerOptions(combo, 12, nullptr), 0);
        EXPECT_EQ(win::SendMessage(combo, win::CB_GETCOUNT), 1);
        // CB_GETLBTEXT writes into the buffer without being told its size, so room is made first.
        // The rest stays zero, which is why the comparison is on the C string.
        std::string text(64, '\0');
        win::SendMessage(combo, win::CB_GETLBTEXT, 0, reinterpret_cast<win::LPARAM>(text.data()));
        EXPECT_STREQ(text.c_str(), "Flatbed");
        EXPECT_EQ(win::SendMessage(combo, win::CB_GETCURSEL), c.selected);
    }
}

TEST_F(TwainScripted, ASupportedCapabilitiesAnswerThatIsNotAnArrayShowsTheBox)
{
    script("fault supported-caps onevalue\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    // The answer is queued in advance because the box is modal: the save call does not return
    // until the box is closed.
    ui.answer_message_box(win::IDOK);
    std::string path = dir.str("caps.ini");
    // The box does not turn the save into a failure: the call still answers 0, and what was
    // written before it stays in the file.
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 5, &path), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Unable to get list of supported capabilities from TWAIN");
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ERROR");
    std::string value;
    EXPECT_EQ(KelGetPrivateProfileString("Fast_Scan_3", "ScanType", "", value, 8, path.c_str(), 5), 1)
        << "written before the box";
}

TEST_F(TwainScripted, WithoutTheManagerModuleNothingLoads)
{
    script("");
    // The link made in SetUp is removed before the first load, so the driver looks for the module
    // and does not find it.
    std::filesystem::remove(dir.path() / "win" / "TWAIN_32.so");
    create_display();
    EXPECT_EQ(IpcscanLoadScannerName(nullptr), 1);
    // 1 means that no scanner is loaded; a loaded one answers 2.
    EXPECT_EQ(IpcscanIsScannerLoaded(), 1);
    const Scanned page = scan(scan_single_page);
    // A scan without a source has to report an error: a 0 here would make the caller take the
    // empty file name for a page.
    EXPECT_EQ(page.number, 252) << "no page, and not taken for one";
    EXPECT_EQ(page.line, twain_line_not_opened);
    EXPECT_TRUE(page.file.empty());
}

TEST_F(TwainScripted, ABlankPageInModeOneIsReportedWithItsPath)
{
    // Replaces the server from SetUp, whose limit is 1. Under that limit the same white 40 by 20
    // page passes as a normal one in the test of the empty feeder; under 100000 it counts as
    // blank.
    serve("100000");
    script("flatbed 1 40 20 100 white\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    const Scanned page = scan(scan_first_feeder_page);
    EXPECT_EQ(page.number, 28);
    EXPECT_EQ(page.line, 911);
    // Error 28 leaves the page in place: the file is complete and can be read, so the caller can
    // decide what to do with it.
    EXPECT_TRUE(twain_read_page(page.file));
}

TEST_F(TwainScripted, TheFirstPageOfARunOpensScannedImageAndLaterOnesReplaceIt)
{
    script("feeder 2 1 64 32 100 grid\n");
    create_display(1);
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    ScanAreaItem area;
    area.display = 1;
    const Scanned first = scan(scan_first_feeder_page, &area);
    ASSERT_EQ(first.number, 0);
    ASSERT_EQ(page_window_count(), 1);
    // This pointer is kept across the second scan. If the driver opened another window instead of
    // reusing this one, the comparison below would fail, and so would the window count.
    const PageState* shown = last_created_page_state();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(win::GetWindowText(shown->page_window), "Scanned Image");
    EXPECT_EQ(shown->local_file, first.file);
    const Scanned second = scan(scan_next_feeder_page, &area);
    ASSERT_EQ(second.number, 0);
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(last_created_page_state(), shown);
    EXPECT_EQ(shown->local_file, second.file);
}

// After a failure the source must be disabled, whether the failure came while waiting for the
// first page or while fetching a later one. The error's line tells the exits apart, since the
// number is 252 in each case.
TEST_F(TwainScripted, FailuresEndTheCallWithAnErrorNotAPage)
{
    struct Case {
        const char* script;
        int number;
        int line;
    };
    const Case cases[] = {
        {"fault close-request\n", 252, twain_line_closed},
        {"flatbed 1 40 20 100 black\nfault transfer 1\n", 252, 179},
    };
    create_display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        twain_scanner_reset();
        script(c.script);
        ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
        const Scanned page = scan(scan_first_feeder_page);
        EXPECT_EQ(page.number, c.number);
        EXPECT_EQ(page.line, c.line);
        EXPECT_FALSE(twain_module().source_enabled);
    }

    // A page of a run taken directly (mode 2) that fails.
    twain_scanner_reset();
    // The fault hits the second transfer, so the first page succeeds and the run is under way when
    // the direct fetch fails.
    script("feeder 3 1 64 32 100 grid\nfault transfer 2\n");
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    ASSERT_EQ(scan(scan_first_feeder_page).number, 0);
    const Scanned failed = scan(scan_next_feeder_page);
    EXPECT_EQ(failed.number, 252);
    EXPECT_EQ(failed.line, 848);
    EXPECT_FALSE(twain_module().source_enabled);
    // The one file left is the first page, which belongs to the caller. The file begun for the
    // failed page must be gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "tmp"), {}), 1)
        << "no file is left of the failed page";
}

// A window of the test that, while the driver waits, takes the source's event away and asks
// the program to quit, so that only the quit can end the wait.
win::LRESULT twain_test_quitter_proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    if (message == win::WM_USER + 8) {
        win::MSG event;
        // The filter's lower and upper bounds are the same message, so only the source's events
        // are taken out and the rest of the queue is left as it is.
        while (win::PeekMessage(&event, nullptr, TWAIN_EVENT_MESSAGE, TWAIN_EVENT_MESSAGE, win::PM_REMOVE)) {
        }
        win::PostQuitMessage(3);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

TEST_F(TwainScripted, AQuitMessageEndsTheWaitAndIsPostedAgain)
{
    script("flatbed 1 40 20 100 black\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    win::WNDCLASS window_class;
    window_class.lpfnWndProc = twain_test_quitter_proc;
    window_class.lpszClassName = "TwainTestQuitter";
    win::RegisterClass(window_class);
    const win::HWND quitter = win::CreateWindow("TwainTestQuitter", "quitter", win::WS_OVERLAPPEDWINDOW, 0, 0, 50,
        50, nullptr, nullptr, nullptr, nullptr);
    // Queued before the scan starts, so the driver's own loop hands it to the window and the quit
    // arrives while the driver is waiting.
    win::PostMessage(quitter, win::WM_USER + 8);
    const Scanned page = scan(scan_first_feeder_page);
    EXPECT_EQ(page.number, 252);
    EXPECT_EQ(page.line, twain_line_quit);
    EXPECT_FALSE(twain_module().source_enabled);
    win::MSG msg;
    // The wait has swallowed the quit message, so the driver must put it back for the program's
    // main loop, with the exit code 3 unchanged. Otherwise the program would go on running.
    ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(msg.message, win::WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(TwainScripted, SelectScannerLoadsTheSourceTheUserChooses)
{
    write_file(script_path(), "");
    // Both sources share one script and differ in name only. The default is not the one picked
    // below, so the name shows that the choice counted.
    write_file(dir.path() / "win" / "TWAIN_32.INI",
        "[Source Manager]\nDefault=Fast Scan 3\n[Fast Scan 3]\nKind=scripted\nScript=" + script_path()
            + "\n[Slow Scan]\nKind=scripted\nScript=" + script_path() + "\n");
    create_display();
    // The step is queued before the call because the dialog is modal: it runs while the call is
    // waiting inside the dialog.
    ui.then([&] {
        const win::HWND dialog = ui.window(win::DIALOG_CLASS, "Select Source");
        ui.pick(dialog, 1001, "Slow Scan");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(IpcscanSelectScannerTWAIN(nullptr), 0);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_TWAIN);
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    EXPECT_EQ(name, "Slow_Scan");
    EXPECT_EQ(IpcscanIsScannerLoaded(), 2);

    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, "Select Source"), win::IDCANCEL); });
    EXPECT_EQ(IpcscanSelectScannerTWAIN(nullptr), 1) << "no choice";
    // No step is left, so the dialog really opened both times. A call that returned without
    // showing it would leave its step behind.
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(TwainScripted, FeederOptionsPaperSourceAndTheScanningOptionsDialog)
{
    // The source reports a duplex feeder with duplex turned off, so the two-sided setting starts
    // at 0 and can be seen to change.
    script("feeder 2 1 64 32 100 grid\ncap CAP_DUPLEX onevalue UINT16 1\ncap CAP_AUTOFEED onevalue BOOL 1\n"
           "cap CAP_DUPLEXENABLED onevalue BOOL 0\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 0, nullptr), 1) << "a duplex feeder";
    std::string source;
    EXPECT_EQ(IpcscanGetPaperSource(source), 1);
    EXPECT_EQ(source, "Adf");
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 2, nullptr), 0);
    std::string one = "1";
    // Mode 3 sets two-sided scanning and mode 2 asks for it. It is switched on here so that the
    // choice made in the dialog has something to switch off.
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 3, &one), 0);
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 2, nullptr), 1);

    std::vector<std::string> listed;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANOPT");
        listed = ui.items(dialog, IDC_SCANOPT_LIST);
        ui.pick(dialog, IDC_SCANOPT_LIST, "ADF Front");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 1, nullptr), 0);
    EXPECT_EQ(listed, (std::vector<std::string> {"ADF Front/Back", "ADF Front", "Flatbed"}));
    // Picking the front side changes two things: the scan type becomes 1, the feeder, and
    // two-sided scanning goes back to 0.
    EXPECT_EQ(twain_module().scan_type, 1);
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 2, nullptr), 0) << "front side only";
    std::string value;
    EXPECT_EQ(KelGetPrivateProfileString("Fast_Scan_3", "ScanType", "", value, 8, "TRELM.INI", 5), 1);
    EXPECT_EQ(value, "1") << "saved into the client settings file";
}

TEST_F(TwainScripted, TheCommonSettingsDialogShowsAndSetsTheSourcesCapabilities)
{
    // A range lists minimum, maximum, step, default and current value, so the resolution shows 300
    // out of 50 to 600. The script has no contrast, which is why its controls must be disabled.
    script("cap ICAP_XRESOLUTION range FIX32 50 600 1 200 300\ncap ICAP_YRESOLUTION range FIX32 50 600 1 200 300\n"
           "cap ICAP_PIXELTYPE enum UINT16 1 0 0 1 2 9\ncap ICAP_BRIGHTNESS range FIX32 -1000 1000 1 0 20\n"
           "cap ICAP_AUTOMATICDESKEW onevalue BOOL 1\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANNER_SETTINGS");
        EXPECT_EQ(ui.text(dialog, IDC_SCANSET_XRES), "300");
        EXPECT_EQ(ui.text(dialog, IDC_SCANSET_XRES_RANGE), "[50 - 600]");
        EXPECT_EQ(ui.items(dialog, IDC_SCANSET_PIXELTYPE),
            (std::vector<std::string> {"Black/White", "Grayscale", "RGB"})) << "9 has no name";
        EXPECT_EQ(ui.selection(dialog, IDC_SCANSET_PIXELTYPE), 1);
        EXPECT_EQ(ui.text(dialog, IDC_SCANSET_BRIGHTNESS), "20");
        EXPECT_EQ(win::SendDlgItemMessage(dialog, IDC_SCANSET_BRIGHTNESS_SLIDER, win::TBM_GETPOS), 20);
        EXPECT_FALSE(win::IsWindowEnabled(ui.item(dialog, IDC_SCANSET_CONTRAST_SLIDER)));
        EXPECT_FALSE(win::IsWindowEnabled(ui.item(dialog, IDC_SCANSET_CONTRAST_LABEL)));
        EXPECT_EQ(win::IsDlgButtonChecked(dialog, IDC_SCANSET_DESKEW), win::BST_CHECKED);
        ui.type(dialog, IDC_SCANSET_BRIGHTNESS, "-40");
    });
    // The check is a second step, so that the dialog can handle the change of the edit field
    // before the slider is looked at.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_SCANNER_SETTINGS");
        EXPECT_EQ(win::SendDlgItemMessage(dialog, IDC_SCANSET_BRIGHTNESS_SLIDER, win::TBM_GETPOS), -40)
            << "the slider follows the edit";
        ui.pick(dialog, IDC_SCANSET_PIXELTYPE, "RGB");
        // The box starts checked, so one click clears it and the source is sent 0.
        ui.click(dialog, IDC_SCANSET_DESKEW);
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(IpcscanScannerSettings(nullptr, 0), 0);
    const std::string log = set_log();
    // The resolution was not touched in the dialog, yet it is sent as well: OK sets the values
    // shown, not just the changed ones.
    EXPECT_THAT(log, HasSubstr("ICAP_XRESOLUTION onevalue INT16 300\n"));
    EXPECT_THAT(log, HasSubstr("ICAP_BRIGHTNESS onevalue INT16 -40\n"));
    EXPECT_THAT(log, HasSubstr("ICAP_AUTOMATICDESKEW onevalue INT16 0\n"));
    EXPECT_THAT(log, HasSubstr("ICAP_PIXELTYPE onevalue INT16 2\n"));
    // Saved right away: the capability lines go to the file of that name in the Windows folder.
    EXPECT_EQ(twain_read_cap_line("TRELM.INI", "Fast_Scan_3", ICAP_PIXELTYPE), "4,2");
}

TEST_F(TwainScripted, BarcodeDetectionAndBarcodeText)
{
    script("cap ICAP_BARCODEDETECTIONENABLED onevalue BOOL 0\ncap 4610 onevalue STR255 ABC123\n");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    std::string one = "1";
    EXPECT_EQ(IpcscanScannerOptions(nullptr, 4, &one), 0);
    EXPECT_THAT(set_log(), HasSubstr("ICAP_BARCODEDETECTIONENABLED onevalue INT16 1\n"));
    std::string text;
    // The size counts the closing null, as a C buffer would: 4 leaves room for three characters of
    // ABC123.
    EXPECT_EQ(IpcscanGetBarData(text, 4), 0);
    EXPECT_EQ(text, "ABC") << "cut to the caller's size";
    EXPECT_EQ(IpcscanGetBarData(text, 64), 0);
    EXPECT_EQ(text, "ABC123");
}

TEST_F(TwainScripted, TheSourcesOwnInterfaceRunsOnItsOwnAndItsCloseRequestDisablesTheSource)
{
    script("");
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    // With 1 the source shows its own interface, and the call returns while that is still up. The
    // source therefore stays enabled until its close request is handled.
    EXPECT_EQ(IpcscanScannerSettings(nullptr, 1), 0);
    EXPECT_TRUE(twain_module().source_enabled) << "the interface is up";
    std::string value;
    EXPECT_EQ(KelGetPrivateProfileString("Fast_Scan_3", "USEOEM", "", value, 8, "TRELM.INI", 5), 1)
        << "saved right away";
    ui.pump(); // the source's close request reaches the driver through the hidden window
    EXPECT_FALSE(twain_module().source_enabled);
}

// The same fixture with the source list pointing to SANE's test device instead of a script, so
// pages come through a real backend. There is no script, and so no log of what was set.
class TwainSane : public TwainDriverTest {
protected:
    void SetUp() override
    {
        // The base must run first: it creates the Windows folder that the source list is written
        // to.
        TwainDriverTest::SetUp();
        list_source("Test Scanner", "Kind=sane\nDevice=" + std::string(sane_test_device));
    }
    SaneTestEnv sane;
};

TEST_F(TwainSane, LoadsTheSaneSourceAsTheDefault)
{
    create_display();
    EXPECT_EQ(IpcscanLoadScannerName(nullptr), 0);
    EXPECT_EQ(IpcscanIsScannerLoaded(), 2);
    std::string name;
    EXPECT_EQ(IpcscanGetScannerName(name), 1);
    EXPECT_EQ(name, "Test_Scanner");
}

TEST_F(TwainSane, AFeederRunDeliversGroupFourPagesUntilTheFeederIsEmpty)
{
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    // 100 dpi (a fixed-point value, whole part in the low 16 bits), black and white, the feeder.
    const std::string settings = dir.str("sane.ini");
    // Key 4376 is ICAP_XRESOLUTION with item type 7, TWTY_FIX32, and key 257 is the pixel type,
    // with 0 for black and white. Scan type 1 selects the feeder.
    write_file(settings, "[Test_Scanner]\nScanType=1\nUSEOEM=0\n4376=7,100\n257=4,0\n");
    std::string path = settings;
    ASSERT_EQ(IpcscanScannerOptions(nullptr, 6, &path), 0);
    int pages = 0;
    Scanned page = scan(scan_first_feeder_page);
    // The limit of 20 ends the loop if the feeder never reports that it is empty; the count below
    // then fails instead of the test hanging.
    while (page.number == 0 && pages < 20) {
        ++pages;
        const auto facts = twain_read_page(page.file);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->compression, COMPRESSION_CCITTFAX4);
        // The size matches an area of 80 by 100 mm with the fractions cut off: 80 / 25.4 * 100 is
        // 314.96 and 100 / 25.4 * 100 is 393.7.
        EXPECT_EQ(facts->width, 314u);
        EXPECT_EQ(facts->height, 393u);
        EXPECT_EQ(facts->x_resolution, 100.0f);
        page = scan(scan_next_feeder_page);
    }
    EXPECT_EQ(pages, 10) << "the test device's feeder holds ten pages";
    EXPECT_EQ(page.number, 67);
    // The same number and line as at the end of a scripted run, so callers see one ending whatever
    // kind of source is used.
    EXPECT_EQ(page.line, 762);
}

TEST_F(TwainSane, AGreyFlatbedPageComesOutAsAnEightBitTiff)
{
    create_display();
    ASSERT_EQ(IpcscanLoadScannerName(nullptr), 0);
    const std::string settings = dir.str("sane.ini");
    // Scan type 2 is the flatbed, 75 the resolution, and pixel type 1 is grey.
    write_file(settings, "[Test_Scanner]\nScanType=2\nUSEOEM=0\n4376=7,75\n257=4,1\n");
    std::string path = settings;
    ASSERT_EQ(IpcscanScannerOptions(nullptr, 6, &path), 0);
    const Scanned page = scan(scan_single_page);
    ASSERT_EQ(page.number, 0);
    const auto facts = twain_read_page(page.file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->bits, 8);
    EXPECT_EQ(facts->samples, 1);
    // Grey pages are written with a colour map, like other 8-bit pages, and not as a plain
    // greyscale TIFF.
    EXPECT_EQ(facts->photometric, PHOTOMETRIC_PALETTE);
    EXPECT_TRUE(facts->has_colour_map);
    EXPECT_EQ(facts->x_resolution, 75.0f);
}

} // namespace
