// Inside the evaluator: the parser of one expression text and the built-in functions that
// call back into it. Only expression.cpp and expression_functions.cpp include this.
//
// The parser tries alternatives (a number comparison, then a text comparison; a sum, then a
// conditional; a conditional text, then a parenthesised text) by putting the position back,
// so the same part of a text may be asked for again. Every condition, number and text parsed
// at a position is remembered with its end and the errors it counted, so each is worked out
// once and a text cannot make the pass take exponential time. Texts that functions evaluate
// (eval( and the like) are remembered the same way for the whole evaluation, and a step
// budget bounds what is left (a text of many costly functions).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct KelForm;

namespace expression_detail {

// Steps (parse attempts, and one per KiB of text produced) one evaluation may take; beyond
// them every further attempt fails with a counted error.
inline constexpr long step_budget = 500'000;
// Bytes of remembered texts one parse text, and one evaluation's nested texts, may keep.
inline constexpr std::size_t memo_text_budget = 1 << 20;

enum class ParseKind : std::uint8_t { condition, number, text };

// The value of a text evaluated from inside an evaluation, with the errors it counted.
struct NestedResult {
    int condition = 0;
    double number = 0;
    std::string text;
    int errors = 0;
};

// What one evaluation shares with the texts it evaluates inside it: the step budget, and
// the results of those texts, so that the same text asked for again at the same depth is
// not evaluated again.
struct EvaluationBudget {
    long steps_left = step_budget;
    bool exhausted = false;
    // How deeply the parts being parsed nest, across the texts evaluated inside.
    int depth = 0;
    std::unordered_map<std::string, NestedResult> nested;
    std::size_t nested_bytes = 0;
};

struct MemoEntry {
    std::size_t end = 0;
    int added_errors = 0;
    int condition = 0;
    double number = 0;
    std::string text;
};

// One text under evaluation: the text given to KelParseInit, or a text that a function
// evaluates (then owned here).
struct ParseFrame {
    std::string owned_text;
    std::string_view text;
    std::size_t position = 0;
    KelForm* form = nullptr;
    int errors = 0;
    // How many texts enclose this one (0 for the text of KelParseInit).
    int depth = 0;
    // Where brackets first nest too deep; npos when they never do.
    std::size_t nesting_fault = std::string_view::npos;
    std::unordered_map<std::uint64_t, MemoEntry> memo;
    std::size_t memo_bytes = 0;
    std::shared_ptr<EvaluationBudget> budget;
};

// Sets up a frame over text (cut at its first NUL) and finds any nesting fault.
void start_frame(ParseFrame& frame, std::string_view text, KelForm* form);

class ExpressionParser {
public:
    explicit ExpressionParser(ParseFrame& frame);

    // The three evaluation kinds, from the position.
    int condition();
    double number();
    std::string text();
    // A whole evaluation of the frame's text: nesting fault, expression, left-over check.
    int evaluate_condition();
    double evaluate_number();
    std::string evaluate_text();

    KelForm* form() const { return frame_.form; }
    int errors() const { return frame_.errors; }
    void count_error() { add_errors(1); }
    // Adds to the count, which stops at its largest value rather than wrapping.
    void add_errors(int count);
    // Puts the count back to an earlier value (never below the count this parse began with).
    void restore_errors(int count);

    char peek() const;
    char peek_at(std::size_t position) const;
    bool at(char c) const { return peek() == c; }
    // Passes the character and the white space after it when it stands at the position.
    bool take(char c);
    // A "," or ")" that must follow; a missing one counts an error.
    bool comma();
    bool close();
    bool at_keyword(std::string_view keyword) const;
    void pass_keyword(std::string_view keyword);

    // An integer argument: a number truncated toward zero into 32 bits.
    std::int32_t integer();

    // Evaluates another text (a value of this one) with the same form; its errors add to
    // this count. The text's leading white space is not passed over.
    int nested_condition(std::string_view text);
    double nested_number(std::string_view text);
    std::string nested_text(std::string_view text);

    // Charges the budget for a text produced by a function and cuts it at a NUL and at the
    // limit.
    void charge(std::string& text);

private:
    class Descent;
    bool enter();
    std::uint64_t memo_key(ParseKind kind) const;
    const MemoEntry* recall(std::uint64_t key);
    void remember(std::uint64_t key, int base, MemoEntry entry);

    int parse_condition();
    int and_level();
    int condition_primary();
    int plain_condition_primary();
    double parse_number();
    double sum();
    double term();
    double factor();
    double number_primary();
    double number_literal();
    std::string parse_text();
    std::string text_primary();
    std::string text_literal();
    std::string parenthesised_text();
    std::string name();
    double number_variable(const std::string& name);
    std::string text_variable(const std::string& name);
    void skip_white_space();
    void advance();
    int comparison_operator();
    std::string_view rest() const;
    NestedResult nested(std::string_view text, ParseKind kind);

    ParseFrame& frame_;
    std::string_view text_;
};

using ConditionFunction = int (*)(ExpressionParser&);
using NumberFunction = double (*)(ExpressionParser&);
using TextFunction = std::string (*)(ExpressionParser&);

template <class Function> struct BuiltIn {
    std::string_view keyword;
    Function function;
};

// The function whose keyword (opening parenthesis included) begins the text; null when
// none. print_overlays( is not among the condition functions here: the parser tries it on
// its own before the comparisons.
const BuiltIn<ConditionFunction>* find_condition_function(std::string_view text);
const BuiltIn<NumberFunction>* find_number_function(std::string_view text);
const BuiltIn<TextFunction>* find_text_function(std::string_view text);

int print_overlays_flag();

// A double truncated toward zero into 32 bits (NaN gives 0, beyond the range its end).
std::int32_t truncate_to_int32(double value);

} // namespace expression_detail
