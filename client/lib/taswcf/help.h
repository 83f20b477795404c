// The help entry of every dialog: a topic key ("SCAN:OPTIONS" or "OPTIONS") names the section
// ("HelpSCAN" or "Help") of the client's settings file that says which help file serves the
// topic; the topic is shown as an HTML Help page or pop-up, through WinHelp, or by the
// program the desktop opens the file with. "CABHINT_<field>" shows the current cabinet's hint
// for the field in a small pop-up under the control.
//
//   case WM_HELP: TasShowHelp(dialog, "SCAN:OPTIONS", reinterpret_cast<HELPINFO*>(lParam));
#pragma once

#include "platform/win/types.h"

#include <string_view>

void TasShowHelp(win::HWND window, const char* topic, const win::HELPINFO* info);

// The context number of the topic in the text of a help map file: the number after the
// first "#define" line whose first occurrence of the topic (ignoring case) stands between
// characters that are not letters; 0 when no line counts.
int help_map_number(std::string_view map_text, std::string_view topic);
