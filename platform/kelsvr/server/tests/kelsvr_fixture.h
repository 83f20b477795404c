// A data root with two hosts (north on 127.0.0.1, south on 127.0.0.2, whose users log in
// at north), a server serving both on one ephemeral port, and a client library pointed at
// it and reset around each test.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/services/host_address.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "platform/kelsvr/server/host_creation.h"
#include "platform/kelsvr/server/server.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

// Puts the number in the upper 16 bits: word(1) is 0x10000.
inline ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// Makes a host whose administrator is "admin" with the password "sesame", with cheap
// hashing, and with more settings appended.
inline void make_host(const std::string& root, const std::string& name, const std::string& address,
    const std::string& more_settings = {})
{
    kelsvr::NewHost host;
    host.name = name;
    host.address = address;
    // Port 0 asks the system for any free port, so a run needs no fixed one.
    host.port = 0;
    host.administrator = "admin";
    host.password = "sesame";
    host.hash_cost = kelsvr::HashCost::minimum;
    ASSERT_EQ(kelsvr::create_host(root, host), "");
    if (!more_settings.empty()) {
        const std::filesystem::path ini = std::filesystem::path(root) / name / "kelsvr.ini";
        // The settings land at the end of the file, so they should open with their own section
        // header; otherwise they would join whichever section comes last.
        write_file(ini, read_file(ini) + more_settings);
    }
}

// A test calls start() itself, after SetUp, so it can still change the hosts' files before the
// settings are loaded. login and logout come after that, when the client knows the port.
class KelServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_client();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        root = dir.str("root");
        // The two hosts differ in their values (DPI 300 against 200, Adf against Flatbed), so an
        // answer shows whose settings it came from.
        make_host(root, "north", "127.0.0.1",
            "[Options S]\nDPI=300\nDisplay on Scan=*\nPaper Source=Adf\n"
            "[Choices S]\nDPI=200|300|600\n[Options I]\n[Options P]\nPitch=10 cpi\n");
        make_host(root, "south", "127.0.0.2",
            "[Options S]\nDPI=200\nDisplay on Scan=\nPaper Source=Flatbed\n");
        // south's users log in at north.
        const std::filesystem::path south = std::filesystem::path(root) / "south" / "kelsvr.ini";
        std::string text = read_file(south);
        // 18 is the length of "KELBASE_HOST=south". If the created file lacked that text, find
        // would give npos and replace would throw, ending the setup.
        text.replace(text.find("KELBASE_HOST=south"), 18, "KELBASE_HOST=north");
        write_file(south, text);
    }
    void TearDown() override
    {
        // The server goes while its data root still exists, since dir is removed only after
        // TearDown.
        server.reset();
        reset_client();
    }

    // This state belongs to the process and not to the fixture object, so it is cleared before and
    // after each test to keep one test from affecting the next.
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
        kelsvr::SettingsResult settings = kelsvr::load_server_settings(root, {}, 0);
        ASSERT_TRUE(settings.settings) << settings.error;
        server = std::make_unique<kelsvr::KelServer>(std::move(*settings.settings));
        ASSERT_EQ(server->start(), "");
        // Comes last because the port is known only once the server has started.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    }

    // Call only after start() and with the name of a served host, as both pointers are followed
    // unchecked.
    kelsvr::Host& host(const std::string& name) { return *server->find_host(name); }

    // A nullopt host or password goes out as an empty slot, which differs from a slot holding an
    // empty string. The slots point at the parameters and at product, which live until the call
    // returns.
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

    // Declared before server, so it is destroyed after it.
    TempDir dir;
    std::string root;
    std::unique_ptr<kelsvr::KelServer> server;
};
