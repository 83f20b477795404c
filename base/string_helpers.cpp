/*
 * Trims, searches, splits, escapes and rounds for callers that mostly hand in their own string.
 * The trims change that string in place and share strip_trailing where only the end is concerned.
 * The three tokenizers each keep a private copy of their text in one static state, so different
 * tokenizers can be interleaved, but a new text given to one of them replaces the pass it had
 * running. A text starts a pass, null continues it, and handing out the last piece ends it.
 */
#include "base/string_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A tokenizer's pass: its own copy of the text and where the next field starts.
struct TokenizerPass {
    std::string text;
    std::size_t position = 0;
    // Tells a used-up pass from one that still owes an empty last field: after the first field of
    // "a," the position is already at the end of the text, yet "" is still to come.
    bool active = false;

    // Copies the source, so the caller may change or free its buffer between calls. The source
    // must not be null; the tokenizers check that first.
    void start(const char* source)
    {
        text = source;
        position = 0;
        active = true;
    }
    void finish()
    {
        text.clear();
        position = 0;
        active = false;
    }
};

struct StringHelpersState {
    TokenizerPass strtok;
    TokenizerPass strfld;
    TokenizerPass strbrk;
};

StringHelpersState& string_helpers_state()
{
    static StringHelpersState helpers;
    return helpers;
}

int length_of(const std::string& text)
{
    // Lengths are returned as int, so a longer text is reported as INT32_MAX.
    return static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
}

int strip_trailing(std::string& text, int n, std::string_view trailing)
{
    if (n > 0 && static_cast<std::size_t>(n) < text.size())
        text.resize(static_cast<std::size_t>(n));
    // Looks for the end after the cut, so blanks just before n go too: "ab  cd" with n 4 is cut to
    // "ab  " and ends as "ab".
    const auto last = text.find_last_not_of(trailing);
    text.resize(last == std::string::npos ? 0 : last + 1);
    return length_of(text);
}

char ascii_upper(char c)
{
    // Changes ASCII letters only and does not depend on the locale; other bytes are compared as
    // they are.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return ascii_upper(x) == ascii_upper(y);
    });
}

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The field of pass that ends at cut (npos: the rest), and the pass moved past the separator.
std::optional<std::string> take_field(TokenizerPass& pass, std::size_t cut, std::size_t separator)
{
    if (!pass.active)
        return std::nullopt;
    // No separator is left, so the rest is the last field. Ending the pass here makes the next
    // continuing call answer nullopt.
    if (cut == std::string::npos) {
        std::string field = pass.text.substr(pass.position);
        pass.finish();
        return field;
    }
    std::string field = pass.text.substr(pass.position, cut - pass.position);
    // The position lands at most on the end of the text, which substr and the searches still
    // accept.
    pass.position = cut + separator;
    return field;
}

void append_escaped(std::string& out, unsigned char c)
{
    // The backslash is escaped as well, so that each backslash in the output begins an escape.
    if (c >= 32 && c <= 126 && c != '|' && c != '\\') {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('\\');
    // Three octal digits from the top two, middle three and low three bits: 233 gives 3, 5, 1,
    // written as \351.
    out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
    out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (c & 7)));
}

} // namespace

int stripblanks_end(std::string& text, int n)
{
    return strip_trailing(text, n, " ");
}

int stripblanks_endcrnl(std::string& text, int n)
{
    return strip_trailing(text, n, " \r\n");
}

int stripblanks_begend(std::string& text, int n)
{
    // Callers pass the length of their field; holding n inside the text keeps a larger field
    // size from reading past the end.
    const std::size_t cut = static_cast<std::size_t>(std::clamp(n, 0, length_of(text)));
    // This case returns before the leading blanks are looked at: " bcd" with n 2 becomes " b" and
    // 2 is returned.
    if (cut > 0 && text[cut - 1] != ' ' && cut < text.size()) {
        text.resize(cut);
        return static_cast<int>(cut);
    }
    std::size_t end = cut;
    while (end > 0 && text[end - 1] == ' ')
        --end;
    text.resize(end);
    // In an emptied text nothing is found and npos comes back; the min turns that into erasing 0
    // characters.
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return length_of(text);
}

int stripblanks_any(std::string& text, int n)
{
    if (stripblanks_begend(text, n) == 0)
        return 0;
    // Runs also when stripblanks_begend only cut the text, so leading blanks it left go here.
    std::erase(text, ' ');
    return length_of(text);
}

int stripblanks_begendmult(std::string& text, int)
{
    const int old_length = length_of(text);
    std::string collapsed;
    collapsed.reserve(text.size());
    bool gap = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            // A run of blanks is only noted here and written when another character follows, which
            // drops trailing ones; before the first character it does not count. " a \t b "
            // becomes "a b", and 3 - 7 = -4 is returned.
            gap = !collapsed.empty();
            continue;
        }
        if (gap)
            collapsed.push_back(' ');
        gap = false;
        collapsed.push_back(c);
    }
    text = std::move(collapsed);
    return length_of(text) - old_length;
}

std::string& strip_chars(std::string& text, std::string_view set)
{
    std::erase_if(text, [set](char c) { return set.find(c) != std::string_view::npos; });
    return text;
}

