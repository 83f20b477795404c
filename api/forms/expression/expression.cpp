/*
 * Evaluates expressions by recursive descent while reading them, without building a tree.
 * KelParseInit installs a frame, KelParseBool, KelParseNum or KelParseStr runs a parser over it,
 * and KelParseError and KelParseBuffer then read the error count and the position left in that
 * frame. Errors are counted, not thrown, so the parser tries an alternative by putting position
 * and count back. Memos of parsed parts and a budget shared with nested evaluations bound the
 * repeated work. The current frame is module state, so code that evaluates during another
 * evaluation has to hold a SavedParseState.
 */
#include "api/forms/expression/expression.h"

#include "api/forms/expression/expression_parser.h"
#include "api/forms/expression/form_variables.h"
#include "api/forms/definition/parse_hooks.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace expression_detail;

namespace {

struct ExpressionState {
    // The frame of the last KelParseInit; shared with a running parser, so that a text
    // started from inside an evaluation cannot pull the frame from under it.
    std::shared_ptr<ParseFrame> frame;
    int print_overlays = 1;
    // Filled at the first use and kept until expression_reset, so that all dates evaluated in
    // between are measured from the same day, even past midnight.
    std::optional<KelDate> today;
    // How many SavedParseState are in force.
    int saved_depth = 0;
};

ExpressionState& state()
{
    static ExpressionState module;
    return module;
}

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_alpha(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// The first bracket ("(" or "[", outside text literals) that opens one level more than the
// limit allows; npos when there is none. Every nesting of the grammar opens a bracket, so
// this bounds how deep the parser recurses.
std::size_t find_nesting_fault(std::string_view text)
{
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '(' || c == '[') {
            if (++depth > expression_nesting_limit)
                return i;
        } else if ((c == ')' || c == ']') && depth > 0) {
            // A stray closing bracket leaves the depth at 0; a negative depth would let that many
            // extra levels open unnoticed later.
            --depth;
        }
    }
    return std::string_view::npos;
}

void cut_text(std::string& text)
{
    if (text.size() > expression_text_limit)
        text.resize(expression_text_limit);
}

// The text up to its first NUL, as a C string would end.
std::string_view up_to_nul(std::string_view text)
{
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Gives evaluations that come before any KelParseInit an empty text to work on instead of a null
// frame.
std::shared_ptr<ParseFrame> current_frame()
{
    auto& frame = state().frame;
    if (!frame) {
        frame = std::make_shared<ParseFrame>();
        start_frame(*frame, {}, nullptr);
    }
    return frame;
}

// no_comparison has to stay first: its value 0 is what lets a condition primary test the result of
// comparison_operator as a truth value.
enum Comparison { no_comparison, less_equal, not_equal, greater_equal, less, greater, equal };

template <class Value> int compare(const Value& a, const Value& b, int comparison)
{
    switch (comparison) {
    case less_equal:
        return a <= b;
    case not_equal:
        return a != b;
    case greater_equal:
        return a >= b;
    case less:
        return a < b;
    case greater:
        return a > b;
    default:
        return a == b;
    }
}

} // namespace

