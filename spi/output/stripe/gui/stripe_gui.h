// stripe_print_gui: the front end of stripe_print. A hidden main window owns one dialog, in
// which the user names a CSV file of index records (typed or browsed for); Print asks for a
// printer and runs $OMRA/bin/stripe_print on the file and the printer, and tells how it went.
//
//   win::QtView view;                                        // or the test driver
//   return stripe_print_gui_main(&stripe_print_gui_resources);
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

// The program: start checks, the windows and the message loop. The exit code.
int stripe_print_gui_main(win::HINSTANCE instance);

// The text of the edit box without its trailing blanks.
std::string cut_trailing_blanks(std::string_view text);

// The path of stripe_print below the product root.
std::string stripe_print_program(std::string_view omra);

// Program start state (tests).
void stripe_print_gui_reset();
