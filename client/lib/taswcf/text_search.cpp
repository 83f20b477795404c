/*
 * Looks for a short text in a file on disk and reports the byte offset of the match.
 * TasTextFindString checks its arguments, opens the file and hands it to one of two scanners,
 * which read it through a window of about 64 KiB instead of loading it whole. The forward scanner
 * gives the first match at or after the start, the backward one the nearest match that begins at
 * or before it.
 */
#include "client/lib/taswcf/text_search.h"

#include "client/lib/taswcf/prompts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Pieces are counted from the start offset or from the last cut, so a 300-byte line is searched as
// 255 bytes and then as 45.
constexpr std::size_t piece_limit = 255;
constexpr std::size_t block_size = 1 << 16;

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool same_ignoring_case(char a, char b)
{
    // tolower accepts only EOF and unsigned char values, and a plain char above 127 may be
    // negative, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The first place of the needle inside the piece, or npos.
std::size_t find_in(std::string_view piece, std::string_view needle, bool ignore_case)
{
    if (!ignore_case)
        return piece.find(needle);
    const auto at = std::search(piece.begin(), piece.end(), needle.begin(), needle.end(), same_ignoring_case);
    return at == piece.end() ? std::string_view::npos : static_cast<std::size_t>(at - piece.begin());
}

bool equal_at(std::string_view bytes, std::string_view needle, bool ignore_case)
{
    return ignore_case ? std::equal(bytes.begin(), bytes.end(), needle.begin(), needle.end(), same_ignoring_case)
                       : bytes == needle;
}

// Forwards: the file from start, cut into pieces that end after a line feed or at 255 bytes.
bool find_forwards(std::FILE* file, long start, std::string_view needle, bool ignore_case, long& found)
{
    if (std::fseek(file, start, SEEK_SET) != 0)
        return false;
    // The tail kept from one round to the next is shorter than piece_limit, so a full block_size
    // read fits behind it.
    std::vector<char> block(block_size + piece_limit);
    std::size_t held = 0; // bytes of block not yet cut into pieces
    long offset = start; // the file offset of block[0]
    for (;;) {
        const std::size_t read = std::fread(block.data() + held, 1, block_size, file);
        held += read;
        // Only an empty read counts as the end. A short read leads to one more round, in which the
        // held tail is searched without waiting.
        const bool last = read == 0;
        std::size_t at = 0;
        while (at < held) {
            const std::size_t room = std::min(piece_limit, held - at);
            const void* line_end = std::memchr(block.data() + at, '\n', room);
            // The line feed belongs to the piece it ends, so a needle may finish with one but
            // cannot continue past it.
            std::size_t length = line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - (block.data() + at)) + 1 : room;
            // A piece cut short by the end of what is read waits for more, unless the file ended.
            if (!line_end && length < piece_limit && !last)
                break;
            const std::size_t hit = find_in(std::string_view(block.data() + at, length), needle, ignore_case);
            if (hit != std::string_view::npos) {
                // With offset 65500, a piece at 40 and a hit 3 bytes into it, the match is at
                // 65543.
                found = offset + static_cast<long>(at + hit);
                return true;
            }
            at += length;
        }
        if (last)
            return false;
        // The uncut tail moves to the front and may overlap its old place, hence memmove. The
        // offset must grow by the same amount to stay the file position of block[0].
        std::memmove(block.data(), block.data() + at, held - at);
        offset += static_cast<long>(at);
        held -= at;
    }
}

// Backwards: the needle's length read at every position from start down to the file's start.
bool find_backwards(std::FILE* file, long start, std::string_view needle, bool ignore_case, long& found)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    const long length = static_cast<long>(needle.size());
    // The last place where the needle still fits. It is negative for a file shorter than the
    // needle, and then the loop does not run.
    long position = std::min(start, size - length);
    std::vector<char> block(block_size + needle.size());
    while (position >= 0) {
        const long begin = std::max(0L, position - static_cast<long>(block_size) + 1);
        // The window covers up to block_size start positions plus the rest of a needle beginning
        // at the last one. From position 100000 with a 5-byte needle, begin is 34465 and 65540
        // bytes are read; the next round starts at 34464, so matches across a window border are
        // still seen.
        const std::size_t want = static_cast<std::size_t>(position - begin + length);
        if (std::fseek(file, begin, SEEK_SET) != 0 || std::fread(block.data(), 1, want, file) != want)
            return false;
        for (long p = position; p >= begin; --p) {
            if (equal_at(std::string_view(block.data() + (p - begin), needle.size()), needle, ignore_case)) {
                found = p;
                return true;
            }
        }
        position = begin - 1;
    }
    return false;
}

} // namespace

int TasTextFindString(win::HWND owner, const char* path, long start, const char* text, int length, int flags,
    long* found)
{
    if (!text || !*text || length <= 0 || start < 0 || length > text_search_limit)
        return 0;
    const std::string_view whole(text);
    // substr would quietly shorten the needle, so a length beyond the text's end is refused first.
    if (static_cast<std::size_t>(length) > whole.size())
        return 0;
    const std::string_view needle = whole.substr(0, static_cast<std::size_t>(length));
    // Forwards wins when both direction flags are set.
    const bool forwards = (flags & text_search_forward) != 0;
    if (!forwards && (flags & text_search_backward) == 0)
        return 0;
    // Binary mode keeps offsets equal to bytes in the file, with no line end translation.
    File file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        TasPromptErr(owner, "OPEN_FAIL", path ? path : "");
        return 0;
    }
    const bool ignore_case = (flags & text_search_ignore_case) != 0;
    long at = 0;
    const bool hit = forwards ? find_forwards(file.get(), start, needle, ignore_case, at)
                              : find_backwards(file.get(), start, needle, ignore_case, at);
    // On a miss the caller's variable keeps its old value; found may be null when only the answer
    // matters.
    if (hit && found)
        *found = at;
    return hit ? 1 : 0;
}
