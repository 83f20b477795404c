// Shared by the request and connection tests: a clean client state around each test, a
// scripted peer for the main server on loopback, and small helpers to send requests.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/services/host_address.h"
#include "api/core/requests/server_handle.h"
#include "api/core/test_peer/scripted_peer.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

// Options of a scripted peer, changed from their defaults by set.
template <class Set> test_peer::PeerOptions peer_options(Set set)
{
    test_peer::PeerOptions options;
    set(options);
    return options;
}

inline ErrorWord word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// Everything a request may leave behind is reset before and after each test.
class ClientState : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
    }
    void TearDown() override { reset(); }

    static void reset()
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

    // Logs in to the host on the main handle.
    static ErrorWord login(std::optional<std::string> host = "127.0.0.1",
        std::string password = "sesame", int flags = 0)
    {
        std::string product = "tests", user = "ann";
        return api_send(KelGetServerKel(), SvrLogin,
            {host ? WireSlot(&*host) : WireSlot(), &product, &user, &password, flags});
    }

    static ServerHandle& main_handle() { return *KelGetServerKel(); }

    TempDir dir;
};

// With a peer for the main server (and the handle pointed at its port).
class MainPeer : public ClientState {
protected:
    explicit MainPeer(test_peer::PeerOptions options = {})
        : peer(std::move(options))
    {
    }
    void SetUp() override
    {
        ClientState::SetUp();
        ASSERT_NE(peer.port(), 0);
        zun_putenv("KELSVR_PORT=" + std::to_string(peer.port()));
    }
    // The peer's threads log while connections break, so they end before the shared state
    // they use is reset.
    void TearDown() override
    {
        peer.stop();
        ClientState::TearDown();
    }

    test_peer::ScriptedPeer peer;
};
