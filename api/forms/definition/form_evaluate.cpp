/*
 * Turns the expressions written in a form command or in an index info into text. Each expression
 * is parsed as text first and as a number only if that fails; evaluating a command's arguments and
 * evaluating a ply's index info both build on this one step. The parser holds its state between
 * calls, so the order init, parse, error check must be kept. Index info is evaluated on a copy,
 * over which the current page's job variables are then laid.
 */
#include "api/forms/definition/form_evaluate.h"

#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string invalid_expression_text(std::string_view expression)
{
    const std::string copy(expression);
    char text[256];
    // At most 200 characters of the expression are printed; with the 22 fixed ones and the
    // terminator that is 223 of the 256 bytes.
    std::snprintf(text, sizeof text, "Invalid expression [%.200s].", copy.c_str());
    return text;
}

// Job variables of a page and the index-info members they stand for.
constexpr std::pair<std::string_view, int> job_variable_members[] = {
    {"$cabinet", IndexInfo::cabinet},
    {"$cabdesc", IndexInfo::cabinet_description},
    {"$docid", IndexInfo::document_id},
    {"$docdesc", IndexInfo::document_description},
    {"$docdate", IndexInfo::document_date},
    {"$user", IndexInfo::user},
    {"$docsstype", IndexInfo::document_type},
    {"$flag", IndexInfo::flag},
    {"$folid", IndexInfo::folder_id},
    {"$foldesc", IndexInfo::folder_description},
    {"$folflags", IndexInfo::folder_flags},
};

// The document members evaluated for a loader (the user and the first document index
// stay as written).
constexpr int document_members[] = {IndexInfo::cabinet, IndexInfo::cabinet_description,
    IndexInfo::document_id, IndexInfo::document_description, IndexInfo::document_date,
    IndexInfo::document_type, IndexInfo::document_index_2, IndexInfo::page_type, IndexInfo::flag};

constexpr int folder_levels = 4;
constexpr int qx_members = 6;

// Evaluates the member in place.
ErrorWord evaluate_member(KelForm* form, IndexInfo& info, int member)
{
    // KelEval clears its output before it parses, and the expression is a view of the member
    // itself, so the result needs a string of its own. It is stored on failure too.
    std::string result;
    const ErrorWord error = KelEval(form, info.members[member], result);
    info.members[member] = std::move(result);
    return error;
}

// The cabinet of an index info, open on the main server while its members are evaluated.
class OpenCabinet {
public:
    // A missing service, a denied server access or a nonzero return leaves open_ false. Evaluation
    // goes on all the same, and the destructor then closes nothing.
    explicit OpenCabinet(std::string_view cabinet)
    {
        const FormServerServices& server = expression_server_services();
        if (server.open_cabinet && expression_may(ExpressionAccess::server))
            open_ = server.open_cabinet(cabinet) == 0;
    }
    ~OpenCabinet()
    {
        if (open_ && expression_server_services().close_cabinet)
            expression_server_services().close_cabinet();
    }
    // A copy would close the same cabinet a second time.
    OpenCabinet(const OpenCabinet&) = delete;
    OpenCabinet& operator=(const OpenCabinet&) = delete;

private:
    bool open_ = false;
};

ErrorWord evaluate_index_expressions(KelForm* form, IndexInfo& out, std::string* error_text)
{
    const auto fail = [&](ErrorWord error, const char* text) {
        if (error_text)
            *error_text = text;
        return error;
    };
    for (const int member : document_members) {
        if (const ErrorWord error = evaluate_member(form, out, member))
            return fail(error, "Error in doc index expressions");
    }
    // Must come after the document members: when the form names no cabinet, the cabinet member
    // just evaluated is used. It is closed on every return below, errors included.
    const OpenCabinet cabinet(
        form->cabinet_name.empty() ? out.members[IndexInfo::cabinet] : form->cabinet_name);
    for (int level = 0; level < folder_levels; ++level) {
        // The levels of one kind lie side by side, so level 2 of the folder id is member folder_id
        // + 2.
        for (const int first :
            {IndexInfo::folder_id, IndexInfo::folder_description, IndexInfo::folder_flags}) {
            if (const ErrorWord error = evaluate_member(form, out, first + level))
                return fail(error, "Error in fol index expressions");
        }
    }
    for (int member = IndexInfo::qx; member < IndexInfo::qx + qx_members; ++member) {
        if (const ErrorWord error = evaluate_member(form, out, member))
            return fail(error, "Error in qx expressions");
    }
    return 0;
}

} // namespace

ErrorWord KelEval(KelForm* form, std::string_view expression, std::string& result)
{
    result.clear();
    if (expression.empty())
        return 0;
    KelParseInit(expression, form);
    result = KelParseStr();
    if (KelParseError() == 0)
        return 0;
    // The text attempt has already worked through the expression, so the parser is started again
    // from its beginning.
    KelParseInit(expression, form);
    const double number = KelParseNum();
    if (KelParseError() == 0) {
        // The largest double has 309 digits before the point, so sign, point and three decimals
        // still fit. A value of 2.5 becomes 2.500.
        char text[400];
        std::snprintf(text, sizeof text, "%.3f", number);
        result = text;
        return 0;
    }
    result = "ERROR";
    return kel_fail(ERR_FORM_SYNTAX, invalid_expression_text(expression));
}

ErrorWord KelEvalCFD(KelForm* form, CFD& command, CommandValues& values)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    const CFD* outer_command = std::exchange(form->current_command, &command);
    const int count = std::min(command.argument_count, command_max_words);
    ErrorWord failure = 0;
    for (int i = 1; i < count; ++i) {
        const ErrorWord error = KelEval(form, command.arguments[i], values[i]);
        command.arguments[i] = values[i];
        if (error == 0)
            continue;
        const bool positioning = (command.flags & command_flag_positioning) != 0;
        if (KelErrNo(error) == ERR_FORM_SYNTAX && positioning)
            continue;
        failure = error;
        // Leaves the loop instead of returning, so that the outer current command is put back
        // below.
        break;
    }
    if (failure == 0) {
        if (const auto check = expression_engine_services().check_utilized)
            check(form, nullptr, nullptr, nullptr);
    }
    form->current_command = outer_command;
    return failure;
}

ErrorWord KelEvalIndexInfo(KelForm* form, IndexInfo& out, std::string* error_text)
{
    out = IndexInfo {};
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (form->current_ply && form->ply_active) {
        // The info named after the ply is preferred; one with an empty name serves plies that have
        // none of their own.
        const IndexInfo* info = form->index_infos.get(form->current_ply->name);
        if (!info)
            info = form->index_infos.get("");
        if (info) {
            // The copy is evaluated, so the form keeps its expressions for the next page.
            out = *info;
            if (const ErrorWord error = evaluate_index_expressions(form, out, error_text))
                return error;
        }
    }
    if (const PageRecord* page = form->current_page.get()) {
        for (const auto& [name, member] : job_variable_members) {
            // A variable the page does not have leaves the evaluated member alone; one that is
            // present but empty replaces it.
            if (const std::string* value = page->job_info.get(name))
                out.members[member] = *value;
        }
    }
    if (out.members[IndexInfo::page_type].empty())
        out.members[IndexInfo::page_type] = form->page_type == 'V' ? "F" : "M";
    return 0;
}
