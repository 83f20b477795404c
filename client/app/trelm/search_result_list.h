// Search result lists: the selections of the folder, document and page lists saved to a
// small text file (".srl") that names each record by its key, and put back into the lists
// later, in this or another session. Retrieving looks every key up again on the server, so
// records deleted meanwhile are passed over.
//
//   [Folders]            one line a folder: "ID" or "ID.seq"
//   F1
//   F2.3
//
//   [Documents]          the same for documents
//   D1.1
//
//   [Pages]              "ID[.seq]", a tab, the page number
//   D1.1<TAB>2
//
// Every line ends with CR LF; each section ends with an empty line.
//
//   if (save_search_result(main_window, folders, documents, pages) == 1) ...
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <variant>

// Asks for a file and writes the selected elements of the three lists into it: 1 when
// written, 2 when cancelled or the file cannot be created.
int save_search_result(win::HWND owner, std::int16_t folders, std::int16_t documents, std::int16_t pages);

// Asks for a file and appends the records its keys name, selected, to the three lists: 1
// when read, 2 when cancelled or on any error (reported once).
int retrieve_search_result(win::HWND owner, std::int16_t folders, std::int16_t documents, std::int16_t pages);

// The reader of a search result list, one key at a time as the sections give them: lines
// are read in pieces of at most 127 characters, each taken as a line. A line beginning
// with '[' opens the section its next letter names (F, D or P, in either case; any other
// ignores the lines up to the next section); a line beginning with anything but a letter
// or digit is skipped. Ids are cut to 14 characters; a line whose sequence or page number
// does not fit in 16 bits is skipped.
using SearchResultKey = std::variant<fol_t, doc_t, image_t>;

class SearchResultListReader {
public:
    explicit SearchResultListReader(std::FILE* file)
        : file_(file)
    {
    }
    // The next key; nullopt at the end of the file.
    std::optional<SearchResultKey> next();

private:
    enum class Section { none, folders, documents, pages };
    std::FILE* file_;
    Section section_ = Section::none;
};