std::optional<std::size_t> zun_strstr(std::string_view text, std::string_view part)
{
    // Without this check an empty part would be found at 0 in an empty text.
    if (text.empty())
        return std::nullopt;
    const auto at = text.find(part);
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

std::optional<std::size_t> zun_stristr(std::string_view text, std::string_view part)
{
    if (text.empty() || part.size() > text.size())
        return std::nullopt;
    // Adding on the left keeps the unsigned sizes from wrapping. An empty part matches at position
    // 0 of a text that is not empty.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equal_ignoring_case(text.substr(at, part.size()), part))
            return at;
    }
    return std::nullopt;
}

std::optional<std::size_t> stritok(std::string_view text, std::string_view word)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_word_char(text[at])) {
            ++at;
            continue;
        }
        // Near the end substr gives fewer characters than word has, and the size comparison then
        // rejects them.
        if (equal_ignoring_case(text.substr(at, word.size()), word))
            return at;
        // Skips the rest of the word, so word is compared at word starts only and never in the
        // middle of one.
        while (at < text.size() && is_word_char(text[at]))
            ++at;
    }
    return std::nullopt;
}

std::optional<std::string> zun_strtok(const char* text, std::string_view delimiters)
{
    TokenizerPass& pass = string_helpers_state().strtok;
    if (text)
        pass.start(text);
    if (!pass.active)
        return std::nullopt;
    // The pass stores no delimiters, so each call may name others. An empty set finds nothing and
    // gives the rest as one field.
    return take_field(pass, pass.text.find_first_of(delimiters, pass.position), 1);
}

std::optional<std::string> zun_strfld(const char* text, std::string_view separator)
{
    TokenizerPass& pass = string_helpers_state().strfld;
    if (text)
        pass.start(text);
    if (!pass.active)
        return std::nullopt;
    // Searching for an empty separator would succeed at the current position and never move on, so
    // it is treated as not found.
    const std::size_t cut
        = separator.empty() ? std::string::npos : pass.text.find(separator, pass.position);
    return take_field(pass, cut, separator.size());
}

std::string zun_strbrk(const char* text, int width)
{
    TokenizerPass& pass = string_helpers_state().strbrk;
    if (text)
        pass.start(text);
    if (!pass.active)
        return {};
    // A width below 1 would give empty pieces that never move the position on.
    const std::size_t limit = static_cast<std::size_t>(std::max(width, 1));
    // This view points into the pass's own text, so a piece must be copied out before finish
    // clears it.
    const std::string_view rest = std::string_view(pass.text).substr(pass.position);
    if (rest.size() <= limit) {
        std::string piece(rest);
        pass.finish();
        return piece;
    }
    // The break is looked for from position limit back to (not including) the first character.
    const std::string_view range = rest.substr(0, limit + 1);
    // The range is one longer than the limit so that a blank right after a full piece counts: "ab
    // cd" at width 2 gives "ab", and the next piece starts at "cd".
    std::size_t cut = range.find_last_of(' ');
    std::size_t skip = 1;
    // A break at 0 would give an empty piece. This also keeps a newline left at the start of a
    // piece from being taken as the break again.
    if (cut == 0 || cut == std::string_view::npos) {
        cut = range.find_last_of('\n');
        skip = 0;
    }
    // With neither blank nor newline the word itself is split: "abcdef" at width 4 gives "abcd",
    // then "ef".
    if (cut == 0 || cut == std::string_view::npos)
        cut = limit;
    pass.position += cut + skip;
    return std::string(rest.substr(0, cut));
}

std::size_t zun_strdub(std::string& target, std::string_view text)
{
    target.append(text);
    return target.size();
}

std::string escape_control(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_escaped(out, static_cast<unsigned char>(c));
    return out;
}

int escape_control(std::string_view text, std::FILE* stream)
{
    if (!stream)
        return 0;
    const std::string escaped = escape_control(text);
    std::fwrite(escaped.data(), 1, escaped.size(), stream);
    return 0;
}

double dround(double value, int n)
{
    if (!std::isfinite(value))
        return value;
    double integer = 0;
    // Only the fraction is scaled, so a large integer part takes no room in the 64-bit value
    // below.
    const double fraction = std::modf(value, &integer);
    const double scale = std::pow(10.0, n);
    const double scaled = scale * fraction * 10;
    // Beyond what a 64-bit integer holds the digits asked for are not there to round.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18)
        return value;
    // Keeps one digit more than asked for, adds half a unit and drops the digit again. For 1.25 to
    // 1 decimal, 25 + 5 = 30, 30 / 10 = 3, and 1 + 3 / 10 gives 1.3.
    auto tenths = static_cast<std::int64_t>(scaled);
    // -0.0 counts as not negative, so values between -1 and 0 round as positive ones.
    tenths += integer >= 0 ? 5 : -5;
    return integer + static_cast<double>(tenths / 10) / scale;
}

double dtrunc(double value)
{
    return std::trunc(value);
}

void string_helpers_reset()
{
    // Ends the running passes too: until a new text is given, zun_strtok and zun_strfld answer
    // nullopt and zun_strbrk "".
    string_helpers_state() = StringHelpersState {};
}
