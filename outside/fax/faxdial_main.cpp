// faxdial: keeps the fax folder's phone book. -create makes it when it is missing, -update
// adds or replaces the entry of the last word, -delete removes it. The password comes only
// from standard input (-password -) and is never logged. Exit codes (encoded by the shared
// rule): 256 usage, 512 FAX not set, 768 no such entry to delete, 1024 another host's phone
// book, 1280 the book cannot be written (its mutex busy included).
#include "outside/fax/fax_commands.h"
#include "outside/fax/fax_jobs.h"

#include "api/core/services/setup_env.h"
#include "base/log.h"
#include "platform/sys/exit_code.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using faxdispatch::DialCommand;
using Change = fax::PhoneBook::Change;

// This stand-in keeps only the phone book of its own fax folder.
constexpr int exit_other_host = 1024;

int changed(Change change, const fax::PhoneBook& book)
{
    switch (change) {
    case Change::done:
        return 0;
    case Change::missing:
        return faxdispatch::exit_refused;
    case Change::busy:
        zun_logerr("faxdial: the phone book %s is busy", book.path().c_str());
        return faxdispatch::exit_unwritten;
    case Change::unwritable:
        zun_logerrno("faxdial: cannot write the phone book %s", book.path().c_str());
        return faxdispatch::exit_unwritten;
    }
    return faxdispatch::exit_unwritten;
}

int run(const std::vector<std::string>& arguments)
{
    const auto parse = faxdispatch::parse_faxdial(arguments);
    if (!parse.command) {
        std::fprintf(stderr, "%s\n", parse.refusal.c_str());
        zun_logerr("%s", parse.refusal.c_str());
        return faxdispatch::exit_usage;
    }
    DialCommand command = *parse.command;
    if (!command.settings_file.empty())
        KelSetupWinEnv(command.settings_file);
    if (command.host && !command.host->empty() && !faxdispatch::is_this_machine(*command.host)) {
        zun_logerr("faxdial: this fax service keeps only the phone book of this machine, not of %s",
            fax::clean_field(*command.host).c_str());
        std::fprintf(stderr, "faxdial: the phone book of %s is not kept here\n", fax::clean_field(*command.host).c_str());
        return exit_other_host;
    }
    const auto folder = fax::FaxFolder::from_environment();
    if (!folder) {
        zun_logerr("faxdial: FAX is not set");
        return faxdispatch::exit_no_fax;
    }
    fax::PhoneBook book(*folder);
    switch (command.action) {
    case DialCommand::Action::create:
        return changed(book.create(), book);
    case DialCommand::Action::remove:
        return changed(book.remove(command.entry.phone_id), book);
    case DialCommand::Action::update:
        if (command.password_from_input) {
            std::string password;
            std::getline(std::cin, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            command.entry.password = password;
        }
        return changed(book.put(command.entry), book);
    }
    return faxdispatch::exit_usage;
}

} // namespace

int main(int argc, char** argv)
{
    return sys::encode_exit_code(run(std::vector<std::string>(argv + 1, argv + argc)));
}
