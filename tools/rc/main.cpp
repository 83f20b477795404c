// kelora_rc: compiles a resource script into the C++ tables of the window layer.
//
//   kelora_rc script.rc --name sample_resources --header out/sample.rc.h
//             --source out/sample.rc.cpp [--depfile out/sample.rc.d] [-I folder]...
#include "tools/rc/rc_emit.h"
#include "tools/rc/rc_script.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A stream that failed to open stays failed through the write, so the single test at the end
// reports a bad path too. Binary mode keeps the line ends exactly as they were generated.
bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The name becomes a C++ symbol in the generated code, so a leading digit or a character such as
// '-' is refused here. The casts are needed because the ctype functions are undefined for negative
// char values.
bool is_identifier(const std::string& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// "out/sample.rc.h" gives "sample.rc.h"; a path without '/' comes back whole.
std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The exit code 2 marks a wrong command line, while script and write errors end with 1.
int usage()
{
    std::fprintf(stderr,
        "usage: kelora_rc script.rc --name symbol --header file.h --source file.cpp"
        " [--depfile file.d] [-I folder]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string script_path, name, header, source, depfile;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that comes last without its value matches no branch below and ends in usage().
        const bool has_value = i + 1 < argc;
        if (argument == "--name" && has_value)
            name = argv[++i];
        else if (argument == "--header" && has_value)
            header = argv[++i];
        else if (argument == "--source" && has_value)
            source = argv[++i];
        else if (argument == "--depfile" && has_value)
            depfile = argv[++i];
        else if (argument == "-I" && has_value)
            folders.push_back(argv[++i]);
        else if (argument.rfind("-I", 0) == 0 && argument.size() > 2)
            folders.push_back(argument.substr(2));
        else if (!argument.empty() && argument[0] != '-' && script_path.empty())
            script_path = argument;
        else
            return usage();
    }
    if (script_path.empty() || header.empty() || source.empty() || !is_identifier(name))
        return usage();
    try {
        // The whole script is read before an output file is opened, so a script error leaves
        // earlier outputs as they were.
        const rc::Script script = rc::read_script(script_path, folders);
        if (!write_file(header, rc::emit_header(script, name))
            || !write_file(
                source, rc::emit_source(script, name, base_name(header), base_name(script_path)))) {
            std::fprintf(stderr, "kelora_rc: cannot write %s\n", source.c_str());
            return 1;
        }
        if (!depfile.empty()) {
            // Builds a make rule such as "out/a.cpp: a.rc b.h", written after both outputs have
            // succeeded.
            std::string rule = source + ":";
            for (const std::string& file : script.files)
                rule += " " + file;
            if (!write_file(depfile, rule + "\n")) {
                std::fprintf(stderr, "kelora_rc: cannot write %s\n", depfile.c_str());
                return 1;
            }
        }
    } catch (const rc::ScriptError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
