#include "scan_fixture.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/host_address.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/lib/tasutil/template_rules.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/scan/taswscan/taswscan_start.h"
#include "client/scan/taswsel/taswsel_start.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/drivers/twain_scanner.h"
#include "client/viewer/drivers/virtual_scanner.h"
#include "outside/kellist/kellist.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"

#include <tiffio.h>

#include <filesystem>
#include <ostream>
#include <span>
#include <sys/stat.h>

namespace fs = std::filesystem;

PageSize page_size(const std::string& path)
{
    if (path.empty())
        return {};
    // The pointer closes the file on every way out, and does not call the closing function when
    // the open failed.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    PageSize size;
    if (!tiff)
        return size;
    // A tag missing from the file leaves the default in place, so a page that cannot be read gives
    // a default size and not an error.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &size.width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &size.length);
    return size;
}

void PrintTo(const PageSize& size, std::ostream* out)
{
    *out << size.width << "x" << size.length;
}

// Runs before and after each test, because the libraries keep their state in statics that outlive
// a test. A module with new process state needs its reset added here, or one test's state reaches
// the next.
void reset_scan_client()
{
    IuTemplateDone();
    taswscan_reset();
    taswsel_reset();
    twain_scanner_reset();
    virtual_scanner_reset();
    TasDestroyDisplay();
    display_frame_reset();
    show_reset();
    registries_reset();
    // The resets of the two scanning libraries leave their entries in the table, so it is replaced
    // by an empty one here.
    TasRegisterLateBound(LateBoundCalls {});
    tiff_operations_reset();
    paged_lists_reset();
    kellist_reset();
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    cancel_polling_reset();
    prompts_reset();
    login_state_reset();
    KelDebugLevelSet(0);
    KelWritePrivateProfileString(nullptr, nullptr, nullptr, "TRELM.INI", 5);
    env_overlay_reset();
    profile_folders_reset();
    errors_reset();
    temp_names_reset();
    temp_name_reset();
}

void ScanTest::SetUp()
{
    reset_scan_client();
    fs::create_directories(dir.path() / "tmp");
    ::chmod(dir.str("tmp").c_str(), 0700);
    fs::create_directories(dir.path() / "win");
    // The TWAIN module is linked into the folder that WINDIR names, where the helpers also write
    // TWAIN_32.INI.
    fs::create_symlink(TWAIN_MODULE_FILE, dir.path() / "win" / "TWAIN_32.so");
    fs::create_directories(dir.path() / "scan");
    windir = std::make_unique<ScopedProcessEnv>("WINDIR", dir.str("win").c_str());
    zun_putenv("KELTMP=" + dir.str("tmp"));
    zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
    zun_putenv("LOGFILE=" + dir.str("log.txt"));
    // Forgets the folders once more, now that the environment names the test's own ones.
    profile_folders_reset();
    server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), north_settings());
    ASSERT_EQ(server->start(), "");
    // The port is known once the server has started, and it must be set before the login below
    // makes the first request.
    zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
    // Both starts take the main server's handle and add to the same late-bound table, so they come
    // after the reset that empties it.
    taswsel_start();
    taswscan_start();
    ASSERT_NE(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 0), nullptr);
}

void ScanTest::TearDown()
{
    // The client is cleared while the server is still running, so a reset that sends a request
    // still gets an answer.
    reset_scan_client();
    // Null when the set-up stopped before it made the server; the teardown runs in that case too.
    if (server)
        server->stop();
    server_handles_reset();
    log_reset();
}

std::string ScanTest::north_settings() const
{
    // Scanning is local unless a test changes "Local", and scanned pages are not shown. A blank
    // limit of 1 byte keeps ordinary pages from counting as blank.
    return "[Options S]\nLocal=*\nBlankLimit=1\nDisplay on Scan=\nDiscardBackIfBlank=\nDuplexRetainBinding=\n"
           "Duplex=\nDPI=100\n[Options R]\nImage Type=Bitonal\n[Choices R]\nImage Type=Grey|Bitonal|Colour\n"
           "[Scanner]\nModules=" ISIS_MODULE_FOLDER "\n";
}

