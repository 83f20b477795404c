/*
 * Turns a resource script, together with its includes and the picture files it names, into one
 * Script value, and throws at the first mistake. A Lexer cuts each file into tokens; TokenStream
 * keeps a stack of lexers, carries out the preprocessor lines and replaces macros; Parser pulls
 * the resulting tokens by recursive descent, one token ahead, and fills script_. Picture files are
 * read through the same stream, so they join the includes in one list of files. The two picture
 * decoders know nothing of script positions: they return an empty result and a reason, which
 * Parser turns into a located error.
 */
#include "tools/rc/rc_script.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace rc {

namespace {

// The window layer's constants, by name.
// The names are kept as a constant table and put into the map at run time: a map
// initialised from a thousand string literals is one enormous function to compile.
struct NamedConstant {
    std::string_view name;
    long long value;
};

// The macro's type argument is dropped and each value is widened to long long, so constants of
// different types share one table and fit the parser's arithmetic.
constexpr NamedConstant constant_table[] = {
#define WIN_CONSTANT(type, name, value) {#name, static_cast<long long>(value)},
#include "platform/win/constants.def"
#undef WIN_CONSTANT
};

// Built on the first call and shared after that. Lookup here is case-sensitive, unlike the script
// keywords, which go through same_word(). If a name occurs twice in the table, emplace keeps the
// first value.
const std::map<std::string, long long>& known_constants()
{
    static const std::map<std::string, long long> constants = [] {
        std::map<std::string, long long> table;
        for (const NamedConstant& constant : constant_table)
            table.emplace(constant.name, constant.value);
        return table;
    }();
    return constants;
}

enum class Kind { identifier, number, string, punctuation, directive, end };

// The default kind is end, which lets Lexer::next() return an untouched token when the text runs
// out. File and line travel with the token because neighbouring tokens may come from different
// files, and because relative file names are looked up from the token's file.
struct Token {
    Kind kind = Kind::end;
    std::string text; // identifier, decoded string, punctuation character
    long long value = 0;
    std::string file;
    int line = 0;
};

// Gives every located error the form "file:line: message". Being noreturn, it can close a function
// such as primary() without a dummy return value.
[[noreturn]] void fail(const std::string& file, int line, const std::string& message)
{
    throw ScriptError(file + ":" + std::to_string(line) + ": " + message);
}

[[noreturn]] void fail(const Token& token, const std::string& message)
{
    fail(token.file, token.line, message);
}

// Binary mode matters because bitmaps and icons come through here as well as text. A file that
// cannot be opened gives nullopt, while an empty one gives an empty string.
std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the final slash so that a file name can simply be appended: "res/app.rc" gives "res/".
// Without a slash the result is empty, and the appended name stays relative to the current folder.
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The cast keeps bytes above 127 from reaching the ctype functions as negative values, for which
// their result is undefined.
bool is_identifier_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool is_identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits one file into tokens, handing preprocessor lines to the caller.
class Lexer {
public:
    Lexer(std::string text, std::string file)
        : text_(std::move(text))
        , file_(std::move(file))
    {
    }

    const std::string& file() const { return file_; }
    int line() const { return line_; }

    // The next token; a preprocessor line comes back as one directive token whose text
    // holds the rest of the line.
    Token next()
    {
        // Blanks go first so that the line stored in the token is the one where the token itself
        // starts.
        skip_blanks();
        Token token;
        token.file = file_;
        token.line = line_;
        if (at_ >= text_.size())
            return token;
        const char c = text_[at_];
        // A '#' opens a directive only as the first thing on its line; anywhere else it falls
        // through and becomes punctuation.
        if (c == '#' && at_line_start_) {
            ++at_;
            const std::size_t end = text_.find('\n', at_);
            token.kind = Kind::directive;
            token.text
                = text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_);
            // Stops on the newline instead of after it, so that skip_blanks() counts the line and
            // sets at_line_start_ again.
            at_ = end == std::string::npos ? text_.size() : end;
            return token;
        }
        at_line_start_ = false;
        // Drops the wide-string prefix, so L"text" and "text" give the same token. The quote must
        // follow directly, which leaves a word such as LTEXT an identifier.
        if ((c == 'L' || c == 'l') && at_ + 1 < text_.size() && text_[at_ + 1] == '"')
            ++at_;
        if (text_[at_] == '"')
            return read_string(token);
        if (is_identifier_start(c)) {
            const std::size_t start = at_;
            while (at_ < text_.size() && is_identifier_char(text_[at_]))
                ++at_;
            token.kind = Kind::identifier;
            token.text = text_.substr(start, at_ - start);
            return token;
        }
        if (std::isdigit(static_cast<unsigned char>(c)))
            return read_number(token);
        ++at_;
        token.kind = Kind::punctuation;
        token.text = std::string(1, c);
        token.value = c;
        return token;
    }

private:
    // Keeps line_ in step with at_, which all positions in messages depend on. A // comment stops
    // before its newline so that the first branch counts it; the newlines inside a block comment
    // are counted in one go before at_ jumps past it.
    void skip_blanks()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
                at_line_start_ = true;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else if (text_.compare(at_, 2, "//") == 0) {
                while (at_ < text_.size() && text_[at_] != '\n')
                    ++at_;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                const std::size_t end = text_.find("*/", at_ + 2);
                if (end == std::string::npos)
                    fail(file_, line_, "comment is not closed");
                line_
                    += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(at_),
                        text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
                at_ = end + 2;
            } else {
                return;
            }
        }
    }

    // Takes the whole run of letters and digits first, so "12ab" is a bad number and not a number
    // followed by a name. Suffixes then come off: "0x10L" becomes "0x10" and gives 16. "010" is
    // octal and gives 8, while a lone "0" stays decimal because the octal branch needs a second
    // character.
    Token read_number(Token& token)
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_identifier_char(text_[at_]))
            ++at_;
        std::string digits = text_.substr(start, at_ - start);
        while (!digits.empty()
            && (std::toupper(static_cast<unsigned char>(digits.back())) == 'L'
                || std::toupper(static_cast<unsigned char>(digits.back())) == 'U'))
            digits.pop_back();
        int base = 10;
        std::string_view body = digits;
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
            base = 16;
            body.remove_prefix(2);
        } else if (body.size() > 1 && body[0] == '0') {
            base = 8;
            body.remove_prefix(1);
        }
        long long value = 0;
        for (char d : body) {
            // A character that is no digit at all counts as 99, above every base, so one
            // comparison refuses it along with the 9 in "09".
            const int digit = std::isdigit(static_cast<unsigned char>(d))
                ? d - '0'
                : (std::isxdigit(static_cast<unsigned char>(d)) ? std::toupper(d) - 'A' + 10 : 99);
            if (digit >= base)
                fail(file_, line_, "bad number " + digits);
            value = value * base + digit;
            // Checked after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and cannot overflow long long.
            if (value > 0xFFFFFFFFLL)
                fail(file_, line_, "number out of range " + digits);
        }
        token.kind = Kind::number;
        token.value = value;
        token.text = digits;
        return token;
    }

    // Entered with at_ on the opening quote. The result is the decoded text, without quotes and
    // with escapes resolved, so later code compares and stores it as it is.
    Token read_string(Token& token)
    {
        ++at_;
        std::string value;
        for (;;) {
            if (at_ >= text_.size() || text_[at_] == '\n')
                fail(file_, line_, "string is not closed");
            const char c = text_[at_++];
            if (c == '"') {
                // Two quotes in a row stand for one inside the string: "a""b" decodes to a"b.
                if (at_ < text_.size() && text_[at_] == '"') {
                    value += '"';
                    ++at_;
                    continue;
                }
                break;
            }
            if (c != '\\' || at_ >= text_.size()) {
                value += c;
                continue;
            }
            const char e = text_[at_++];
            switch (e) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'a':
                value += '\b';
                break;
            case '\\':
            case '"':
            case '\'':
                value += e;
                break;
            case 'x': {
                int code = 0;
                int count = 0;
                // Takes at most two hex digits, so "\x41B" is the character 0x41 followed by a
                // plain B.
                while (count < 2 && at_ < text_.size()
                    && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
                    const char d = text_[at_++];
                    code = code * 16
                        + (std::isdigit(static_cast<unsigned char>(d))
                                ? d - '0'
                                : std::toupper(d) - 'A' + 10);
                    ++count;
                }
                value += static_cast<char>(code);
                break;
            }
            default:
                // Takes up to three octal digits: "\101" is 1*64 + 0*8 + 1 = 65. An unknown escape
                // keeps its backslash, so "\d" stays two characters.
                if (e >= '0' && e <= '7') {
                    int code = e - '0';
                    for (int count = 1;
                         count < 3 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
                         ++count)
                        code = code * 8 + (text_[at_++] - '0');
                    value += static_cast<char>(code);
                } else {
                    value += '\\';
                    value += e;
                }
            }
        }
        token.kind = Kind::string;
        token.text = std::move(value);
        return token;
    }

    std::string text_;
    std::string file_;
    std::size_t at_ = 0;
    int line_ = 1;
    bool at_line_start_ = true;
};

