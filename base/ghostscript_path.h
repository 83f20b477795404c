// Where the Ghostscript interpreter (gs) and its companion pdftotext are installed.
#pragma once

#include <optional>
#include <string>

// The folder holding the interpreter, or nullopt when none is known.
// flag set: ZUN_GS when set and not empty, else the folder of the installed gs.
// flag clear: GS_DLL when set and not empty, else the folder of the installed gs, else
// ZUN_GS when set and not empty.
// The installed gs is the one found on PATH, as starting it by name finds it.
std::optional<std::string> ZUNGetGhostScriptPath(int flag);
