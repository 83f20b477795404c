// Program set-up: every program calls KelSetupWinEnv with its name at start. The
// [Environment] section of its settings file becomes environment of the program (through
// the overlay), desktop programs get per-user defaults for KELTMP, LOGFILE and ROZIRERU, and
// the same settings file maps paths between the server's view and the client's (DriveMap).
//
//   if (ErrorWord error = KelSetupWinEnv("TRELM")) return error;
#pragma once

#include "api/core/services/errors.h"

#include <string>
#include <string_view>

// Loads the environment; 0, or 45 when the overlay refuses an entry (after a message box).
ErrorWord KelSetupWinEnv(std::string_view program);

// Whether set-up would find the settings file: a name with a folder where it stands, a bare
// name in the user's or the common profile folder. Set-up itself reads nothing from a
// missing file and goes on; a program that needs the file asks this first.
bool settings_file_found(std::string_view file);

// A server path as the client sees it, and the reverse, through the DriveMap section of the
// settings file; unchanged when CT_HOST is not set or no entry matches.
std::string KelServer2ClientPath(std::string_view path);
std::string KelClient2ServerPath(std::string_view path);

// The settings-file name set-up chose ("" when the drive mapping is off).
std::string setup_settings_file();

void setup_env_reset();
