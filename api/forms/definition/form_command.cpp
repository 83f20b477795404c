/*
 * Keeps a parsed command usable after the text it was read from is gone: words, source file name
 * and inline bytes are copied into strings, and the command's views are then pointed at those
 * copies. Construction, copying and assignment each end with that re-pointing, because a CFD
 * copied from elsewhere still views the other owner's characters.
 */
#include "api/forms/definition/form_command.h"

#include <algorithm>

OwnedCommand::OwnedCommand(const CFD& command)
    : command_(command)
{
    // A count outside 0 to 16 is clamped, so neither array is indexed past its end.
    const int count = std::clamp(command.argument_count, 0, command_max_words);
    for (int i = 0; i < count; ++i)
        texts_[i] = command.arguments[i];
    source_file_ = command.source_file;
    inline_data_ = command.inline_data;
    point_at_texts();
}

OwnedCommand::OwnedCommand(const OwnedCommand& other)
    : texts_(other.texts_)
    , source_file_(other.source_file_)
    , inline_data_(other.inline_data_)
    , command_(other.command_)
{
    point_at_texts();
}

OwnedCommand& OwnedCommand::operator=(const OwnedCommand& other)
{
    if (this == &other)
        return *this;
    texts_ = other.texts_;
    source_file_ = other.source_file_;
    inline_data_ = other.inline_data_;
    command_ = other.command_;
    point_at_texts();
    return *this;
}

void OwnedCommand::clear()
{
    *this = OwnedCommand();
}

// The views must follow the strings: a copied or short string keeps its characters in the
// string object itself.
void OwnedCommand::point_at_texts()
{
    const int count = std::clamp(command_.argument_count, 0, command_max_words);
    for (int i = 0; i < command_max_words; ++i)
        command_.arguments[i] = i < count ? std::string_view(texts_[i]) : std::string_view();
    command_.source_file = source_file_;
    command_.inline_data = inline_data_;
}

std::string_view unquoted_argument(std::string_view argument)
{
    // A lone quote is too short to be a pair and comes back as written.
    if (argument.size() >= 2 && argument.front() == '"')
        return argument.substr(1, argument.size() - 2);
    return argument;
}