// Tokens of the script after the preprocessor: included files read in place, conditional
// parts dropped, #defined names replaced by their tokens.
class TokenStream {
public:
    // Opens the script at once, so an unreadable script already throws from the constructor. From
    // then on frames_ holds at least the script's own frame, which fetch() and skipping() rely on
    // when they call back().
    TokenStream(const std::string& path, std::vector<std::string> folders, FileReader reader)
        : folders_(std::move(folders))
        , reader_(std::move(reader))
    {
        open(path, nullptr);
    }

    const std::vector<std::string>& files() const { return files_; }

    // Holds one token back. Fetching it may carry out directives and open or leave included files,
    // so the stream can already be past the line the parser is working on. The result is a copy
    // and stays valid after next().
    Token peek()
    {
        if (!lookahead_)
            lookahead_ = fetch();
        return *lookahead_;
    }

    Token next()
    {
        Token token = peek();
        lookahead_.reset();
        return token;
    }

    bool defined(const std::string& name) const { return macros_.count(name) != 0; }

    // The bytes of a file a resource statement names, looked for as #include "x" is; the
    // file joins the list the depfile is written from.
    std::string read_resource_file(const Token& at, const std::string& name)
    {
        // The search starts in the folder of the file where the name was used, which need not be
        // the main script's folder.
        const auto found = find_include(name, at.file);
        if (!found)
            fail(at, "cannot find " + name);
        auto bytes = reader_(*found);
        if (!bytes)
            fail(at, "cannot read " + *found);
        files_.push_back(*found);
        return std::move(*bytes);
    }

private:
    // Conditions are kept per file, so an #if has to be closed in the file that opened it; fetch()
    // checks this when the file ends.
    struct Frame {
        std::unique_ptr<Lexer> lexer;
        std::vector<bool> conditions; // per open #if: whether its part is taken
    };

    // The from token is the #include line that errors are reported at. It is null just for the
    // script itself, and that call happens while frames_ is empty, so the depth test cannot reach
    // the null pointer. The depth limit is what stops a file that includes itself.
    void open(const std::string& path, const Token* from)
    {
        const auto text = reader_(path);
        if (!text) {
            if (from)
                fail(*from, "cannot read " + path);
            throw ScriptError(path + ": cannot read the file");
        }
        if (frames_.size() > 32)
            fail(*from, "includes nest too deeply");
        files_.push_back(path);
        frames_.push_back({std::make_unique<Lexer>(*text, path), {}});
    }

    // One false at any level hides the text. Inside #if 0, a nested #if 1 gives {false, true},
    // which still skips.
    bool skipping() const
    {
        const auto& conditions = frames_.back().conditions;
        return std::find(conditions.begin(), conditions.end(), false) != conditions.end();
    }

    // Tries the folder of the including file first, then the -I folders in the order given; a name
    // starting with '/' is taken as it is. Existence is tested by reading the candidate, so the
    // reader is called again for the file finally used.
    std::optional<std::string> find_include(const std::string& name, const std::string& from) const
    {
        std::vector<std::string> candidates {folder_of(from) + name};
        for (const std::string& folder : folders_)
            candidates.push_back(folder + "/" + name);
        if (!name.empty() && name[0] == '/')
            candidates = {name};
        for (const std::string& candidate : candidates)
            if (reader_(candidate))
                return candidate;
        return std::nullopt;
    }

