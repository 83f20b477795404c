// The host's credentials: for each user a salted, deliberately slow hash (Argon2id) of the
// password's scramble, the form in which clients compare and store passwords. Neither the
// password nor its scramble is ever written. The file is private to the server's user and
// holds one "user:hash" line per user.
//
//   PasswordStore store(root + "/credentials");
//   store.set("ann", KelEncrypt("sesame"));
//   store.check("ann", KelEncrypt(typed));      // constant time in the scramble
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelsvr {

// How much work one hash costs: the interactive level suits a server that answers logins;
// the minimum level is for tests and small machines.
enum class HashCost { interactive, minimum };

std::optional<HashCost> hash_cost_named(std::string_view name);

class PasswordStore {
public:
    explicit PasswordStore(std::string path, HashCost cost = HashCost::interactive);

    // Reads the file; a missing file is an empty store. False when it cannot be read or a
    // line is not "user:hash".
    bool load();

    // Hashes the scramble with a fresh salt and writes the file. False when hashing or
    // writing failed (the store is then unchanged).
    bool set(std::string_view user, std::string_view scramble);
    bool remove(std::string_view user);

    // True when the user is known and the scramble matches. An unknown user costs the same
    // work as a known one, so that the answer's timing does not tell them apart.
    bool check(std::string_view user, std::string_view scramble) const;

    bool has(std::string_view user) const;
    const std::string& path() const { return path_; }

private:
    bool save(const std::map<std::string, std::string, std::less<>>& hashes) const;

    std::string path_;
    HashCost cost_;
    std::map<std::string, std::string, std::less<>> hashes_;
};

} // namespace kelsvr
