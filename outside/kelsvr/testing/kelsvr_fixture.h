// A data root with two hosts (north on 127.0.0.1, south on 127.0.0.2, whose users log in
// at north), a server serving both on one ephemeral port, and a client library pointed at
// it and reset around each test.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/testing/test_server.h"

#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// Makes a host whose administrator is "admin" with the password "sesame", with cheap
// hashing, and with more settings appended.
inline void make_host(const std::string& root, const std::string& name, const std::string& address,
    const std::string& more_settings = {})
{
    ASSERT_EQ(kelsvr::testing::make_host(root, name, address, more_settings), "");
}

class KelServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_client();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        root = dir.str("root");
        test_server = std::make_unique<kelsvr::testing::TestServer>(root,
            "[Options S]\nDPI=300\nDisplay on Scan=*\nPaper Source=Adf\n"
            "[Choices S]\nDPI=200|300|600\n[Options I]\n[Options P]\nPitch=10 cpi\n",
            "[Options S]\nDPI=200\nDisplay on Scan=\nPaper Source=Flatbed\n");
    }
    void TearDown() override
    {
        test_server->stop();
        server = nullptr;
        reset_client();
    }

    static void reset_client()
    {
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        wire_types_reset();
        table_registry_reset();
        host_address_reset();
        env_overlay_reset();
        KelDebugLevelSet(0);
    }

    // Starts serving the root; the client's port follows the server's.
    void start()
    {
        ASSERT_EQ(test_server->start(), "");
        server = &test_server->server();
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    }

    // Stops serving, as a restart's first half.
    void stop()
    {
        test_server->stop();
        server = nullptr;
        reset_client();
    }

    kelsvr::Host& host(const std::string& name) { return *server->find_host(name); }

    // Runs body as a second client (a connection of its own) in a child process and returns
    // its exit code.
    template <class Body> int second_client(Body body)
    {
        const std::string port = "KELSVR_PORT=" + std::to_string(server->port());
        const std::string temporary = "KELTMP=" + dir.str("tmp");
        const pid_t child = fork();
        if (child == 0) {
            reset_client();
            zun_putenv(port);
            zun_putenv(temporary);
            std::_Exit(body());
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    }

    static ErrorWord login(std::optional<std::string> host = "127.0.0.1",
        std::optional<std::string> password = "sesame", std::string user = "admin", int flags = 0)
    {
        std::string product = "tests";
        return api_send(KelGetServerKel(), SvrLogin,
            {host ? WireSlot(&*host) : WireSlot(), &product, &user,
                password ? WireSlot(&*password) : WireSlot(), flags});
    }

    static ErrorWord logout(std::optional<std::string> host = "127.0.0.1")
    {
        return api_send(KelGetServerKel(), SvrLogout, {host ? WireSlot(&*host) : WireSlot()});
    }

    TempDir dir;
    std::string root;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::KelServer* server = nullptr;
};
