// The plain-text reports: audit statistics, the three fax listings, folder and document
// contents, the optical volume summary, the status of a multiple-document scan, search
// results and unassigned documents. Each walks a server list (or setup records) of the
// main server, writes one file in the common page format (text_report_layout.h) and polls
// for Cancel once per record; a cancelled report ends with the cancel line and returns the
// cancel answer.
//
// Every report takes the caller's output path: null is error 1, empty receives a temporary
// name made from "rpt", a file that cannot be opened is error 3 with the path. The file is
// closed before the call returns; the caller keeps or deletes it.
//
//   std::string path;                                        // a temporary name comes back
//   if (IuSearchResultsList(folders, documents, -1, &path) == 0) show(path);
#pragma once

#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"

#include <cstdint>
#include <string>

// Dates are KelDate values, 0 leaving a side open; frequencies below 0 leave a side open.
ErrorWord IuAuditStatReport(std::int16_t list, KelDate date_from, KelDate date_to, const char* user,
    std::int16_t frequency_from, std::int16_t frequency_to, int history, int descriptions,
    std::string* path);
ErrorWord IuFaxQueueList(std::int16_t list, std::string* path);
ErrorWord IuFaxReceivedList(std::int16_t list, std::string* path);
ErrorWord IuFaxSentList(std::int16_t list, std::string* path);
ErrorWord IuFolderContentsList(std::int16_t list, int pages, std::string* path);
ErrorWord IuDocumentContentsList(std::int16_t list, int pages, std::string* path);
ErrorWord IuInitializedOpticalSummary(std::string* path);
// text: the caller's lines shown on the first page; scan_template: its rules add folder
// lines when its name is set; cabinets: the cabinet of each document, in step with the
// document list.
ErrorWord IuScanStatusReport(std::int16_t list, std::string* path, const char* text,
    const ITemplate* scan_template, std::int16_t cabinets);
// A negative list id leaves its section out.
ErrorWord IuSearchResultsList(std::int16_t folders, std::int16_t documents, std::int16_t pages,
    std::string* path);
ErrorWord IuUnassignedDocumentList(int sort, std::string* path);
