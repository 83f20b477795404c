// The client library's tests: message files of the tests' own, the window layer's test
// driver, every module reset around each test, and a main-server stand-in serving two hosts
// (north on 127.0.0.1, south on 127.0.0.2) on an ephemeral loopback port for the tests that
// talk to it.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/swsvr.h"
#include "platform/sys/system_info.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/taswcf/wait_box.h"
#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The number fills the upper 16 bits and the detail the lower ones: word(105, 7) is 105 * 65536 +
// 7 = 6881287. The mask keeps a negative detail from spilling into the number.
inline ErrorWord word(int number, int detail = 0)
{
    return (static_cast<ErrorWord>(number) << 16) | static_cast<ErrorWord>(detail & 0xFFFF);
}

// These modules keep their state for the whole process, so whatever one test leaves behind would
// reach the next. A module that gains such state needs its reset added here.
inline void reset_client_libraries()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    dates_reset();
    KelDebugLevelSet(0);
    cancel_polling_reset();
    prompts_reset();
    wait_box_reset();
    trap_reset();
    registries_reset();
    login_state_reset();
    swsvr_reset();
    sys::tick_count_fix(std::nullopt);
}

// A derived fixture calls this SetUp before its own work and this TearDown after it, since both
// reset the modules that work relies on.
class ClientLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the settings because it resets the environment overlay too.
        reset_client_libraries();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv(std::string("OMRA=") + KELORA_FIXTURES + "/omra");
        zun_putenv(std::string("MOD=") + KELORA_FIXTURES + "/mod");
        zun_putenv("KELLANG=en");
        log_path = dir.str("log.txt");
        zun_putenv("LOGFILE=" + log_path);
        owner = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 0,
            400, 300, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The server is stopped before the client modules are reset, and the plain pointer into it
        // is dropped; the object itself goes with the fixture.
        if (test_server)
            test_server->stop();
        server = nullptr;
        reset_client_libraries();
        log_reset();
    }

    std::string log_text() const
    {
        // A log that has not been written yet reads as empty instead of failing the test.
        return std::filesystem::exists(log_path) ? read_file(log_path) : std::string();
    }

    // Starts the stand-in serving both hosts; the client's port follows the server's.
    void start_server()
    {
        root = dir.str("root");
        test_server = std::make_unique<kelsvr::testing::TestServer>(root);
        // A failed start ends this function alone: the caller runs on, with server still null and
        // the port not set. The port is read after the start because the system chooses it then.
        ASSERT_EQ(test_server->start(), "");
        server = &test_server->server();
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    }

    static ErrorWord login(std::string host = "127.0.0.1")
    {
        std::string product = "tests", user = "admin", password = "sesame";
        return api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0});
    }

    // Declared first and so destroyed last, after the test server whose root directory lies inside
    // it.
    TempDir dir;
    win::TestDriver ui;
    win::HWND owner = nullptr;
    std::string log_path;
    std::string root;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::KelServer* server = nullptr;
};
