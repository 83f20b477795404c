// What kelconv and kelpdf do with the page files they read and the scratch files they make: a
// file read whole, and a file removed when its owner goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelconv {

// The file's bytes; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

struct RemovedFile {
    std::string path; // empty: nothing to remove
    RemovedFile() = default;
    RemovedFile(const RemovedFile&) = delete;
    RemovedFile& operator=(const RemovedFile&) = delete;
    ~RemovedFile();
};

} // namespace kelconv
