// The command line of the print program lp: "lp [-s] [-c] [-n<copies>] -d<printer> <file>"
// (each option value attached or as the next argument). -s is silent and -c copies the file
// before printing, which lp always does (it has read the file when it ends); copies of 0 print
// once.
#pragma once

#include <string>
#include <vector>

struct LpCommand {
    bool silent = false;
    bool copy_first = false;
    int copies = 1;
    std::string printer;
    std::string file;
};

// The command, or the reason it is refused (an unknown option, a missing or unreadable
// value, no printer, not exactly one file).
struct LpParse {
    LpCommand command;
    std::string error; // empty when the command is good
};

LpParse parse_lp_command(const std::vector<std::string>& arguments);
