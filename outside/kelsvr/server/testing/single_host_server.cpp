/*
 * Creates a host on disk, runs a server over it in this process and adds the users asked for. The
 * host is made once, so a stop followed by a start serves the same folder again, with a new server
 * object.
 */
#include "outside/kelsvr/server/testing/single_host_server.h"

#include "api/core/wire/password_scramble.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/server/host_creation.h"

#include <filesystem>
#include <fstream>

namespace kelsvr::testing {

SingleHostServer::SingleHostServer(std::string root, std::vector<SingleHostUser> users, std::string more_settings)
    : root_(std::move(root))
    , users_(std::move(users))
    , more_settings_(std::move(more_settings))
{
}

SingleHostServer::~SingleHostServer()
{
    stop();
}

std::string SingleHostServer::make_host()
{
    NewHost host;
    host.name = "north";
    host.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, known only once the server runs.
    host.port = 0;
    host.administrator = "admin";
    host.password = "sesame";
    host.hash_cost = HashCost::minimum;
    if (std::string error = create_host(root_, host); !error.empty())
        return error;
    if (!more_settings_.empty()) {
        std::ofstream ini(std::filesystem::path(host_folder()) / "kelsvr.ini", std::ios::app);
        ini << more_settings_;
        // A failed open shows up here too, as the stream keeps its error state.
        if (!ini)
            return "cannot extend the host's settings";
    }
    return {};
}

std::string SingleHostServer::start()
{
    if (!made_) {
        if (std::string error = make_host(); !error.empty())
            return error;
        // Set only after success, so a later start neither recreates the host nor appends the
        // settings twice.
        made_ = true;
    }
    SettingsResult settings = load_server_settings(root_, {}, 0);
    if (!settings.settings)
        return settings.error;
    server_ = std::make_unique<KelServer>(std::move(*settings.settings));
    if (std::string error = server_->start(); !error.empty())
        return error;
    for (const SingleHostUser& user : users_) {
        ssuser_t record;
        record.ssuser_userid = user.name;
        record.ssuser_text1 = user.name;
        // Runs on every start; store_user replaces a record that is already there. The password is
        // handed over in its KelEncrypt form.
        if (!host().tables->store_user(record) || !host().passwords.set(user.name, KelEncrypt(user.password)))
            return "cannot add the user " + user.name;
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(server_->port()));
    return {};
}

void SingleHostServer::stop()
{
    if (server_)
        server_->stop();
    // With the pointer empty, port() gives 0 and a second stop does nothing.
    server_.reset();
}

} // namespace kelsvr::testing
