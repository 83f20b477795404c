// Path parts and file-name patterns over any bytes: the first byte splits the input into a
// path and a second path (or pattern); the parts must stay inside the path they came from.
#include "base/file_tree.h"
#include "base/paths.h"

#include <cstdint>
#include <string>
#include <string_view>

// Each path function is held to a rule that must be true of any text, so no table of expected
// answers is needed, and a broken rule traps. The checks run in sequence on the same two texts,
// and the base name found first is used again in the folder and pattern checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Capped at the bytes that remain: with data[0] = 9 and size = 5, the path takes all 4 and the
    // other text is empty.
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    const std::string_view path(reinterpret_cast<const char*>(data + 1), length);
    const std::string_view other(
        reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);

    const std::string base = zun_basename(path);
    if (!path.ends_with(base) || base.find_first_of("\\/") != std::string::npos)
        __builtin_trap();
    const std::string folder = zun_dirname(path);
    // Folder, one separator and base make up the path: "a/b/c.txt" gives 3 + 1 + 5 = 9.
    if (folder != "."
        && (!path.starts_with(folder) || folder.size() + base.size() + 1 != path.size()))
        __builtin_trap();
    if (is_fullpath(path) != is_fullpath(native_path(path)))
        __builtin_trap();

    const std::string full = make_fullpath(path);
    if (full.find('\\') != std::string::npos || !is_fullpath(full))
        __builtin_trap();
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    // Only signs are compared, as the two orders may differ in magnitude.
    if (sign(compare_path(path, other)) != -sign(compare_path(other, path)))
        __builtin_trap();
    if (compare_path(path, path) != 0)
        __builtin_trap();

    const std::string joined = join_path(path, other);
    if (joined.find('\\') != std::string::npos)
        __builtin_trap();
    const std::string stripped = strip_illegal_filename_chars(other);
    if (stripped.find_first_of(get_illegal_filename_chars()) != std::string::npos)
        __builtin_trap();

    const std::string literal(base.begin(), base.end());
    if (literal.find_first_of("*?") == std::string::npos && !matches_file_pattern(base, literal))
        __builtin_trap();
    // The result is dropped, since arbitrary text has no known answer; the call only has to
    // return.
    matches_file_pattern(std::string_view(other).substr(0, 1024), path);
    return 0;
}
