// Evaluation of form-language commands: an argument is tried as a text expression and,
// when that fails, as a number (written with three decimals); the results replace the
// arguments of the command. Also the evaluation of a ply's index info for a loader.
//
//   CommandValues values;
//   if (ErrorWord error = KelEvalCFD(form, command, values)) return error;
//   draw(command);   // command.arguments now view into values
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/form_model.h"

#include <array>
#include <string>
#include <string_view>

struct KelForm;

// The evaluated arguments of one command. The command's words view into it after
// KelEvalCFD, so it must outlive the command's use and must not be moved meanwhile.
using CommandValues = std::array<std::string, command_max_words>;

// Evaluates one expression into result: empty for an empty expression; the text value; else
// the number value with three decimals; else "ERROR" with error 271 and the text
// "Invalid expression [%.200s]." (recorded with the expression).
ErrorWord KelEval(KelForm* form, std::string_view expression, std::string& result);

// Evaluates arguments 1 to count - 1 of the command into values and points the arguments
// at the results. The command is the form's current command meanwhile. The first failure
// stops the loop and is returned (that argument reads "ERROR"), except error 271 on a
// positioning command (flag 0x100: box, move, micr), whose argument then reads "ERROR"
// while the others go on.
ErrorWord KelEvalCFD(KelForm* form, CFD& command, CommandValues& values);

// Flag of the commands whose arguments may fail to evaluate without stopping them.
inline constexpr std::uint32_t command_flag_positioning = 0x100;

// The index info of the current ply evaluated for a loader: document members, folder
// levels and the qx members evaluated (the cabinet open on the main server meanwhile), then
// the current page's job variables ("$cabinet", "$docid", ...) put over their members, and
// the page type letter defaulted ("F" for a V form, else "M"). On an evaluation error the
// error word is returned and error_text (when given) says which members failed.
ErrorWord KelEvalIndexInfo(KelForm* form, IndexInfo& out, std::string* error_text = nullptr);
