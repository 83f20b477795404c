// OCR of the selected pages of a page list: each page is recognised by its template page (or
// as a whole page), and the results go back to the server: zone texts into the page and
// document descriptions, the content-search text as the page's text file, and the template's
// scan area as the page's new image. Not local, the whole run is one server request.
//
//   SpiInitLocalOCR(&cabinet, user.c_str());
//   ErrorWord error = SpiOCRPageList(list, "INV", 0, 0);   // cabinet template INV
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

inline constexpr int ocr_engine_cannot_start = 176;

// Mode flags of the page-list OCR.
inline constexpr char ocr_cut_scan_area = 1; // store each page's scan area as its image
inline constexpr char ocr_first_pages_only = 2; // recognise only each document's first page

// Recognises the selected pages of a page list (kind 6) with the template of that name and
// visibility (1 system-wide, 0 the cabinet's; null or empty for whole pages). Errors: 2 local
// OCR is not set up, 20 not a page list, 176 the engine cannot start, and the errors of the
// requests, files and engine. Pages recognised before an error keep what they were given.
ErrorWord SpiOCRPageList(std::int16_t list, const char* template_name, char visibility, char mode);

// Writes one page's result file back: its PD entries after the page description, its DD
// entries after the document description (page 1 only), its CS entries as the page's text
// file. An empty or missing file gives 0; else the first error.
ErrorWord OcrUpdateDesc(const image_t& page, const std::string& result_file);

// Stores the scan area (SA rule) of the template page, cut from the page's image, as the
// page's image. Errors: 3 the template cannot be opened, 1 the image's size cannot be had or
// the cut fails, and those of the request.
ErrorWord OcrClipScanArea(const std::string& template_path, const image_t& page, const std::string& image,
    std::int16_t template_page);

// True when a line of the template names a recognition zone: a code other than DOC, FDS, FOL,
// SA, DT and IT between its first two colons.
bool template_has_recognition_zone(std::istream& rules);

// An SA rule of a template page, in inches.
struct ScanAreaRule {
    double top = 0, left = 0, width = 0, height = 0;
};
// The SA rules of the template page that are at least 0.1 inch wide and high, in file order.
std::vector<ScanAreaRule> scan_area_rules(std::istream& rules, std::int16_t template_page);

// ZUNOCR_Initialize: its answer 1 is the error refused, any other non-zero answer an error of
// that number; started tells whether the engine must be terminated.
ErrorWord start_ocr_engine(int refused, bool& started);

// The template and training session files a run fetched from the server, deleted when the
// run is done with them.
class OcrRunFiles {
public:
    OcrRunFiles() = default;
    OcrRunFiles(const OcrRunFiles&) = delete;
    OcrRunFiles& operator=(const OcrRunFiles&) = delete;
    ~OcrRunFiles() { remove(); }

    // Request 80: the rules file, page count and training session name of the template.
    ErrorWord fetch_template(const std::string& name, char visibility);
    // Request 81: the session file of a training session.
    ErrorWord fetch_training(const std::string& session);
    // Deletes both files.
    void remove();

    std::string rules; // the template's rules file; empty without one
    std::int16_t page_count = 0; // as stored
    std::string training; // the session name the template names
    std::string session_file;
};
