/*
 * Passes expressions through unchanged: KelEval copies the text, and KelEvalCFD does so for a
 * command's arguments, which afterwards view values, so values must outlive their use.
 */
#include "api/forms/form_evaluate.h"

#include "api/forms/kel_form.h"

#include <algorithm>

ErrorWord KelEval(KelForm*, std::string_view expression, std::string& result)
{
    result.assign(expression);
    return 0;
}

ErrorWord KelEvalCFD(KelForm* form, CFD& command, CommandValues& values)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    form->current_command = &command;
    // Keeps the loop inside values, which holds command_max_words texts; a negative count
    // evaluates nothing.
    const int count = std::clamp(command.argument_count, 0, command_max_words);
    ErrorWord error = 0;
    for (int i = 1; i < count && !error; ++i) {
        error = KelEval(form, command.arguments[i], values[i]);
        command.arguments[i] = values[i];
    }
    form->current_command = nullptr;
    return error;
}

ErrorWord KelEvalIndexInfo(KelForm* form, IndexInfo& output, std::string*)
{
    output = IndexInfo {};
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    return 0;
}
