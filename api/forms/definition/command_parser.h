// Splitting form-language text into commands: the table of command names the engine knows,
// with the flag word that tells each module what a command is (a drawing object, a setting,
// a carrier of inline bytes), the parser of one command and the reader that walks a form text
// command by command, unscrambling the rest of a form file after its form line and handing
// each command the inline bytes that follow it.
//
//   CFD command;
//   std::size_t used = 0;
//   KelParseCFD("text(12, \"x\")\n", command, &used);   // two words, inline length 12
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Flag bits of the command table.
namespace command_flag {
inline constexpr std::uint32_t image_file = 0x1; // may name an image file
inline constexpr std::uint32_t inline_bytes = 0x2; // a leading-digit first argument counts bytes
inline constexpr std::uint32_t data_lines = 0x4;
inline constexpr std::uint32_t print_data = 0x10;
inline constexpr std::uint32_t signature_data = 0x20;
inline constexpr std::uint32_t verification = 0x40;
inline constexpr std::uint32_t barcode = 0x80;
inline constexpr std::uint32_t positioning = 0x100; // an argument that fails still draws
inline constexpr std::uint32_t include = 0x200;
inline constexpr std::uint32_t cpi = 0x400;
inline constexpr std::uint32_t size = 0x800;
inline constexpr std::uint32_t style = 0x1000;
inline constexpr std::uint32_t symbolset = 0x2000;
inline constexpr std::uint32_t typeface = 0x4000;
inline constexpr std::uint32_t weight = 0x8000;
inline constexpr std::uint32_t cell = 0x10000;
inline constexpr std::uint32_t lpi = 0x20000;
inline constexpr std::uint32_t drawing_object = 0x40000;
inline constexpr std::uint32_t vertical = 0x80000;
inline constexpr std::uint32_t duplicate = 0x100000;
inline constexpr std::uint32_t duplex = 0x200000;
inline constexpr std::uint32_t formfeed = 0x400000;
inline constexpr std::uint32_t orientation = 0x800000;
inline constexpr std::uint32_t papersource = 0x1000000;
inline constexpr std::uint32_t papersize = 0x2000000;
inline constexpr std::uint32_t down = 0x8000000;
inline constexpr std::uint32_t svg_image = 0x10000000;
} // namespace command_flag

struct FormCommand {
    std::string_view name;
    std::uint32_t flags;
};

// The known commands in search order.
std::span<const FormCommand> form_command_table();
// The flag word of a command name (exact match); 0 for a name not in the table.
std::uint32_t form_command_flags(std::string_view name);

// Parses one command at the start of the text; a NUL byte ends the text like its end does.
// Leading white space and comment lines ("#", "'", "comment(") are passed over. The words of
// the command are views into the text. consumed (when given) receives the number of bytes
// from the start of the text to the end of the command, its line end included. Error 271 for
// a command that starts with ")", lacks its ")" or has more than 15 arguments (the command
// is filled as far as it went); error 230 for a text with nothing in it.
ErrorWord KelParseCFD(std::string_view text, CFD& command, std::size_t* consumed = nullptr);

// Parses the command at the cursor (which must lie in [.., end)) and moves the cursor past
// it and past the inline bytes it announces, which become its inline data. After a "form"
// command every byte up to end is unscrambled in place. Errors other than 230 (which is no
// error here) are recorded with the text "Form <form_name> Line <line>"; an announced byte
// count that runs past end is error 271.
ErrorWord KelReadCFD(char*& cursor, CFD& command, char* end, std::string_view form_name, int line);

// The inline byte count that a command line announces (0 for none), without recording any
// error of the line.
std::int32_t announced_inline_bytes(std::string_view line);