    // Conditionals are handled before the skipping() test because they must be tracked inside
    // hidden text too; otherwise the #endif of a nested #if would close the outer one. The
    // directives after that test take effect only in visible text.
    void directive(const Token& line)
    {
        // The rest of the line gets its own lexer, which also drops trailing comments. That lexer
        // counts lines from 1, so messages use the position in line, and tokens kept for later are
        // stamped anew.
        Lexer words(line.text, line.file);
        Token word = words.next();
        auto& conditions = frames_.back().conditions;
        const std::string name = word.text;
        if (name == "ifdef" || name == "ifndef") {
            const Token subject = words.next();
            // Looks at macros alone. A window layer constant such as WS_CHILD does not count as
            // defined unless the script defines it.
            const bool is_defined = macros_.count(subject.text) != 0;
            conditions.push_back(name == "ifdef" ? is_defined : !is_defined);
            return;
        }
        if (name == "if") {
            // The words here are not macro-expanded, so "#if NAME" is refused even when NAME is
            // defined as 1. The second next() makes sure that nothing follows the number.
            const Token value = words.next();
            if (value.kind != Kind::number || words.next().kind != Kind::end)
                fail(line, "only #if 0 and #if 1 are understood");
            conditions.push_back(value.value != 0);
            return;
        }
        if (name == "else" || name == "endif") {
            if (conditions.empty())
                fail(line, "#" + name + " without #if");
            if (name == "else")
                conditions.back() = !conditions.back();
            else
                conditions.pop_back();
            return;
        }
        if (skipping())
            return;
        if (name == "define") {
            const Token macro = words.next();
            if (macro.kind != Kind::identifier)
                fail(line, "#define needs a name");
            std::vector<Token> body;
            // Collects the replacement without expanding it. Names inside are resolved when the
            // macro is used, so a macro may refer to one that is defined further down.
            for (Token t = words.next(); t.kind != Kind::end; t = words.next()) {
                t.file = line.file;
                t.line = line.line;
                body.push_back(t);
            }
            // Both "#define ID (100)" and "#define ID(x)" leave a body that starts with "(". Only
            // the second has the name and the bracket side by side in the text, and that one is
            // refused.
            if (!body.empty() && body.front().text == "("
                && line.text.find(macro.text + "(") != std::string::npos)
                fail(line, "macros with arguments are not understood");
            macros_[macro.text] = std::move(body);
        } else if (name == "undef") {
            macros_.erase(words.next().text);
        } else if (name == "include") {
            const Token file = words.next();
            // Headers in angle brackets are passed over without being read or listed. The names a
            // script would expect from them are looked up in known_constants() instead.
            if (file.kind == Kind::punctuation && file.text == "<")
                return;
            if (file.kind != Kind::string)
                fail(line, "#include needs a file name");
            const auto found = find_include(file.text, line.file);
            if (!found)
                fail(line, "cannot find " + file.text);
            // Has to stay the last step that touches this frame: open() grows frames_, which may
            // move its elements and leave the conditions reference dangling.
            open(*found, &line);
        } else if (name == "pragma") {
        } else if (name == "error") {
            fail(line, "#error" + line.text.substr(5));
        } else {
            fail(line, "unknown directive #" + name);
        }
    }

    // Yields the next token that survives the preprocessor. Waiting macro tokens go first, then
    // the innermost open file is read.
    Token fetch()
    {
        for (;;) {
            if (!pending_.empty()) {
                Token token = pending_.back();
                pending_.pop_back();
                return token;
            }
            Token token = frames_.back().lexer->next();
            if (token.kind == Kind::end) {
                if (!frames_.back().conditions.empty())
                    fail(token, "#if without #endif");
                // The end of the script is returned without popping its frame, so asking again
                // gives the end token again. The end of an included file just uncovers its
                // includer, which goes on after the #include line.
                if (frames_.size() == 1)
                    return token;
                frames_.pop_back();
                continue;
            }
            if (token.kind == Kind::directive) {
                directive(token);
                continue;
            }
            // Hidden text is still cut into tokens before it is thrown away, so an unclosed string
            // or comment is an error even inside #if 0.
            if (skipping())
                continue;
            // Tokens from pending_ never reach this test. expand() has already replaced the names
            // inside them.
            if (token.kind == Kind::identifier && macros_.count(token.text)) {
                expand(token, 0);
                continue;
            }
            return token;
        }
    }

    // Pushes a name's replacement (expanded in turn) in front of what comes next.
    void expand(const Token& use, int depth)
    {
        // A macro that leads back to itself, such as "#define A A", would recurse without end; the
        // limit turns it into an error.
        if (depth > 32)
            fail(use, "#define of " + use.text + " refers to itself");
        std::vector<Token> result;
        // With A defined as "1 + B" and B as "2", the recursive call leaves 2 on pending_, from
        // where it moves into result. The finished "1 + 2" is then pushed as 2, +, 1, so that
        // pop_back() in fetch() hands out 1 first.
        for (Token t : macros_.at(use.text)) {
            // Tokens take the position of the use, not of the #define. Errors then point at the
            // statement, and a file name that comes from a macro is looked up relative to the file
            // using it.
            t.file = use.file;
            t.line = use.line;
            if (t.kind == Kind::identifier && macros_.count(t.text)) {
                // Remembers the height of pending_ so that exactly the tokens added by the nested
                // call are taken off again. They lie there reversed and are turned back into
                // reading order before joining result.
                const std::size_t before = pending_.size();
                expand(t, depth + 1);
                std::vector<Token> inner(
                    pending_.begin() + static_cast<std::ptrdiff_t>(before), pending_.end());
                pending_.resize(before);
                std::reverse(inner.begin(), inner.end());
                result.insert(result.end(), inner.begin(), inner.end());
            } else {
                result.push_back(t);
            }
        }
        pending_.insert(pending_.end(), result.rbegin(), result.rend());
    }

    std::vector<std::string> folders_;
    FileReader reader_;
    std::vector<Frame> frames_;
    std::vector<std::string> files_;
    std::map<std::string, std::vector<Token>> macros_;
    std::vector<Token> pending_; // in reverse order
    std::optional<Token> lookahead_;
};

// Compares without regard to case, as used for keywords and for resource names given as text.
bool same_word(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x))
            == std::toupper(static_cast<unsigned char>(y));
    });
}

// Keywords are ordinary identifiers to the lexer, and each statement decides what a word means. A
// quoted "BEGIN" is a string and never matches.
bool is_word(const Token& token, std::string_view word)
{
    return token.kind == Kind::identifier && same_word(token.text, word);
}

bool is_punct(const Token& token, char c)
{
    return token.kind == Kind::punctuation && token.text.size() == 1 && token.text[0] == c;
}

// One row for a short statement. Where has_text is false, as for EDITTEXT, the statement starts
// directly with the control's id.
struct ControlShape {
    std::string_view keyword;
    std::string_view class_name;
    std::uint32_t style;
    bool has_text;
};

