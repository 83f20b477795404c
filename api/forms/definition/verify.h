// Verification codes of files and texts, the verify line that opens every sheaf file, and
// the scrambling of form definition files. The code and the scrambler use the shared
// constants of api/forms/codes; they keep casual readers and accidental edits out, and are
// no proof of origin: nothing may grant trust because a code matches.
//
//   std::string code;
//   if (ErrorWord error = KelVerify(stream, {}, code, 0, 0)) return error;
//   KelSheafVerifyAdd(sheaf);   // once on the empty file, once after the last record
#pragma once

#include "api/core/services/errors.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// The code of what remains of the stream (null: nothing) from its position to its end,
// followed by the text; carriage returns and line feeds do not count. The stream is set back
// to where it stood. length 0 means 13; a length below 0 or above 13 gives error 1 and
// leaves code untouched. flags: 2 lower-case letters, 4 (without 2) digits, 32 upper case.
ErrorWord KelVerify(
    std::FILE* stream, std::string_view text, std::string& code, int length, int flags);

// Writes the 21-byte line "verify:" + 13 characters + line feed at the start of a sheaf file
// opened for reading and writing, with the code of everything after it. Leaves the stream
// just behind the line. Returns 0.
ErrorWord KelSheafVerifyAdd(std::FILE* stream);

// 0 when the first line is a verify line whose code matches the rest of the file (trailing
// carriage returns and line feeds of the line do not matter); error 286 otherwise.
ErrorWord KelSheafVerifyCheck(std::FILE* stream);

// Scramble and unscramble the letters of a form text in place. Return 0.
ErrorWord KelFormEncrypt(std::span<char> text);
ErrorWord KelFormDecrypt(std::span<char> text);
