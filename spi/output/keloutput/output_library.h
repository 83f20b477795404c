// What the output library takes from its process at its first call: the main server's
// handle and this computer's name, which the fax jobs pass as the host of the fax programs.
// Also the library's step log: with DEBUG set every step goes through zun_logerr, each line
// beginning "keloutput: ".
//
//   ErrorWord error = api_send(keloutput_server(), SvrGetOption, {'P', &name, &value});
//   keloutput_log("tiles[%d]", tiles);   // "keloutput: tiles[4]" when DEBUG is set
#pragma once

#include "api/core/requests/server_handle.h"

#include <string>

// Tables of the main server the library reads, and the side marks of two-sided pages.
inline constexpr int setup_table = 10001;
inline constexpr char front_side_mark = 0x10;
inline constexpr char back_side_mark = 0x20;

// The main server's handle, taken at the first call.
ServerHandle* keloutput_server();

// This computer's name, at most 15 characters; empty (and "Couldn't Retrieve Computer Name"
// logged) when it cannot be read. Read at the first call.
const std::string& keloutput_computer_name();

// Takes the name as this computer's, as if it had been read (for tests).
void output_library_computer_name(std::string name);

// True while DEBUG is set.
bool keloutput_debug();

// Logs "keloutput: " and the formatted text when DEBUG is set.
void keloutput_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Forgets the handle and the name (they are taken again at the next call).
void output_library_reset();
