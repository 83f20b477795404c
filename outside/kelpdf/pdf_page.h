// One page of a PDF as kelpdf takes it in from a page file: a bilevel page as Group 4 data
// (the file's own compressed data when it is one Group 4 strip, else coded anew), a JPEG as
// its own bytes, a grey or colour page as its samples (Deflate-compressed in the PDF), a text
// page as its lines. Nothing of a page that goes in whole is decoded and coded again.
//
//   kelpdf::PdfPage page;
//   if (auto why = kelpdf::read_pdf_page(bytes, 'T', page); !why.empty()) fail(why);
#pragma once

#include "outside/kelpdf/document/pdf_document.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelpdf {

// The page of a page file's bytes: letter 'A' reads text, any other letter reads the bytes
// by their contents (TIFF, JPEG or Windows bitmap). Empty when read, else why not.
std::string read_pdf_page(std::span<const std::uint8_t> bytes, char letter, PdfPage& page);

} // namespace kelpdf
