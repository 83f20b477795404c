/*
 * Checks how expressions are evaluated, from single texts up to the arguments of a drawing command
 * and the members of an index info. The tests take the form from the shared ExpressionTest fixture
 * and install hooks or services where they need to observe the evaluation from inside. Results
 * come back as text, with numbers written to three decimals, and an expression that fails gives
 * the text ERROR. The error word says whether the caller should stop, which depends on the kind of
 * command.
 */
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/tests/expression_test_support.h"

#include <string>
#include <vector>

namespace {

using FormEvaluate = ExpressionTest;

// The error number occupies the upper 16 bits of the word and the lower bits are zero here, so
// tests can compare the whole word directly.
constexpr ErrorWord syntax_error = ErrorWord {ERR_FORM_SYNTAX} << 16;

// The command only views the words, so their text must live as long as the command is used; the
// tests pass literals. The list must not be longer than the argument array.
CFD make_command(std::uint32_t flags, std::vector<std::string_view> words)
{
    CFD command;
    command.flags = flags;
    command.argument_count = static_cast<std::int32_t>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        command.arguments[i] = words[i];
    return command;
}

TEST_F(FormEvaluate, EvalTriesTextThenNumberThenGivesError)
{
    struct Case {
        const char* expression;
        const char* result;
        ErrorWord error;
    };
    // The ++ operator joins two texts with a space between them. An empty expression is not an
    // error and gives an empty text, while the unfinished 1 + gives both ERROR and the syntax
    // error word.
    const Case cases[] = {
        {"\"Total\" ++ \"due\"", "Total due", 0},
        {"12", "12.000", 0},
        {"1 / 3", "0.333", 0},
        {"(1 = 1) ? \"a\" : \"b\"", "a", 0},
        {"(1 = 2) ? 4 : 5", "5.000", 0},
        {"", "", 0},
        {"1 +", "ERROR", syntax_error},
    };
    for (const auto& c : cases) {
        // A preset value shows whether the result is written in every case, including the empty
        // and the failing expression.
        std::string result = "previous";
        EXPECT_EQ(KelEval(form.get(), c.expression, result), c.error) << c.expression;
        EXPECT_EQ(result, c.result) << c.expression;
    }
    std::string result;
    KelEval(form.get(), "1 +", result);
    EXPECT_EQ(KelErrLoc().text, "Invalid expression [1 +].");
    // The expression starts with a quote followed by 300 letters, and the message cuts it off at
    // 200 characters: the quote and 199 letters.
    const std::string long_expression = "\"" + std::string(300, 'x');
    KelEval(form.get(), long_expression + " +", result);
    EXPECT_EQ(KelErrLoc().text, "Invalid expression [" + long_expression.substr(0, 200) + "].");
}

TEST_F(FormEvaluate, CommandArgumentsAreReplacedByTheirValues)
{
    // Argument 0 is the statement word and stays as it is; evaluation begins with argument 1. Here
    // + joins the two texts without adding a space.
    CFD command = make_command(0x40002, {"text", "1.5", "2 * 2", "\"Total: \" + \"12\""});
    CommandValues values;
    ASSERT_EQ(KelEvalCFD(form.get(), command, values), 0u);
    EXPECT_EQ(command.arguments[0], "text");
    EXPECT_EQ(command.arguments[1], "1.500");
    EXPECT_EQ(command.arguments[2], "4.000");
    EXPECT_EQ(command.arguments[3], "Total: 12");
    EXPECT_EQ(command.arguments[4], "");
    EXPECT_EQ(form->current_command, nullptr);
}

// The flags decide what a bad argument does. The box command stores ERROR, evaluates the rest and
// returns 0, whereas the text command stops at the failing argument and returns its error.
TEST_F(FormEvaluate, PositioningCommandsGoOnPastABadArgument)
{
    CFD box = make_command(0x40100, {"box", "1 +", "2", "3"});
    CommandValues values;
    EXPECT_EQ(KelEvalCFD(form.get(), box, values), 0u);
    EXPECT_EQ(box.arguments[1], "ERROR");
    EXPECT_EQ(box.arguments[3], "3.000");

    CFD text = make_command(0x40002, {"text", "1", "1 +", "3"});
    EXPECT_EQ(KelEvalCFD(form.get(), text, values), syntax_error);
    EXPECT_EQ(text.arguments[1], "1.000");
    EXPECT_EQ(text.arguments[2], "ERROR");
    EXPECT_EQ(text.arguments[3], "3"); // not reached
    EXPECT_EQ(form->current_command, nullptr);
}

TEST_F(FormEvaluate, TheCommandIsCurrentWhileItsArgumentsAreEvaluated)
{
    // The lambdas below capture nothing, so they can only report through statics. These keep their
    // values between runs and are therefore cleared before use.
    static const CFD* seen = nullptr;
    static std::vector<std::string> checks;
    seen = nullptr;
    checks.clear();
    ParseHooks hooks;
    hooks.text_variable = [](std::string_view, char& type) -> std::optional<std::string> {
        seen = expression_form()->current_command;
        type = 'C';
        return "v";
    };
    KelParseSetHooks(&hooks);
    FormEngineServices services;
    // Records the name if one is passed, otherwise whether a command was current at that moment.
    // One entry reading command means a single check without a name, made during the evaluation.
    services.check_utilized = [](KelForm* checked, const char* name, const char*, const char*) {
        checks.push_back(name ? name : checked->current_command ? "command" : "none");
        return 0;
    };
    expression_set_engine_services(&services);

    CFD command = make_command(0x40002, {"text", "name"});
    CommandValues values;
    ASSERT_EQ(KelEvalCFD(form.get(), command, values), 0u);
    EXPECT_EQ(seen, &command);
    EXPECT_EQ(checks, (std::vector<std::string> {"command"}));
    EXPECT_EQ(form->current_command, nullptr);
}

// Index infos read their job variables from the current page, so the fixture creates one. The call
// list is static because the capture-free server lambdas append to it.
class IndexInfoEvaluation : public ExpressionTest {
protected:
    void SetUp() override
    {
        ExpressionTest::SetUp();
        form->current_page = std::make_unique<PageRecord>();
        calls.clear();
    }

