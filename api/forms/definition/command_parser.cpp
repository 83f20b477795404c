/*
 * Cuts form text into commands without copying: a cursor moves over the text and the words come
 * out as views between two of its positions. parse_command does the work and only returns an error
 * number; KelParseCFD records that error, while announced_inline_bytes drops it. KelReadCFD builds
 * on KelParseCFD to walk a writable buffer, using the consumed count to find where inline bytes or
 * the next command begin. The views point into the caller's text, which must outlive the command.
 */
#include "api/forms/definition/command_parser.h"

#include "api/core/services/c_number_text.h"
#include "api/forms/definition/verify.h"

#include <array>
#include <string>

namespace {

// Each value combines command_flag bits: text is 0x40002, drawing_object with inline_bytes, and
// print_data is 0x16, inline_bytes with data_lines and print_data.
constexpr std::array<FormCommand, 39> command_table {{
    {"barcode", 0x40080},
    {"bitmap", 0x40003},
    {"box", 0x40100},
    {"cell", 0x10000},
    {"cpi", 0x400},
    {"down", 0x8000000},
    {"duplex", 0x200000},
    {"duplicate", 0x100000},
    {"data", 0x6},
    {"file", 0x2},
    {"field", 0x40000},
    {"formfeed", 0x400000},
    {"include", 0x200},
    {"jpeg", 0x40001},
    {"line", 0x40000},
    {"lpi", 0x20000},
    {"move", 0x100},
    {"micr", 0x40100},
    {"orientation", 0x800000},
    {"papersize", 0x2000000},
    {"papersource", 0x1000000},
    {"penstroke", 0x40003},
    {"png", 0x40003},
    {"polygon", 0x40000},
    {"print", 0x40010},
    {"print_data", 0x16},
    {"signature", 0x40023},
    {"signature_data", 0x26},
    {"size", 0x800},
    {"style", 0x1000},
    {"symbolset", 0x2000},
    {"svg", 0x10040002},
    {"text", 0x40002},
    {"tiff", 0x40003},
    {"typeface", 0x4000},
    {"verify", 0x40},
    {"vertical", 0x80000},
    {"weight", 0x8000},
    {"native", 0x40003},
}};

// C's isspace in the "C" locale.
bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A cursor over the text in which a NUL byte reads like the end.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : text_(text)
    {
    }

    char peek(std::size_t offset = 0) const
    {
        // Reading past the end gives NUL, so the scanning loops need no bounds check of their own.
        const std::size_t at = position_ + offset;
        return at < text_.size() ? text_[at] : '\0';
    }
    bool at_end() const { return peek() == '\0'; }
    bool starts_with(std::string_view word) const
    {
        return text_.substr(position_).starts_with(word);
    }
    // Call only after peek returned something other than NUL. That keeps the position within the
    // text, as the substr calls in starts_with and from require.
    void advance() { ++position_; }
    std::size_t position() const { return position_; }
    std::string_view from(std::size_t start) const
    {
        return text_.substr(start, position_ - start);
    }

    void skip_white()
    {
        while (!at_end() && is_white(peek()))
            advance();
    }
    void skip_blanks()
    {
        while (is_blank(peek()))
            advance();
    }
    // Up to and past the line feed that ends the line, or to the end.
    void skip_line()
    {
        while (!at_end() && peek() != '\n')
            advance();
        if (peek() == '\n')
            advance();
    }
    bool is_comment() const { return peek() == '#' || peek() == '\'' || starts_with("comment("); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// One argument: up to the first "," or ")" outside double quotes and outside parentheses
// opened within the argument.
void scan_argument(Scanner& scan)
{
    // The separator is left for the caller and quotes stay in the word. In a(1,2),b the comma
    // inside the parentheses is passed over and the argument is a(1,2). An unclosed quote runs on
    // to the end of the text, across lines, and the command then lacks its closing parenthesis.
    bool quoted = false;
    int depth = 0;
    for (char c = scan.peek(); c != '\0'; c = scan.peek()) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0)
                    return;
                --depth;
            } else if (c == ',' && depth == 0) {
                return;
            }
        }
        scan.advance();
    }
}

std::int32_t leading_count(std::string_view argument)
{
    const std::int64_t count = leading_int64(argument);
    // Capped so that a huge count cannot wrap to a small or negative one and slip past the length
    // check in KelReadCFD.
    return count > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count);
}

ErrorWord tagged(ErrorWord error, std::string_view form_name, int line)
{
    std::string text = "Form ";
    text += form_name;
    text += " Line ";
    text += std::to_string(line);
    return KelErrSet(__FILE__, __LINE__, text, error);
}

} // namespace

std::span<const FormCommand> form_command_table()
{
    return command_table;
}

std::uint32_t form_command_flags(std::string_view name)
{
    for (const FormCommand& entry : command_table) {
        if (entry.name == name)
            return entry.flags;
    }
    return 0;
}

