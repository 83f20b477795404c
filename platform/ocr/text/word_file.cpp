/*
 * Reads a stream line by line into a list of distinct words that keeps the order of first
 * appearance. Each line is tried as a lexicon line first and otherwise split at white space; both
 * ways end in the same filter, which checks a word's length and encoding and drops repeats.
 */
#include "platform/ocr/text/word_file.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace {

// Bytes from 0x80 up are not blank, so splitting cannot cut a UTF-8 sequence.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Printable ASCII or complete, shortest-form UTF-8 sequences of code points from U+00A0 on.
bool takeable(std::string_view word)
{
    if (word.empty() || word.size() > word_length_limit)
        return false;
    for (std::size_t i = 0; i < word.size();) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte < 0x80) {
            if (byte < 0x21 || byte == 0x7F)
                return false;
            ++i;
            continue;
        }
        // Continuation bytes and 0xC0 or 0xC1 give length 0. Bytes above 0xF4 come out as 3 here
        // and are refused by the next check.
        const std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
        if (length == 0 || byte > 0xF4 || i + length > word.size())
            return false;
        // Keeps the payload bits of the lead byte: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29
        // gives U+00E9.
        unsigned long code = byte & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(word[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Smallest code point for each sequence length; a smaller one was encoded longer than
        // needed.
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code < 0xA0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// "word<TAB>digits" with nothing else on the line.
bool lexicon_line(std::string_view line, std::string_view& word)
{
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0)
        return false;
    const std::string_view number = line.substr(tab + 1);
    const std::string_view head = line.substr(0, tab);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })
        || std::any_of(head.begin(), head.end(), blank))
        return false;
    word = head;
    return true;
}

} // namespace

std::vector<std::string> read_word_file(std::istream& in)
{
    std::vector<std::string> words;
    std::set<std::string, std::less<>> seen;
    const auto keep = [&](std::string_view word) {
        if (takeable(word) && seen.insert(std::string(word)).second)
            words.emplace_back(word);
    };
    std::string line;
    while (std::getline(in, line)) {
        // Without this, the '\r' of a CRLF file would fail the digits test of lexicon_line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string_view word;
        // "alpha<TAB>7" gives just "alpha", while "alpha 7" gives both words.
        if (lexicon_line(line, word)) {
            keep(word);
            continue;
        }
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && blank(line[at]))
                ++at;
            std::size_t end = at;
            while (end < line.size() && !blank(line[end]))
                ++end;
            if (end > at)
                keep(std::string_view(line).substr(at, end - at));
            at = end;
        }
    }
    return words;
}
