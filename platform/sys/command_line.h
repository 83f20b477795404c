// Command lines written as one text, as the system builds them for the programs it starts,
// turned into the argument vector a program is started with. Words are split by the
// Windows-style quoting rules that the system's own programs expect, so that a path in
// double quotes stays one argument and nothing is ever handed to a shell.
//
//   command_argv(R"(/opt/kel\bin\tiffsplit.exe "/tmp/a b.tif" page.)")
//       // {"tiffsplit", "/tmp/a b.tif", "page."}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Splits a command line into words. Blanks and tabs separate words outside double quotes.
// The first word (the program) ends at the first blank outside quotes; its quotes are
// dropped and its backslashes kept as they are. In the other words a double quote starts or
// ends a quoted stretch, "" inside a quoted stretch is one literal quote, and backslashes
// are literal unless they stand before a double quote: there 2n backslashes give n
// backslashes and a quote that opens or closes, 2n+1 give n backslashes and a literal quote.
std::vector<std::string> split_command_line(std::string_view command_line);

// The word written so that split_command_line gives it back unchanged as one argument (not
// as the program word): as it is when it needs no quotes, else between double quotes.
std::string quote_argument(std::string_view word);

// The program to start for the first word of a command line: backslashes become '/'; a
// name ending in ".exe" (any case) is started by its base name without the extension,
// looked up on PATH.
std::string program_for_command_word(std::string_view word);

// split_command_line with the first word turned into the program to start. Empty for a
// command line without words.
std::vector<std::string> command_argv(std::string_view command_line);

} // namespace sys
