/*
 * Runs a program to its end in a given folder and changed environment, and collects its exit code
 * and both output streams. The argument and environment arrays are built before the fork, so the
 * child only makes system calls before exec. Output goes to temporary files, read once the child
 * has ended, so a full pipe cannot block it.
 */
#include "testing/program_run.h"

#include "testing/file_modes.h"

#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_stream(std::FILE* stream)
{
    std::string text;
    // The child's writes moved the file offset it shares with the parent.
    std::rewind(stream);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, got);
    return text;
}

bool changed_by(std::string_view entry, const EnvironmentChanges& changes)
{
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [changed, value] : changes) {
        const std::string_view wanted(changed);
        // A trailing star matches by prefix: "LC_*" covers "LC_ALL=C", while "LC" matches only
        // that exact name.
        if (wanted.ends_with('*') ? name.starts_with(wanted.substr(0, wanted.size() - 1)) : name == wanted)
            return true;
    }
    return false;
}

} // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
    const std::string& folder)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!changed_by(*entry, changes))
            environment.emplace_back(*entry);
    // A change without a value only removes the variable.
    for (const auto& [name, value] : changes)
        if (value)
            environment.push_back(name + "=" + *value);
    std::vector<char*> argv_c, environment_c;
    // The arrays borrow the strings' storage, so neither vector of strings may change before the
    // exec.
    for (const std::string& argument : argv)
        argv_c.push_back(const_cast<char*>(argument.c_str()));
    argv_c.push_back(nullptr);
    for (const std::string& entry : environment)
        environment_c.push_back(const_cast<char*>(entry.c_str()));
    environment_c.push_back(nullptr);

    ProgramRun result;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err || argv.empty()) {
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (!file_modes_bind_after_exec())
            ::_exit(program_modes_cannot_bind);
        // The folder is entered before the exec, so a relative program path is resolved from
        // there; execve does not search PATH.
        if (::dup2(::fileno(out), 1) < 0 || ::dup2(::fileno(err), 2) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execve(argv_c[0], argv_c.data(), environment_c.data());
        ::_exit(127);
    }
    int status = 0;
    // A child ended by a signal leaves the code at its initial value.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    result.out = read_stream(out);
    result.err = read_stream(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}
