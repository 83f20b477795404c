/*
 * Settles the page type letter of a form by peeking at its attached stream. For 'F' and 'M' the
 * first line is tried first, then the type letter of the form's first form type, then, in some
 * cases, the first line that is not a comment. A keeper object takes the stream back to its old
 * position whichever way the look ends, so the page readers still get the lines read here.
 */
#include "api/forms/stream/page_type.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"

#include <array>
#include <string_view>

namespace {

// The first line of a stream is read with at most this many characters.
constexpr std::size_t first_line_size = 256;

// Each word carries its opening parenthesis, so that only a command matches: "box(1" does, "boxes"
// does not.
constexpr std::array<std::string_view, 17> form_language_words {"typeface(", "paperbin(", "box(",
    "duplex(", "papersource(", "orientation(", "cpi(", "papersize(", "lpi(", "adjust(", "size(",
    "weight(", "comment(", "color(", "angle(", "style(", "move("};

bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Puts the stream back where it was for as long as it lives.
class StreamPositionKeeper {
public:
    explicit StreamPositionKeeper(std::FILE* stream)
        : stream_(stream)
        , position_(stream ? std::ftell(stream) : -1)
    {
    }
    ~StreamPositionKeeper()
    {
        // A stream that cannot tell its position gave -1 and is left where it is. The seek also
        // clears the end-of-file mark that peeking at a short stream sets.
        if (stream_ && position_ >= 0)
            std::fseek(stream_, position_, SEEK_SET);
    }
    StreamPositionKeeper(const StreamPositionKeeper&) = delete;
    StreamPositionKeeper& operator=(const StreamPositionKeeper&) = delete;

private:
    std::FILE* stream_;
    long position_;
};

// 'F' when the first line that is not a comment begins with a form-language word; 0 else.
char form_language_letter(std::FILE* stream, std::string line)
{
    // Nested in the caller's keeper: this one goes back to the end of the first line, the caller's
    // then to where the stream stood before.
    StreamPositionKeeper keeper(stream);
    while (begins_with(line, "#") || begins_with(line, ";")) {
        auto next = read_form_line(stream, first_line_size);
        if (!next)
            return 0;
        line = std::move(*next);
    }
    for (const std::string_view word : form_language_words) {
        if (begins_with(line, word))
            return 'F';
    }
    return 0;
}

char letter_from_data(char letter, KelForm& form)
{
    StreamPositionKeeper keeper(form.stream);
    const auto line = read_form_line(form.stream, first_line_size);
    if (!line)
        return letter;
    if (begins_with(*line, "data(") || begins_with(*line, "print_data(")
        || begins_with(*line, "verify("))
        return 'E';
    if (begins_with(*line, "jobinfo(")) {
        CFD command;
        KelParseCFD(*line, command);
        // The letter is the second character of this argument: "xM" gives 'M', while "x" alone
        // keeps the letter asked for.
        const std::string_view argument = command.arguments[2];
        return argument.size() >= 2 ? argument[1] : letter;
    }
    if (form.form_types.empty())
        return letter;
    const char type = form.form_types.at(0)->type_letter;
    if (type != 0 && type != 'V')
        return type;
    if (begins_with(*line, "move(") || begins_with(*line, "typeface("))
        return 'F';
    if (type == 0 && letter == 'F') {
        const char found = form_language_letter(form.stream, *line);
        return found ? found : 'A';
    }
    return 'A';
}

} // namespace

std::optional<std::string> read_form_line(std::FILE* stream, std::size_t size)
{
    // A size of 0 would make size - 1 below wrap to the largest value and lift the limit.
    if (!stream || size == 0)
        return std::nullopt;
    int c = std::fgetc(stream);
    while (c == ' ' || c == '\n' || c == '\r')
        c = std::fgetc(stream);
    if (c == EOF)
        return std::nullopt;
    if (c == '\f')
        return std::string("formfeed()");
    std::string line;
    while (c != EOF && c != '\n') {
        if (c == '\f') {
            // Left for the next call, which gives it as a line: "box(1)\fmove(2)" reads as box(1),
            // formfeed(), move(2).
            std::ungetc(c, stream);
            break;
        }
        line += static_cast<char>(c);
        if (line.size() >= size - 1)
            break;
        c = std::fgetc(stream);
    }
    return line;
}

char KelFormGetKelType(char letter, KelForm* form)
{
    if ((letter == 'F' || letter == 'M') && form && form->stream)
        return letter_from_data(letter, *form);
    if (letter == 'C')
        return 'A';
    if (letter == 'D') {
        if (!form || form->form_types.empty())
            return 'D';
        const char type = form->form_types.at(0)->type_letter;
        return type != 0 ? type : 'D';
    }
    return letter;
}