// The short control statements: their class and default style (WS_CHILD | WS_VISIBLE
// is added to every control).
const ControlShape* control_shape(const Token& token)
{
    // The rows are computed on the first call, when known_constants() can be used. at() throws
    // std::out_of_range for an absent name, so each constant named below must exist in
    // constants.def.
    static const auto& k = known_constants();
    static const ControlShape shapes[] = {
        {"LTEXT", "STATIC", static_cast<std::uint32_t>(k.at("SS_LEFT") | k.at("WS_GROUP")), true},
        {"RTEXT", "STATIC", static_cast<std::uint32_t>(k.at("SS_RIGHT") | k.at("WS_GROUP")), true},
        {"CTEXT", "STATIC", static_cast<std::uint32_t>(k.at("SS_CENTER") | k.at("WS_GROUP")), true},
        {"PUSHBUTTON", "BUTTON",
            static_cast<std::uint32_t>(k.at("BS_PUSHBUTTON") | k.at("WS_TABSTOP")), true},
        {"DEFPUSHBUTTON", "BUTTON",
            static_cast<std::uint32_t>(k.at("BS_DEFPUSHBUTTON") | k.at("WS_TABSTOP")), true},
        {"CHECKBOX", "BUTTON", static_cast<std::uint32_t>(k.at("BS_CHECKBOX") | k.at("WS_TABSTOP")),
            true},
        {"AUTOCHECKBOX", "BUTTON",
            static_cast<std::uint32_t>(k.at("BS_AUTOCHECKBOX") | k.at("WS_TABSTOP")), true},
        {"RADIOBUTTON", "BUTTON", static_cast<std::uint32_t>(k.at("BS_RADIOBUTTON")), true},
        {"AUTORADIOBUTTON", "BUTTON", static_cast<std::uint32_t>(k.at("BS_AUTORADIOBUTTON")), true},
        {"STATE3", "BUTTON", static_cast<std::uint32_t>(k.at("BS_3STATE") | k.at("WS_TABSTOP")),
            true},
        {"AUTO3STATE", "BUTTON",
            static_cast<std::uint32_t>(k.at("BS_AUTO3STATE") | k.at("WS_TABSTOP")), true},
        {"GROUPBOX", "BUTTON", static_cast<std::uint32_t>(k.at("BS_GROUPBOX")), true},
        {"ICON", "STATIC", static_cast<std::uint32_t>(k.at("SS_ICON")), true},
        {"EDITTEXT", "EDIT",
            static_cast<std::uint32_t>(k.at("ES_LEFT") | k.at("WS_BORDER") | k.at("WS_TABSTOP")),
            false},
        {"LISTBOX", "LISTBOX", static_cast<std::uint32_t>(k.at("LBS_NOTIFY") | k.at("WS_BORDER")),
            false},
        {"COMBOBOX", "COMBOBOX",
            static_cast<std::uint32_t>(k.at("CBS_SIMPLE") | k.at("WS_TABSTOP")), false},
        {"SCROLLBAR", "SCROLLBAR", static_cast<std::uint32_t>(k.at("SBS_HORZ")), false},
    };
    // Returns null for a word that is not in the table. That includes CONTROL, whose operands come
    // in another order and which control() handles itself.
    for (const ControlShape& shape : shapes)
        if (is_word(token, shape.keyword))
            return &shape;
    return nullptr;
}

// Each parsing method consumes its own construct and leaves the following token unread for its
// caller. Errors leave by exception, so a half-filled script_ is never handed out.
class Parser {
public:
    Parser(
        const std::string& path, const std::vector<std::string>& folders, const FileReader& reader)
        : tokens_(path, folders, reader)
    {
    }

    Script parse()
    {
        for (;;) {
            const Token token = tokens_.peek();
            if (token.kind == Kind::end)
                break;
            if (is_word(token, "STRINGTABLE")) {
                tokens_.next();
                string_table();
            } else if (is_word(token, "LANGUAGE")) {
                // The two language numbers are read to get past them and are not kept.
                tokens_.next();
                expression();
                expect(',');
                expression();
            } else {
                resource();
            }
        }
        // Taken after the end token has been seen, because includes and picture files add to the
        // list up to that point. script_ is moved out, so a Parser serves for one parse() call.
        script_.files = tokens_.files();
        return std::move(script_);
    }

private:
    Token expect(char c)
    {
        const Token token = tokens_.next();
        if (!is_punct(token, c))
            fail(token, std::string("expected '") + c + "' but found '" + describe(token) + "'");
        return token;
    }

    // Numbers are shown by value, so a 0x10 in the script appears as 16 in the message.
    static std::string describe(const Token& token)
    {
        switch (token.kind) {
        case Kind::end:
            return "end of file";
        case Kind::number:
            return std::to_string(token.value);
        default:
            return token.text;
        }
    }

    // Consumes the token only when it matches, which makes it the test for optional parts;
    // expect() is its counterpart for required ones.
    bool accept(char c)
    {
        if (!is_punct(tokens_.peek(), c))
            return false;
        tokens_.next();
        return true;
    }

    bool accept_word(std::string_view word)
    {
        if (!is_word(tokens_.peek(), word))
            return false;
        tokens_.next();
        return true;
    }

    // A brace is accepted in place of BEGIN, and in place of END in end(). The two forms are not
    // matched against each other.
    void begin()
    {
        const Token token = tokens_.next();
        if (!is_word(token, "BEGIN") && !is_punct(token, '{'))
            fail(token, "expected BEGIN but found '" + describe(token) + "'");
    }

    // Serves as the condition of the body loops: it returns false without consuming anything while
    // statements remain. Running out of text is an error here, so a missing END cannot keep such a
    // loop going.
    bool end()
    {
        const Token token = tokens_.peek();
        if (token.kind == Kind::end)
            fail(token, "END missing");
        if (!is_word(token, "END") && !is_punct(token, '}'))
            return false;
        tokens_.next();
        return true;
    }

    std::string string()
    {
        const Token token = tokens_.next();
        if (token.kind != Kind::string)
            fail(token, "expected a string but found '" + describe(token) + "'");
        return token.text;
    }

    // Macros are already replaced when a name arrives here, so a script's own #define wins over a
    // constant of the same name. A sign or '~' applies to the next primary alone: -1+2 is 1.
    // Brackets start again at the loosest level, or_expression().
    long long primary()
    {
        const Token token = tokens_.next();
        if (token.kind == Kind::number)
            return token.value;
        if (is_punct(token, '(')) {
            const long long value = or_expression();
            expect(')');
            return value;
        }
        if (is_punct(token, '-'))
            return -primary();
        if (is_punct(token, '~'))
            return ~primary();
        if (token.kind == Kind::identifier) {
            const auto& constants = known_constants();
            const auto it = constants.find(token.text);
            if (it == constants.end())
                fail(token, "unknown name " + token.text);
            return it->second;
        }
        fail(token, "expected a number but found '" + describe(token) + "'");
    }

    // Works from left to right, so 10-4-3 is 3.
    long long additive()
    {
        long long value = primary();
        for (;;) {
            if (accept('+'))
                value += primary();
            else if (accept('-'))
                value -= primary();
            else
                return value;
        }
    }

    // Binds looser than + and - but tighter than '|'. In 4 | 1 + 2 & 2 the sum gives 3, the &
    // leaves 2, and the whole is 6.
    long long and_expression()
    {
        long long value = additive();
        while (accept('&'))
            value &= additive();
        return value;
    }

    long long or_expression()
    {
        long long value = and_expression();
        while (accept('|'))
            value |= and_expression();
        return value;
    }

