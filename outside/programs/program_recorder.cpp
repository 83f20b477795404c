// Stand-in for the programs the system starts (quire_print, lp, the OCR worker): it prints
// nothing. It appends how it was run to the file named by PROGRAM_RECORD (when that is set),
// copies its last argument's file to PROGRAM_COPY (when that is set; the caller may delete
// the file once the program has ended), writes "recorded" to standard output and the text of
// PROGRAM_STDERR (when that is set) as a line to standard error, and ends with the exit code
// in PROGRAM_EXIT (0 when unset), or is ended by the signal numbered in PROGRAM_SIGNAL, so
// that tests see the argument vector it was given and how its end is read.
//
//   run
//   arg <each argument after argv[0], one a line>
//   exit <the code it ends with>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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
    return code;
}
