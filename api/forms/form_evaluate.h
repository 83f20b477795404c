// Evaluating form-language commands: one expression, every argument of a command, and the
// index info of the current ply for a loader. The expression language is a module of its
// own; until it is in, these entry points keep arguments as written (an empty expression
// gives an empty result) and an index info evaluates to nothing.
//
//   CommandValues values;
//   if (ErrorWord error = KelEvalCFD(form, command, values)) return error;
#pragma once

#include "api/core/errors.h"
#include "api/forms/form_command.h"
#include "api/forms/form_model.h"

#include <array>
#include <string>
#include <string_view>

struct KelForm;

// Where the evaluated arguments of a command live: argument i views text i.
using CommandValues = std::array<std::string, command_max_words>;

// Evaluates the expression into result. Error 271 ("Invalid expression [%.200s].") when it
// is neither a text nor a number expression; the result then reads "ERROR".
ErrorWord KelEval(KelForm* form, std::string_view expression, std::string& result);

// Evaluates arguments 1 to count - 1 of the command in place, the command's texts then
// viewing values. The form's current command is the command for the duration.
ErrorWord KelEvalCFD(KelForm* form, CFD& command, CommandValues& values);

// The index info of the current ply with its expressions evaluated, for a loader; error_text
// (when given) receives the text of a failed group of expressions.
ErrorWord KelEvalIndexInfo(KelForm* form, IndexInfo& output, std::string* error_text = nullptr);
