/*
 * Splits a command line into words by Windows-style quoting and quotes single words for the way
 * back. command_argv splits first, then turns the first word into the program to start. Nothing is
 * kept between calls, and bad quoting is not reported: an unclosed quote runs to the end of the
 * text.
 */
#include "platform/sys/command_line.h"

#include <cctype>

namespace sys {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool ends_with_exe(std::string_view name)
{
    constexpr std::string_view extension = ".exe";
    // A word that is just ".exe" does not count as having the extension.
    if (name.size() <= extension.size())
        return false;
    const auto tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i])
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> split_command_line(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    if (at == text.size())
        return words;

    // The program word: quotes only group, backslashes are path separators.
    std::string program;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && is_blank(c))
            break;
        program.push_back(c);
    }
    words.push_back(std::move(program));

    while (true) {
        while (at < text.size() && is_blank(text[at]))
            ++at;
        if (at == text.size())
            return words;
        std::string word;
        quoted = false;
        while (at < text.size() && (quoted || !is_blank(text[at]))) {
            if (text[at] == '\\') {
                // The run is counted first because its meaning depends on what follows: three
                // backslashes before a quote give one backslash and a literal quote, but before a
                // letter all three stay.
                std::size_t count = 0;
                while (at < text.size() && text[at] == '\\') {
                    ++count;
                    ++at;
                }
                if (at < text.size() && text[at] == '"') {
                    word.append(count / 2, '\\');
                    // After an even count the quote is left in place, and the next pass treats it
                    // as opening or closing.
                    if (count % 2 == 1) {
                        word.push_back('"');
                        ++at;
                    }
                } else {
                    word.append(count, '\\');
                }
                continue;
            }
            if (text[at] == '"') {
                // Inside a stretch "a""b" gives a"b. Outside one, the first quote of "" opens and
                // the second closes.
                if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
                    word.push_back('"');
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            word.push_back(text[at++]);
        }
        // Pushed even when empty, so that "" stays an argument.
        words.push_back(std::move(word));
    }
}

std::string quote_argument(std::string_view word)
{
    // An empty word needs quotes, or the split would lose it. Backslashes alone need none, as no
    // quote follows them.
    const bool plain = !word.empty() && word.find_first_of(" \t\"") == std::string_view::npos;
    if (plain)
        return std::string(word);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two for itself and one for the quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows these, so they are doubled to remain literal.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string program_for_command_word(std::string_view word)
{
    std::string program(word);
    for (char& c : program) {
        if (c == '\\')
            c = '/';
    }
    if (!ends_with_exe(program))
        return program;
    const auto slash = program.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // For "bin/tool.exe" the size is 12 and start is 4, so 12 - 4 - 4 = 4 characters remain:
    // "tool".
    return program.substr(start, program.size() - start - 4);
}

std::vector<std::string> command_argv(std::string_view command_line)
{
    auto words = split_command_line(command_line);
    if (!words.empty())
        words[0] = program_for_command_word(words[0]);
    return words;
}

} // namespace sys
