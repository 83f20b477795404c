/*
 * Turns names received from clients into paths the server can use. confine_to_root first refuses
 * what the text alone rules out, then resolves links and has inside() compare the result with the
 * resolved root. safe_path_part works on its own and encodes arbitrary text as a single path
 * component.
 */
#include "outside/kelsvr/server/client_paths.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

namespace kelsvr {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so /data/h10 is not inside /data/h1 as it would be with a string
// prefix. The root itself counts as inside.
bool inside(const fs::path& root, const fs::path& path)
{
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) // a trailing separator of the root
            continue;
        if (p == path.end() || *r != *p)
            return false;
    }
    return true;
}

} // namespace

std::optional<fs::path> confine_to_root(const fs::path& root, std::string_view client_path)
{
    std::string text(client_path);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    // A drive letter names a place on the client's machine, never one in the root.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    const fs::path given(text);
    // This runs before canonicalisation, which would fold the parts away, so "a/../b" is refused
    // even though it stays inside.
    for (const fs::path& part : given)
        if (part == "..")
            return std::nullopt;
    std::error_code ec;
    // The root is resolved like the candidate, or a root reached through a link would match
    // nothing. The weak form accepts paths whose last parts do not exist yet.
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec)
        return std::nullopt;
    fs::path candidate;
    if (given.is_absolute()) {
        candidate = fs::weakly_canonical(given, ec);
        if (ec || !inside(real_root, candidate))
            return std::nullopt;
    } else {
        candidate = fs::weakly_canonical(real_root / given, ec);
        // A link inside the root may still lead out of it.
        if (ec || !inside(real_root, candidate))
            return std::nullopt;
    }
    return candidate;
}

std::string safe_path_part(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A leading dot is encoded, so ".." becomes "%2E.", while "a.b" stays as it is.
        if (std::isalnum(byte) || c == '-' || c == '_' || (c == '.' && !out.empty())) {
            out.push_back(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        out += hex;
    }
    if (out.empty())
        out = "%00";
    return out;
}

} // namespace kelsvr
