// The lines of sheaf job files as the output library writes them: a key, a colon and fields
// separated by colons, each line ended by a line feed alone. Texts go into a field with every
// ':' written '|' (the readers turn it back) and every carriage return and line feed written
// as a blank, so that no text can end its record and start another; a record never grows
// past the 1023 characters a reader takes. Every write is checked: a failed one is error 3
// naming the sheaf that the last header named.
//
//   if (ErrorWord error = sheaf_line(stream, "device:" + sheaf_text(name))) return error;
//   ...
//   if (ErrorWord error = close_sheaf_job(stream, path)) ...   // flushed and closed, or 3
#pragma once

#include "api/core/services/errors.h"
#include "base/sheaf_reader.h" // sheaf_text: the text as one field

#include <cstdio>
#include <string>
#include <string_view>

// Writes the record and a line feed; the record is cut to the 1023 characters of a line.
// 0, or error 3 naming the job's sheaf.
ErrorWord sheaf_line(std::FILE* stream, std::string_view record);

// The sheaf a failed write names (kept by the header writer).
void sheaf_job_name(std::string name);
const std::string& sheaf_job_name();

// Error 3 naming the job's sheaf.
ErrorWord sheaf_write_failed();

// The page record of a note text file: type A, the file, copy mark T, four empty fields.
ErrorWord write_note_page(std::FILE* stream, const std::string& note_file);

// The page record of a text file printed as a job: type A, its temporary copy, copy mark T
// and three empty fields.
ErrorWord write_text_file_page(std::FILE* stream, const std::string& copy);

// The background-form record under "statement_bgform" (flags S) or "bgform" (no flags): a C
// page of the blank page file over the form. The blank page file is blank.txt in KELTMP,
// made (249 blanks and ".\n") when missing; without KELTMP nothing is written.
ErrorWord write_background_form(std::FILE* stream, bool statement, const std::string& form_file,
    const std::string& form_path);

// The form folder as a page record names it: a folder without a full path lies under the
// coldform folder of ROZIRERU, else of OMRA; no folder stays empty.
std::string sheaf_form_path(const std::string& folder);

// Flushes and closes the sheaf (the stream is null afterwards); error 3 naming it when the
// flush, a write before it, or the close failed.
ErrorWord close_sheaf_job(std::FILE*& stream, const std::string& path);
