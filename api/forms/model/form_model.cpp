/*
 * Keeps a link's key derived from its own command, whether built, copied or assigned.
 */
#include "api/forms/model/form_model.h"

namespace {

std::string key_of(const CFD& command)
{
    return std::string(unquoted_argument(command.arguments[1]));
}

} // namespace

Link::Link(const CFD& command)
    : key(key_of(command))
    , command(command)
{
}

Link::Link(const Link& other)
    : key(key_of(other.command.command()))
    , command(other.command)
{
}

Link& Link::operator=(const Link& other)
{
    if (this != &other) {
        command = other.command;
        // Reads the command just assigned, so it must come second.
        key = key_of(command.command());
    }
    return *this;
}