    // Accepts whatever fits 32 bits, signed or unsigned, and keeps the bit pattern: 0xFFFFFFFF
    // comes out as -1. Callers that need flags or ids cast back to unsigned. The expression is
    // used up by the time the range is tested, so the error is placed at the token after it.
    int expression()
    {
        const long long value = or_expression();
        if (value < -2147483648LL || value > 0xFFFFFFFFLL)
            fail(tokens_.peek(), "value out of range");
        return static_cast<int>(static_cast<std::uint32_t>(value));
    }

    // A style: terms joined by '|' added to the default, NOT terms taken out of it.
    std::uint32_t style(std::uint32_t start)
    {
        // Terms apply from left to right, and NOT covers just the term behind it. In NOT
        // WS_TABSTOP | WS_GROUP the first bit is cleared and the second is set. Starting from the
        // default is what lets NOT remove a bit that the statement did not mention.
        std::uint32_t value = start;
        do {
            if (accept_word("NOT"))
                value &= ~static_cast<std::uint32_t>(and_expression());
            else
                value |= static_cast<std::uint32_t>(and_expression());
        } while (accept('|'));
        return value;
    }

    // Takes a single token, so arithmetic is not possible in a name. Just one of number and text
    // is filled in, and a quoted name is stored like a bare one.
    Name name()
    {
        const Token token = tokens_.next();
        Name result;
        if (token.kind == Kind::number)
            result.number = static_cast<int>(token.value);
        else if (token.kind == Kind::identifier || token.kind == Kind::string)
            result.text = token.text;
        else
            fail(token, "expected a resource name but found '" + describe(token) + "'");
        return result;
    }

