// Test support: running a built program as its user would, with an environment of the
// test's choosing, and reading what it wrote and how it ended. File modes bind the program
// even when the tests run as root (testing/file_modes.h).
//
//   ProgramRun run = run_program({SCHEMEWIDEN_PATH, "-f", ini}, {{"OMRA", std::nullopt}}, dir.str());
//   EXPECT_EQ(run.code, 0) << run.err;
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
    int code = -1; // the exit code; -1 when it could not run or a signal ended it
    std::string out;
    std::string err;
};

// The exit code of a run in which file modes could not be made to bind a program run by root.
inline constexpr int program_modes_cannot_bind = 125;

// Each entry changes this process's environment for the program: a value sets the name, no
// value removes it; names ending in '*' remove every name that begins with what precedes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs argv (argv[0] a path) in the folder with the changed environment and waits for it.
ProgramRun run_program(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
    const std::string& folder);
