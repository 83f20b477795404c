// Stand-in for the programs the system starts (quire_print, lp, the fax programs, the OCR
// worker): it prints nothing. It appends how it was run to the file named by PROGRAM_RECORD
// (when that is set), copies its last argument's file to PROGRAM_COPY (when that is set; the
// caller may delete the file once the program has ended), writes "recorded" to standard
// output and the text of PROGRAM_STDERR (when that is set) as a line to standard error, and
// ends with the exit code in PROGRAM_EXIT (0 when unset; codes above 255 through the system's
// exit code rule), or is ended by the signal numbered in PROGRAM_SIGNAL, so that tests see the
// argument vector it was given and how its end is read. With PROGRAM_INPUT set it also reads
// its standard input to the end and records it, with the permission bits of the file it
// came from:
//
//   run
//   arg <each argument after argv[0], one a line>
//   input-mode <octal permission bits, when standard input is a regular file>
//   input <each line of standard input>
//   exit <the code it ends with>
#include "platform/sys/exit_code.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    const char* exit_text = std::getenv("PROGRAM_EXIT");
    const int code = exit_text ? std::atoi(exit_text) : 0;
    std::printf("recorded\n");
    if (const char* text = std::getenv("PROGRAM_STDERR"); text && *text) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
    }
    if (const char* record = std::getenv("PROGRAM_RECORD"); record && *record) {
        std::ofstream out(record, std::ios::binary | std::ios::app);
        out << "run\n";
        for (int i = 1; i < argc; ++i)
            out << "arg " << argv[i] << '\n';
        if (const char* input = std::getenv("PROGRAM_INPUT"); input && *input) {
            struct stat status {};
            if (::fstat(0, &status) == 0 && S_ISREG(status.st_mode))
                out << "input-mode " << std::oct << (status.st_mode & 07777) << std::dec << '\n';
            std::string line;
            for (int c; (c = std::getchar()) != EOF;) {
                if (c != '\n') {
                    line.push_back(static_cast<char>(c));
                    continue;
                }
                out << "input " << line << '\n';
                line.clear();
            }
            if (!line.empty())
                out << "input " << line << '\n';
        }
        out << "exit " << code << '\n';
    }
    if (const char* copy = std::getenv("PROGRAM_COPY"); copy && *copy && argc > 1) {
        std::ifstream in(argv[argc - 1], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    }
    if (const char* signal = std::getenv("PROGRAM_SIGNAL"); signal && *signal) {
        std::signal(std::atoi(signal), SIG_DFL);
        std::raise(std::atoi(signal));
    }
    return sys::encode_exit_code(code);
}
