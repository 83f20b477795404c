/*
 * Collects bytes from a stdio stream until a line feed, the size limit or the end of input, and
 * can cut the result at its first NUL.
 */
#include "base/line_piece.h"

std::optional<std::string> read_line_piece(std::FILE* stream, std::size_t max_chars)
{
    if (!stream)
        return std::nullopt;
    std::string piece;
    while (piece.size() < max_chars) {
        const int c = std::getc(stream);
        if (c == EOF)
            break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    // A max_chars of 0 also ends here, with nothing read from the stream.
    if (piece.empty())
        return std::nullopt;
    return piece;
}

// The result points into the caller's characters, so it must not outlive them.
std::string_view up_to_nul(std::string_view piece)
{
    const auto nul = piece.find('\0');
    return nul == std::string_view::npos ? piece : piece.substr(0, nul);
}
