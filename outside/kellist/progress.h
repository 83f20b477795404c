// Progress of the list library's long runs (OCR of page and file lists, filing, training,
// fax jobs): a cancel poll with its progress text, a closing status, the lines of a filing
// run and the texts of a training session. Each call goes to the progress sink that the
// client library layer installs (its wait box and cancel polling, the functions registered
// for the server's progress questions), so that a run on this computer shows what a run on
// the server shows. With no sink installed the calls show nothing and answer 0.
//
//   if (ErrorWord cancel = SpiCheckCancel("Processing barcode results...", 2)) return cancel;
//   SpiScanStatus("CAB1", "INV0042", 0, 3, 'F', "Page three");   // "ICAB1 ... INV0042 ...    3F"
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ProgressSink {
    // Shows the text; 0 to go on, else the cancel error word. mode: the poll's minimum
    // seconds between asking the user.
    std::function<ErrorWord(std::string_view text, int mode)> check_cancel;
    // Shows a closing status.
    std::function<void(std::string_view text)> show_status;
    // One line of a filing run, as the batch-scan progress function takes it: 'D' and the
    // document line, or 'I' and the page line.
    std::function<void(std::string_view line)> filing_line;
    // A text of a training session; non-zero when the user cancelled.
    std::function<int(std::string_view text)> training_text;
};

// Replaces the sink (an empty one removes it).
void kellist_install_progress_sink(ProgressSink sink);

ErrorWord SpiCheckCancel(std::string_view text, int mode);
void SpiShowStatus(std::string_view text);
// A document line "D%-14.14s  %-18s" when page is 0, else a page line
// "I%-14.14s  %-18s %4hd%c"; the document is "id.sequence" when the sequence is not 0. The
// text (the description) is not part of the line.
void SpiScanStatus(std::string_view cabinet, std::string_view document_id, std::int16_t sequence, std::int16_t page,
    char status, std::string_view text);
int SpiTrainStatus(std::string_view text);

// The filing line SpiScanStatus hands on.
std::string scan_status_line(
    std::string_view cabinet, std::string_view document_id, std::int16_t sequence, std::int16_t page, char status);