namespace expression_detail {

// Converting a double outside the range of the integer type is undefined in C++, so the limits are
// tested before the cast. 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647 and a NaN gives 0.
std::int32_t truncate_to_int32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

int print_overlays_flag()
{
    return state().print_overlays;
}

void start_frame(ParseFrame& frame, std::string_view text, KelForm* form)
{
    // The frame holds a view, not a copy, so the characters have to outlive it; nested() keeps its
    // own copy in owned_text for this reason.
    frame.text = up_to_nul(text);
    frame.position = 0;
    frame.form = form;
    frame.errors = 0;
    frame.nesting_fault = find_nesting_fault(frame.text);
    frame.memo.clear();
    frame.memo_bytes = 0;
    // A budget already present is kept: nested() puts the outer evaluation's budget here
    // beforehand, so that both draw on the same steps.
    if (!frame.budget)
        frame.budget = std::make_shared<EvaluationBudget>();
}

ExpressionParser::ExpressionParser(ParseFrame& frame)
    : frame_(frame)
    , text_(frame.text)
{
}

// ---- Lexical helpers ----------------------------------------------------------------------

char ExpressionParser::peek() const
{
    return frame_.position < text_.size() ? text_[frame_.position] : '\0';
}

char ExpressionParser::peek_at(std::size_t position) const
{
    return position < text_.size() ? text_[position] : '\0';
}

std::string_view ExpressionParser::rest() const
{
    return text_.substr(std::min(frame_.position, text_.size()));
}

void ExpressionParser::skip_white_space()
{
    while (frame_.position < text_.size() && is_space(text_[frame_.position]))
        ++frame_.position;
}

void ExpressionParser::advance()
{
    if (frame_.position < text_.size())
        ++frame_.position;
    // White space is passed behind each token, so the next test of a character or keyword can look
    // directly at the current position.
    skip_white_space();
}

bool ExpressionParser::take(char c)
{
    // peek gives NUL at the end of the text, so NUL itself must not count as a token that can be
    // taken.
    if (peek() != c || c == '\0')
        return false;
    advance();
    return true;
}

bool ExpressionParser::comma()
{
    if (take(','))
        return true;
    count_error();
    return false;
}

bool ExpressionParser::close()
{
    if (take(')'))
        return true;
    count_error();
    return false;
}

bool ExpressionParser::at_keyword(std::string_view keyword) const
{
    return rest().starts_with(keyword);
}

void ExpressionParser::pass_keyword(std::string_view keyword)
{
    // The keyword ends with its parenthesis, which is passed like any other token.
    frame_.position += keyword.size() - 1;
    advance();
}

void ExpressionParser::add_errors(int count)
{
    // The sum stops at the largest int instead of overflowing, since replayed memo entries can add
    // large counts again and again.
    const int room = std::numeric_limits<int>::max() - frame_.errors;
    frame_.errors += std::min(count, room);
}

void ExpressionParser::restore_errors(int count)
{
    frame_.errors = count;
}

std::int32_t ExpressionParser::integer()
{
    return truncate_to_int32(number());
}

void ExpressionParser::charge(std::string& text)
{
    // Texts are C strings to the language: a NUL that a conversion produced ends one.
    text.resize(up_to_nul(text).size());
    cut_text(text);
    // Long texts cost extra steps, one for each full 1024 bytes: 3000 bytes take 2 steps, 1000
    // bytes none. The next enter() notices when this has used up the budget.
    frame_.budget->steps_left -= static_cast<long>(text.size() >> 10);
}

// ---- Budget and memory of parsed parts ------------------------------------------------------

bool ExpressionParser::enter()
{
    EvaluationBudget& budget = *frame_.budget;
    // Once exhausted is set it stays set for every frame sharing the budget, and the step count is
    // no longer lowered.
    if (!budget.exhausted && --budget.steps_left < 0)
        budget.exhausted = true;
    if (!budget.exhausted)
        return true;
    // Every attempt fails, alternatives included, so the evaluation ends quickly as an error.
    count_error();
    return false;
}

// One level deeper into the parts of the expression for its lifetime; beyond the depth
// limit the part is not parsed and counts an error.
class ExpressionParser::Descent {
public:
    explicit Descent(ExpressionParser& parser)
        : budget_(*parser.frame_.budget)
        , allowed_(++budget_.depth <= expression_depth_limit)
    {
        if (!allowed_)
            parser.count_error();
    }
    // The depth is lowered even when the part was refused, because the constructor raised it
    // before comparing it with the limit.
    ~Descent() { --budget_.depth; }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;
    bool allowed() const { return allowed_; }

private:
    // Must stay declared before allowed_: members are initialised in this order, and allowed_ is
    // computed from budget_.depth.
    EvaluationBudget& budget_;
    bool allowed_;
};

// Packs three things into one number: the error flag in bit 0, the kind in bits 1 and 2, the
// position above them. Position 5 contributes 40, so neighbouring positions lie 8 apart and cannot
// collide while the kind fits in two bits.
std::uint64_t ExpressionParser::memo_key(ParseKind kind) const
{
    // What a part evaluates to depends on its position, its kind and on whether an error was
    // counted before it (some functions look at that).
    return (static_cast<std::uint64_t>(frame_.position) << 3)
        | (static_cast<std::uint64_t>(kind) << 1) | (frame_.errors != 0 ? 1u : 0u);
}

// A hit repeats the effects of the first parse, moving the position behind the part and adding its
// errors, so the caller cannot tell it from parsing again. Null means that nothing was changed.
const MemoEntry* ExpressionParser::recall(std::uint64_t key)
{
    const auto found = frame_.memo.find(key);
    if (found == frame_.memo.end())
        return nullptr;
    frame_.position = found->second.end;
    add_errors(found->second.added_errors);
    return &found->second;
}

void ExpressionParser::remember(std::uint64_t key, int base, MemoEntry entry)
{
    // Values produced after the budget ran out reflect the exhaustion, not the expression, and are
    // not kept.
    if (frame_.budget->exhausted)
        return;
    if (frame_.memo_bytes + entry.text.size() > memo_text_budget)
        return;
    frame_.memo_bytes += entry.text.size();
    entry.end = frame_.position;
    // Stored as a difference from base, the count before the part, so that recall can add it to
    // whatever count stands at that time.
    entry.added_errors = frame_.errors - base;
    frame_.memo.emplace(key, std::move(entry));
}

int ExpressionParser::condition()
{
    if (!enter())
        return 0;
    const Descent descent(*this);
    if (!descent.allowed())
        return 0;
    // The key is taken before parsing, since parsing moves the position and may add errors.
    // number() and text() follow the same sequence: budget, depth, memo, then the grammar rule.
    const std::uint64_t key = memo_key(ParseKind::condition);
    if (const MemoEntry* known = recall(key))
        return known->condition;
    const int base = frame_.errors;
    const int value = parse_condition();
    MemoEntry entry;
    entry.condition = value;
    remember(key, base, std::move(entry));
    return value;
}

double ExpressionParser::number()
{
    if (!enter())
        return 0;
    const Descent descent(*this);
    if (!descent.allowed())
        return 0;
    const std::uint64_t key = memo_key(ParseKind::number);
    if (const MemoEntry* known = recall(key))
        return known->number;
    const int base = frame_.errors;
    const double value = parse_number();
    MemoEntry entry;
    entry.number = value;
    remember(key, base, std::move(entry));
    return value;
}

std::string ExpressionParser::text()
{
    if (!enter())
        return {};
    const Descent descent(*this);
    if (!descent.allowed())
        return {};
    const std::uint64_t key = memo_key(ParseKind::text);
    if (const MemoEntry* known = recall(key))
        return known->text;
    const int base = frame_.errors;
    std::string value = parse_text();
    MemoEntry entry;
    entry.text = value;
    remember(key, base, std::move(entry));
    return value;
}

// ---- Conditions -----------------------------------------------------------------------------

int ExpressionParser::parse_condition()
{
    // "|" and "&" nest to the right; as both act bitwise on every operand, folding from the
    // left gives the same value without a level of recursion per operator.
    int value = and_level();
    while (take('|'))
        value |= and_level();
    return value;
}

int ExpressionParser::and_level()
{
    int value = condition_primary();
    while (take('&'))
        value &= condition_primary();
    return value;
}

int ExpressionParser::condition_primary()
{
    if (!enter())
        return 0;
    // Counting the signs in a loop spares a level of recursion for each. Negation also reduces the
    // value to 0 or 1: with the overlay flag set to 2, print_overlays() gives 2, one "!" gives 0
    // and two give 1.
    int negations = 0;
    while (take('!'))
        ++negations;
    const int value = plain_condition_primary();
    if (negations == 0)
        return value;
    return negations % 2 == 1 ? value == 0 : value != 0;
}

int ExpressionParser::comparison_operator()
{
    // The two-character operators come first; otherwise "<=" would match as "<" and leave its "="
    // in front of the right operand.
    static constexpr std::pair<std::string_view, int> operators[] = {{"<=", less_equal},
        {"<>", not_equal}, {">=", greater_equal}, {"<", less}, {">", greater}, {"=", equal}};
    for (const auto& [word, comparison] : operators) {
        if (at_keyword(word)) {
            frame_.position += word.size() - 1;
            advance();
            return comparison;
        }
    }
    return no_comparison;
}

int ExpressionParser::plain_condition_primary()
{
    if (take('(')) {
        const int value = condition();
        close();
        return value;
    }
    if (at_keyword("print_overlays(")) {
        pass_keyword("print_overlays(");
        close();
        return print_overlays_flag();
    }

    // What follows may be a comparison of numbers, a comparison of texts or a condition function,
    // and its beginning does not tell which. Each is tried from the same start. Success is
    // measured against base rather than 0, so errors counted earlier neither spoil a try nor get
    // lost when it is undone.
    const std::size_t start = frame_.position;
    const int base = frame_.errors;
    {
        const double left = number();
        if (frame_.errors == base) {
            if (const int comparison = comparison_operator()) {
                const double right = number();
                if (frame_.errors == base)
                    return compare(left, right, comparison);
            }
        }
    }
    frame_.errors = base;
    frame_.position = start;
    {
        const std::string left = text();
        if (frame_.errors == base) {
            if (const int comparison = comparison_operator()) {
                const std::string right = text();
                // std::string compares bytes as unsigned characters, as strcmp does.
                if (frame_.errors == base)
                    return compare(left, right, comparison);
            }
        }
    }
    frame_.errors = base;
    frame_.position = start;
    if (const auto* function = find_condition_function(rest())) {
        pass_keyword(function->keyword);
        return function->function(*this);
    }
    // The position is back at the start of the part, so KelParseBuffer shows the whole of what
    // could not be read.
    count_error();
    return 0;
}

// ---- Numbers --------------------------------------------------------------------------------

double ExpressionParser::parse_number()
{
    const std::size_t start = frame_.position;
    const int base = frame_.errors;
    const double value = sum();
    // A sum that failed is tried again as the conditional form ( condition ) ? number :
    // number when it begins like one; otherwise the sum's value and errors stand.
    if (frame_.errors == base || peek_at(start) != '(')
        return value;
    frame_.errors = base;
    frame_.position = start;
    advance();
    const int chosen = condition();
    close();
    if (!take('?'))
        count_error();
    // Both branches are evaluated whichever is chosen, because reading and evaluating are one
    // step. "(1=1) ? 2 : 1/0" therefore gives 2 but also counts an error.
    const double first = number();
    if (!take(':'))
        count_error();
    const double second = number();
    return chosen ? first : second;
}

double ExpressionParser::sum()
{
    // Terms are folded from the left, so 7-2-1 is (7-2)-1 = 4.
    double value = term();
    for (;;) {
        if (take('+'))
            value += term();
        else if (take('-'))
            value -= term();
        else
            return value;
    }
}

double ExpressionParser::term()
{
    double value = factor();
    for (;;) {
        if (take('*')) {
            value *= factor();
        } else if (take('/')) {
            const double divisor = factor();
            if (divisor == 0) {
                // Division by zero becomes a counted error with value 0, and the rest is still
                // read: 8/0*3 gives 0 and one error.
                count_error();
                value = 0;
            } else {
                value /= divisor;
            }
        } else {
            return value;
        }
    }
}

double ExpressionParser::factor()
{
    // One minus sign is accepted per factor: 2*-3 gives -6, while a second minus directly after
    // the first reaches number_primary and counts an error.
    if (take('-'))
        return -1 * number_primary();
    return number_primary();
}

double ExpressionParser::number_primary()
{
    if (!enter())
        return 0;
    // Functions are looked up before names. Their keywords include the opening parenthesis, so a
    // variable spelled like a function but without one still reaches number_variable.
    if (const auto* function = find_number_function(rest())) {
        pass_keyword(function->keyword);
        return function->function(*this);
    }
    if (is_alpha(peek()))
        return number_variable(name());
    if (take('(')) {
        const double value = number();
        close();
        return value;
    }
    std::size_t literal = frame_.position;
    while (literal < text_.size() && text_[literal] == ' ')
        ++literal;
    if (literal < text_.size() && (is_digit(text_[literal]) || text_[literal] == '.')) {
        frame_.position = literal;
        return number_literal();
    }
    count_error();
    return 0;
}

double ExpressionParser::number_literal()
{
    // strtod decides what the literal is (an exponent or a hexadecimal form included); it
    // reads from a copy of the characters it could possibly take.
    std::size_t end = frame_.position;
    while (end < text_.size()) {
        const char c = text_[end];
        // A sign belongs to the literal just behind an exponent letter: "1e+5" is gathered whole,
        // whereas "2+3" stops at the plus.
        const bool sign_of_exponent = (c == '+' || c == '-') && end > frame_.position
            && std::strchr("eEpP", text_[end - 1]) != nullptr;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && !sign_of_exponent)
            break;
        ++end;
    }
    const std::string candidate(text_.substr(frame_.position, end - frame_.position));
    char* stop = nullptr;
    const double value = std::strtod(candidate.c_str(), &stop);
    const std::size_t used = static_cast<std::size_t>(stop - candidate.c_str());
    if (used == 0) {
        count_error();
        return 0;
    }
    // Advances by what strtod used, not by what was gathered. In "0x1e+5" the e is a hexadecimal
    // digit, so strtod stops after four characters with 30 and sum() adds the 5, giving 35.
    frame_.position += used;
    skip_white_space();
    return value;
}

