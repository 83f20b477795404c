// Recognition of one page, by template or as a whole page. With a template the page's zones
// are read one by one from the rules file: literal zones are copied into the result file,
// barcode zones take their values from the registered barcode results, every other zone is
// recognised by the engine; the result file gathers entries "<code>[:<folder>]:<text>@&@!".
// Without a template the engine writes the whole page's text into the result file. Every OCR
// run of the library recognises its pages through OCR_page.
//
//   OCR_page(image, template_path, "", 1, 2, result_file, 0, 1, page_key);
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>

inline constexpr ErrorWord no_page_information = 231;

// The page's dictionary (the LEXICON setup row's word file and the template's merged
// lexicons) for the engine, then OcrTmplPage with a template path, else OcrWholePage. mode:
// 1 page-list OCR, 2 single-file, file-list and signature OCR (document zones are read only
// in mode 2). barcode_key: the page's key in the barcode results, negative for none.
ErrorWord OCR_page(const std::string& image, const std::string& template_path, const std::string& training_session,
    std::int16_t template_page, int mode, const std::string& result_file, char status, int image_counter,
    int barcode_key);
// The barcode pass, then the zones of the page; every zone-search error only ends the page.
// Always 0.
ErrorWord OcrTmplPage(const std::string& image, const std::string& template_path,
    const std::string& training_session, std::int16_t template_page, int mode, const std::string& result_file,
    char status, int image_counter, int barcode_key);
// "Reading image <n> for OCR..." through the progress poll when status is set (its cancel is
// returned), then the whole page's text into the result file.
ErrorWord OcrWholePage(const std::string& image, const std::string& training_session, const std::string& result_file,
    char status, int image_counter, int barcode_key);

// Opens the template and finds the page's first zone; OcrLoadNextZone the next one. Errors: 3
// (template missing, not a regular file, closed after an engine refusal, result file not
// writable), 231 (no size or resolution for the image), 230 (no zone left), and those of the
// barcode results.
ErrorWord OcrLoadFirstZone(const std::string& template_path, std::int16_t page, int mode, const std::string& image,
    int barcode_key, const std::string& result_file);
ErrorWord OcrLoadNextZone();
// 1 unless the last zone search wrote a literal zone.
int need_OCR();

// The page count of a template for the runs that cycle through its pages: the stored count,
// or when that is below 1 the highest page its SA, CS and PD rules name; at least 1.
int ocr_template_page_count(const std::string& template_path, int stored_count);

// Forgets the zone search, the dictionary files and the last merge (with kelocr_reset).
void page_recognition_reset();
