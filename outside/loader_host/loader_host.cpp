// loader_host: a loader host on the command line. It loads a loader plug-in by path,
// resolves its five entry points and drives it in the host's order: set-options (connect
// flag, host, user, password), warm-up (option text, extra text), one load per data file,
// cool-down. The password comes from standard input or from a file only its owner can
// read, never from the command line.
//
//   loader_host --host north --user loader --password-file ~/.loader-pw
//       --options "verbose=1" ./rptloader.so report.txt
//
// Prints the extension the plug-in claims. Exit code 0 when every call returned 0, else 1
// (the failing call and file on standard error).

#include "cold/rptloader_abi.h"
#include "platform/sys/private_file.h"
#include "platform/sys/shared_library.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Host, user and password file are optional so that an option left out stays apart from one given
// as empty: without --host the plug-in gets a null pointer, with an empty --host value it gets an
// empty string.
struct Arguments {
    bool connected = false;
    std::optional<std::string> host;
    std::optional<std::string> user;
    std::optional<std::string> password_file;
    bool password_stdin = false;
    std::string options;
    std::string extra;
    std::string plugin;
    std::vector<std::string> data_files;
};

constexpr const char* usage
    = "usage: loader_host [--connected] [--host HOST] [--user USER]\n"
      "                   [--password-file FILE | --password-stdin]\n"
      "                   [--options TEXT] [--extra TEXT] PLUGIN DATA_FILE...\n";

// Walks the words once. Options may stand before, between or after the plain words, of which the
// first is the plug-in and the rest are data files in the order given. Nullopt means the usage
// text is due.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments a;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Takes the word after the current one and moves i onto it, so the loop does not read it
        // again. The word itself is not examined: --host --user makes --user the host name.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string>* target = nullptr;
        std::string* text = nullptr;
        if (word == "--connected") {
            a.connected = true;
            continue;
        }
        if (word == "--password-stdin") {
            a.password_stdin = true;
            continue;
        }
        if (word == "--host")
            target = &a.host;
        else if (word == "--user")
            target = &a.user;
        else if (word == "--password-file")
            target = &a.password_file;
        else if (word == "--options")
            text = &a.options;
        else if (word == "--extra")
            text = &a.extra;
        else if (word.starts_with("--"))
            return std::nullopt;
        else {
            plain.push_back(word);
            continue;
        }
        const auto given = value();
        if (!given)
            return std::nullopt;
        if (target)
            *target = *given;
        else
            *text = *given;
    }
    // One plain word is too few, since a plug-in without a data file has nothing to load.
    if (plain.size() < 2 || (a.password_stdin && a.password_file))
        return std::nullopt;
    a.plugin = plain.front();
    a.data_files.assign(plain.begin() + 1, plain.end());
    return a;
}

// Nullopt stands for a refused file, after its message, while an empty string means that no
// password was given. Standard input that ends at once also gives the empty string.
std::optional<std::string> password_of(const Arguments& a)
{
    std::string text;
    if (a.password_file) {
        sys::PrivateFileText read = sys::read_private_file(*a.password_file);
        if (!read.refusal.empty()) {
            std::cerr << "loader_host: password file " << *a.password_file << " refused: "
                      << read.refusal << "\n";
            return std::nullopt;
        }
        text = std::move(read.text);
    } else if (a.password_stdin) {
        std::getline(std::cin, text);
    } else {
        return std::string();
    }
    // Keeps the first line only: abc, a line end and more text give abc. Without a line end
    // find_first_of returns npos and substr keeps the whole text.
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> parsed = parse(argc, argv);
    if (!parsed) {
        std::cerr << usage;
        return 1;
    }
    const Arguments& a = *parsed;
    const std::optional<std::string> password = password_of(a);
    if (!password)
        return 1;

    sys::SharedLibrary plugin(a.plugin);
    if (!plugin.loaded()) {
        std::cerr << "loader_host: cannot load " << a.plugin << ": " << plugin.error() << "\n";
        return 1;
    }
    const auto identify = plugin.function<qx_identify_ext_fn>("qx_identify_ext");
    const auto set_options = plugin.function<rptloader_setoptions_fn>("rptloader_setoptions");
    const auto warm_up = plugin.function<rptloader_warmup_fn>("rptloader_warmup");
    const auto load = plugin.function<rptloader_fn>("rptloader");
    const auto cool_down = plugin.function<rptloader_cooldown_fn>("rptloader_cooldown");
    // All five are checked before the first is called, so no entry point runs in a plug-in that
    // lacks one.
    if (!identify || !set_options || !warm_up || !load || !cool_down) {
        std::cerr << "loader_host: " << a.plugin << " lacks a loader entry point\n";
        return 1;
    }
    const char* extension = identify();
    std::cout << "extension " << (extension ? extension : "") << std::endl;

    // The connect flag goes out inverted: 0 with --connected, 1 without. An empty password is
    // passed as null, like a missing host or user.
    set_options(a.connected ? 0 : 1, a.host ? a.host->c_str() : nullptr,
        a.user ? a.user->c_str() : nullptr, password->empty() ? nullptr : password->c_str(), 0);
    // A failed warm-up ends the run at once, with no load and no cool-down.
    if (warm_up(nullptr, 0, a.options.c_str(), a.extra.c_str()) != 0) {
        std::cerr << "loader_host: warm-up failed\n";
        return 1;
    }
    int result = 0;
    // A failed file does not stop the ones after it, and cool-down still follows. The 1 stays in
    // result, so a later success cannot hide the failure.
    for (const std::string& file : a.data_files) {
        if (load(0, 0, file.c_str(), a.options.c_str()) != 0) {
            std::cerr << "loader_host: loading " << file << " failed\n";
            result = 1;
        }
    }
    if (cool_down(0, 0, a.options.c_str(), a.extra.c_str()) != 0) {
        std::cerr << "loader_host: cool-down failed\n";
        result = 1;
    }
    return result;
}
