// One client connection's session: who logged in over it and what it has chosen since
// (devices, lists), with the values its handshake carried. It lives from the handshake
// to the logout or the disconnect.
#pragma once

#include "outside/kelsvr/tables/elements.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelsvr {

// A server list of the session: its elements are objects of one wire type.
struct ServerList {
    int list_type = 0;
    int element_code = 0; // the WireTypeCode of its elements
    int append = 0;
    int sort = -1;
    int order = 0;
    std::vector<tables::ListElement> elements;
    // The file the server keeps for each element (empty: none); may be shorter than
    // elements, the missing ones having none.
    std::vector<std::string> files;
};

inline constexpr int list_id_count = 20;

struct Session {
    int id = 0; // unique within the process
    std::string host; // name of the host the connection reached
    std::string peer; // the client's machine: "local" for every loopback address
    // NAME=value pairs of the handshake text (KELBASE_HOST, SS_HOST, KELNICE, KELINSTANCE).
    std::map<std::string, std::string> header_values;

    bool logged_in = false;
    std::string user;
    std::string product;
    int login_flags = 0;
    // The scramble of the user's password, kept only in memory and shown only to this
    // session's own user.
    std::string scramble;
    // The connection ends after the reply of the running request (a logout).
    bool closing = false;
    // The session's end hooks have run.
    bool ended = false;

    // The current device of each class letter.
    std::map<char, std::string> devices;

    std::array<std::optional<ServerList>, list_id_count> lists;
    // The element type each list id had when it was last open, so that a request naming a
    // list closed since is still read in step and answered with an error.
    std::array<int, list_id_count> last_element_codes {};

    // The page-contents term of the last document search (what page hits look for) and
    // whether it was searched with case.
    std::string content_term;
    bool content_case = false;

    // The lowest free list id; nullopt when every id is taken.
    std::optional<int> free_list_id() const;
    ServerList* list(int id);
};

} // namespace kelsvr
