// The desktop client's program directory: the folder of the running program, where the
// custom menu plug-in and its menu file (and the site's SPECIALW.INI) lie. The client's
// start-up may set it; tests set their own.
//
//   std::string menu_file = client_program_directory() + "/scpad.ini";
#pragma once

#include <string>

// The folder of the running program unless set; empty when the program's path cannot be
// read.
const std::string& client_program_directory();
void set_client_program_directory(std::string folder);
// Forgets a folder that was set (for tests).
void client_program_directory_reset();