// ---- Texts ----------------------------------------------------------------------------------

std::string ExpressionParser::parse_text()
{
    std::string value = text_primary();
    while (take('+')) {
        // A doubled plus joins with a blank: "a"+"b" gives ab, "a"++"b" gives a b.
        const bool blank = take('+');
        std::string next = text_primary();
        if (blank)
            value += ' ';
        value += next;
        // Charged after every join, so a long chain of joins is held to the text limit and pays
        // for its growth.
        charge(value);
    }
    return value;
}

std::string ExpressionParser::text_primary()
{
    if (!enter())
        return {};
    if (at('"'))
        return text_literal();
    if (const auto* function = find_text_function(rest())) {
        pass_keyword(function->keyword);
        std::string value = function->function(*this);
        charge(value);
        return value;
    }
    if (at('('))
        return parenthesised_text();
    if (is_alpha(peek()))
        return text_variable(name());
    count_error();
    return {};
}

std::string ExpressionParser::text_literal()
{
    const std::size_t start = frame_.position + 1;
    const std::size_t end = text_.find('"', start);
    if (end == std::string_view::npos) {
        // Without a closing quote the rest of the text becomes the value, with an error and the
        // position at the end. There is no escape character, so a literal cannot contain a quote.
        std::string value(text_.substr(start));
        frame_.position = text_.size();
        count_error();
        charge(value);
        return value;
    }
    std::string value(text_.substr(start, end - start));
    frame_.position = end;
    advance();
    charge(value);
    return value;
}

