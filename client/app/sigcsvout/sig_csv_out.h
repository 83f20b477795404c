// sigcsvout: a cabinet's signature exceptions for a range of dates exported as CSV, run by a
// scheduler or a script with seven arguments:
//
//   sigcsvout CAB1 0 0 -1 0 0 3      (cabinet[.number] file prefix begin end invoice-flag exceptions)
//
// Everything it says goes to $KELTMP/sigexcsv.log; the exit code is 0 after a successful
// export, 1 on any failure before it and 2 when the export failed. It logs on as the user
// SIGCSVOUT_USER (default "root") with the password in the first line of the file named by
// SIGCSVOUT_PASSWORD_FILE, which only its owner may read (both from the environment or the
// [Environment] section of trelm.ini).
#pragma once

#include "api/core/services/dates.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The seven arguments, checked and converted.
struct SigCsvArguments {
    std::string cabinet_name; // before the first point
    std::int16_t cabinet_number = 0; // after it
    std::string file_name; // within the temporary folder
    std::string prefix; // "" for "0"
    KelDate begin = 0;
    KelDate end = 0;
    int invoice_date_flag = 0;
    int exception_mask = 0; // 0, 1, 2 or 4
};

// The arguments (the program's own name not among them) checked in order: the converted
// arguments, or the log text of the first refusal.
std::variant<SigCsvArguments, std::string> check_sigcsv_arguments(
    const std::vector<std::string>& arguments, KelDate today);

// The program: arguments (the program's name first) and the exit code.
int sigcsvout_main(const std::vector<std::string>& arguments);
