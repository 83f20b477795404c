// The scanning library's tests: the stand-in main server on loopback with the scanner
// options the library reads, "admin" logged in, Taswsel and Taswscan started, and the
// viewer's display frame created offscreen, which registers the real scanner drivers: the
// TWAIN driver over our source manager (a scripted source or SANE's test backend) and the
// virtual scanner over a folder of the test's own. Every module is reset around each test.
#pragma once

#include "api/core/services/errors.h"
#include "outside/kelsvr/server/request_trace.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/twain/testing/sane_test_env.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Width and length of a TIFF page as libtiff reads it; 0 x 0 when it cannot.
struct PageSize {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    bool operator==(const PageSize&) const = default;
};
PageSize page_size(const std::string& path);
void PrintTo(const PageSize& size, std::ostream* out);

void reset_scan_client();

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host's scanner options (their defaults) and settings beyond them.
    std::string north_settings() const;

    // Stores a scanner option for admin (request 161).
    static void set_option(const std::string& name, const std::string& value);
    // Makes the device the session's current scanner (request 159).
    static ErrorWord choose_scanner(std::string device);

    // The scripted TWAIN source "Fast Scan 3", the source list's default.
    void script(const std::string& text);
    std::string script_log() const;
    // SANE's test device behind the TWAIN source "Test Scanner".
    void list_sane_source();

    // The virtual scanner's folder named in the client settings file, and its blank limit.
    void use_virtual_folder(int blank_limit = 0);
    std::string virtual_folder() const { return dir.str("scan"); }

    // A template stored with request 6: pages sample files and the rules.
    void put_template(const std::string& name, int pages, const std::string& rules);

    // The server's trace entries of one request, and the numbers of all.
    std::vector<kelsvr::TracedRequest> traced(int request) const;
    std::vector<int> requests() const;
    void clear_trace() const;
    std::string log_text() const;

    // Scanning on the server's scanner, SANE's test device "north!sane" of the kit: the
    // session's current scanner, and the option Local off.
    void use_server_scanner();

    // SANE reads its configuration once a process: only its test backend, for every test.
    SaneTestEnv sane;
    TempDir dir;
    win::TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    // The folder standing for the Windows directory, where the manager module is found.
    std::unique_ptr<ScopedProcessEnv> windir;
};
