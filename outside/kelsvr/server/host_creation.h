// Making a new host under a data root: its folder, a settings file with its address and
// port, and its administrator, whose password the caller supplies (there is none built in).
#pragma once

#include "outside/kelsvr/server/password_store.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelsvr {

struct NewHost {
    std::string name;
    std::string address = "127.0.0.1";
    std::uint16_t port = 7999;
    std::string administrator;
    std::string password;
    HashCost hash_cost = HashCost::interactive;
};

// Creates <data root>/<name>. Returns an empty text, or what went wrong: a bad name,
// address or user, an empty password, a host that exists already, or a file that could not
// be written.
std::string create_host(const std::string& data_root, const NewHost& host);

} // namespace kelsvr
