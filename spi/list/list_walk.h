// The walk over a server list that printing, faxing and mailing use: the selected elements,
// passed through a page filter (form pages only, signature pages only ...), with the pages of
// a flyer document put before each new statement or document and after the last, and with
// duplex binding that asks the server for fillers where a front or back side is missing and
// drops duplicates. Also: selecting list items by a range text ("1-3,7") and importing a
// list of files as new pages of a document. One walk at a time per process.
//
//   IuListInit(0, 0, 0, 0, list, 1, "", 0, 0);
//   std::vector<std::byte> element(kellist_record_size(LIST_PAGES));
//   std::int32_t position = 0;
//   image_t page;
//   IuListNextSelected(list, element, position, nullptr, nullptr, nullptr); // resets the walk
//   while (IuListNextSelected(list, element, position, &page, nullptr, nullptr) == 0) ...
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// 0 no filter; 1 form pages (C, F, M); 2 signature pages; 3 signature pages, or form pages
// when the document has fewer signature pages than form pages; 4 signature pages, or form
// pages when it has none. Other values let every page through.
using PageFilterMode = std::int16_t;

// 0 when the page passes; error 230 when the filter refuses it; an error of the counting.
ErrorWord IuPageFilter(const std::string& docid, std::int16_t docseq, char page_type,
    PageFilterMode mode);

// The document's signature and form pages, and whether it is a signature form (its stored F
// page, or M page number 1, begins with "verify("). Each out may be null. The last document
// counted is remembered.
ErrorWord IuPageTypeCounts(const std::string& docid, std::int16_t docseq,
    std::int32_t* signature_pages, std::int32_t* form_pages, int* signature_form);

// Starts a walk over the list. A flyer document id (empty: none) makes a flyer list of the
// walked list's kind; flyer mode 1 inserts it before each new statement, 2 before each new
// document.
ErrorWord IuListInit(int signature_switch, int ordinary_bind, int signature_bind, int flyer_bind,
    std::int16_t list, PageFilterMode mode, const std::string& flyer_docid,
    std::int16_t flyer_docseq, int flyer_mode);

// The next element of the walk and its page record; a null page record resets the walk
// (nothing is fetched). Error 230 at the end.
ErrorWord IuListNextSelected(std::int16_t list, std::span<std::byte> element,
    std::int32_t& position, image_t* page, int* signature_document, int* flyer);

// Null text: nothing selected; empty text: everything; else 1-based positions and ranges
// joined by commas ("3-1,7").
ErrorWord IuListSelectRange(std::int16_t list, const char* text);

// Adds the selected files of a file list as pages of the document, from the first page number
// (0 or less: after its last page) in steps.
ErrorWord IuImportFileList(std::int16_t list, const std::string& docid, std::int16_t docseq,
    std::int16_t first_page, std::int16_t step);

// Forgets the walk and the counting cache (for tests).
void list_walk_reset();
