#include "api/forms/definition/form_evaluate.h"
#include "api/forms/tests/expression_test_support.h"

#include <limits>
#include <optional>
#include <vector>

namespace {

// errors: the exact count, or -1 for "at least one".
struct ConditionCase {
    const char* text;
    int value;
    int errors;
};

void expect_errors(int found, int expected, const char* text)
{
    if (expected < 0)
        EXPECT_GT(found, 0) << text;
    else
        EXPECT_EQ(found, expected) << text;
}

TEST_F(ExpressionTest, ConditionsCompareNumbersFirstThenTexts)
{
    // clang-format off
    const ConditionCase cases[] = {
        {"3 > 2", 1, 0},
        {"\"abc\" < \"abd\"", 1, 0},
        // Digits compare as numbers; quoted they fail as numbers and compare as texts.
        {"10 < 9", 0, 0},
        {"\"10\" < \"9\"", 1, 0},
        {"2 <= 2", 1, 0},
        {"2 >= 3", 0, 0},
        {"1 <> 2", 1, 0},
        {"\"a\" <> \"a\"", 0, 0},
        {"1+1 = 2", 1, 0},
        {"-1 < 0", 1, 0},
        {"\"b\" > \"B\"", 1, 0},
        {"\"\xE9\" > \"z\"", 1, 0}, // bytes compare unsigned, as strcmp does
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = condition(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        EXPECT_EQ(result.errors, c.errors) << c.text;
    }
}

TEST_F(ExpressionTest, AndBindsTighterThanOrAndNotNegates)
{
    // clang-format off
    const ConditionCase cases[] = {
        {"1 = 1 & 1 = 2 | 2 = 2", 1, 0}, // (A & B) | C
        {"1 = 2 & 1 = 1 | 2 = 3", 0, 0},
        {"1 = 1 | 1 = 2 & 2 = 3", 1, 0}, // A | (B & C)
        {"1 = 1 & 2 = 2 & 3 = 3", 1, 0},
        {"1 = 1 & 2 = 2 & 3 = 4", 0, 0},
        {"!1 = 2", 1, 0},
        {"!!1 = 2", 0, 0},
        {"!(1 = 1 & 2 = 2)", 0, 0},
        {"(1 = 2) | (2 = 2)", 1, 0},
        {"print_overlays()", 1, 0},
        {"is_front_side()", 1, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = condition(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        EXPECT_EQ(result.errors, c.errors) << c.text;
    }
}

TEST_F(ExpressionTest, ConditionErrorsAreCountedNotThrown)
{
    // clang-format off
    const ConditionCase cases[] = {
        {"(1 = 1", 1, 1}, // missing ")"
        {"nonsense", 0, -1}, // no comparison, no function
        {"1 =", 0, -1},
        {"(1) = 1", 0, -1}, // a parenthesis always opens a condition
        {"", 0, 1},
        {"undefined_function(1) = 1", 0, -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = condition(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        expect_errors(result.errors, c.errors, c.text);
    }
}

TEST_F(ExpressionTest, LeftOverTextCountsOneErrorAndShowsWhereParsingStopped)
{
    const char* expression = "3 > 2 extra";
    KelParseInit(expression, form.get());
    EXPECT_EQ(KelParseBool(), 1);
    EXPECT_EQ(KelParseError(), 1);
    EXPECT_EQ(KelParseStrPos(expression), 6);
    EXPECT_EQ(KelParseBuffer(), "extra");
    EXPECT_EQ(KelParseStrPos(nullptr), -1);
    EXPECT_EQ(KelParseStrPos(expression + 7), -1);
}

struct ExpressionNumberCase {
    const char* text;
    double value;
    int errors;
};

TEST_F(ExpressionTest, NumbersFollowPrecedenceAndOneLeadingMinus)
{
    // clang-format off
    const ExpressionNumberCase cases[] = {
        {"1 + 2 * 3", 7, 0},
        {"(1 + 2) * 3", 9, 0},
        {"-2 * 3", -6, 0},
        {"2 - -3", 5, 0},
        {"2 - - 3", 5, 0},
        {"10 - 4 - 3", 3, 0},
        {"12 / 4 / 3", 1, 0},
        {"  12", 12, 0}, // blanks before a literal
        {"1e3 + .5", 1000.5, 0},
        {"7 / 2", 3.5, 0},
        {"10 / 0", 0, 1},
        {"2 +", 2, 1},
        {"1 + 2 3", 3, 1},
        {"\"5\"", 0, -1},
        {"(1 + 2", 0, -1},
        {" (1)", 0, -1}, // white space is only passed before a literal
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = number(c.text);
        EXPECT_DOUBLE_EQ(result.value, c.value) << c.text;
        expect_errors(result.errors, c.errors, c.text);
    }
}

TEST_F(ExpressionTest, ConditionalsEvaluateBothBranchesAndTakeOne)
{
    // clang-format off
    const ExpressionNumberCase numbers[] = {
        {"(1 = 1) ? 5 : 6", 5, 0},
        {"(1 = 2) ? 5 : 6", 6, 0},
        {"((1 = 1) ? 2 : 3) * 10", 20, 0},
        {"(\"a\" = \"a\") ? 1 : 2", 1, 0},
        {"(1 = 1) ? 5", 5, -1},
        {"(1 = 1) ? 5 : 10 / 0", 5, 1}, // the other branch is evaluated all the same
    };
    // clang-format on
    for (const auto& c : numbers) {
        const auto result = number(c.text);
        EXPECT_DOUBLE_EQ(result.value, c.value) << c.text;
        expect_errors(result.errors, c.errors, c.text);
    }
    EXPECT_EQ(text("(2 > 1) ? \"yes\" : \"no\"").value, "yes");
    EXPECT_EQ(text("(2 < 1) ? \"yes\" : \"no\"").value, "no");
    EXPECT_EQ(text("\"<\" + ((1 = 1) ? \"a\" : \"b\") + \">\"").value, "<a>");
}

struct ExpressionTextCase {
    const char* text;
    const char* value;
    int errors;
};

TEST_F(ExpressionTest, TextsJoinWithPlusAndWithABlankOnDoublePlus)
{
    // clang-format off
    const ExpressionTextCase cases[] = {
        {"\"ab\" + \"cd\"", "abcd", 0},
        {"\"ab\" ++ \"cd\"", "ab cd", 0},
        {"\"ab\" + + \"cd\"", "ab cd", 0},
        {"\"a b \"+\"c\"", "a b c", 0},
        {"\"\"", "", 0},
        {"\"abc", "abc", 1}, // unterminated literal
        {"12", "", -1}, // digits are no text
        {"(\"a\")", "a", 1}, // a parenthesised text is not accepted
        {"\"a\" + ", "a", 1},
        {"\"a\" \"b\"", "a", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = text(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        expect_errors(result.errors, c.errors, c.text);
    }
}

TEST_F(ExpressionTest, AnErrorInAnEarlierOperandSurvivesALaterRetriedAlternative)
{
    // The retried alternative inside the parentheses succeeds, but x (unknown) stays an
    // error: the retry takes back only its own attempt's errors.
    EXPECT_GE(number("x + ((1 = 1) ? 2 : 3)").errors, 1);
    EXPECT_EQ(number("1 + ((1 = 1) ? 2 : 3)").value, 3);
    EXPECT_EQ(number("1 + ((1 = 1) ? 2 : 3)").errors, 0);
}

TEST_F(ExpressionTest, NamesTakeAnEvaluatedIndexAndAFollowingParenthesisIsAnError)
{
    static std::vector<std::string> asked;
    asked.clear();
    ParseHooks hooks;
    hooks.text_variable = [](std::string_view name, char& type) -> std::optional<std::string> {
        asked.emplace_back(name);
        type = 'C';
        return "v";
    };
    KelParseSetHooks(&hooks);
    EXPECT_EQ(text("Group.Field[1 + 1]").value, "v");
    EXPECT_EQ(text("a[2.9]").value, "v");
    EXPECT_EQ(asked, (std::vector<std::string> {"Group.Field[2]", "a[2]"}));
    EXPECT_EQ(text("nofunction(1)").errors, 2); // the call, then the text left over
}

TEST_F(ExpressionTest, VariableTypesDecideWhatANameGives)
{
    ParseHooks hooks;
    hooks.number_variable = [](std::string_view name, char& type) -> double {
        type = name[0];
        if (type == 'D')
            return KelAddToDate(expression_today(), name == "D_yesterday" ? -1 : 40);
        return 7;
    };
    hooks.text_variable = [](std::string_view name, char& type) -> std::optional<std::string> {
        if (name == "missing")
            return std::nullopt;
        type = name[0];
        return "text";
    };
    KelParseSetHooks(&hooks);
    // clang-format off
    const ExpressionNumberCase numbers[] = {
        {"D_yesterday", -1, 0},
        {"D_later", 40, 0},
        {"N", 7, 0},
        {"T", 7, 0},
        {"C", 0, 1},
        {"X", 0, 1},
    };
    // clang-format on
    for (const auto& c : numbers) {
        const auto result = number(c.text);
        EXPECT_DOUBLE_EQ(result.value, c.value) << c.text;
        EXPECT_EQ(result.errors, c.errors) << c.text;
    }
    // clang-format off
    const ExpressionTextCase texts[] = {
        {"C", "text", 0},
        {"D", "text", 0},
        {"N", "text", 0},
        {"T", "text", 0},
        {"B", "", 1},
        {"F", "", 1},
        {"G", "", 1},
        {"X", "", 0},
        {"missing", "", 1},
    };
    // clang-format on
    for (const auto& c : texts) {
        const auto result = text(c.text);
        EXPECT_EQ(result.value, c.value) << c.text;
        EXPECT_EQ(result.errors, c.errors) << c.text;
    }
}

TEST_F(ExpressionTest, OperandsAreCutToTheirLimitWhateverTheInput)
{
    const std::string long_literal(20000, 'x');
    EXPECT_EQ(number("len(\"" + long_literal + "\")").value, 10239);
    const auto joined = text("\"" + long_literal + "\" + \"" + long_literal + "\"");
    EXPECT_EQ(joined.value.size(), expression_text_limit);
    EXPECT_EQ(joined.errors, 0);
}

TEST_F(ExpressionTest, NestingBeyondTheLimitIsOneCountedError)
{
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "1"
            + std::string(static_cast<std::size_t>(depth), ')');
    };
    const auto deepest = number(nested(expression_nesting_limit));
    EXPECT_EQ(deepest.value, 1);
    EXPECT_EQ(deepest.errors, 0);

    const std::string too_deep = nested(expression_nesting_limit + 1);
    KelParseInit(too_deep, form.get());
    EXPECT_EQ(KelParseNum(), 0);
    EXPECT_EQ(KelParseError(), 1);
    EXPECT_EQ(KelParseStrPos(too_deep.c_str()), expression_nesting_limit);

    // Brackets inside text literals do not nest.
    EXPECT_EQ(text("\"" + std::string(200, '(') + "\"").errors, 0);
    // Nor does a long run of operators or negations.
    std::string chain = "1 = 1";
    for (int i = 0; i < 2000; ++i)
        chain += " & 1 = 1";
    EXPECT_EQ(condition(chain).value, 1);
    EXPECT_EQ(condition(std::string(5001, '!') + "1 = 1").value, 0);

    // A conditional in the else branch of another nests without a bracket: a long chain is
    // counted as an error instead of exhausting the stack.
    const auto chain_of = [](int links, std::string_view branch, std::string_view last) {
        std::string linked;
        for (int i = 0; i < links; ++i)
            linked += "(1 = 2) ? " + std::string(branch) + " : ";
        return linked + std::string(last);
    };
    EXPECT_EQ(number(chain_of(60, "1", "7")).value, 7);
    EXPECT_EQ(text(chain_of(60, "\"a\"", "\"z\"")).value, "z");
    for (const int links : {300, 20000}) {
        EXPECT_GE(number(chain_of(links, "1", "7")).errors, 1) << links;
        EXPECT_GE(text(chain_of(links, "\"a\"", "\"z\"")).errors, 1) << links;
    }
}

TEST_F(ExpressionTest, RetriedAlternativesDoNotMultiplyTheWork)
{
    // Each level is tried as a sum, as a conditional and, inside the condition, as a number
    // and a text comparison: without remembering what was parsed, this would take 2^40 steps.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "1 + (";
    deep += "1" + std::string(40, ')');
    const auto valid = condition(deep + " = 41");
    EXPECT_EQ(valid.value, 1);
    EXPECT_EQ(valid.errors, 0);
    EXPECT_GE(condition(deep + " x").errors, 1);
    std::string failing;
    for (int i = 0; i < 40; ++i)
        failing += "(\"a\" + (";
    EXPECT_GE(text(failing + "x").errors, 1);
}

TEST_F(ExpressionTest, NestedEvaluationsKeepTheOuterState)
{
    // eval( evaluates its text on its own and the outer pass goes on where it was.
    const auto result = condition("eval(\"1 = 1\") & 2 = 2");
    EXPECT_EQ(result.value, 1);
    EXPECT_EQ(result.errors, 0);
    EXPECT_GT(condition("eval(\"1 =\") | 1 = 1").errors, 0);

    // A host that evaluates from inside an evaluation keeps the outer state aside.
    static KelForm* host_form = nullptr;
    host_form = form.get();
    ParseHooks hooks;
    hooks.text_variable = [](std::string_view, char& type) -> std::optional<std::string> {
        SavedParseState saved;
        std::string inner;
        KelEval(host_form, "\"x\" + \"y\"", inner);
        std::string failed;
        KelEval(host_form, "1 +", failed);
        type = 'C';
        return inner;
    };
    KelParseSetHooks(&hooks);
    const char* outer = "inner ++ \"z\"";
    KelParseInit(outer, form.get());
    EXPECT_EQ(KelParseStr(), "xy z");
    EXPECT_EQ(KelParseError(), 0);
    EXPECT_EQ(KelParseStrPos(outer), 12);
    EXPECT_EQ(expression_form(), form.get());
}

TEST_F(ExpressionTest, EvaluationsThatEvaluateThemselvesStopAtTheFrameLimit)
{
    static std::string again;
    ParseHooks hooks;
    hooks.text_variable = [](std::string_view, char& type) -> std::optional<std::string> {
        type = 'C';
        return again;
    };
    KelParseSetHooks(&hooks);
    again = "eval(again)";
    const auto result = text("eval(again)");
    EXPECT_EQ(result.value, "");
    EXPECT_GE(result.errors, 1);

    // Sixteen evaluations of itself on each of eight levels: the same text at the same
    // depth is evaluated once, and the error count stops at its largest value.
    again = "eval(again)";
    for (int i = 1; i < 16; ++i)
        again += " + eval(again)";
    EXPECT_EQ(text("eval(again)").errors, std::numeric_limits<int>::max());
}

TEST_F(ExpressionTest, PrintOverlaysFlagIsTheHostsToSet)
{
    EXPECT_EQ(KelParserSetPrintOverlays(0), 0);
    EXPECT_EQ(condition("print_overlays()").value, 0);
    expression_reset();
    EXPECT_EQ(condition("print_overlays()").value, 1);
}

} // namespace

