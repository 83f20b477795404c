// DsArray: a collection of strings, either one growing text (unsorted) or an array kept in
// order by up to five keys cut out of each string, a '|'-separated field or a character
// range. Whole text files and the standard input can be loaded into it.
//
//   DsArray ds;
//   dsSetSort(&ds, "+D0|-S2");        // numeric field 0 ascending, then field 2 descending
//   dsAppend(&ds, "10|x|beta");       // stored as "10|x|beta\n" at its sorted place
//   int position = 0;
//   int at = dsFind(&ds, "10|y|BETA", 0, 0, &position);
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct DsSortKey {
    int direction = 1; // 1 ascending, 0 descending
    char type = 0; // 'D' by number, 'S' text ignoring case; 'I', 'd', 'i', 's' always equal
    int field = -1; // '|'-separated field (from 0); -1 when the range is used
    int range_start = 0;
    int range_end = 0;
    int in_use = 0;
    std::optional<std::string> current; // the inserted text's key while later keys decide
};

struct DsArray {
    std::optional<std::string> text; // unsorted: the joined text (none before the first append)
    std::vector<std::string> strings; // sorted: every string; unsorted: the lines read
    int sorted = 0; // 1 once dsSetSort accepted a key list
    std::array<DsSortKey, 5> keys;
    int key_count = 0;
    int line_mode = 0; // 1: lines read from a file keep their newline
};

// Clears the array. 1; 0 for null.
int dsInitialize(DsArray* ds);

// Parses "item|item|..." (each item at most 14 characters): a direction '+' or '-', a type
// letter and a field number or "start-end" range. 1 when every item was accepted and the
// array is now sorted; 0 at the first bad item (the keys before it stay), a sixth key being
// a bad item.
int dsSetSort(DsArray* ds, const char* key_list);

// Sorted: inserts text + "\n" before the strings that equal it on every key. Unsorted:
// appends text, then the delimiter when it is above 0 and text does not already end with it.
// 1; 0 for a null argument or when memory runs out.
int dsAppendWithDelimiter(DsArray* ds, const char* text, char delimiter);

// dsAppendWithDelimiter with a newline.
int dsAppend(DsArray* ds, const char* text);

// Formats at most 255 characters (printf rules) and appends them as dsAppend.
int dsAppendFormat(DsArray* ds, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Searches from start for a string whose keys from key_index on equal the text's (the keys
// before key_index must equal exactly). Its index, or -1 with the index where the text would
// be inserted in position (when position is not null).
int dsFind(DsArray* ds, const char* text, int start, int key_index, int* position);

// The index from start at which the text would be inserted, deciding by key key_index and
// the later ones; key_text is the text's key key_index (null: cut from the text). Strings
// whose earlier keys no longer equal the keys saved by the insertion end the search.
// -1 for a null array or text.
int dsFindSortedInsertIndex(
    DsArray* ds, const char* text, int start, int key_index, const char* key_text);

// Unsorted: the joined text (nullopt before the first append). Sorted: nullopt when empty,
// else every string joined.
std::optional<std::string> dsGetBuffer(DsArray* ds);

// Number of strings; 0 for null.
int dsGetStringCount(const DsArray* ds);

// The string at index (0 <= index < count); nullopt outside.
std::optional<std::string> dsGetStringAtIndex(const DsArray* ds, int index);

// Appends every line of the stream (in pieces of up to 2047 characters), without a
// delimiter: sorted, each at its place; unsorted, to the joined text, and then the strings
// are the lines: with line mode 1 the joined text cut at every newline, with line mode 0
// (lines without their newline) each line read. 1; 0 when an append fails.
int dsReadFromFileStream(DsArray* ds, std::FILE* stream);

// Opens the file as text and reads it as dsReadFromFileStream; 0 when it cannot be opened.
int dsReadFromFile(DsArray* ds, const char* path);

// Reads the standard input as dsReadFromFileStream.
int dsReadFromStdIn(DsArray* ds);

// Frees the text and the strings; the sort keys stay.
void dsFree(DsArray* ds);