    void skip_memory_options()
    {
        static constexpr std::string_view options[] = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE",
            "DISCARDABLE", "PURE", "IMPURE", "SHARED", "NONSHARED"};
        // Repeats until a pass over the list matches nothing, so the words may come in any order
        // and more than once.
        for (bool found = true; found;) {
            found = false;
            for (std::string_view option : options)
                if (accept_word(option))
                    found = true;
        }
    }

    template <class Resource>
    void check_unique(
        const std::vector<Resource>& list, const Name& name, const Token& at, std::string_view kind)
    {
        // A number of zero or more marks a numeric name; otherwise the text is compared without
        // regard to case. A numeric name and a text name never clash.
        for (const Resource& other : list) {
            const bool same = name.number >= 0
                ? other.name.number == name.number
                : (other.name.number < 0 && same_word(other.name.text, name.text));
            if (same)
                fail(at,
                    std::string(kind) + " "
                        + (name.number >= 0 ? std::to_string(name.number) : name.text)
                        + " is defined twice");
        }
    }

    void resource()
    {
        // Kept so that a duplicate is reported at the name, which has been consumed by then.
        const Token at = tokens_.peek();
        const Name resource_name = name();
        const Token type = tokens_.next();
        skip_memory_options();
        if (is_word(type, "DIALOG") || is_word(type, "DIALOGEX")) {
            // Each resource type is checked against its own list, so a dialog and a menu may share
            // a name.
            check_unique(script_.dialogs, resource_name, at, "dialog");
            dialog(resource_name, is_word(type, "DIALOGEX"));
        } else if (is_word(type, "MENU")) {
            check_unique(script_.menus, resource_name, at, "menu");
            Menu menu;
            menu.name = resource_name;
            menu_options();
            begin();
            menu.items = menu_items();
            script_.menus.push_back(std::move(menu));
        } else if (is_word(type, "ACCELERATORS")) {
            check_unique(script_.accelerators, resource_name, at, "accelerator table");
            accelerators(resource_name);
        } else if (is_word(type, "BITMAP")) {
            check_unique(script_.bitmaps, resource_name, at, "bitmap");
            // This copy is still needed after string() has consumed the token: it gives the folder
            // where the search starts and the position for errors.
            const Token file = tokens_.peek();
            const std::string bytes = tokens_.read_resource_file(file, string());
            std::string why;
            auto bitmap = decode_bitmap(bytes, why);
            // The decoder's reason has no place in it, so the file name and the script position
            // are added here.
            if (!bitmap)
                fail(file, file.text + ": " + why);
            bitmap->name = resource_name;
            script_.bitmaps.push_back(std::move(*bitmap));
        } else if (is_word(type, "ICON") || is_word(type, "CURSOR")) {
            const bool icon = is_word(type, "ICON");
            auto& list = icon ? script_.icons : script_.cursors;
            // A Pointer keeps its name inside its picture, while check_unique() expects the name
            // on the element itself. Each picture is therefore wrapped in a list of its own for
            // the check.
            for (const Pointer& other : list)
                check_unique(std::vector<Bitmap> {other.picture}, resource_name, at,
                    icon ? "icon" : "cursor");
            const Token file = tokens_.peek();
            const std::string bytes = tokens_.read_resource_file(file, string());
            std::string why;
            auto pointer = decode_pointer(bytes, why);
            if (!pointer)
                fail(file, file.text + ": " + why);
            pointer->picture.name = resource_name;
            list.push_back(std::move(*pointer));
        } else {
            fail(type, "resource type " + describe(type) + " is not supported");
        }
    }

    void menu_options()
    {
        // Shared by dialogs, menus, accelerators and string tables. LANGUAGE takes two values and
        // the other words one; all of them are read and dropped.
        while (is_word(tokens_.peek(), "LANGUAGE") || is_word(tokens_.peek(), "CHARACTERISTICS")
            || is_word(tokens_.peek(), "VERSION")) {
            const bool language = is_word(tokens_.next(), "LANGUAGE");
            expression();
            if (language) {
                expect(',');
                expression();
            }
        }
    }

    void dialog(const Name& dialog_name, bool extended)
    {
        Dialog result;
        result.name = dialog_name;
        result.x = expression();
        expect(',');
        result.y = expression();
        expect(',');
        result.cx = expression();
        expect(',');
        result.cy = expression();
        // DIALOGEX allows a fifth number after the size, which is read but not stored.
        if (extended && accept(','))
            expression();
        const auto& k = known_constants();
        // STYLE assigns the whole value, so bits that follow from CAPTION or FONT cannot be set on
        // the spot: a later STYLE line would wipe them out. They are noted here and added after
        // the loop, which makes the order of these lines irrelevant.
        bool styled = false;
        bool captioned = false;
        for (;;) {
            const Token token = tokens_.peek();
            if (is_word(token, "STYLE")) {
                tokens_.next();
                result.style = style(0);
                styled = true;
            } else if (is_word(token, "EXSTYLE")) {
                tokens_.next();
                result.ex_style = style(0);
            } else if (is_word(token, "CAPTION")) {
                tokens_.next();
                result.caption = string();
                captioned = true;
            } else if (is_word(token, "FONT")) {
                tokens_.next();
                result.font_points = expression();
                expect(',');
                result.font_face = string();
                // The optional values are nested because each can follow only the one before it.
                // The last of them is read and dropped.
                if (accept(',')) {
                    result.font_weight = expression();
                    if (accept(',')) {
                        result.font_italic = expression();
                        if (accept(','))
                            expression();
                    }
                }
            } else if (is_word(token, "MENU")) {
                tokens_.next();
                result.menu = name();
            } else if (is_word(token, "CLASS")) {
                tokens_.next();
                result.class_name = name().text;
            } else if (is_word(token, "LANGUAGE") || is_word(token, "CHARACTERISTICS")
                || is_word(token, "VERSION")) {
                menu_options();
            } else {
                break;
            }
        }
        // Applies only without a STYLE line; an explicit STYLE 0 counts as a style. An empty
        // CAPTION still brings WS_CAPTION, since the flag records the line and not its text.
        if (!styled)
            result.style = static_cast<std::uint32_t>(
                k.at("WS_POPUP") | k.at("WS_BORDER") | k.at("WS_SYSMENU"));
        if (captioned)
            result.style |= static_cast<std::uint32_t>(k.at("WS_CAPTION"));
        if (!result.font_face.empty())
            result.style |= static_cast<std::uint32_t>(k.at("DS_SETFONT"));
        begin();
        while (!end())
            result.controls.push_back(control(extended));
        script_.dialogs.push_back(std::move(result));
    }

    // Handles two layouts. CONTROL gives text, id, class, style and then position, while the short
    // statements give an optional text, id, position and then an optional style. Both may end with
    // an extended style, which is read in common at the bottom.
    Control control(bool extended)
    {
        const auto& k = known_constants();
        const std::uint32_t child
            = static_cast<std::uint32_t>(k.at("WS_CHILD") | k.at("WS_VISIBLE"));
        const Token keyword = tokens_.next();
        Control result;
        if (is_word(keyword, "CONTROL")) {
            result.text = control_text();
            expect(',');
            result.id = expression();
            expect(',');
            const Token class_token = tokens_.next();
            if (class_token.kind != Kind::string && class_token.kind != Kind::identifier)
                fail(class_token, "expected a control class");
            result.class_name = class_token.text;
            expect(',');
            // Starts from the child and visible bits, so NOT WS_VISIBLE in the script gives a
            // hidden control.
            result.style = style(child);
            expect(',');
            position(result);
        } else if (const ControlShape* shape = control_shape(keyword)) {
            result.class_name = shape->class_name;
            if (shape->has_text) {
                result.text = control_text();
                expect(',');
            }
            result.id = expression();
            expect(',');
            const bool icon = is_word(keyword, "ICON");
            result.x = expression();
            expect(',');
            result.y = expression();
            // An ICON may leave out its size. A comma after y is always taken to start the size,
            // so a style for an icon can be given only after width and height.
            if (!icon || is_punct(tokens_.peek(), ',')) {
                expect(',');
                result.cx = expression();
                expect(',');
                result.cy = expression();
            }
            // The defaults must be in place before style() runs, so that the script's terms add to
            // them or take bits away. For a PUSHBUTTON with NOT WS_TABSTOP, the child, visible and
            // button bits remain.
            result.style = child | shape->style;
            if (accept(','))
                result.style = style(result.style);
        } else {
            fail(keyword, "unknown control statement " + describe(keyword));
        }
        if (accept(',')) {
            result.ex_style = static_cast<std::uint32_t>(expression());
            // DIALOGEX controls may carry a help id after the extended style. It cannot be given
            // without that style, because the first extra value is always read as the style.
            if (extended && accept(','))
                result.help_id = static_cast<std::uint32_t>(expression());
        }
        return result;
    }

    // A number becomes text such as "#100", the Windows way of writing a numeric resource name as
    // a string. A bare word is kept as it is written and is not looked up among the constants.
    std::string control_text()
    {
        const Token token = tokens_.peek();
        if (token.kind == Kind::string)
            return string();
        if (token.kind == Kind::number) {
            tokens_.next();
            return "#" + std::to_string(token.value);
        }
        if (token.kind == Kind::identifier) {
            tokens_.next();
            return token.text;
        }
        fail(token, "expected the control's text");
    }

    void position(Control& result)
    {
        result.x = expression();
        expect(',');
        result.y = expression();
        expect(',');
        result.cx = expression();
        expect(',');
        result.cy = expression();
    }

    std::uint32_t menu_item_options()
    {
        const auto& k = known_constants();
        std::uint32_t flags = 0;
        for (;;) {
            // The comma is optional, so "1, CHECKED, GRAYED" and "1 CHECKED GRAYED" read the same.
            // The first word that is no option stays unread, because it belongs to the next
            // statement or closes the menu.
            accept(',');
            const Token token = tokens_.peek();
            if (is_word(token, "CHECKED"))
                flags |= static_cast<std::uint32_t>(k.at("MF_CHECKED"));
            else if (is_word(token, "GRAYED"))
                flags |= static_cast<std::uint32_t>(k.at("MF_GRAYED"));
            else if (is_word(token, "INACTIVE"))
                flags |= static_cast<std::uint32_t>(k.at("MF_DISABLED"));
            else if (is_word(token, "HELP"))
                flags |= static_cast<std::uint32_t>(k.at("MF_HELP"));
            else if (is_word(token, "MENUBARBREAK"))
                flags |= static_cast<std::uint32_t>(k.at("MF_MENUBARBREAK"));
            else if (is_word(token, "MENUBREAK"))
                flags |= static_cast<std::uint32_t>(k.at("MF_MENUBREAK"));
            else
                return flags;
            tokens_.next();
        }
    }

    // The caller has already consumed the opening BEGIN, and end() consumes the matching END. This
    // balance is what lets a POPUP call the method again for its own items and then continue with
    // the outer list.
    std::vector<MenuItem> menu_items()
    {
        const auto& k = known_constants();
        std::vector<MenuItem> items;
        while (!end()) {
            const Token keyword = tokens_.next();
            MenuItem item;
            if (is_word(keyword, "MENUITEM")) {
                if (accept_word("SEPARATOR")) {
                    item.flags = static_cast<std::uint32_t>(k.at("MF_SEPARATOR"));
                } else {
                    item.text = string();
                    expect(',');
                    item.id = static_cast<std::uint32_t>(expression());
                    item.flags = menu_item_options();
                }
            } else if (is_word(keyword, "POPUP")) {
                item.text = string();
                // A popup has no id in the script; its options follow the text directly. MF_POPUP
                // marks the item as one that opens a submenu.
                item.flags = static_cast<std::uint32_t>(k.at("MF_POPUP")) | menu_item_options();
                begin();
                item.popup = menu_items();
            } else {
                fail(keyword, "expected MENUITEM or POPUP but found '" + describe(keyword) + "'");
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    void accelerators(const Name& table_name)
    {
        const auto& k = known_constants();
        AcceleratorTable table;
        table.name = table_name;
        menu_options();
        begin();
        while (!end()) {
            // The key may be a string, a number or a constant's name. A string is only checked
            // here and converted after the options, because its key value depends on whether
            // VIRTKEY follows.
            const Token event = tokens_.next();
            Accelerator entry;
            long long key = 0;
            std::string text;
            if (event.kind == Kind::string) {
                text = event.text;
                // Two characters are allowed only when the first is '^'. A single "^" is an
                // ordinary key.
                if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] != '^'))
                    fail(event, "an accelerator key is one character or ^ and a letter");
            } else if (event.kind == Kind::number) {
                key = event.value;
            } else if (event.kind == Kind::identifier) {
                const auto it = k.find(event.text);
                if (it == k.end())
                    fail(event, "unknown name " + event.text);
                key = it->second;
            } else {
                fail(event, "expected an accelerator key");
            }
            expect(',');
            entry.command = static_cast<std::uint16_t>(expression());
            bool virtual_key = false;
            // VIRTKEY and ASCII override each other, so the last one written counts.
            while (accept(',')) {
                const Token option = tokens_.next();
                if (is_word(option, "VIRTKEY"))
                    virtual_key = true;
                else if (is_word(option, "ASCII"))
                    virtual_key = false;
                else if (is_word(option, "NOINVERT"))
                    entry.flags |= static_cast<std::uint8_t>(k.at("FNOINVERT"));
                else if (is_word(option, "SHIFT"))
                    entry.flags |= static_cast<std::uint8_t>(k.at("FSHIFT"));
                else if (is_word(option, "CONTROL"))
                    entry.flags |= static_cast<std::uint8_t>(k.at("FCONTROL"));
                else if (is_word(option, "ALT"))
                    entry.flags |= static_cast<std::uint8_t>(k.at("FALT"));
                else
                    fail(option, "unknown accelerator option " + describe(option));
            }
            if (!text.empty()) {
                const bool control = text.size() == 2;
                const char c = control
                    ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])))
                    : text[0];
                // The range test also protects the subtraction below, which makes sense only for
                // the letters A to Z.
                if (control && (virtual_key || c < 'A' || c > 'Z'))
                    fail(event, "^ goes with a letter of an ASCII accelerator");
                // "^c" was raised to 'C' and gives 67 - 65 + 1 = 3, the control code. "a" gives 65
                // with VIRTKEY, since virtual keys use the capital letter's code, and 97 without
                // it.
                key = control ? c - 'A' + 1
                              : (virtual_key ? std::toupper(static_cast<unsigned char>(c))
                                             : static_cast<unsigned char>(c));
            }
            // Done last, because VIRTKEY may be written after SHIFT or CONTROL. ALT is accepted
            // with both kinds of key.
            if (virtual_key)
                entry.flags |= static_cast<std::uint8_t>(k.at("FVIRTKEY"));
            else if (entry.flags & (k.at("FSHIFT") | k.at("FCONTROL")))
                fail(event, "SHIFT and CONTROL go with VIRTKEY accelerators");
            entry.key = static_cast<std::uint16_t>(key);
            table.entries.push_back(entry);
        }
        script_.accelerators.push_back(std::move(table));
    }

    void string_table()
    {
        skip_memory_options();
        menu_options();
        begin();
        while (!end()) {
            // Remembers where the id starts, so that a duplicate is reported there and not after
            // the text.
            const Token at = tokens_.peek();
            StringEntry entry;
            entry.id = static_cast<std::uint32_t>(expression());
            accept(',');
            entry.text = string();
            // script_.strings collects the entries of all string tables, so an id must be unique
            // in the whole script and not just in its block.
            for (const StringEntry& other : script_.strings)
                if (other.id == entry.id)
                    fail(at, "string " + std::to_string(entry.id) + " is defined twice");
            script_.strings.push_back(std::move(entry));
        }
    }

    TokenStream tokens_;
    Script script_;
};