void ScanTest::use_server_scanner()
{
    // The device must be in the server's set-up before it can be selected. Clearing "Local" then
    // makes the scanner decision answer 0 even when a local driver has a scanner.
    server->add_setup_row("north", "RESOURCE_S", "north!sane", "SANE test device", "SANE test:0");
    ASSERT_EQ(choose_scanner("north!sane"), 0u);
    set_option("Local", "");
}

void ScanTest::set_option(const std::string& name, const std::string& value)
{
    // Copies, because the request takes pointers to strings that are not const.
    std::string option = name, text = value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'S', &option, &text}), 0u) << name;
}

ErrorWord ScanTest::choose_scanner(std::string device)
{
    return api_send(KelGetServerKel(), SvrSelectDevice, {'S', &device});
}

// Writes the sheets to a script file and makes the source that reads it the default. A second call
// replaces both files, so a test can change its scanner halfway.
void ScanTest::script(const std::string& text)
{
    const std::string path = dir.str("source.script");
    write_file(path, text);
    write_file(dir.path() / "win" / "TWAIN_32.INI",
        "[Source Manager]\nDefault=Fast Scan 3\n[Fast Scan 3]\nKind=scripted\nScript=" + path + "\n");
}

std::string ScanTest::script_log() const
{
    const std::string path = dir.str("source.script.log");
    // No log file gives an empty text, so a test can check that nothing was logged.
    return fs::exists(path) ? read_file(path) : std::string();
}

void ScanTest::list_sane_source()
{
    write_file(dir.path() / "win" / "TWAIN_32.INI",
        "[Source Manager]\nDefault=Test Scanner\n[Test Scanner]\nKind=sane\nDevice=test:0\n");
}

void ScanTest::use_virtual_folder(int blank_limit)
{
    // The call answers 1 on success, unlike the requests, which answer 0.
    ASSERT_EQ(KelWritePrivateProfileString("ZUNVirtualScanner", "Directory", virtual_folder().c_str(), "TRELM.INI", 5),
        1);
    ASSERT_EQ(KelWritePrivateProfileString(
                  "ZUNVirtualScanner", "BLANKLIMIT", std::to_string(blank_limit).c_str(), "TRELM.INI", 5),
        1);
}

// Stores a template of the given number of pages, each the same sample image, together with its
// rules. With 0 pages the list stays empty and the rules are stored all the same.
void ScanTest::put_template(const std::string& name, int pages, const std::string& rules)
{
    std::int16_t list = 0;
    ASSERT_EQ(SpiListOpen(LIST_FILES, list, 0, -1, 0), 0u);
    const std::string sample = dir.str("sample.tif");
    write_file(sample, kelsvr::testing::tiff_page());
    for (int i = 0; i < pages; ++i) {
        IFile element;
        // Page numbers start at 1 while list positions start at 0, so the first element is number
        // 1 at position 0.
        element.number = static_cast<std::int16_t>(i + 1);
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
        ASSERT_EQ(SpiListSetFile(list, i, sample), 0u);
    }
    const std::string rules_file = dir.str("rules.txt");
    write_file(rules_file, rules);
    std::string template_name = name, description = "Scan areas", path = rules_file, training;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrPutTemplate,
                  {'S', &template_name, &description, list, &path, &training}),
        0u);
    // The list was needed just to hand the pages over with the request.
    ASSERT_EQ(SpiListClose(list), 0u);
}

std::vector<kelsvr::TracedRequest> ScanTest::traced(int request) const
{
    std::vector<kelsvr::TracedRequest> found;
    // Matching entries are copied in the order they were traced, so the result stays usable after
    // the trace is cleared.
    for (const kelsvr::TracedRequest& entry : server->server().trace().entries())
        if (entry.request == request)
            found.push_back(entry);
    return found;
}

std::vector<int> ScanTest::requests() const
{
    return server->server().trace().requests();
}

void ScanTest::clear_trace() const
{
    server->server().trace().clear();
}

std::string ScanTest::log_text() const
{
    const std::string path = dir.str("log.txt");
    return fs::exists(path) ? read_file(path) : std::string();
}
