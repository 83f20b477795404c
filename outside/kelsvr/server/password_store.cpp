/*
 * Keeps users' password hashes in a map that mirrors a text file, and checks logins against the
 * map alone. load fills the map and has to run before the first change, because set and remove
 * write the whole map back over the file. Both change a copy, save it and only then adopt it, so a
 * failed write leaves memory and file in agreement.
 */
#include "outside/kelsvr/server/password_store.h"

#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <sodium.h>
#include <sstream>

namespace kelsvr {

namespace {

bool sodium_ready()
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static makes the call run once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

unsigned long long operations_of(HashCost cost)
{
    return cost == HashCost::minimum ? crypto_pwhash_OPSLIMIT_MIN
                                     : crypto_pwhash_OPSLIMIT_INTERACTIVE;
}

std::size_t memory_of(HashCost cost)
{
    return cost == HashCost::minimum ? crypto_pwhash_MEMLIMIT_MIN
                                     : crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

std::optional<std::string> hash_of(std::string_view scramble, HashCost cost)
{
    if (!sodium_ready())
        return std::nullopt;
    char hashed[crypto_pwhash_STRBYTES] {};
    // The result is a zero-terminated text that carries its own salt and cost, so changing the
    // configured cost affects new hashes only and older ones still verify.
    if (crypto_pwhash_str(
            hashed, scramble.data(), scramble.size(), operations_of(cost), memory_of(cost))
        != 0)
        return std::nullopt;
    return std::string(hashed);
}

// A hash of a value nobody can send, checked against when the user is unknown.
const std::string& decoy_hash(HashCost cost)
{
    // Both decoys are computed on the first call, whichever cost is asked for; a failed hash
    // leaves an empty string, which check treats as no match.
    static const std::string interactive
        = hash_of("\x01unknown user\x01", HashCost::interactive).value_or("");
    static const std::string minimum
        = hash_of("\x01unknown user\x01", HashCost::minimum).value_or("");
    return cost == HashCost::minimum ? minimum : interactive;
}

bool valid_user_name(std::string_view user)
{
    // These characters delimit the file: a user "ann:x" would be read back as "ann" with a hash
    // beginning "x:".
    return !user.empty() && user.find_first_of(":\n\r") == std::string_view::npos;
}

} // namespace

std::optional<HashCost> hash_cost_named(std::string_view name)
{
    if (name.empty() || name == "interactive")
        return HashCost::interactive;
    if (name == "minimum")
        return HashCost::minimum;
    return std::nullopt;
}

PasswordStore::PasswordStore(std::string path, HashCost cost)
    : path_(std::move(path))
    , cost_(cost)
{
}

bool PasswordStore::load()
{
    hashes_.clear();
    const std::optional<std::string> text = sys::read_file_no_follow(path_);
    if (!text)
        return errno == ENOENT;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == line.size())
            return false;
        // If a user appears on two lines, emplace keeps the first.
        hashes_.emplace(line.substr(0, colon), line.substr(colon + 1));
    }
    return !in.bad();
}

bool PasswordStore::save(const std::map<std::string, std::string, std::less<>>& hashes) const
{
    std::ostringstream out;
    for (const auto& [user, hashed] : hashes)
        out << user << ':' << hashed << '\n';
    return sys::write_file_atomically(
        path_, out.str(), sys::ExistingFile::replace, sys::FileRole::private_store);
}

bool PasswordStore::set(std::string_view user, std::string_view scramble)
{
    if (!valid_user_name(user))
        return false;
    std::optional<std::string> hashed = hash_of(scramble, cost_);
    if (!hashed)
        return false;
    auto updated = hashes_;
    updated.insert_or_assign(std::string(user), std::move(*hashed));
    if (!save(updated))
        return false;
    hashes_ = std::move(updated);
    return true;
}

bool PasswordStore::remove(std::string_view user)
{
    auto updated = hashes_;
    auto found = updated.find(user);
    // Removing an unknown user counts as success and writes nothing.
    if (found == updated.end())
        return true;
    updated.erase(found);
    if (!save(updated))
        return false;
    hashes_ = std::move(updated);
    return true;
}

bool PasswordStore::check(std::string_view user, std::string_view scramble) const
{
    if (!sodium_ready())
        return false;
    auto found = hashes_.find(user);
    const std::string& hashed = found != hashes_.end() ? found->second : decoy_hash(cost_);
    const bool matches = !hashed.empty()
        && crypto_pwhash_str_verify(hashed.c_str(), scramble.data(), scramble.size()) == 0;
    // The user must have been found as well, so a match against the decoy can never log anyone in.
    return found != hashes_.end() && matches;
}

bool PasswordStore::has(std::string_view user) const
{
    return hashes_.contains(user);
}

} // namespace kelsvr
