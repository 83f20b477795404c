/*
 * Finds or makes a folder of the user's own for a given name, and makes random hex strings. The
 * base is the runtime folder when it passes the privacy check, else the cache folder; below it a
 * common root and then the named folder are created and checked in turn, and the first failure
 * ends with nullopt.
 */
#include "platform/sys/private_folder.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace sys {

bool is_private_folder(const std::string& path)
{
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder does not count as one.
    if (lstat(path.c_str(), &info) != 0)
        return false;
    // Only write access by others disqualifies a folder: 0755 passes, 0775 does not.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

bool make_private(const std::string& path)
{
    // An existing entry is accepted here because the check below decides; mkdir would not have
    // changed its owner or mode.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return is_private_folder(path);
}

std::optional<std::string> private_base()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && is_private_folder(runtime))
        return std::string(runtime);
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        cache = std::string(home) + "/.cache";
    else
        return std::nullopt;
    // mkdir makes only the last component, so the parent must already exist.
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    return cache;
}

} // namespace

std::optional<std::string> user_private_folder(std::string_view name)
{
    const auto base = private_base();
    if (!base)
        return std::nullopt;
    const std::string root = *base + "/kelora";
    if (!make_private(root))
        return std::nullopt;
    const std::string folder = root + "/" + std::string(name);
    if (!make_private(folder))
        return std::nullopt;
    return folder;
}

std::string random_hex(int digits)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    while (static_cast<int>(out.size()) < digits) {
        unsigned char bytes[16];
        ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) {
            // The random source is always there on this platform; the fallback only keeps the
            // names distinct, the private folder keeps them safe.
            std::random_device device;
            for (auto& b : bytes)
                b = static_cast<unsigned char>(device());
            got = sizeof bytes;
        }
        // Each byte gives one digit from its low four bits (0x3A gives "a"), so 20 digits take a
        // full round of 16 bytes and 4 of the next.
        for (ssize_t i = 0; i < got && static_cast<int>(out.size()) < digits; ++i)
            out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

} // namespace sys
