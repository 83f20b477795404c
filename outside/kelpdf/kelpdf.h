// kelpdf: the selected pages of a page list (ListType 6, pages of the main server) or of a
// file list (ListType 11, local files or pages) as one PDF file. Group 4 pages go in as
// CCITT images with their own data, JPEG pages as DCT images with their own bytes, grey and
// colour pages as Deflate images, COLD pages drawn through their form as Group 4 images, and
// text pages as Courier text. With a description call-back every document gets one outline
// entry titled by the call-back's answer for "DOC_DESC". The PDF is written whole under a
// temporary name and renamed; a failure answers an error word and leaves no PDF.
//
//   PdfListOptions options;
//   options.layout = count < 2 ? 4 : 2;
//   options.description = document_description;
//   ErrorWord error = KelListToPDF(list, "/tmp/pages.pdf", &options, 'E');
#pragma once

#include "api/core/services/errors.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The description of the document of a list element (the element as the list holds it, its
// ListType, the key asked for); a text of at most 255 characters or null.
using PdfDescriptionCallback
    = const char* (*)(std::span<const std::byte> element, int list_type, const char* key);

// The callers' values, typed (the callers' 292-byte blocks put a pointer where a 64-bit
// pointer would overlap the values after it).
struct PdfListOptions {
    std::int32_t layout = 2; // 4 for a list of fewer than 2 entries, else 2
    std::int32_t word_4 = 1;
    std::int32_t word_8 = 6;
    std::int32_t prepare_pages = 0; // non-zero: bilevel pages get their annotations burned in first
    std::int32_t word_272 = 0; // 2048 from e-mail
    PdfDescriptionCallback description = nullptr;
    std::int32_t pdf_flag = 0;
    std::int32_t page_filter = 0; // IuPageFilter's mode: 1 form pages only ...
};

// The caller's letter ('E' e-mail, 'X' extract and export) is taken as given. 0, or an
// error word; nothing selected is error 230.
ErrorWord KelListToPDF(
    std::int16_t list, const char* target, const PdfListOptions* options, char caller);
