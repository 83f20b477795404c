// Test support for clients of the main server: the real kelsvr serving one host in this
// process on an ephemeral loopback port, with its request trace. The host "north" on
// 127.0.0.1 has the administrator "admin" (password "sesame") and the further users asked
// for; the client library's KELSVR_PORT (environment overlay) follows the server.
//
//   kelsvr::testing::SingleHostServer server(dir.str("root"), {{"loader", "secret"}});
//   ASSERT_EQ(server.start(), "");
//   ... the client logs in at 127.0.0.1 ...
//   EXPECT_EQ(server.trace().count(SvrLogin), 1);
#pragma once

#include "outside/kelsvr/server/server.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelsvr::testing {

struct SingleHostUser {
    std::string name;
    std::string password;
};

class SingleHostServer {
public:
    // more_settings is appended to the host's kelsvr.ini.
    SingleHostServer(std::string root, std::vector<SingleHostUser> users = {}, std::string more_settings = {});
    ~SingleHostServer();
    SingleHostServer(const SingleHostServer&) = delete;
    SingleHostServer& operator=(const SingleHostServer&) = delete;

    // Makes the host (once), starts serving and sets KELSVR_PORT in the overlay. Returns an
    // empty text or what went wrong.
    std::string start();
    void stop();

    KelServer& server() { return *server_; }
    Host& host() { return *server_->find_host("north"); }
    RequestTrace& trace() { return server_->trace(); }
    std::uint16_t port() const { return server_ ? server_->port() : 0; }
    const std::string& root() const { return root_; }
    // The host's folder under the data root.
    std::string host_folder() const { return root_ + "/north"; }

private:
    std::string make_host();

    std::string root_;
    std::vector<SingleHostUser> users_;
    std::string more_settings_;
    bool made_ = false;
    std::unique_ptr<KelServer> server_;
};

} // namespace kelsvr::testing
