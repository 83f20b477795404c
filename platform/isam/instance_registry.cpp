/*
 * Claims a name among the processes that share a lock folder by holding an exclusive flock on a
 * file derived from that name. The lock counts and not the file, which stays on disk after a
 * release. held_ maps each name held here to its open descriptor; closing the descriptor gives the
 * name up, as does the end of the process.
 */
#include "platform/isam/instance_registry.h"

#include "platform/isam/codes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace isam {

namespace {

constexpr std::size_t longest_name = 160;

bool plain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.';
}

std::uint64_t name_hash(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

int open_lock_file(const std::filesystem::path& file)
{
    // O_CLOEXEC keeps the descriptor out of executed programs, which could otherwise go on holding
    // the lock after a release here.
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

InstanceRegistry::InstanceRegistry(std::filesystem::path lock_folder)
    : folder_(std::move(lock_folder))
{
}

InstanceRegistry::~InstanceRegistry()
{
    release_all();
}

std::filesystem::path InstanceRegistry::default_lock_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, error))
        return runtime;
    return std::filesystem::temp_directory_path(error);
}

std::filesystem::path InstanceRegistry::lock_file(std::string_view id) const
{
    std::string name;
    for (const unsigned char c : id) {
        if (plain(c)) {
            name.push_back(static_cast<char>(c));
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        name += escaped;
    }
    // A 200-letter id becomes its first 143 characters, '-' and 16 hash digits, 160 in all. The
    // hash covers the raw id, so it also reflects what lies past the cut.
    if (name.size() > longest_name) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(name_hash(id)));
        name = name.substr(0, longest_name - 17) + "-" + hash;
    }
    return folder_ / ("kelora-isam-" + name + ".lock");
}

bool InstanceRegistry::registered(std::string_view id)
{
    if (held_.find(id) != held_.end())
        return true;
    const int descriptor = open_lock_file(lock_file(id));
    if (descriptor < 0)
        return false;
    const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor); // also drops the lock taken just now
    return taken;
}

int InstanceRegistry::register_instance(std::string_view id)
{
    // Locking the file through a second open would fail even within this process, so a name
    // already held here is answered from the map.
    if (held_.find(id) != held_.end())
        return code::ok;
    const int descriptor = open_lock_file(lock_file(id));
    if (descriptor < 0)
        return code::io_error;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return error == EWOULDBLOCK ? code::instance_taken : code::io_error;
    }
    held_.emplace(std::string(id), descriptor);
    return code::ok;
}

int InstanceRegistry::release_instance(std::string_view id)
{
    const auto held = held_.find(id);
    if (held == held_.end())
        return code::ok;
    ::close(held->second);
    held_.erase(held);
    return code::ok;
}

void InstanceRegistry::release_all()
{
    for (const auto& [name, descriptor] : held_)
        ::close(descriptor);
    // Empties the map so that the destructor, running after an explicit call, does not close the
    // same descriptor numbers again.
    held_.clear();
}

} // namespace isam