// Starts at the highest byte and shifts downwards: E8 03 gives 0x03E8, or 1000. There is no bounds
// check, so callers must have made sure that at + size lies within bytes.
unsigned little_endian(std::string_view bytes, std::size_t at, int size)
{
    unsigned value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

// Checks every size and offset before reading through it, then turns each supported depth into one
// 0x00RRGGBB value per pixel, top row first. On failure the result is empty and why says what was
// wrong; the name is left to the caller.
std::optional<Bitmap> decode_bitmap(std::string_view bytes, std::string& why)
{
    constexpr std::size_t file_header = 14;
    // 54 bytes cover all the fixed fields read below, the last of which ends at byte 50. The test
    // must come first because little_endian() does not check.
    if (bytes.size() < file_header + 40 || bytes.substr(0, 2) != "BM") {
        why = "not a bitmap file";
        return std::nullopt;
    }
    const unsigned info_size = little_endian(bytes, 14, 4);
    const unsigned bits_at = little_endian(bytes, 10, 4);
    const int width = static_cast<int>(little_endian(bytes, 18, 4));
    const int signed_height = static_cast<int>(little_endian(bytes, 22, 4));
    const unsigned bit_count = little_endian(bytes, 28, 2);
    const unsigned compression = little_endian(bytes, 30, 4);
    unsigned colours_used = little_endian(bytes, 46, 4);
    const int height = signed_height < 0 ? -signed_height : signed_height;
    if (info_size < 40 || info_size > bytes.size() - file_header) {
        why = "the bitmap header is not one this compiler reads";
        return std::nullopt;
    }
    if (compression != 0 || (bit_count != 1 && bit_count != 4 && bit_count != 8
                                && bit_count != 24 && bit_count != 32)) {
        why = "only uncompressed 1, 4, 8, 24 and 32-bit bitmaps are read";
        return std::nullopt;
    }
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        why = "the bitmap must be 1 to 1024 pixels each way";
        return std::nullopt;
    }
    const std::size_t palette_at = file_header + info_size;
    // Zero colours means a full table, which is 16 entries for 4 bits. Deeper pixels hold their
    // colour themselves, so their count is set to zero and the table check passes without entries.
    if (bit_count <= 8 && colours_used == 0)
        colours_used = 1u << bit_count;
    if (bit_count > 8)
        colours_used = 0;
    // The limit of 256 is tested first, so the multiplication by four cannot wrap.
    if (colours_used > 256 || palette_at + 4u * colours_used > bytes.size()) {
        why = "the colour table is cut short";
        return std::nullopt;
    }
    // Rows are padded to whole 32-bit units. Ten pixels of 24 bits are 240 bits; (240 + 31) / 32
    // is 8 units, or 32 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * bit_count + 31) / 32 * 4;
    // The offset is compared with the size before the subtraction, which would otherwise wrap.
    // Dividing the remaining bytes by the row size tells how many complete rows are there.
    if (bits_at < palette_at || bits_at > bytes.size()
        || (bytes.size() - bits_at) / row_bytes < static_cast<std::size_t>(height)) {
        why = "the pixels are cut short";
        return std::nullopt;
    }
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom up unless the height is negative.
        const int stored_row = signed_height < 0 ? y : height - 1 - y;
        const std::size_t row = bits_at + static_cast<std::size_t>(stored_row) * row_bytes;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            const auto ux = static_cast<std::size_t>(x);
            if (bit_count >= 24) {
                // Three bytes lie as blue, green, red, so 10 20 30 in hex gives 0x302010. The
                // fourth byte of a 32-bit pixel is passed over.
                pixel = little_endian(bytes, row + ux * (bit_count / 8), 3);
            } else {
                const std::size_t bit = ux * bit_count;
                const unsigned byte = static_cast<unsigned char>(bytes[row + bit / 8]);
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 is shifted by 8
                // - 4 - 0 = 4 and pixel 1 by 0. The mask then keeps just this pixel's bits.
                const unsigned index = (byte >> (8 - bit_count - bit % 8)) & ((1u << bit_count) - 1);
                // A table may hold fewer colours than the depth allows, so an index can fit its
                // bits and still point past the table.
                if (index >= colours_used) {
                    why = "a pixel names a colour outside the colour table";
                    return std::nullopt;
                }
                pixel = little_endian(bytes, palette_at + 4u * index, 3);
            }
            bitmap.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + ux]
                = pixel & 0xFFFFFFu;
        }
    }
    return bitmap;
}

