// The data-stream reader: cuts the stream attached to a form into page records. The form's
// page type letter chooses the reader: C comma-separated records, D delimited records, R
// fixed-length records (one record a page), V positioned text and F formatted text commands
// (pages end at "formfeed"), E command lines carrying blocks of print data, and anything else
// plain report text (pages end at form feeds or at a form type's page length). Every reader
// gives the same page record: plain text lines inside the form's line buffers, job
// information, image and signature references, and the form type that matched.
//
//   if (ErrorWord error = read_page(form, PageSlot::next)) ...   // 230 at the end
//
// Counts the stream gives (inline bytes, data blocks) are never trusted beyond the bytes the
// stream still holds.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/page_record.h"
#include "api/forms/model/record_map.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct KelForm;

enum class PageSlot { current, next, third };

std::unique_ptr<PageRecord>& page_slot(KelForm& form, PageSlot slot);

// Fills the slot with the next page of the stream. 230 at the end of the data; 1 for a page
// that cannot be finished or a data block that does not fit the walk; an evaluation error of
// a stream command.
ErrorWord read_page(KelForm& form, PageSlot slot);
// Whether the reader has nothing left: no stream, or the stream's end reached and the line
// buffer used up.
bool data_stream_ended(const KelForm& form);
// Frees the slot's page record (its image file removed).
void free_page(KelForm& form, PageSlot slot);

// Cuts the next line out of the form's line buffer, refilling from the stream while the
// end-of-data flag is clear; null when no line is left.
char* read_line(KelForm& form);
// Returns the page's last line to the line buffer, so that the next read gives it again.
void give_back_last_line(KelForm& form, PageRecord& page);

// Finds the data-group instances of the slot's page (entering into the current page those
// that continue it). False when the page cannot be finished.
bool finish_page(KelForm& form, PageSlot slot);

// Reads lines into the slot's page (a new record unless one is there) until a form feed,
// the end of the data, or max_lines lines (0: no limit). line0 is the control record the
// page inherits when it has none of its own (null: from the page before, else the default).
// Returns the page, or null when no page results.
PageRecord* assemble_page(
    KelForm& form, PageSlot slot, int max_lines, const std::optional<std::string>* line0);

// Sets the job information pairs of a line0 record ("...%...|name=value|...") into the map.
void read_line0_job_info(std::string_view line0, RecordMap<std::string>& job_info);

// Overstrike: text after a carriage return overprints the text before it where that holds a
// blank or an underscore. Merges the NUL-terminated line in place; the bytes it frees up to
// the old end become carriage returns.
void overstrike_merge(char* line);

// Whether a record reader (C, D, R) tries the form type for a record of the letter: the
// form types with that letter, in name order.
bool form_type_candidate_for(const KelForm& form, const FormType& form_type, char letter);

// Forgets the pending job information of embedded print-data streams (a walk that starts
// afresh starts without it).
void page_reader_reset();