std::string ExpressionParser::parenthesised_text()
{
    const std::size_t start = frame_.position;
    const int base = frame_.errors;
    advance();
    const int chosen = condition();
    // Both characters are needed to make this a conditional; if either fails, the part is read
    // again from start, with the errors of this attempt dropped.
    if (take(')') && take('?')) {
        std::string first = text();
        if (!take(':'))
            count_error();
        std::string second = text();
        return chosen ? first : second;
    }
    // Not a conditional: a parenthesised text, which the language does not accept as a
    // value; it is read to its end so that the error points behind it.
    frame_.errors = base;
    frame_.position = start;
    advance();
    std::string inner = text();
    close();
    count_error();
    return inner;
}

// ---- Names ----------------------------------------------------------------------------------

std::string ExpressionParser::name()
{
    const std::size_t start = frame_.position;
    while (frame_.position < text_.size() && is_name_character(text_[frame_.position]))
        ++frame_.position;
    std::string result(text_.substr(start, frame_.position - start));
    if (at('[')) {
        advance();
        // The index is an expression of its own, and its truncated value goes into the name:
        // items[1+1] looks up "items[2]".
        const std::int32_t index = integer();
        if (!take(']'))
            count_error();
        result += '[' + std::to_string(index) + ']';
    }
    // A name directly followed by a parenthesis calls a function the language does not have.
    if (at('('))
        count_error();
    skip_white_space();
    return result;
}