    static inline std::vector<std::string> calls;
};

TEST_F(IndexInfoEvaluation, WithoutAPlyOnlyJobVariablesAndThePageTypeAreGiven)
{
    form->current_page->job_info.set("$cabinet", std::string("CAB1"));
    form->current_page->job_info.set("$folid", std::string("F9"));
    form->current_page->job_info.set("$user", std::string("op"));
    IndexInfo out;
    // A leftover value must not survive: the output is emptied before it is filled, even where no
    // value is found for a member.
    out.members[IndexInfo::qx] = "stale";
    ASSERT_EQ(KelEvalIndexInfo(form.get(), out), 0u);
    EXPECT_EQ(out.members[IndexInfo::cabinet], "CAB1");
    EXPECT_EQ(out.members[IndexInfo::folder_id], "F9");
    EXPECT_EQ(out.members[IndexInfo::user], "op");
    EXPECT_EQ(out.members[IndexInfo::page_type], "M");
    EXPECT_EQ(out.members[IndexInfo::qx], "");

    form->page_type = 'V';
    ASSERT_EQ(KelEvalIndexInfo(form.get(), out), 0u);
    EXPECT_EQ(out.members[IndexInfo::page_type], "F");
}

TEST_F(IndexInfoEvaluation, ThePlysIndexInfoIsEvaluatedWithTheCabinetOpen)
{
    FormServerServices server;
    server.open_cabinet = [](std::string_view cabinet) -> ErrorWord {
        calls.push_back("open " + std::string(cabinet));
        return 0;
    };
    server.close_cabinet = [] { calls.push_back("close"); };
    expression_set_server_services(&server);

    // The form type is built locally and then stored as a copy. The current ply has to be taken
    // from the stored copy, because the local one is not part of the form.
    FormType type;
    type.name = "T";
    Ply ply;
    ply.name = "main";
    type.plies.set("main", ply);
    FormType* stored = form->form_types.set("T", type);
    form->current_ply = stored->plies.get("main");
    form->ply_active = true;

    IndexInfo info;
    info.members[IndexInfo::name] = "main";
    // Evaluated members are cabinet (CAB2), the folder description (level 1) and the last one
    // (3.000). The document id would give 2.000, but the job variable $docid takes precedence.
    // User, document index and page index keep their quotes because they are passed on
    // unevaluated.
    info.members[IndexInfo::cabinet] = "\"CAB\" + \"2\"";
    info.members[IndexInfo::document_id] = "1 + 1";
    info.members[IndexInfo::user] = "\"kept\"";
    info.members[IndexInfo::document_index_1] = "\"kept too\"";
    info.members[IndexInfo::folder_description + 1] = "\"level 1\"";
    info.members[IndexInfo::qx + 5] = "3";
    info.members[IndexInfo::page_index] = "\"not evaluated\"";
    form->index_infos.set("main", info);
    form->current_page->job_info.set("$docid", std::string("JOB"));

    IndexInfo out;
    ASSERT_EQ(KelEvalIndexInfo(form.get(), out), 0u);
    EXPECT_EQ(out.members[IndexInfo::cabinet], "CAB2");
    EXPECT_EQ(out.members[IndexInfo::document_id], "JOB");
    EXPECT_EQ(out.members[IndexInfo::user], "\"kept\"");
    EXPECT_EQ(out.members[IndexInfo::document_index_1], "\"kept too\"");
    EXPECT_EQ(out.members[IndexInfo::folder_description + 1], "level 1");
    EXPECT_EQ(out.members[IndexInfo::qx + 5], "3.000");
    EXPECT_EQ(out.members[IndexInfo::page_index], "\"not evaluated\"");
    // The cabinet expression has to be evaluated first, since its result, CAB2, is the name that
    // gets opened.
    EXPECT_EQ(calls, (std::vector<std::string> {"open CAB2", "close"}));

    // A folder expression that fails: the error, its text, and the cabinet closed again.
    info.members[IndexInfo::folder_flags + 2] = "1 +";
    // The form keeps a copy of the info, so the changed one has to be stored again under the same
    // name.
    form->index_infos.set("main", info);
    calls.clear();
    std::string error_text;
    EXPECT_EQ(KelEvalIndexInfo(form.get(), out, &error_text), syntax_error);
    EXPECT_EQ(error_text, "Error in fol index expressions");
    EXPECT_EQ(calls, (std::vector<std::string> {"open CAB2", "close"}));

    // A failed document expression stops before the cabinet is opened.
    info.members[IndexInfo::flag] = "1 +";
    form->index_infos.set("main", info);
    calls.clear();
    // The bad folder expression is still in place, yet the document error is reported: document
    // expressions come first and end the evaluation before the folder part is reached.
    EXPECT_EQ(KelEvalIndexInfo(form.get(), out, &error_text), syntax_error);
    EXPECT_EQ(error_text, "Error in doc index expressions");
    EXPECT_TRUE(calls.empty());
}

} // namespace
