// quire_print: renders verified sheaf job files into printer data or page images and hands
// them to their destination, pass after pass; or, in transfer mode, sends one plain file to a
// Xerox printer as a file-transfer stream on standard output.
//
//   quire_print -p -c 2 /tmp/job1.shf /tmp/job2.shf     // both jobs twice, to their device
//   quire_print -n report.txt REPORT.TXT                 // numbered text lines to the printer
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The settings of one run, from the command line.
struct QuireRun {
    int copies = 1;
    bool remove_directories = false; // -d
    std::string settings_file {"kelsvr.ini"}; // -i
    std::string output_location; // -l
    bool send_to_device = false; // -p
    std::string font_server; // -s
    bool transfer = false; // any of -b, -t, -n
    bool binary = false;
    bool number_lines = false;
    std::vector<std::string> operands;
};

// The command line read with the option letters "bdc:i:l:nps:t"; false for a letter outside
// them or a missing option value.
bool parse_quire_options(const std::vector<std::string>& arguments, QuireRun& run);

// "-c": decimal with an optional sign, text without leading digits 0, saturating at the
// limits of an int.
int parse_copies(std::string_view text);

// The usage text, line after line.
std::string quire_usage();

// The file of a cover form: a name with a drive letter or a leading separator as it stands,
// a bare name in coldform/g_form/faxcover/ below $ROZIRERU, else below $OMRA.
std::string cover_form_path(const std::string& name);

// The run's settings as the sheaf jobs see them.
QuireRun& quire_run();

// Processes one sheaf file: 0, or 1 when it cannot be opened or verified, when its
// destination or Xerox stream cannot be opened, or when the destination cannot end the job
// (the run then ends with 1). keep is 1 in every pass but the last.
int print_sheaf(const char* path, int keep);

// The whole program: options, settings, transfer mode or the passes; the exit code.
int quire_print_main(const std::vector<std::string>& arguments);

// Program start state (tests and the fuzz target).
void quire_driver_reset();
