/*
 * Looks up values in an INI-style file through a cache that holds one parsed file at a time. A
 * lookup hands its path to the cache, which parses the file only when the path differs from the
 * cached one, then searches the parsed sections in order. The parsed data sits in one static
 * object shared by every lookup, and results are returned as copies, so they outlive a later
 * change of file.
 */
#include "base/cfs_file.h"

#include "base/line_piece.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A longer line reaches the parser in pieces, and each piece is parsed as if it were a line.
constexpr std::size_t max_line = 1023;
constexpr const char* default_section = "Site";

struct CfsSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // in file order, first one wins
};

struct CfsState {
    std::optional<std::string> file_name; // the cached file; none before a load succeeds
    std::vector<CfsSection> sections;
};

CfsState& state()
{
    static CfsState cache;
    return cache;
}

struct FileCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

bool is_blank_line(std::string_view line)
{
    return line.find_first_not_of(" \r\n") == std::string_view::npos;
}

// The section name of a "[name]" line; nullopt for lines that name none ("[]", "[" and
// lines without ']'). Leading blanks of the name go when nothing follows the ']'.
std::optional<std::string_view> section_head(std::string_view line)
{
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view name = line.substr(1, close - 1);
    // For "[ Site]" the name becomes "Site", while "[ Site] x" keeps it as " Site". A name of
    // blanks only makes the find return npos, so min() limits the cut to the whole name.
    if (close + 1 == line.size())
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    if (name.empty())
        return std::nullopt;
    return name;
}

// A section head that appears twice continues the first section of that name. The returned
// reference holds only until the next call, because emplace_back may move the sections.
CfsSection& section_named(std::vector<CfsSection>& sections, std::string_view name)
{
    for (auto& section : sections) {
        if (section.name == name)
            return section;
    }
    return sections.emplace_back(CfsSection {std::string(name), {}});
}

std::optional<std::vector<CfsSection>> load(const char* path)
{
    const std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(path, "r"));
    if (!stream)
        return std::nullopt;
    std::vector<CfsSection> sections;
    CfsSection* current = nullptr;
    while (const auto piece = read_line_piece(stream.get(), max_line)) {
        std::string_view line = up_to_nul(*piece);
        // Only spaces, CR and LF count as blank here. A line holding just a tab goes on to the
        // parser and, inside a section, makes the load fail for want of '='.
        if (line.empty() || line[0] == '\r' || line[0] == '\n' || line[0] == ';'
            || is_blank_line(line))
            continue;
        if (line.back() == '\n')
            line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The line still has a character at this point: the checks above let through only lines
        // with something other than spaces, CR and LF.
        if (line[0] == '[') {
            // A head without a usable name leaves current alone, so the keys after it still go to
            // the section before it.
            if (const auto name = section_head(line))
                current = &section_named(sections, *name);
            continue;
        }
        // Lines ahead of the first section are dropped before the '=' check, so free text there
        // does not spoil the file.
        if (!current)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        // The first '=' splits the line: "A =b=c" gives key "A " and value "b=c".
        const std::string_view key = line.substr(0, equals);
        bool known = false;
        for (const auto& entry : current->keys)
            known = known || entry.first == key;
        if (!known)
            current->keys.emplace_back(key, line.substr(equals + 1));
    }
    return sections;
}

// The cached file, loaded first when it is another one; null when it cannot be read.
const std::vector<CfsSection>* cached(const char* file)
{
    CfsState& cache = state();
    if (cache.file_name && *cache.file_name == file)
        return &cache.sections;
    // The old content goes before the load, so a failed load leaves nothing cached and the next
    // lookup tries the file again. Changes on disk to a cached file stay unseen until cfs_free or
    // a lookup in another file.
    cfs_free();
    auto sections = load(file);
    if (!sections)
        return nullptr;
    cache.sections = std::move(*sections);
    cache.file_name = file;
    return &cache.sections;
}

} // namespace

std::optional<std::string> get_cfsvalue_def(
    const char* file, const char* section, const char* key, const char* def)
{
    // A std::string must not be built from a null pointer, so a null def stays nullopt.
    std::optional<std::string> fallback;
    if (def)
        fallback = def;
    if (!file || !*file || !key || !*key)
        return fallback;
    const auto* sections = cached(file);
    if (!sections)
        return fallback;
    const std::string_view wanted = section && *section ? section : default_section;
    for (const auto& candidate : *sections) {
        if (candidate.name != wanted)
            continue;
        for (const auto& [name, value] : candidate.keys) {
            if (name == key)
                return value;
        }
    }
    return fallback;
}

std::optional<std::string> get_cfsvalue(const char* file, const char* section, const char* key)
{
    return get_cfsvalue_def(file, section, key, nullptr);
}

int get_cfsvalue_int(const char* file, const char* section, const char* key, int def)
{
    const auto value = get_cfsvalue(file, section, key);
    // A value that is present but not a number gives 0, not def; def stands in only for a missing
    // value.
    return value ? std::atoi(value->c_str()) : def;
}

void cfs_free()
{
    state() = CfsState {};
}