// Reads the first picture of an icon or cursor file by dressing it up as a bitmap file, so that
// decode_bitmap() does the checking and the colours, and then lays the mask over the result.
// Further pictures in the file are ignored.
std::optional<Pointer> decode_pointer(std::string_view bytes, std::string& why)
{
    // The directory (6 bytes) and its first entry (16 bytes): sizes, the hot spot of a
    // cursor where an icon keeps planes and bit count, and where the picture lies.
    if (bytes.size() < 22 || little_endian(bytes, 0, 2) != 0
        || (little_endian(bytes, 2, 2) != 1 && little_endian(bytes, 2, 2) != 2)
        || little_endian(bytes, 4, 2) == 0) {
        why = "not an icon or cursor file";
        return std::nullopt;
    }
    const bool cursor = little_endian(bytes, 2, 2) == 2;
    const std::size_t size = little_endian(bytes, 14, 4);
    const std::size_t at = little_endian(bytes, 18, 4);
    // The offset is tested before it is subtracted. At least 40 bytes are required because the
    // header fields below are read, and the height overwritten, without further checks.
    if (at > bytes.size() || size > bytes.size() - at || size < 40) {
        why = "the picture is cut short";
        return std::nullopt;
    }
    // The picture is a bitmap without its file header whose height counts the mask too.
    std::string dib(bytes.substr(at, size));
    const unsigned info_size = little_endian(dib, 0, 4);
    const unsigned bit_count = little_endian(dib, 14, 2);
    unsigned colours = little_endian(dib, 32, 4);
    if (bit_count <= 8 && colours == 0)
        colours = 1u << bit_count;
    if (bit_count > 8)
        colours = 0;
    // For a 32-pixel icon the stored height is 64. It is halved and written back byte by byte,
    // lowest first, so that decode_bitmap() sees only the colour rows.
    const unsigned double_height = little_endian(dib, 8, 4);
    const unsigned height = double_height / 2;
    for (int i = 0; i < 4; ++i)
        dib[8 + static_cast<std::size_t>(i)] = static_cast<char>((height >> (8 * i)) & 0xFF);
    // Where the pixels start once 14 header bytes stand in front. For a 4-bit icon with a 40-byte
    // header and 16 colours this is 14 + 40 + 64 = 118.
    const std::size_t bits_at = 14 + std::size_t {info_size} + 4 * std::size_t {colours};
    // The file header holds the "BM" mark and the pixel offset written next at byte 10; those are
    // the only header fields decode_bitmap() looks at, so the rest stays zero.
    std::string file = "BM" + std::string(12, '\0') + dib;
    for (int i = 0; i < 4; ++i)
        file[10 + static_cast<std::size_t>(i)] = static_cast<char>((bits_at >> (8 * i)) & 0xFF);
    auto picture = decode_bitmap(file, why);
    if (!picture)
        return std::nullopt;
    const auto width = static_cast<std::size_t>(picture->width);
    const std::size_t rows = static_cast<std::size_t>(picture->height);
    const std::size_t colour_row = (width * bit_count + 31) / 32 * 4;
    const std::size_t mask_row = (width + 31) / 32 * 4;
    // The mask follows the colour rows. In the 32 by 32 example at 4 bits a colour row has 16
    // bytes, so the mask starts at 118 + 16 * 32 = 630, with 4 bytes a row.
    const std::size_t mask_at = bits_at + colour_row * rows;
    if (mask_at > file.size() || (file.size() - mask_at) / mask_row < rows) {
        why = "the mask is cut short";
        return std::nullopt;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        // Mask rows are stored bottom up, while picture->pixels has its top row first.
        const std::size_t row = mask_at + (rows - 1 - y) * mask_row;
        // Mask bits run from the highest bit of each byte. A set bit replaces the pixel with
        // 0xFF000000, which cannot be mistaken for a colour because decode_bitmap() leaves the top
        // byte zero.
        for (std::size_t x = 0; x < width; ++x)
            if ((static_cast<unsigned char>(file[row + x / 8]) >> (7 - x % 8)) & 1)
                picture->pixels[y * width + x] = 0xFF000000u;
    }
    Pointer pointer;
    pointer.picture = std::move(*picture);
    // Only a cursor has a hot spot here. In an icon the same bytes mean something else, so its hot
    // spot keeps the default values.
    if (cursor) {
        pointer.hot_x = static_cast<int>(little_endian(bytes, 10, 2));
        pointer.hot_y = static_cast<int>(little_endian(bytes, 12, 2));
    }
    return pointer;
}

// An empty reader means files are read from disk. A given one serves the script, its includes and
// the picture files alike, and reports a file it cannot supply with an empty optional.
Script read_script(const std::string& path, const std::vector<std::string>& include_folders,
    const FileReader& reader)
{
    Parser parser(path, include_folders, reader ? reader : FileReader(read_file));
    return parser.parse();
}

} // namespace rc