double ExpressionParser::number_variable(const std::string& name)
{
    char type_letter = 0;
    double value = 0;
    if (const auto hook = parse_hooks().number_variable)
        value = hook(name, type_letter);
    else
        value = form_number_variable(frame_.form, name, type_letter);
    switch (type_letter) {
    // A date becomes its distance from today, as the difference of the two KelJulianDate values;
    // today's own date gives 0.
    case 'D': {
        const KelDate date = truncate_to_int32(value);
        return static_cast<double>(KelJulianDate(date)) - KelJulianDate(expression_today());
    }
    case 'N':
    case 'T':
        return value;
    default:
        // Other letters, 'C' and an unset one included, are no numbers. The error is what makes a
        // condition go on to compare such a variable as text.
        count_error();
        return 0;
    }
}

std::string ExpressionParser::text_variable(const std::string& name)
{
    char type_letter = 0;
    std::optional<std::string> value;
    if (const auto hook = parse_hooks().text_variable) {
        value = hook(name, type_letter);
        // A hook's text is cut at its first NUL, as all texts of the language are.
        if (value)
            value->resize(up_to_nul(*value).size());
    } else {
        VariableValue found = form_text_variable(frame_.form, name);
        value = std::move(found.text);
        type_letter = found.type_letter;
    }
    if (!value || type_letter == 'B' || type_letter == 'F' || type_letter == 'G') {
        count_error();
        return {};
    }
    if (type_letter == 'C' || type_letter == 'D' || type_letter == 'N' || type_letter == 'T') {
        charge(*value);
        return std::move(*value);
    }
    // A letter in neither list gives an empty text without an error, unlike the refused letters
    // above.
    return {};
}