namespace {

// KelParseCFD without recording its error: the error number, or 0.
int parse_command(std::string_view text, CFD& command, std::size_t* consumed)
{
    // Cleared first, so a reused command keeps nothing of the previous one, even when parsing
    // fails.
    command.argument_count = 0;
    command.flags = 0;
    command.inline_length = 0;
    command.inline_data = {};
    command.arguments = {};

    Scanner scan(text);
    scan.skip_white();
    while (!scan.at_end() && scan.is_comment()) {
        scan.skip_line();
        scan.skip_white();
    }
    // Only noted here: the line is still scanned, so consumed covers it despite the error.
    bool syntax_error = scan.peek() == ')';

    const std::size_t word_start = scan.position();
    // The name counts as word 0, so text(12, "x") ends with a count of 3.
    command.argument_count = 1;
    for (char c = scan.peek();
         c != '\0' && c != '\n' && c != '(' && c != ')' && c != ',' && c != '"'; c = scan.peek())
        scan.advance();

    if (scan.peek() == '(') {
        command.arguments[0] = scan.from(word_start);
        if (!command.arguments[0].empty())
            command.flags = form_command_flags(command.arguments[0]);
        scan.advance();
        scan.skip_blanks();
        // Empty arguments between commas are kept as empty words, but a() and a trailing comma add
        // none. Stopping at the word limit before the closing parenthesis is a syntax error below.
        while (command.argument_count < command_max_words && !scan.at_end() && scan.peek() != ')') {
            const std::size_t argument_start = scan.position();
            scan_argument(scan);
            const std::string_view argument = scan.from(argument_start);
            // Both the flag and a leading digit are needed: text(12) announces 12 bytes, box(12)
            // none because it lacks inline_bytes, and text("12") none because it starts with a
            // quote.
            if (command.argument_count == 1 && !argument.empty() && is_digit(argument.front())
                && (command.flags & command_flag::inline_bytes))
                command.inline_length = leading_count(argument);
            command.arguments[command.argument_count++] = argument;
            if (scan.peek() == ',')
                scan.advance();
            scan.skip_blanks();
        }
        if (scan.peek() == ')')
            scan.advance();
        else
            syntax_error = true;
        // Taking the line end here makes inline bytes start right after it. Anything else behind
        // the parenthesis stays for the next call.
        if (scan.peek() == '\r')
            scan.advance();
        if (scan.peek() == '\n')
            scan.advance();
    } else {
        // Without an opening parenthesis the whole rest of the line is the single word, and the
        // flags stay 0.
        while (!scan.at_end() && scan.peek() != '\n')
            scan.advance();
        command.arguments[0] = scan.from(word_start);
        if (scan.peek() == '\n')
            scan.advance();
    }

    if (consumed)
        *consumed = scan.position();
    if (syntax_error)
        return ERR_FORM_SYNTAX;
    // Only an empty text or a leading NUL gets here with position 0. A text of nothing but white
    // space or comments returns 0 with an empty word 0.
    if (scan.position() == 0)
        return ERR_END;
    return 0;
}

} // namespace

ErrorWord KelParseCFD(std::string_view text, CFD& command, std::size_t* consumed)
{
    const int error = parse_command(text, command, consumed);
    return error ? kel_fail(error) : 0;
}

std::int32_t announced_inline_bytes(std::string_view line)
{
    CFD command;
    // A count read before a later syntax error still stands, so an unfinished line can announce
    // its bytes.
    parse_command(line, command, nullptr);
    return command.inline_length;
}

ErrorWord KelReadCFD(char*& cursor, CFD& command, char* end, std::string_view form_name, int line)
{
    if (!cursor || !end || cursor > end)
        return kel_fail(ERR_MISSING_ARGUMENT);
    std::size_t consumed = 0;
    const ErrorWord error = KelParseCFD(
        std::string_view(cursor, static_cast<std::size_t>(end - cursor)), command, &consumed);
    // At the end of the text the cursor stays where it is and 0 is returned, so a caller's loop
    // must detect the end itself. Other errors also leave the cursor unmoved.
    if (error && KelErrNo(error) != ERR_END)
        return tagged(error, form_name, line);
    char* next = cursor + consumed;
    if (command.arguments[0] == "form") {
        // Changes the caller's buffer from the next line on. The words of the form command lie
        // before that point and stay intact.
        KelFormDecrypt(std::span<char>(next, end));
        cursor = next;
        return 0;
    }
    if (command.inline_length > 0) {
        // The bytes a command announces must be there: a count past the end of the text
        // would hand out memory that is not the form's.
        if (command.inline_length > end - next)
            return tagged(kel_fail(ERR_FORM_SYNTAX), form_name, line);
        // Taken by count and not scanned, so inline data may hold line feeds, parentheses or NUL
        // bytes.
        command.inline_data
            = std::string_view(next, static_cast<std::size_t>(command.inline_length));
        next += command.inline_length;
    }
    cursor = next;
    return 0;
}
