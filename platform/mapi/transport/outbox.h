// The outbox: a folder that receives each message as one .eml file, readable by its owner
// alone. A file appears whole or not at all: it is written under a temporary name in the
// folder and renamed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mapi {

struct OutboxWrite {
    std::string path; // the message's file; empty on failure
    std::string error; // why it failed
};

OutboxWrite write_to_outbox(const std::string& folder, std::string_view message);

} // namespace mapi