// ---- Whole evaluations ----------------------------------------------------------------------

int ExpressionParser::evaluate_condition()
{
    // Too deep a nesting is reported before any parsing, so the recursion never starts, and the
    // position is set on the offending bracket for KelParseBuffer to show.
    if (frame_.nesting_fault != std::string_view::npos) {
        frame_.position = frame_.nesting_fault;
        count_error();
        return 0;
    }
    const int value = condition();
    // Text left over is an error even when a valid condition stands before it. This is how a
    // caller trying several kinds learns that the expression is not of this one.
    if (frame_.position < text_.size())
        count_error();
    return value;
}

double ExpressionParser::evaluate_number()
{
    if (frame_.nesting_fault != std::string_view::npos) {
        frame_.position = frame_.nesting_fault;
        count_error();
        return 0;
    }
    const double value = number();
    if (frame_.position < text_.size())
        count_error();
    return value;
}

std::string ExpressionParser::evaluate_text()
{
    if (frame_.nesting_fault != std::string_view::npos) {
        frame_.position = frame_.nesting_fault;
        count_error();
        return {};
    }
    std::string value = text();
    if (frame_.position < text_.size())
        count_error();
    cut_text(value);
    return value;
}

NestedResult ExpressionParser::nested(std::string_view text, ParseKind kind)
{
    NestedResult result;
    // Evaluations stacked through SavedParseState count together with nested frames, so mixing the
    // two does not get past the frame limit.
    if (frame_.depth + state().saved_depth >= expression_frame_limit) {
        count_error();
        return result;
    }
    const std::string_view inner_text = up_to_nul(text);
    EvaluationBudget& shared = *frame_.budget;
    std::string key;
    key.reserve(inner_text.size() + 2);
    key += static_cast<char>(kind);
    // The depth is part of the key because a text that nests further may hit the frame limit at
    // one depth and not at another.
    key += static_cast<char>(frame_.depth);
    key += inner_text;
    if (const auto known = shared.nested.find(key); known != shared.nested.end()) {
        // A remembered result brings its errors along, so the outer expression fails just as it
        // did the first time.
        add_errors(known->second.errors);
        return known->second;
    }

    ParseFrame inner;
    inner.owned_text = std::string(inner_text);
    // Has to come before start_frame, which would otherwise create a fresh budget. Sharing it also
    // makes the depth limit of Descent span all nested frames.
    inner.budget = frame_.budget;
    start_frame(inner, inner.owned_text, frame_.form);
    inner.depth = frame_.depth + 1;
    ExpressionParser parser(inner);
    switch (kind) {
    case ParseKind::condition:
        result.condition = parser.evaluate_condition();
        break;
    case ParseKind::number:
        result.number = parser.evaluate_number();
        break;
    case ParseKind::text:
        result.text = parser.evaluate_text();
        break;
    }
    result.errors = inner.errors;
    add_errors(inner.errors);

    const std::size_t bytes = key.size() + result.text.size();
    if (!shared.exhausted && shared.nested_bytes + bytes <= memo_text_budget) {
        shared.nested_bytes += bytes;
        shared.nested.emplace(std::move(key), result);
    }
    return result;
}

