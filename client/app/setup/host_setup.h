// TrelmSetup: the workstation's first-run setup under a product root (root/kel/bin holds the
// client programs, root/kel/system the delivered data files, root/omra the shared data,
// root/fax the fax programs). It asks for the main server's host, writes the client settings
// file into the common settings folder, with -install registers the fax routing extension
// (faxhookreg) and makes the fax phone book (faxdial), copies the data files into kel/bin and
// widens the saved search schemes (schemewiden). The programs are started with argument
// vectors, never through a shell.
//
//   TrelmSetup [-path <root>] [-title <title>] [-edition <edition>] [-install] [<settings file>]
//
//   win::QtView view;                       // or the test driver
//   HostSetupRun run;
//   return sys::encode_exit_code(trelm_setup_main(&trelm_setup_resources, arguments, run));
#pragma once

#include "platform/sys/spawn.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <vector>

// The setup's ends: done (also when the dialog was closed or no root can be found), the
// settings file not written (or the arguments refused), a step that failed after it.
inline constexpr int setup_done = 0;
inline constexpr int setup_not_written = -1;
inline constexpr int setup_failed = 3;

// At most this many arguments of at most this many characters each.
inline constexpr std::size_t setup_argument_limit = 63;
inline constexpr std::size_t setup_argument_length = 253;

struct SetupArguments {
    std::string edition;
    std::string title;
    bool install = false;
    std::optional<std::string> root; // -path, without a trailing separator
    std::string settings_file = "trelm.ini";
    std::string refusal; // not empty: the arguments are refused, with this text
};

// The arguments after the program's name; options are recognised by their beginning
// ("-edition", "-title", "-install", "-path"); one that needs a value and is the last
// argument counts as not given. Any other argument names the settings file (the last wins;
// an empty one names none).
SetupArguments parse_setup_arguments(const std::vector<std::string>& arguments);

// The product root of a program: its path cut at its last three separators; nullopt when
// it has fewer.
std::optional<std::string> product_root_of(const std::string& program_path);

struct HostSetupRun {
    // The program's own path; empty: the running program's.
    std::string program_path;
    // faxhookreg as started with -install (the setup does not wait for it).
    sys::Process registration;
};

// The whole setup with its dialog from the module: setup_done, setup_not_written or
// setup_failed.
int trelm_setup_main(win::HINSTANCE instance, const std::vector<std::string>& arguments, HostSetupRun& run);
