// What the server keeps for itself beside a host's tables, in a file private to the
// server's user: cabinet passwords (their stored forms), and per user the count of failed
// logins and the date of the last successful one. Values are written as they change; no
// client reads them.
//
//   PrivateStore store(root + "/private");
//   store.load();
//   store.set("failed:ann", "2");
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelsvr {

class PrivateStore {
public:
    explicit PrivateStore(std::string path);

    // Reads the file; a missing file is an empty store. False when it cannot be read.
    bool load();

    std::optional<std::string> get(std::string_view key) const;
    // Sets (an empty value removes) and writes the file, which is on disk when this returns;
    // false when it cannot be written (nothing changes then).
    bool set(std::string_view key, std::string_view value);
    // Several values in one write.
    bool set(const std::vector<std::pair<std::string, std::string>>& changes);

private:
    std::string path_;
    std::map<std::string, std::string, std::less<>> values_;
};

// A cabinet's password: the key text shown with it and its stored form (the scramble of
// "key password").
struct CabinetPassword {
    std::string key;
    std::string form;
};

std::optional<CabinetPassword> cabinet_password(
    const PrivateStore& store, std::string_view cabinet, int number);
bool set_cabinet_password(PrivateStore& store, std::string_view cabinet, int number,
    const CabinetPassword& password);

} // namespace kelsvr