int ExpressionParser::nested_condition(std::string_view text)
{
    return nested(text, ParseKind::condition).condition;
}

double ExpressionParser::nested_number(std::string_view text)
{
    return nested(text, ParseKind::number).number;
}

std::string ExpressionParser::nested_text(std::string_view text)
{
    return nested(text, ParseKind::text).text;
}

} // namespace expression_detail

// ---- The exported interface -----------------------------------------------------------------

void KelParseInit(std::string_view text, KelForm* form)
{
    // Each call makes a new frame rather than refilling the old one, which a running parser may
    // still hold. The caller's text is not copied and must live as long as the frame is used.
    auto frame = std::make_shared<ParseFrame>();
    start_frame(*frame, text, form);
    state().frame = std::move(frame);
}

namespace {

// Runs one evaluation of the current frame; the frame is held for the duration.
template <class Evaluate> auto evaluate_current(Evaluate evaluate)
{
    const std::shared_ptr<ParseFrame> frame = current_frame();
    // The nesting depth starts afresh, but position and errors do not: a second evaluation without
    // a new KelParseInit goes on where the last one stopped, with its errors still counted.
    frame->depth = 0;
    ExpressionParser parser(*frame);
    // An evaluation begun under a SavedParseState has its own budget, so this count of saved
    // states is what ends a recursion through such evaluations. The result is then 0 or an empty
    // text, with an error.
    if (state().saved_depth > expression_frame_limit) {
        parser.count_error();
        return decltype(evaluate(parser)) {};
    }
    return evaluate(parser);
}

} // namespace

int KelParseBool()
{
    return evaluate_current([](ExpressionParser& parser) { return parser.evaluate_condition(); });
}

double KelParseNum()
{
    return evaluate_current([](ExpressionParser& parser) { return parser.evaluate_number(); });
}

std::string KelParseStr()
{
    return evaluate_current([](ExpressionParser& parser) { return parser.evaluate_text(); });
}

int KelParseError()
{
    return state().frame ? state().frame->errors : 0;
}

std::string_view KelParseBuffer()
{
    const auto& frame = state().frame;
    if (!frame)
        return {};
    // The skipped white space is passed in the frame itself, so a later KelParseStrPos also
    // reports the position behind it.
    while (frame->position < frame->text.size() && is_space(frame->text[frame->position]))
        ++frame->position;
    return frame->text.substr(std::min(frame->position, frame->text.size()));
}

int KelParseStrPos(const char* base)
{
    const auto& frame = state().frame;
    if (!frame || !frame->text.data() || !base)
        return -1;
    // The addresses are compared as integers because base need not point into the frame's text,
    // and pointer arithmetic is defined only within one array. With base at the start of the text
    // and the parser at position 7 the result is 7.
    const auto position = reinterpret_cast<std::uintptr_t>(frame->text.data()) + frame->position;
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    if (position < start)
        return -1;
    return static_cast<int>(position - start);
}

int KelParserSetPrintOverlays(int flag)
{
    state().print_overlays = flag;
    return flag;
}

KelForm* expression_form()
{
    return state().frame ? state().frame->form : nullptr;
}

KelDate expression_today()
{
    auto& today = state().today;
    if (!today)
        today = KelSysDate();
    return *today;
}

struct SavedParseState::Saved {
    std::shared_ptr<ParseFrame> frame;
};

SavedParseState::SavedParseState()
    : saved_(std::make_unique<Saved>())
{
    // Moving the frame out leaves no current one: until the next KelParseInit or evaluation,
    // KelParseError gives 0 and expression_form gives null.
    saved_->frame = std::move(state().frame);
    ++state().saved_depth;
}

SavedParseState::~SavedParseState()
{
    // Drops whatever frame the inner evaluations left and reinstates the saved one. Saved states
    // must end in the reverse order of their creation, as local objects do.
    state().frame = std::move(saved_->frame);
    --state().saved_depth;
}

void expression_reset()
{
    // saved_depth is deliberately not reset here: each SavedParseState still in force lowers it
    // when it ends, which would take a zeroed count below 0.
    state().frame.reset();
    state().print_overlays = 1;
    state().today.reset();
}
