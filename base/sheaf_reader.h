// Reader of sheaf job files, the files by which output jobs travel from the output library to
// the rendering and fax tools. Each line is one record: a record name, then its fields, each
// introduced by ':'. A ':' inside a value is written as '|' (sheaf_quote) and the reader turns
// every '|' back into ':', so a value cannot carry a literal '|'. Lines hold at most 1023
// characters and at most 16 fields, the record name included.
//
//   std::FILE* sheaf = sheaf_open(path);
//   SheafRecord record;
//   for (int end = sheaf_first("page", record, sheaf); !end; end = sheaf_next("page", record,
//   sheaf))
//       print_page(record.field[1], record.field[2]);
//   sheaf_close(sheaf);
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

constexpr int sheaf_max_fields = 16;
constexpr int sheaf_max_line = 1023;

// One record as read; valid until the next read into it. Fields at and beyond count are empty.
struct SheafRecord {
    int count = 0; // fields, the record name (field 0) included
    std::array<std::string, sheaf_max_fields> field;
};

// The file opened for reading in binary mode; null when it cannot be opened.
std::FILE* sheaf_open(const char* path);

// Closes the stream; fclose's result (EOF for a null stream).
int sheaf_close(std::FILE* stream);

// Rewinds the stream, then reads as sheaf_next.
int sheaf_first(std::string_view name, SheafRecord& record, std::FILE* stream);

// Reads on to the next line that begins with name followed by ':' and splits it into the
// record: 0 when a record was read, 1 at the end of the file (count 0, every field empty).
// A line longer than 1023 characters yields its first 1023 characters as a line; the rest of
// it is dropped (and logged) so that it can never be taken for a record of its own. Fields
// past the sixteenth are dropped (and logged).
int sheaf_next(std::string_view name, SheafRecord& record, std::FILE* stream);

// The value with every ':' written as '|', at most 1023 characters: one field of a line.
std::string sheaf_quote(std::string_view value);

// A text as the writers of sheaf files put it into a field: sheaf_quote, and every carriage
// return and line feed as a blank, so that no text can end its record and start another.
std::string sheaf_text(std::string_view text);
