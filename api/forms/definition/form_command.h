// One command of the form language as parsed: name(argument, argument, ...). The same record
// carries form definition statements, data-stream commands and the drawing commands that the
// renderer hands to its back end. A CFD does not own its texts: they are views into the text
// that was parsed (the form keeps every form text it loaded while anything may point into
// it). An OwnedCommand keeps its own copies, for records that must outlive those texts
// (links, the renderer's generated anchor).
//
//   CFD command;
//   command.argument_count = 2;
//   command.arguments[0] = "text";
//   command.arguments[1] = "\"Total\"";
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A command holds its name and at most 15 arguments.
inline constexpr int command_max_words = 16;

struct CFD {
    // Words including the name, 1 to 16.
    std::int32_t argument_count = 0;
    // The flag word of the command table; 0 for a name not in it.
    std::uint32_t flags = 0;
    // Inline bytes that belong to the command, 0 for none.
    std::int32_t inline_length = 0;
    std::string_view inline_data;
    // Word 0 is the name; words 1 to count - 1 the arguments as written (quotes and inner
    // parentheses kept); the words from count on are empty.
    std::array<std::string_view, command_max_words> arguments {};
    // The form definition file the command was read from.
    std::string_view source_file;
};

// Drawing commands in the order they were read (plies, inserts, bands).
using CommandList = std::vector<CFD>;

// A command whose argument texts, source file name and inline bytes are its own; copies
// copy them.
class OwnedCommand {
public:
    OwnedCommand() = default;
    explicit OwnedCommand(const CFD& command);
    OwnedCommand(const OwnedCommand& other);
    OwnedCommand& operator=(const OwnedCommand& other);

    const CFD& command() const { return command_; }
    bool empty() const { return command_.argument_count == 0; }
    // Frees the texts and clears every word of the command.
    void clear();

private:
    void point_at_texts();

    std::array<std::string, command_max_words> texts_;
    std::string source_file_;
    std::string inline_data_;
    CFD command_;
};

// A statement argument as text: one that is at least two characters long and begins with a
// double quote loses its first and last characters; any other is taken as written.
std::string_view unquoted_argument(std::string_view argument);
