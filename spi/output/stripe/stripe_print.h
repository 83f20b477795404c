// stripe_print: barcode index pages. Each record of a CSV file becomes one letter page that
// shows every non-empty field of the record (up to 11) as a Code 128 barcode with its text
// below, drawn by the form back end through a form definition that the program writes for
// the run, in PCL5, sent raw to the named printer or queue.
//
//   stripe_print /data/index.csv Laser        // exit 0 once the job was handed on
#pragma once

#include "api/core/services/errors.h"
#include "base/sheaf_reader.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The form definition of the index pages: field n of a record is row n - 1 of its data page.
void write_barcode_form(std::FILE* stream);

// Prints one page record of an index job: the page-record printer without page set-up of its
// own, automatic paper, captions, statements, sides or backgrounds. Only type M is drawn.
// Returns 0 (1 for a null record, which draws nothing).
int print_index_record(const SheafRecord* record, std::string_view orientation, std::string_view scale,
    std::string_view two_sided, int keep, std::string_view user, ErrorWord status);

// The whole program; arguments[0] is the program's name. The exit code.
int stripe_print_main(const std::vector<std::string>& arguments);

// Program start state (tests and the fuzz target).
void stripe_print_reset();
